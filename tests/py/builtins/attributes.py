# getattr, setattr, hasattr, delattr, callable, id, isinstance, globals and locals.
def show(f):
    try:
        print(repr(f()))
    except Exception as e:
        print(type(e).__name__, e)

# For errors whose message belongs to another part of the system: only the type.
def kind(f):
    try:
        print(repr(f()))
    except Exception as e:
        print(type(e).__name__)

class Point:
    kind = 'point'
    def __init__(self):
        self.x = 1
    def norm(self):
        return self.x * 2

p = Point()
print(getattr(p, 'x'), getattr(p, 'kind'), getattr(p, 'missing', 'dflt'), getattr(1, 'x', 5))
m = getattr(p, 'norm')
print(m())
print(getattr(p, 'norm', None)())
kind(lambda: getattr(1, 'x'))
show(lambda: getattr(p, 5))
kind(lambda: getattr(p, 'x', 1, 2))
print(hasattr(p, 'x'), hasattr(p, 'y'), hasattr([], 'append'), hasattr(Point, 'norm'))
show(lambda: hasattr(p, None))

# Errors other than AttributeError are not swallowed.
class Loud:
    @property
    def boom(self):
        raise ValueError('boom')
show(lambda: hasattr(Loud(), 'boom'))
show(lambda: getattr(Loud(), 'boom', 0))

setattr(p, 'y', 3)
print(p.y, setattr(p, 'x', 10), p.x)
delattr(p, 'y')
print(hasattr(p, 'y'))
kind(lambda: delattr(p, 'y'))
kind(lambda: setattr(1, 'x', 2))

print(callable(len), callable(Point), callable(p.norm), callable(p), callable(None), callable(lambda: 0))
class Callme:
    def __call__(self):
        return 1
print(callable(Callme()))

print(id(p) == id(p), id(p) != id(Point()), type(id(p)).__name__)
print(isinstance(p, Point), isinstance(1, int), isinstance('a', (int, str)), issubclass(Point, object))

x = 'global'
print(globals()['x'], globals() is globals(), 'Point' in globals())
def f():
    a = 1
    return sorted(locals().keys())
print(locals() is globals())
print(callable(f))
