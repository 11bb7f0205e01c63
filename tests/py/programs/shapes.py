# A class hierarchy: abstract base behaviour, overriding, super(), properties, class attributes.

class Shape:
    count = 0

    def __init__(self, name):
        self.name = name
        Shape.count += 1

    def area(self):
        raise NotImplementedError

    def describe(self):
        return "%s with area %.2f" % (self.name, self.area())

    def __lt__(self, other):
        return self.area() < other.area()

    def __repr__(self):
        return "%s(%r)" % (type(self).__name__, self.name)


class Rectangle(Shape):
    def __init__(self, w, h, name="rectangle"):
        super().__init__(name)
        self.w = w
        self.h = h

    def area(self):
        return self.w * self.h

    @property
    def perimeter(self):
        return 2 * (self.w + self.h)


class Square(Rectangle):
    def __init__(self, side):
        super().__init__(side, side, "square")

    @classmethod
    def unit(cls):
        return cls(1)


class Circle(Shape):
    PI = 3.25  # a crude value that stays exact in any precision

    def __init__(self, r):
        super().__init__("circle")
        self.r = r

    def area(self):
        return self.PI * self.r * self.r


shapes = [Rectangle(3, 4), Square(2), Circle(1), Square.unit()]
for s in sorted(shapes):
    print(s.describe())
print(Shape.count, shapes[0].perimeter, isinstance(shapes[1], Rectangle), issubclass(Circle, Rectangle))
print(repr(shapes[1]), [type(s).__name__ for s in shapes])
try:
    Shape("abstract").area()
except NotImplementedError:
    print("abstract area")


class Stack:
    def __init__(self):
        self._items = []

    def push(self, x):
        self._items.append(x)
        return self

    def pop(self):
        if not self._items:
            raise IndexError("pop from empty stack")
        return self._items.pop()

    def __len__(self):
        return len(self._items)

    def __iter__(self):
        return iter(reversed(self._items))

    def __contains__(self, x):
        return x in self._items


s = Stack().push(1).push(2).push(3)
print(len(s), list(s), 2 in s, 5 in s, s.pop(), len(s))
