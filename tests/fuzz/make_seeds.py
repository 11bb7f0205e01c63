#!/usr/bin/env python3
"""Builds the seed corpora of the fuzz targets under tests/fuzz/corpus (kept in git).

  make_seeds.py [--out DIR]

parse/: the programs of tests/py, their top-level blocks and lines, as module, interactive and
expression inputs (the first byte of a seed picks the kind), and some nestings at the limits.
fat/: small FAT12 images made by mkfs.fat and filled by mtools (long names, deleted entries,
directories over several clusters, a partition table in front), the same with damaged chains
and entries, and FAT16 and FAT32 volumes in the fuzz target's sparse form. Needs dosfstools and
mtools. The seeds are what the fuzzers start from; running this again replaces them.
"""
import argparse
import hashlib
import os
import shutil
import struct
import subprocess
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
SECTOR = 512
SINGLE, FILE, EVAL = 0, 1, 2
MAX_SEED = 8192


def put(out_dir, name, data):
    with open(os.path.join(out_dir, name), "wb") as f:
        f.write(data)


def programs():
    for root, _, files in sorted(os.walk(os.path.join(ROOT, "tests", "py"))):
        for name in sorted(files):
            if name.endswith(".py") and name != "run.py":
                path = os.path.join(root, name)
                with open(path, "rb") as f:
                    yield os.path.relpath(path, os.path.join(ROOT, "tests", "py")), f.read()


def top_level_blocks(source):
    """Statements starting in column 0, each with the indented lines that follow it."""
    blocks, current = [], []
    for line in source.splitlines(keepends=True):
        if current and line[:1] not in (b" ", b"\t", b"\n", b"#", b")", b"]", b"}"):
            blocks.append(b"".join(current))
            current = []
        current.append(line)
    if current:
        blocks.append(b"".join(current))
    return blocks


def parse_seeds(out_dir):
    seen = set()

    def add(name, kind, text):
        data = bytes([kind]) + text[:MAX_SEED]
        digest = hashlib.sha1(data).hexdigest()[:10]
        if digest not in seen:
            seen.add(digest)
            put(out_dir, "%s-%s" % (name, digest), data)

    for rel, source in programs():
        stem = rel.replace("/", "_")[:-3]
        add(stem, FILE, source)
        blocks = [b for b in top_level_blocks(source) if b.count(b"\n") >= 2]
        for block in blocks[:: max(1, len(blocks) // 2)][:2]:
            add(stem + "-block", FILE, block)
        lines = [l.strip() for l in source.splitlines() if l.strip() and not l.lstrip().startswith(b"#")]
        if lines:
            add(stem + "-line", SINGLE, lines[len(lines) // 2] + b"\n")
            prints = [l[6:-1] for l in lines if l.startswith(b"print(") and l.endswith(b")")]
            if prints:
                add(stem + "-expr", EVAL, prints[0])
    # Nestings and lengths at the edges of what the lexer and the parser take.
    limits = {
        "nested-parens": (FILE, b"x = " + b"(" * 200 + b"1" + b")" * 200 + b"\n"),
        "nested-lists": (FILE, b"x = " + b"[" * 300 + b"]" * 300 + b"\n"),
        "nested-blocks": (FILE, b"".join(b" " * i + b"if x:\n" for i in range(60)) + b" " * 60 + b"pass\n"),
        "nested-fstrings": (FILE, b"f'{f\"{f\\'{1}\\'}\"}'\n"),
        "long-name": (FILE, b"a" * 5000 + b" = 1\n"),
        "long-string": (FILE, b"s = '" + b"x" * 6000 + b"'\n"),
        "many-args": (FILE, b"f(" + b",".join(b"a%d" % i for i in range(400)) + b")\n"),
        "bad-indent": (FILE, b"if x:\n  a\n    b\n c\n"),
        "tabs-and-spaces": (FILE, b"if x:\n\ta\n        b\n"),
        "unicode-names": (FILE, "café = 'ünï'\nλ = lambda: café\n".encode()),
        "bad-utf8": (FILE, b"x = '\xff\xfe'\n"),
        "continuation": (FILE, b"x = 1 + \\\n 2 + \\\n\n"),
        "numbers": (EVAL, b"0x_1 + 1_000.5e-3j + 0o17 + 0b1 + 1e400 + 123456789012345678901234567890"),
        "walrus-lambda": (EVAL, b"[y := lambda *a, b=1, **k: (yield)]"),
        "decorators": (FILE, b"@a\n@b.c(1)\nclass C(D, metaclass=M):\n  @property\n  async def f(self): await x\n"),
        "unfinished": (SINGLE, b"def f(\n"),
    }
    for name, (kind, text) in limits.items():
        add("limit-" + name, kind, text)
    return len(seen)


# ---------------------------------------------------------------------------------------------
# FAT images.

def run(*cmd, **kw):
    env = dict(os.environ, MTOOLS_SKIP_CHECK="1", LC_ALL="C.UTF-8")
    subprocess.run(cmd, check=True, capture_output=True, env=env, **kw)


def mkfs(path, kib, *args):
    if os.path.exists(path):
        os.remove(path)
    run("mkfs.fat", "-C", *args, path, str(kib))


def mcopy(image, data, target, tmp):
    src = os.path.join(tmp, "src")
    with open(src, "wb") as f:
        f.write(data)
    run("mcopy", "-o", "-i", image, src, "::" + target)


def fill(image, tmp, many=20):
    run("mmd", "-i", image, "::/lib")
    run("mmd", "-i", image, "::/lib/deep")
    run("mmd", "-i", image, "::/Many")
    mcopy(image, b"print('hello')\n", "/code.py", tmp)
    mcopy(image, b"a long name\n", "/A Long File Name.txt", tmp)
    mcopy(image, "accent\n".encode(), "/café.txt", tmp)
    mcopy(image, bytes(range(256)) * 12, "/lib/deep/data.bin", tmp)
    for i in range(many):
        mcopy(image, b"#%d" % i, "/Many/file number %d.dat" % i, tmp)
    run("mdel", "-i", image, "::/Many/file number 3.dat")
    run("mlabel", "-i", image, "::SEEDS")


def read(path):
    with open(path, "rb") as f:
        return f.read()


def sparse(image):
    """The fuzz target's sparse form: only the sectors that hold something."""
    out = bytearray(b"SPRS" + struct.pack("<I", len(image) // SECTOR))
    for n in range(len(image) // SECTOR):
        sector = image[n * SECTOR:(n + 1) * SECTOR]
        if any(sector):
            out += struct.pack("<I", n) + sector
    return bytes(out)


def geometry(image, base=0):
    b = image[base:base + SECTOR]
    per_cluster, reserved, fats = b[13], struct.unpack_from("<H", b, 14)[0], b[16]
    root_entries, fat_sectors = struct.unpack_from("<H", b, 17)[0], struct.unpack_from("<H", b, 22)[0]
    fat = base + reserved * SECTOR
    root = fat + fats * fat_sectors * SECTOR
    data = root + root_entries * 32
    return {"fat": fat, "root": root, "data": data, "cluster": per_cluster * SECTOR,
            "fat_bytes": fat_sectors * SECTOR, "fats": fats}


def fat12_set(image, g, cluster, value):
    for copy in range(g["fats"]):
        at = g["fat"] + copy * g["fat_bytes"] + cluster * 3 // 2
        word = struct.unpack_from("<H", image, at)[0]
        word = (word & 0x000F) | (value << 4) if cluster & 1 else (word & 0xF000) | value
        struct.pack_into("<H", image, at, word)


def root_entry(image, g, name83):
    for at in range(g["root"], g["data"], 32):
        if image[at:at + 11] == name83:
            return at
    raise KeyError(name83)


def damaged(image):
    """Variants of a filled FAT12 image with one fault each."""
    g = geometry(image)
    out = {}
    many = root_entry(image, g, b"MANY       ")
    cluster = struct.unpack_from("<H", image, many + 26)[0]
    for name, value in (("chain-free", 0), ("chain-loop", cluster), ("chain-off-volume", 0xFF0),
                        ("chain-bad", 0xFF7)):
        img = bytearray(image)
        fat12_set(img, g, cluster, value)
        out["dir-" + name] = img
    code = root_entry(image, g, b"CODE    PY ")
    for name, patch in (("huge-size", (28, struct.pack("<I", 0xFFFFFFF0))),
                        ("cluster-past-end", (26, struct.pack("<H", 0xFFF))),
                        ("cluster-one", (26, struct.pack("<H", 1))),
                        ("dir-attribute", (11, b"\x10"))):
        img = bytearray(image)
        img[code + patch[0]:code + patch[0] + len(patch[1])] = patch[1]
        out["file-" + name] = img
    img = bytearray(image)
    img[g["root"]:g["data"]] = b"\x41" * (g["data"] - g["root"])  # every root slot a broken long name
    out["root-lfn-garbage"] = img
    img = bytearray(image)
    img[g["fat"]:g["fat"] + g["fat_bytes"]] = b"\xff" * g["fat_bytes"]
    out["fat-all-ones"] = img
    return out


def with_partition_table(volume, start=1):
    mbr = bytearray(SECTOR)
    count = len(volume) // SECTOR
    mbr[446:462] = bytes([0, 0xFF, 0xFF, 0xFF, 0x06, 0xFF, 0xFF, 0xFF]) + struct.pack("<II", start, count)
    mbr[510:512] = b"\x55\xaa"
    return bytes(mbr) + bytes(SECTOR * (start - 1)) + volume


def fat_seeds(out_dir):
    count = 0
    with tempfile.TemporaryDirectory() as tmp:
        img = os.path.join(tmp, "img")
        for name, kib, args in (("fat12-512", 64, ("-F", "12", "-s", "1", "-f", "1")),
                                ("fat12-1k-two-fats", 64, ("-F", "12", "-s", "2", "-f", "2")),
                                ("fat12-small-root", 64, ("-F", "12", "-s", "1", "-r", "16"))):
            mkfs(img, kib, *args)
            put(out_dir, name + "-empty-sparse", sparse(read(img)))
            fill(img, tmp)
            filled = read(img)
            put(out_dir, name + "-filled", filled)
            count += 2
            if name == "fat12-512":
                # Sparse, to keep the corpus small: the faults are all in sectors that hold data.
                for fault, data in damaged(filled).items():
                    put(out_dir, name + "-" + fault + "-sparse", sparse(bytes(data)))
                    count += 1
                put(out_dir, name + "-partitioned-sparse", sparse(with_partition_table(filled)))
                count += 1
        for name, kib, args in (("fat16", 8192, ("-F", "16", "-s", "2")),
                                ("fat32", 36 * 1024, ("-F", "32", "-s", "1"))):
            mkfs(img, kib, *args)
            put(out_dir, name + "-empty-sparse", sparse(read(img)))
            fill(img, tmp, many=40)
            put(out_dir, name + "-filled-sparse", sparse(read(img)))
            count += 2
    return count


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--out", default=os.path.join(HERE, "corpus"))
    args = ap.parse_args()
    for target, make in (("parse", parse_seeds), ("fat", fat_seeds)):
        out_dir = os.path.join(args.out, target)
        shutil.rmtree(out_dir, ignore_errors=True)
        os.makedirs(out_dir)
        print("%s: %d seeds" % (target, make(out_dir)))


if __name__ == "__main__":
    main()
