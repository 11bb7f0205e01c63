# Attribute, method and name lookups see every change at once: methods patched on classes and
# instances, deleted attributes, bases changed under their subclasses, special methods added
# later, classes made again in the place of collected ones, globals and builtins rebound.
import gc


class Base:
    kind = "base"

    def greet(self):
        return "base greet"

    def who(self):
        return "base"


class Child(Base):
    def who(self):
        return "child"


c = Child()
for _ in range(3):
    print(c.greet(), c.who(), c.kind)

# A method patched on the class, then on the base.
Child.greet = lambda self: "child greet"
print(c.greet())
del Child.greet
print(c.greet())
Base.greet = lambda self: "new base greet"
print(c.greet(), Child().greet())

# An instance attribute shadows the class's method, and deleting it uncovers the method again.
c.who = lambda: "instance"
print(c.who())
del c.who
print(c.who())

# A class attribute read through instances, changed on the class and on a base.
print(c.kind, Child.kind)
Base.kind = "base 2"
print(c.kind)
Child.kind = "child"
print(c.kind, Base().kind)
del Child.kind
print(c.kind)
del Base.kind
try:
    c.kind
except AttributeError:
    print("AttributeError kind")
c.kind = "own"
print(c.kind)

# A deleted method is gone from the instances.
del Child.who
print(c.who())
del Base.who
try:
    c.who()
except AttributeError:
    print("AttributeError who")


# Special methods added, replaced and removed after the operators were used.
class Num:
    def __init__(self, v):
        self.v = v


a, b = Num(2), Num(5)
try:
    a + b
except TypeError:
    print("no __add__ yet")
Num.__add__ = lambda self, other: Num(self.v + other.v)
print((a + b).v)
Num.__add__ = lambda self, other: Num(self.v * other.v)
print((a + b).v)
Num.__len__ = lambda self: self.v
print(len(a), len(b))
Num.__eq__ = lambda self, other: self.v == other.v
print(a == Num(2), a == b)
del Num.__eq__
print(a == Num(2))


# __getattr__ given to a class that has been used: missing names go to it from then on.
class Lazy:
    x = 1


z = Lazy()
print(z.x)
try:
    z.y
except AttributeError:
    print("AttributeError y")
Lazy.__getattr__ = lambda self, name: "made " + name
print(z.y, z.x)


# Classes made in a loop, each dropped and collected before the next: a new class may take the
# place of an old one, and must answer with its own methods.
def make(i):
    class Made:
        def value(self):
            return i

    return Made


total = 0
for i in range(40):
    total += make(i)().value()
    gc.collect()
print(total)

# A class made by type() keeps what it was given, whatever happens to the dictionary later.
d = {"f": lambda self: "from type"}
T = type("T", (), d)
t = T()
print(t.f())
d["f"] = lambda self: "changed dict"
d["g"] = 1
print(t.f(), hasattr(t, "g"))

# A class body's namespace kept through locals() is not the class's dictionary either.
class Keeps:
    ns = locals()

    def m(self):
        return "m"


Keeps.ns["m"] = lambda self: "replaced"
print(Keeps().m())


# The class an instance reports follows the instance, and isinstance sees base changes.
class Other(Base):
    pass


print(type(c).__name__, c.__class__ is Child, isinstance(c, Base), isinstance(c, Other))

# Globals and builtins: a function sees a global rebound, deleted (then a builtin shows through)
# and a builtin replaced and restored.
import builtins


def reader():
    return len("abc")


print(reader())
len = lambda s: 99
print(reader())
del len
print(reader())
original_len = builtins.len
builtins.len = lambda s: 42
print(reader())
builtins.len = original_len
print(reader())

counter = 0


def bump():
    global counter
    counter += 1
    return counter


print(bump(), bump())
counter = 100
print(bump())
