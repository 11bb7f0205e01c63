# Method lookup and binding: bound methods, native methods fetched from their type, static and
# class methods, and attribute stores that fail.
class Point:
    scale = 2

    def __init__(self, x):
        self.x = x

    def scaled(self, k=1):
        return self.x * self.scale * k

    @staticmethod
    def origin():
        return "origin"

    @classmethod
    def kind(cls):
        return cls.__name__


p = Point(3)
m = p.scaled
print(m(), m(k=2), m(5))
print(p.scaled == p.scaled, p.scaled == Point(3).scaled, hash(p.scaled) == hash(p.scaled))
print(Point.scaled(p), Point.origin(), p.origin(), Point.kind(), p.kind())
print(p.__class__ is Point, (1).__class__ is int)

lst = [3, 1]
add = lst.append
add(2)
print(lst, add == lst.append)
list.append(lst, 0)
list.sort(lst)
print(lst)
try:
    list.append((1,), 2)
except TypeError as e:
    print("TypeError", e)


class Holder:
    pass


h = Holder()
h.f = len
print(h.f([1, 2]))
Holder.g = len
print(h.g([1]))


def attempt(f):
    try:
        f()
    except AttributeError as e:
        print("AttributeError", e)


attempt(lambda: (1).missing)
attempt(lambda: int.missing)
attempt(lambda: setattr(1, "x", 2))
attempt(lambda: setattr(m, "x", 2))
print(m.__name__)
