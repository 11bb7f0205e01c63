# io.StringIO: reading by characters and lines, writing over and past the text, iteration,
# getvalue, with, and every method after close().
import io

s = io.StringIO("h\u00e9llo")
print(s.read(2), s.read(1), s.read(), repr(s.read()))

s = io.StringIO("a\nb")
print([s.readline() for _ in range(3)])

s = io.StringIO("one\ntwo\nthree")
print(list(s))
s.seek(0)
print(s.readline(2), s.readline(), s.readline(-1), s.readline())

s = io.StringIO()
print(s.write("hello"), s.tell())
s.seek(1)
s.write("EY")
print(s.getvalue(), s.tell(), s.read())
s.seek(0, 2)
s.write("!")
print(s.getvalue())

text = "kept"
s = io.StringIO(text)
s.write("X")
print(s.getvalue(), text)

with io.StringIO("ctx") as s:
    print(s.read())
for name in ("read", "write", "seek", "tell", "getvalue", "flush", "readline", "__enter__"):
    method = getattr(s, name)
    try:
        if name == "write":
            method("x")
        elif name == "seek":
            method(0)
        else:
            method()
        print(name, "worked")
    except ValueError as e:
        print(name, e)
s.close()
print("closing twice is fine")
