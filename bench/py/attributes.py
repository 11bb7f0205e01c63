# Attribute access and method calls on instances of a class.
class Point:
    def __init__(self, x, y):
        self.x = x
        self.y = y

    def moved(self, dx):
        return Point(self.x + dx, self.y)

    def norm1(self):
        return abs(self.x) + abs(self.y)


def run(n):
    p = Point(0, 3)
    total = 0
    for i in range(n):
        p.x = i & 255
        total += p.norm1() + p.y
        q = p.moved(1)
        total += q.x
    return total


print(run(1600000))
