# type(), isinstance, issubclass, class attributes (__name__, __bases__, __dict__), printing of
# classes, instances and super objects, and the errors of class creation.


class A:
    x = 1

    def f(self):
        return "f"


class B(A):
    pass


class C(B, A):
    pass


print(type(A()), type(A), type(1), type(type), type("s") is str)
print(A.__name__, B.__bases__, C.__bases__, A.__bases__, object.__bases__)
print(sorted(k for k in A.__dict__ if not k.startswith("__")), A.__dict__["x"])
try:
    A.__dict__["y"] = 2
except TypeError:
    print("class __dict__ is read-only")

# type(name, bases, dict) makes a class.
X = type("X", (A,), {"y": 2, "g": lambda self: "g" + self.f()})
x = X()
print(X, X.__name__, X.__bases__, x.x, x.y, x.g(), isinstance(x, A))
Empty = type("Empty", (), {})
print(Empty.__bases__, type(Empty()) is Empty)

for args in [("X", [], {}), ("X", (), []), ("X", (5,), {}), (1, 2), (1, 2, 3, 4)]:
    try:
        type(*args)
        print("made")
    except TypeError as e:
        print("TypeError:", e)
try:

    class Both(int, str):
        pass

except TypeError as e:
    print("TypeError:", e)
try:

    class FromFunction(len.__class__):
        pass

except TypeError as e:
    print("TypeError:", e)

# isinstance and issubclass.
print(isinstance(C(), A), isinstance(A(), C), isinstance(5, object), isinstance(True, int))
print(isinstance(1, (str, int)), isinstance(1, (str, list)), isinstance(1, ()))
print(issubclass(C, A), issubclass(A, C), issubclass(bool, (str, int)), issubclass(A, object))
print(issubclass(A, A), issubclass(int, object), issubclass(type, object))
for args in [(5, int), (A, 5), (A, (A, 5))]:
    try:
        issubclass(*args)
    except TypeError as e:
        print("TypeError:", e)
try:
    isinstance(1, [int])
except TypeError as e:
    print("TypeError:", e)

# Printing.
a = A()
text = repr(a)
print(text.startswith("<A object at 0x"), text.endswith(">"), str(a) == text)
print(repr(super(B, B())).startswith("<super: <class 'B'>, <B object at 0x"))


class Shown:
    def __repr__(self):
        return "Shown()"


class Both:
    def __repr__(self):
        return "repr"

    def __str__(self):
        return "str"


print(Shown(), str(Shown()), [Shown()], Both(), repr(Both()), [Both()], "%s %r" % (Both(), Both()))

# Class attributes can be added, changed and removed.
A.z = 3
print(a.z, B.z)
A.z = 4
print(C().z)
del A.z
print(hasattr(a, "z"))
try:
    del A.z
except AttributeError as e:
    print("AttributeError")

# Attribute errors name the class or the object's type.
try:
    A.missing
except AttributeError as e:
    print("AttributeError:", e)
try:
    a.missing
except AttributeError as e:
    print("AttributeError:", e)

# object.
o = object()
print(type(o) is object, isinstance(o, object))
try:
    o.attr = 1
except AttributeError as e:
    print("AttributeError:", e)
try:
    object(1)
except TypeError as e:
    print("TypeError")
