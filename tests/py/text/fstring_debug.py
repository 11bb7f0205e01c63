# Self-documenting f-string fields, f"{expr=}": the expression text as written (spaces around
# the '=' kept), then the value's repr, or its str with !s, or the value formatted by a
# specification. Expected output is CPython's.
x = 5
name = "Ada"
items = [1, 2]
d = {"k": "v"}
w = 6


class Point:
    def __init__(self):
        self.x, self.y = 1, 2

    def __repr__(self):
        return "Point(%d, %d)" % (self.x, self.y)

    def __str__(self):
        return "(%d, %d)" % (self.x, self.y)


p = Point()
print(f"{x=}", f"{name=}", f"{x = }", f"{x= }", f"{x =}", f"{name=!s}", f"{name=!r:>8}", f"{x=:>4}", f"{x=:03d}")
print(f"{x+1=}", f"{items[0]=}", f"{d['k']=}", f"{len(items)=}", f"{x==5=}", f"{x!=4=}", f"{x<=5=}", f"{x>=5 =}")
print(f"{x==5}", f"{x!=5}", f"a{x=}b{name=}c", f"{{x=}}", f"{3.5=}", f"{'s'=}", f"{None=}", f"{(1, 2)=}")
print(f"{p=}", f"{p=!s}", f"{p.x=}", f"{name=:>{w}}|", f"{x=!s:<{w}}|", f"{items=}" "tail", "head" f"{name=}")
print(f"{'a{b}'=}", f"{ {'n': 1}['n'] =}", f"{[i*i for i in items]=}", f"{name.upper()=}")
