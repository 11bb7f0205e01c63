# Properties with getter, setter and deleter; read-only properties; descriptors with __get__,
# __set__ and __delete__; __set_name__.


class Temperature:
    def __init__(self):
        self._c = 0

    @property
    def celsius(self):
        return self._c

    @celsius.setter
    def celsius(self, value):
        print("set", value)
        self._c = value

    @celsius.deleter
    def celsius(self):
        print("reset")
        self._c = 0

    @property
    def fahrenheit(self):
        return self._c * 9 // 5 + 32


t = Temperature()
t.celsius = 100
print(t.celsius, t.fahrenheit)
del t.celsius
print(t.celsius, sorted(t.__dict__.keys()))
try:
    t.fahrenheit = 5
except AttributeError as e:
    print("AttributeError:", e)
try:
    del t.fahrenheit
except AttributeError as e:
    print("AttributeError:", e)

# On the class the property itself is found.
print(type(Temperature.celsius).__name__)


# property() called directly, and a setter-only property.
class Box:
    def _get(self):
        return "got"

    def _set(self, v):
        self.stored = v

    both = property(_get, _set)
    write_only = property(None, _set)


box = Box()
box.both = 1
box.write_only = 2
print(box.both, box.stored)
try:
    box.write_only
except AttributeError as e:
    print("AttributeError:", e)


# Properties are inherited and can be replaced in a subclass.
class Base:
    @property
    def kind(self):
        return "base"


class Derived(Base):
    @property
    def kind(self):
        return "derived"


class Inherits(Base):
    pass


print(Base().kind, Derived().kind, Inherits().kind)


# Descriptors: objects whose class defines __get__ / __set__ / __delete__, named by
# __set_name__ when the owning class is made.
class Field:
    def __set_name__(self, owner, name):
        self.name = name
        print("field", owner.__name__, name)

    def __get__(self, obj, objtype):
        return obj.__dict__.get("_" + self.name, "unset " + self.name)

    def __set__(self, obj, value):
        print("store", self.name, value)
        object.__setattr__(obj, "_" + self.name, value)

    def __delete__(self, obj):
        print("delete", self.name)


class Record:
    title = Field()


r = Record()
print(r.title)
r.title = "hello"
print(r.title)
del r.title


# A descriptor with only __get__ computes a value on every access.
class Counter:
    def __init__(self):
        self.n = 0

    def __get__(self, obj, objtype):
        self.n += 1
        return self.n


class UsesCounter:
    ticks = Counter()


u = UsesCounter()
print(u.ticks, u.ticks, u.ticks)

# Adding a property to a class with subclasses is refused; to one without, accepted.
class Lonely:
    pass


Lonely.p = property(lambda self: "added")
print(Lonely().p)


class Parent:
    pass


class Child(Parent):
    pass


try:
    Parent.p = property(lambda self: 1)
except AttributeError as e:
    print("AttributeError:", e)
Parent.plain = 5
print(Child.plain)
