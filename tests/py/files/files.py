# Files through open(): writing, reading back in text and binary mode, appending, updating in
# place, seeking, lines, iteration and with.
NAME = "files_test.txt"

with open(NAME, "w") as f:
    f.write("first line\n")
    f.write("second line\n")
    f.write("third")

with open(NAME) as f:
    print(repr(f.read()))
with open(NAME) as f:
    print(f.readline(), end="")
    print(f.readlines())
with open(NAME) as f:
    print([len(line) for line in f])

with open(NAME, "a") as f:
    f.write(" and more\n")
with open(NAME, "rb") as f:
    print(f.read(5), f.tell())
    f.seek(-10, 2)
    print(f.read())
    f.seek(6)
    print(f.read(4), f.tell())

with open(NAME, "r+b") as f:
    f.seek(0)
    f.write(b"FIRST")
with open(NAME, "rb") as f:
    print(f.readline())

with open(NAME, "w+") as f:
    f.write("abc")
    f.seek(0)
    print(f.read())

with open(NAME, "wb") as f:
    print(f.write(bytes(range(5))))
with open(NAME, "rb") as f:
    print(list(f.read()))
    print(f.read(), f.read(3))

with open(NAME, "w") as f:
    pass
with open(NAME) as f:
    print(repr(f.read()), repr(f.readline()), f.readlines())

try:
    open(NAME, "x")
except OSError as e:
    print("x on an existing file:", e.args[0])
try:
    open("no_such_file.txt")
except OSError as e:
    print("missing:", e.args[0])
