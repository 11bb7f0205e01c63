# VfsFat on block devices written in Python: formatting, mounting under /sd, files on the
# volume, the label, devices with the old count()/sync() pair, read-only devices, device errors,
# and a buffer a device keeps after its call.
import os
import storage

BLOCK = 512


class RamDevice:
    def __init__(self, blocks):
        self.blocks = {}
        self.count_ = blocks
        self.synced = 0

    def readblocks(self, n, buf):
        for i in range(len(buf) // BLOCK):
            buf[i * BLOCK:(i + 1) * BLOCK] = self.blocks.get(n + i, bytes(BLOCK))

    def writeblocks(self, n, buf):
        for i in range(len(buf) // BLOCK):
            self.blocks[n + i] = buf[i * BLOCK:(i + 1) * BLOCK]

    def ioctl(self, op, arg):
        if op == 3:
            self.synced += 1
        if op == 4:
            return self.count_
        if op == 5:
            return BLOCK


dev = RamDevice(200)
storage.VfsFat.mkfs(dev)
vfs = storage.VfsFat(dev)
storage.mount(vfs, "/sd")
print(os.listdir("/sd"), storage.getmount("/sd") is vfs, vfs.readonly)
with open("/sd/hello.txt", "w") as f:
    f.write("on the device\n" * 100)
print(os.listdir("/sd"), os.stat("/sd/hello.txt")[6], len(dev.blocks) > 0)
print(open("/sd/hello.txt").readline(), end="")
vfs.label = "RAMDISK"
print(vfs.label)
os.sync()
print(dev.synced > 0)
storage.umount("/sd")
print(os.listdir("/sd"))

# The same blocks, mounted again through a new filesystem object, still hold the file.
vfs2 = storage.VfsFat(dev)
storage.mount(vfs2, "/sd", readonly=True)
print(open("/sd/hello.txt").read(13), vfs2.readonly)
try:
    open("/sd/new.txt", "w")
except OSError as e:
    print("read-only mount:", e.args[0])
storage.umount(vfs2)


class OldStyle:
    def __init__(self, dev):
        self.dev = dev

    def readblocks(self, n, buf):
        self.dev.readblocks(n, buf)

    def writeblocks(self, n, buf):
        self.dev.writeblocks(n, buf)

    def count(self):
        return self.dev.count_

    def sync(self):
        self.dev.synced += 1


old = OldStyle(RamDevice(200))
storage.VfsFat.mkfs(old)
storage.mount(storage.VfsFat(old), "/sd")
with open("/sd/old.txt", "w") as f:
    f.write("old style")
print(os.listdir("/sd"), open("/sd/old.txt").read())
storage.umount("/sd")


# A device without writeblocks can be read but never written.
class ReadOnly:
    def __init__(self, dev):
        self.dev = dev

    def readblocks(self, n, buf):
        self.dev.readblocks(n, buf)

    def ioctl(self, op, arg):
        return self.dev.ioctl(op, arg)


ro = storage.VfsFat(ReadOnly(dev))
storage.mount(ro, "/sd")
print(open("/sd/hello.txt").read(6))
try:
    with open("/sd/hello.txt", "a") as f:
        f.write("more")
except OSError as e:
    print("no writeblocks:", e.args[0])
storage.umount("/sd")


# A device that fails its reads, and one that is not a device at all.
class Failing(RamDevice):
    def readblocks(self, n, buf):
        return False


try:
    storage.VfsFat(Failing(100))
except OSError as e:
    print("failing device:", e.args[0])
try:
    storage.VfsFat(object())
except AttributeError:
    print("no readblocks: AttributeError")
blank = storage.VfsFat(RamDevice(100))
try:
    storage.mount(blank, "/sd")
except OSError as e:
    print("no filesystem:", e.args[0])
try:
    storage.mount(dev, "/sd")
except TypeError as e:
    print(e)


# A device that keeps the buffer it was given finds it empty afterwards.
class Keeper(RamDevice):
    kept = None

    def readblocks(self, n, buf):
        super().readblocks(n, buf)
        Keeper.kept = buf


keeper = Keeper(200)
storage.VfsFat.mkfs(keeper)
storage.VfsFat(keeper)
print(len(Keeper.kept), bytes(Keeper.kept[0:4]))
try:
    Keeper.kept[0] = 1
except IndexError:
    print("the kept buffer is empty")
