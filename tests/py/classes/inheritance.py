# Method resolution: depth-first and left to right, a base shared by two branches searched in
# each, and super() in single, multi-level and multiple inheritance.


class A:
    def f(self):
        return "A.f"

    def g(self):
        return "A.g"

    def chain(self):
        return ["A"]


class B(A):
    def chain(self):
        return ["B"] + super().chain()


class C(A):
    def f(self):
        return "C.f"

    def h(self):
        return "C.h"

    def chain(self):
        return ["C"] + super().chain()


class D(B, C):
    def chain(self):
        return ["D"] + super().chain()


d = D()
# f is defined in A and C: B's branch (through A) comes first.
print(d.f(), d.g(), d.h())
print(D.f is A.f, D.h is C.h)
# super() continues in the bases of the class it is written in.
print(d.chain())
print(super(C, d).chain(), super(D, d).f())


# Multi-level: each __init__ hands on to its base.
class Base:
    def __init__(self, log):
        log.append("Base")
        self.log = log


class Middle(Base):
    def __init__(self, log):
        log.append("Middle")
        super().__init__(log)


class Leaf(Middle):
    def __init__(self):
        super().__init__(["Leaf"])


print(Leaf().log)


# A class without __init__ uses its base's.
class Quiet(Middle):
    pass


print(Quiet([]).log)


# super() in class methods binds the class the method was called on.
class Maker:
    @classmethod
    def make(cls):
        return cls()

    @classmethod
    def name(cls):
        return cls.__name__


class SubMaker(Maker):
    @classmethod
    def make(cls):
        obj = super().make()
        obj.tag = "made by " + super().name()
        return obj


m = SubMaker.make()
print(type(m).__name__, m.tag)

# The explicit form of super works outside methods.
print(super(B, d).chain())


# Overriding and calling the base method by name.
class Greeter:
    def greet(self, who):
        return "hello " + who


class Loud(Greeter):
    def greet(self, who):
        return Greeter.greet(self, who).upper() + "!"


print(Loud().greet("board"))

# object's methods are at the end of every class.
print(A.__init__ is object.__init__, super(A, A()).__init__())
