# displayio.Group: one parent per layer, the list-like methods, subscription, subclasses.
import displayio


def attempt(what, fn):
    try:
        r = fn()
        print(what, "->", r)
    except Exception as e:
        print(what, "->", type(e).__name__, e)


def store(target, index, value):
    target[index] = value


def delete(target, index):
    del target[index]


bitmap = displayio.Bitmap(4, 4, 2)
palette = displayio.Palette(2)


def grid(**kw):
    return displayio.TileGrid(bitmap, pixel_shader=palette, **kw)


g = displayio.Group(scale=2, x=3, y=-4)
print(g.scale, g.x, g.y, g.hidden, len(g), bool(g))
a, b, c = grid(), grid(), displayio.Group()
g.append(a)
g.insert(0, b)
g.insert(2, c)  # the length: appends
print(len(g), bool(g), g[0] is b, g[1] is a, g[2] is c, g[-1] is c, g.index(a))
print([x is y for x, y in zip(g, (b, a, c))])

other = displayio.Group()
for what, fn in (
        ("a layer twice", lambda: g.append(a)),
        ("a layer of another group", lambda: other.append(b)),
        ("the group itself", lambda: g.append(g)),
        ("a group holding this one", lambda: c.append(g)),
        ("not a layer", lambda: g.append(5)),
        ("a bitmap", lambda: g.append(bitmap)),
        ("insert at 10", lambda: g.insert(10, grid())),
        ("insert at -10", lambda: g.insert(-10, grid())),
        ("index of an absent layer", lambda: g.index(grid())),
        ("pop 3", lambda: g.pop(3)),
        ("get 3", lambda: g[3]),
        ("slice", lambda: g[0:1]),
        ("scale 0", lambda: displayio.Group(scale=0)),
        ("scale 32768", lambda: displayio.Group(scale=32768)),
        ("positional scale", lambda: displayio.Group(2)),
        ("x 40000", lambda: displayio.Group(x=40000)),
        ("scale setter 0", lambda: setattr(g, "scale", 0)),
):
    attempt(what, fn)
print(len(g), len(other))

# Replacing: the new layer goes in, the old one leaves (and may join another group).
d = grid()
g[1] = d
other.append(a)
print(g[1] is d, len(other))
attempt("replace with a member of another group", lambda: store(g, 0, a))
print(g[0] is b)

# Removing and popping release the layer.
print(g.pop() is c, g.pop(0) is b, len(g))
g.remove(d)
print(len(g))
attempt("remove it again", lambda: g.remove(d))
other.append(b)
other.append(c)
delete(other, 0)
print(len(other), other[0] is b)

# sort orders the members in place, as list.sort does.
s = displayio.Group()
grids = [grid(x=x) for x in (3, 1, 2)]
for t in grids:
    s.append(t)
s.sort(key=lambda t: t.x)
print([t.x for t in s])
s.sort(key=lambda t: t.x, reverse=True)
print([t.x for t in s])
attempt("sort without a key", lambda: s.sort())
attempt("sort with a positional key", lambda: s.sort(len))


# Subclasses of both layer kinds take part; the native object is made by super().__init__().
class Sprite(displayio.TileGrid):
    def __init__(self, x):
        super().__init__(bitmap, pixel_shader=palette, x=x)
        self.kind = "sprite"


class Layer(displayio.Group):
    pass


layer = Layer(x=5)
sprite = Sprite(7)
layer.append(sprite)
print(layer.x, len(layer), layer[0] is sprite, layer[0].kind, layer[0].x)
attempt("a sprite twice", lambda: displayio.Group().append(sprite))
g.append(layer)
print(g.index(layer))
attempt("Group.append on a non-group", lambda: displayio.Group.append(5, sprite))

# Properties set and read back.
g.x, g.y, g.scale, g.hidden = 10, 20, 3, True
print(g.x, g.y, g.scale, g.hidden)
g.hidden = False
print(g.hidden)
