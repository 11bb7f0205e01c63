# What goes wrong with files: modes outside the grammar, missing files, a closed file, and
# writing while the USB host owns the drive.
import os
import storage

with open("errors.txt", "w") as f:
    f.write("data")

for mode in ("rw", "rr", "bt", "r++", "q", "", "wab"):
    try:
        open("errors.txt", mode)
    except ValueError as e:
        print(repr(mode), e)

try:
    open("/lib/none/x.txt")
except OSError as e:
    print(e.args)

f = open("errors.txt", "rb")
f.close()
f.close()
try:
    f.read()
except OSError as e:
    print("read after close:", e.args[0])

f = open("errors.txt")
try:
    f.write("x")
except OSError as e:
    print("write to a file opened for reading:", e.args[0])
f.close()

# The host becomes the writer: Python may still read but no longer change anything.
storage.remount("/", readonly=True)
print(storage.getmount("/").readonly)
for action in (lambda: open("new.txt", "w"), lambda: open("errors.txt", "a"), lambda: os.mkdir("/d"),
               lambda: os.remove("errors.txt"), lambda: os.rename("errors.txt", "e.txt")):
    try:
        action()
    except OSError as e:
        print("refused:", e.args[0])
print(open("errors.txt").read())
storage.remount("/", readonly=False)
with open("new.txt", "w") as f:
    f.write("mine again")
print(open("new.txt").read())
