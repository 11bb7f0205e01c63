# Reflected rich comparisons (a class with only __lt__ answers >, and so max, min and sorted work),
# __index__ wherever an int index or count is taken, and the __init_subclass__ hook with the
# keywords of the class statement. Expected output is CPython's.
class V:
    def __init__(self, v): self.v = v
    def __lt__(self, o): return self.v < o.v
    def __repr__(self): return 'V(%d)' % self.v
a, b = V(1), V(2)
print(a < b, a > b, b > a, max([V(3), V(1), V(2)]), min(V(3), V(1)), sorted([V(3), V(1), V(2)]), sorted([V(3), V(1), V(2)], reverse=True))
class E:
    def __init__(self, v): self.v = v
    def __eq__(self, o): return isinstance(o, E) and self.v == o.v
print(E(1) == E(1), E(1) != E(1), E(1) != E(2), 1 == E(1), E(1) in [E(1)])
class LE:
    def __le__(self, o): return 'le called'
    def __ge__(self, o): return 'ge called'
print(LE() <= 1, 1 <= LE(), 1 >= LE(), LE() >= LE())
class Num:
    def __init__(self, v): self.v = v
    def __gt__(self, o): return self.v > (o.v if isinstance(o, Num) else o)
    def __lt__(self, o): return NotImplemented
print(Num(5) > 3, 3 < Num(5), 7 < Num(5), Num(1) < Num(2))
try: V(1) <= V(2)
except TypeError: print('TypeError')
try: 1 < 'a'
except TypeError: print('TypeError')
class I:
    def __init__(self, i): self.i = i
    def __index__(self): return self.i
lst = [10, 20, 30, 40]
print(lst[I(1)], lst[I(-1)], 'abc'[I(2)], (1, 2, 3)[I(0)], b'xyz'[I(1)], lst[I(1):I(3)], range(10)[I(3)], list(range(I(3))), bytearray(b'ab')[I(0)])
lst[I(0)] = 99; print(lst); del lst[I(0)]; print(lst)
print(int(I(7)), hex(I(255)), bin(I(5)), oct(I(8)))
class Base:
    subclasses = []
    def __init_subclass__(cls, **kw):
        super().__init_subclass__()
        cls.tag = kw.get('tag', 'none')
        Base.subclasses.append(cls.__name__)
class A(Base): pass
class B(Base, tag='bee'): pass
class C(B): pass
print(Base.subclasses, A.tag, B.tag, C.tag, hasattr(Base, 'tag'))
class Plain: pass
class Strict:
    def __init_subclass__(cls, required):
        cls.required = required
class S(Strict, required=3): pass
print(S.required)
for bad in ["class X(Strict): pass", "class Y(Plain, flag=1): pass", "class Z(x=1): pass"]:
    try: exec(bad)
    except TypeError: print('TypeError')
class Meta(type): pass
class WithMeta(metaclass=Meta): pass
print(type(WithMeta) is Meta, isinstance(WithMeta, type))

# The hook sees the keywords of type() too, and runs for classes made by deeper subclasses.
def make(**kw):
    return type("Made", (Base,), {}, **kw)


print(make(tag="t").tag, Base.subclasses[-1])


class Registry:
    names = []

    def __init_subclass__(cls, prefix="", **rest):
        super().__init_subclass__(**rest)
        Registry.names.append(prefix + cls.__name__)


class One(Registry, prefix="x-"):
    pass


class Two(One):
    pass


print(Registry.names, "__init_subclass__" in Registry.__dict__)
try:
    class Three(Registry, unknown=1):
        pass
except TypeError:
    print("TypeError")

# Comparison results that are not bools pass through; a reflected operand of another class is
# tried after the left one says NotImplemented.
class Left:
    def __lt__(self, other):
        return NotImplemented


class Right:
    def __gt__(self, other):
        return "Right.__gt__"


print(Left() < Right(), [V(2), V(1)] < [V(2), V(3)], max(V(1), V(5), key=lambda v: v), sorted({V(2), V(0)}, key=lambda v: v))
print(lst.pop(I(0)), lst, lst.index(40, I(1)), [1, 2, 3][I(0):I(-1):I(1)], "abcdef"[I(1)::I(2)])
