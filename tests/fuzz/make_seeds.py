#!/usr/bin/env python3
"""Builds the seed corpora of the fuzz targets under tests/fuzz/corpus (kept in git).

  make_seeds.py [--out DIR] [TARGET...]

parse/: the programs of tests/py, their top-level blocks and lines, as module, interactive and
expression inputs (the first byte of a seed picks the kind), and some nestings at the limits.
fat/: small FAT12 images made by mkfs.fat and filled by mtools (long names, deleted entries,
directories over several clusters, a partition table in front), the same with damaged chains
and entries, and FAT16 and FAT32 volumes in the fuzz target's sparse form. Needs dosfstools and
mtools.
inflate/, json/, msgpack/, bmp/, kxb/, lvfont/: small valid files of each reader, made by the
libraries no one here wrote where there is one (CPython's zlib and gzip, Debian's python3-msgpack
and Pillow under /usr/bin/python3, lv_font_conv from tools/npm) and by `tarnwell compile` (the
host build's) for kxb; a target whose maker is missing gets no seeds.
The seeds are what the fuzzers start from; running this again replaces them.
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


def inflate_seeds(out_dir):
    import gzip
    import zlib
    texts = [b"", b"a", b"hello hello hello hello", bytes(range(256)) * 4,
             b"".join(b"line %d of some text\n" % i for i in range(200))]
    count = 0
    for i, text in enumerate(texts):
        for level in (0, 1, 9):
            raw = zlib.compressobj(level, zlib.DEFLATED, -15)
            put(out_dir, "raw-%d-%d" % (i, level), b"\0" + raw.compress(text) + raw.flush())
            put(out_dir, "zlib-%d-%d" % (i, level), b"\1" + zlib.compress(text, level))
            put(out_dir, "gzip-%d-%d" % (i, level), b"\2" + gzip.compress(text, level, mtime=0))
            count += 3
    return count


JSON_DOCS = ['null', 'true', '0', '-12.5e3', '"text \\u00e9 \\ud83d\\ude00 \\n"', '[]', '{}',
             '[1, [2, [3, [4]]], {"a": {"b": null}}]', '{"name": "board", "pins": [1, 2, 3], "on": false}',
             '[' + ', '.join(str(i * 7.25) for i in range(40)) + ']', '  [ "a" , "b" ]  ']


def json_seeds(out_dir):
    count = 0
    for i, doc in enumerate(JSON_DOCS):
        for mode in (0, 1):
            put(out_dir, "doc-%d-%d" % (i, mode), bytes([mode]) + doc.encode())
            count += 1
    return count


def with_system_python(script, out_dir):
    """Runs a maker script under /usr/bin/python3 (which has the packaged libraries); 0 seeds when
    it can't."""
    proc = subprocess.run(["/usr/bin/python3", "-c", script, out_dir], capture_output=True)
    if proc.returncode != 0:
        print("  (no seeds: %s)" % proc.stderr.decode().strip().splitlines()[-1:])
    return len(os.listdir(out_dir))


MSGPACK_MAKER = r"""
import msgpack, os, sys
values = [None, True, 0, -1, 127, 128, -33, 2**31, -2**63, 2**64 - 1, 1.5, "", "text", b"bytes",
          [], [1, [2, [3]]], {}, {"a": 1, "b": [True, None]}, msgpack.ExtType(5, b"abc"),
          list(range(20)), {str(i): i for i in range(20)}, "x" * 40, b"y" * 300]
for i, value in enumerate(values):
    for first in (0, 1):
        with open(os.path.join(sys.argv[1], "value-%d-%d" % (i, first)), "wb") as f:
            f.write(bytes([first]) + msgpack.packb(value, use_single_float=i % 2 == 0))
"""

BMP_MAKER = r"""
import os, sys
from PIL import Image
for mode, depth in (("1", 1), ("P", 4), ("P", 8), ("RGB", 24), ("RGBA", 32)):
    for w, h in ((1, 1), (5, 3), (16, 9)):
        im = Image.new("RGB", (w, h))
        im.putdata([((x * 40) % 256, (y * 60) % 256, (x * y * 9) % 256) for y in range(h) for x in range(w)])
        if mode == "P":
            im = im.quantize(colors=2 ** depth if depth < 8 else 200)
        else:
            im = im.convert(mode)
        kw = {"bits": depth} if mode == "P" and depth == 4 else {}
        im.save(os.path.join(sys.argv[1], "%s%d-%dx%d.bmp" % (mode, depth, w, h)), "BMP", **kw)
"""


def kxb_seeds(out_dir):
    tarnwell = os.path.join(ROOT, "build", "host", "tarnwell")
    if not os.path.exists(tarnwell):
        print("  (no seeds: build the host preset first)")
        return 0
    count = 0
    for rel, source in programs():
        if len(source) > 3000 or count >= 60:
            continue
        name = rel.replace("/", "-")[:-3]
        src = os.path.join(out_dir, name + ".py")
        put(out_dir, name + ".py", source)
        subprocess.run([tarnwell, "compile", src, "-o", os.path.join(out_dir, name)], capture_output=True)
        os.remove(src)
        count = len(os.listdir(out_dir))
    return count


def lvfont_seeds(out_dir):
    converter = os.path.join(ROOT, "tools", "npm", "node_modules", ".bin", "lv_font_conv")
    ttf = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf"
    if not (os.path.exists(converter) and os.path.exists(ttf)):
        print("  (no seeds: lv_font_conv or the DejaVu fonts are missing)")
        return 0
    with tempfile.TemporaryDirectory() as tmp:
        for size, bpp, ranges in ((8, 1, "0x20-0x7E"), (12, 2, "0x30-0x39"), (16, 4, "0x41-0x5A,0xE9"),
                                  (10, 8, "0x20-0x2F")):
            out = os.path.join(tmp, "font.bin")
            run(converter, "--font", ttf, "-r", ranges, "--size", str(size), "--bpp", str(bpp), "--format",
                "bin", "--no-compress", "-o", out)
            for cache in (0, 7):
                put(out_dir, "s%d-bpp%d-c%d" % (size, bpp, cache), bytes([cache]) + read(out))
    return len(os.listdir(out_dir))


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--out", default=os.path.join(HERE, "corpus"))
    makers = (("parse", parse_seeds), ("fat", fat_seeds), ("inflate", inflate_seeds), ("json", json_seeds),
              ("msgpack", lambda out: with_system_python(MSGPACK_MAKER, out)),
              ("bmp", lambda out: with_system_python(BMP_MAKER, out)), ("kxb", kxb_seeds),
              ("lvfont", lvfont_seeds))
    ap.add_argument("targets", nargs="*", help="the targets to make seeds for (default: all)")
    args = ap.parse_args()
    for target, make in makers:
        if args.targets and target not in args.targets:
            continue
        out_dir = os.path.join(args.out, target)
        shutil.rmtree(out_dir, ignore_errors=True)
        os.makedirs(out_dir)
        print("%s: %d seeds" % (target, make(out_dir)))


if __name__ == "__main__":
    main()
