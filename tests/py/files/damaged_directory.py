# A directory on a Python block device whose cluster chain the FAT cuts short: listing it, or
# looking a name up in it, ends with OSError EIO after the entries that could be read, never
# with a listing that looks complete (or one that never ends).
import os
import storage

BLOCK = 512


class RamDevice:
    def __init__(self, blocks):
        self.blocks = {}
        self.count_ = blocks

    def readblocks(self, n, buf):
        for i in range(len(buf) // BLOCK):
            buf[i * BLOCK:(i + 1) * BLOCK] = self.blocks.get(n + i, bytes(BLOCK))

    def writeblocks(self, n, buf):
        for i in range(len(buf) // BLOCK):
            self.blocks[n + i] = bytearray(buf[i * BLOCK:(i + 1) * BLOCK])

    def byte(self, at):
        return self.blocks.get(at // BLOCK, bytes(BLOCK))[at % BLOCK]

    def poke(self, at, mask, value):
        block = self.blocks.setdefault(at // BLOCK, bytearray(BLOCK))
        block[at % BLOCK] = block[at % BLOCK] & mask | value

    def ioctl(self, op, arg):
        if op == 4:
            return self.count_
        if op == 5:
            return BLOCK


def word(dev, at):
    return dev.byte(at) | dev.byte(at + 1) << 8


def free_cluster_of(dev, name83):
    """Marks the first cluster of a root directory entry free in every FAT (FAT12)."""
    reserved, fats, root_entries, fat_sectors = word(dev, 14), dev.byte(16), word(dev, 17), word(dev, 22)
    root = (reserved + fats * fat_sectors) * BLOCK
    for at in range(root, root + root_entries * 32, 32):
        if bytes(dev.byte(at + i) for i in range(11)) == name83:
            cluster = word(dev, at + 26)
            break
    for copy in range(fats):
        entry = (reserved + copy * fat_sectors) * BLOCK + cluster * 3 // 2
        if cluster & 1:
            dev.poke(entry, 0x0F, 0)
            dev.poke(entry + 1, 0, 0)
        else:
            dev.poke(entry, 0, 0)
            dev.poke(entry + 1, 0xF0, 0)


for delete_last in (False, True):
    dev = RamDevice(200)
    storage.VfsFat.mkfs(dev)
    storage.mount(storage.VfsFat(dev), "/sd")
    os.mkdir("/sd/D")
    # "." and ".." and then files until the directory's first cluster is full.
    per_cluster = dev.byte(13)
    names = ["F%02d.TXT" % i for i in range(per_cluster * BLOCK // 32 - 2)]
    for name in names:
        open("/sd/D/" + name, "w").close()
    if delete_last:
        os.remove("/sd/D/" + names[-1])
    storage.umount("/sd")
    free_cluster_of(dev, b"D          ")
    storage.mount(storage.VfsFat(dev), "/sd")
    seen = []
    try:
        for entry in storage.getmount("/sd").ilistdir("/D"):
            seen.append(entry[0])
    except OSError as e:
        print("listing: errno", e.args[0], "after", len(seen), "of", len(names), "names")
    for call in (lambda: os.listdir("/sd/D"), lambda: os.stat("/sd/D/NONE.TXT")):
        try:
            print(call())
        except OSError as e:
            print("errno", e.args[0])
    storage.umount("/sd")
