# The os module on the internal drive: a fresh board's files, directories made, renamed and
# removed, the current directory, stat and statvfs.
import os

print(os.listdir("/"))
print(os.listdir("/sd"), os.listdir("/lib"))
print(os.stat("/"))
print(os.stat("/code.py")[0], os.stat("/code.py")[6], os.stat("/lib")[0])
print(os.sep, os.getcwd())

os.mkdir("/tree")
os.mkdir("/tree/sub/")
with open("/tree/sub/leaf.txt", "w") as f:
    f.write("leaf")
print(os.listdir("/tree"), os.listdir("/tree/sub"))

os.chdir("/tree/sub")
print(os.getcwd(), os.listdir(), open("leaf.txt").read())
os.chdir("..")
print(os.getcwd(), os.listdir())
try:
    os.chdir("missing")
except OSError as e:
    print("chdir missing:", e.args[0], os.getcwd())
os.chdir("/")

os.rename("/tree/sub/leaf.txt", "/tree/leaf.txt")
with open("/tree/other.txt", "w") as f:
    f.write("other")
os.rename("/tree/other.txt", "/tree/leaf.txt")
print(sorted(os.listdir("/tree")), open("/tree/leaf.txt").read())
try:
    os.rename("/tree/leaf.txt", "/tree/sub")
except OSError as e:
    print("rename onto a directory:", e.args[0])

for bad in (lambda: os.mkdir("/"), lambda: os.mkdir("/tree"), lambda: os.rmdir("/tree/leaf.txt"),
            lambda: os.remove("/tree/sub"), lambda: os.rmdir("/tree")):
    try:
        bad()
    except OSError as e:
        print("refused:", e.args[0])

os.unlink("/tree/leaf.txt")
os.rmdir("/tree/sub")
os.rmdir("/tree")
print("tree" in os.listdir("/"))

t = 1700000000
with open("/stamp.txt", "w") as f:
    f.write("x")
os.utime("/stamp.txt", (t, 0))
print(os.stat("/stamp.txt")[8] == t)
try:
    os.utime("/stamp.txt", [t, 0])
except TypeError:
    print("utime wants a tuple")

st = os.statvfs("/")
print(st[0], st[0] == st[1], st[2] > st[3] > 0, st[9])
os.sync()
print(len(os.urandom(8)), os.urandom(0))
print(os.uname()[0], os.uname()[2])
