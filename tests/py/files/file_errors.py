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

# A NUL would cut a path short where the filesystem reads it, and hide what follows it in a
# mode: both are refused before anything is touched.
for action in (lambda: open("/cut\x00off.txt", "w"), lambda: open(b"errors.txt\x00.py"),
               lambda: os.mkdir("d\x00"), lambda: os.listdir("/\x00lib"), lambda: os.stat("errors.txt\x00"),
               lambda: os.rename("errors.txt", "e\x00.txt"), lambda: os.remove("errors.txt\x00")):
    try:
        action()
        print("accepted")
    except ValueError as e:
        print(e)
for mode in ("r\x00", "w\x00", "\x00r"):
    try:
        open("errors.txt", mode)
        print("accepted", repr(mode))
    except ValueError as e:
        print(repr(mode), e)
print([name for name in os.listdir("/") if name.startswith(("cut", "d", "e."))])

# A full drive: the write that finds no room, and a directory that needs a cluster, are ENOSPC.
written = 0
with open("/fill.bin", "wb") as f:
    try:
        while True:
            f.write(b"f" * 4096)
            written += 4096
    except OSError as e:
        print("write on a full drive:", e.args[0])
print(os.stat("/fill.bin")[6] >= written > 2000000)
try:
    os.mkdir("/no_room")
except OSError as e:
    print("mkdir on a full drive:", e.args[0])
os.remove("/fill.bin")
os.mkdir("/room")
print("room" in os.listdir("/"))
os.rmdir("/room")
