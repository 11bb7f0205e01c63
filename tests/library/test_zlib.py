#!/usr/bin/env python3
"""zlib.decompress and the inflater against CPython's zlib and gzip.

  test_zlib.py --tarnwell PATH --inflate PATH [--mutants N]

1. Streams that CPython makes at every level, window size, memory level and strategy (stored,
   fixed and dynamic blocks), with the zlib, gzip and no wrapper, from empty, one-byte, text,
   repetitive, random and mixed data, decompress on the board to the original.
2. Large streams (300 KB repetitive and random, 1 MB of text) decompress to the original in
   the inflater on the host (tarnwell_inflate), and on the board where its heap allows.
3. Hand-made streams (bad headers, block type 3, distances before the start, over-subscribed
   and incomplete codes, bad repeats, bad stored lengths, truncations, corrupted checksums, a
   preset dictionary) give on the board what CPython's zlib decides, as ValueError(-3) or
   ValueError(-4).
4. A small stream that expands beyond the heap raises MemoryError, and the board goes on.
5. Random mutations of valid streams give in the inflater what CPython's zlib decides.
"""
import argparse
import gzip
import hashlib
import os
import random
import struct
import sys
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "fuzz"))
import board  # noqa: E402
import inflate_oracle  # noqa: E402

STRATEGIES = {
    "default": zlib.Z_DEFAULT_STRATEGY,
    "filtered": zlib.Z_FILTERED,
    "huffman": zlib.Z_HUFFMAN_ONLY,
    "rle": zlib.Z_RLE,
    "fixed": zlib.Z_FIXED,
}
WBITS_FOR = {"raw": -15, "zlib": 0, "gzip": 31}  # what the board is asked to decompress with

WORDS = ("pin bus led flash drive heap block volume sector python board clock timer byte word "
         "frame display pixel tile group sprite loop stack queue signal").split()


def text(rng, size):
    out = []
    n = 0
    while n < size:
        w = rng.choice(WORDS) + rng.choice((" ", " ", " ", ", ", ".\n"))
        out.append(w)
        n += len(w)
    return "".join(out).encode()[:size]


def datasets(rng):
    return {
        "empty": b"",
        "one-byte": b"Q",
        "text": text(rng, 6000),
        "repetitive": b"tarnwell " * 2000,
        "random": rng.randbytes(4000),
        "mixed": text(rng, 2000) + rng.randbytes(1500) + bytes(3000) + text(rng, 2000),
        "zeros": bytes(20000),
    }


def compress(data, level=6, wbits=15, mem_level=8, strategy="default"):
    c = zlib.compressobj(level, zlib.DEFLATED, wbits, mem_level, STRATEGIES[strategy])
    return c.compress(data) + c.flush()


def wrapper_wbits(wrapper, bits):
    return {"raw": -bits, "zlib": bits, "gzip": 16 + bits}[wrapper]


def valid_streams(rng):
    """(name, wrapper, stream, original) for everything CPython can make from the datasets."""
    cases = []
    for dname, data in datasets(rng).items():
        for wrapper in ("raw", "zlib", "gzip"):
            for level in range(-1, 10):
                for strategy in STRATEGIES:
                    cases.append(("%s %s level %d %s" % (dname, wrapper, level, strategy), wrapper,
                                  compress(data, level, wrapper_wbits(wrapper, 15), 8, strategy), data))
            for bits in range(9, 16):
                for level in (1, 6, 9):
                    cases.append(("%s %s wbits %d level %d" % (dname, wrapper, bits, level), wrapper,
                                  compress(data, level, wrapper_wbits(wrapper, bits)), data))
            for mem_level in (1, 9):
                cases.append(("%s %s memLevel %d" % (dname, wrapper, mem_level), wrapper,
                              compress(data, 9, wrapper_wbits(wrapper, 15), mem_level), data))
        for level in (0, 1, 9):
            cases.append(("%s gzip.compress level %d" % (dname, level), "gzip",
                          gzip.compress(data, level, mtime=0), data))
    data = datasets(rng)["text"]
    cases.append(("gzip header with every optional field", "gzip", gzip_with_fields(data), data))
    # The same DEFLATE data raw, in a zlib wrapper and in a gzip wrapper.
    raw = compress(data, 6, -15)
    cases.append(("shared data raw", "raw", raw, data))
    cases.append(("shared data zlib", "zlib", b"\x78\x9c" + raw + struct.pack(">I", zlib.adler32(data)), data))
    cases.append(("shared data gzip", "gzip", gzip_header() + raw + gzip_trailer(data), data))
    # Two zlib streams back to back, and trailing bytes: the first stream is the result.
    one = compress(b"first", 6, 15)
    cases.append(("trailing data after the stream", "zlib", one + compress(b"second", 6, 15), b"first"))
    return cases


def gzip_header(flags=0, extra=b""):
    return b"\x1f\x8b\x08" + bytes([flags]) + b"\x00\x00\x00\x00\x00\xff" + extra


def gzip_trailer(data):
    return struct.pack("<II", zlib.crc32(data), len(data) & 0xffffffff)


def gzip_with_fields(data):
    fields = struct.pack("<H", 6) + b"AB\x02\x00hi" + b"code.py\x00" + b"a comment\x00"
    header = gzip_header(0x02 | 0x04 | 0x08 | 0x10, fields)
    header += struct.pack("<H", zlib.crc32(header) & 0xffff)
    return header + compress(data, 6, -15) + gzip_trailer(data)


# ---------------------------------------------------------------------------------------------
# Hand-made DEFLATE data.

class Bits:
    """Writes DEFLATE bits: fields lowest bit first, Huffman codes highest bit first."""

    def __init__(self):
        self.value = 0
        self.count = 0

    def field(self, value, n):
        self.value |= (value & ((1 << n) - 1)) << self.count
        self.count += n
        return self

    def code(self, code, length):
        for i in reversed(range(length)):
            self.field((code >> i) & 1, 1)
        return self

    def bytes(self):
        return self.value.to_bytes((self.count + 7) // 8, "little")


def canonical_codes(lengths):
    """Canonical Huffman codes {symbol: (code, length)} for the lengths (as RFC 1951 assigns)."""
    counts = [0] * 16
    for n in lengths:
        counts[n] += 1
    counts[0] = 0
    code = 0
    first = [0] * 16
    for n in range(1, 16):
        code = (code + counts[n - 1]) << 1
        first[n] = code
    codes = {}
    for sym, n in enumerate(lengths):
        if n:
            codes[sym] = (first[n], n)
            first[n] += 1
    return codes


FIXED_LITLEN = [8] * 144 + [9] * 112 + [7] * 24 + [8] * 8
CLCODE_ORDER = (16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15)
# A complete code-length code: 13 codes of 4 bits and 6 of 5 bits.
CLCODE_LENGTHS = [4] * 13 + [5] * 6


def fixed_block(symbols, final=True):
    """A fixed-Huffman block: symbols are literal/length values, or ("dist", code, extra, n)."""
    b = Bits().field(int(final), 1).field(1, 2)
    lit = canonical_codes(FIXED_LITLEN)
    for s in symbols:
        if isinstance(s, tuple):
            b.code(s[1], 5).field(s[2], s[3])
        else:
            b.code(*lit[s])
    return b


def dynamic_block(litlen, dist, symbols, clcode=CLCODE_LENGTHS, hlit=None, length_codes=None):
    """A dynamic block with the given code lengths. `length_codes` overrides how the lengths are
    sent: a list of (code-length symbol, extra value, extra bits)."""
    b = Bits().field(1, 1).field(2, 2)
    hlit = len(litlen) if hlit is None else hlit
    b.field(hlit - 257, 5).field(len(dist) - 1, 5).field(19 - 4, 4)
    for sym in CLCODE_ORDER:
        b.field(clcode[sym], 3)
    cl = canonical_codes(clcode)
    if length_codes is None:
        length_codes = [(n, 0, 0) for n in list(litlen) + list(dist)]
    for sym, extra, nbits in length_codes:
        b.code(*cl[sym]).field(extra, nbits)
    lit = canonical_codes(litlen)
    dcodes = canonical_codes(dist)
    for s in symbols:
        if isinstance(s, tuple):
            b.code(*dcodes[s[1]]).field(s[2], s[3])
        else:
            b.code(*lit[s])
    return b


def litlen_lengths(literals, extra=()):
    """Lengths giving each literal, end-of-block and the extra symbols a code: a complete code
    when the count of symbols is a power of two (padded with further literals otherwise)."""
    syms = sorted(set(literals) | {256} | set(extra))
    n = 1
    while (1 << n) < len(syms):
        n += 1
    pad = [s for s in range(256) if s not in syms]
    while len(syms) < (1 << n):
        syms.append(pad.pop(0))
    lengths = [0] * 257
    for s in syms:
        if s >= len(lengths):
            lengths += [0] * (s + 1 - len(lengths))
        lengths[s] = n
    return lengths


def handmade_streams():
    """(name, wrapper, stream): malformed or unusual data; CPython decides what each gives."""
    cases = []
    lit = litlen_lengths(b"ab")
    ok_dist = [1, 1]
    cases.append(("dynamic block, literals only", "raw", dynamic_block(lit, ok_dist, [97, 98, 256]).bytes()))
    cases.append(("block type 3", "raw", Bits().field(1, 1).field(3, 2).bytes()))
    cases.append(("fixed block: match at the first byte", "raw",
                  fixed_block([257, ("dist", 0, 0, 0), 256]).bytes()))
    cases.append(("fixed block: distance 2 after one byte", "raw",
                  fixed_block([97, 257, ("dist", 1, 0, 0), 256]).bytes()))
    cases.append(("fixed block: distance 1 after one byte", "raw",
                  fixed_block([97, 257, ("dist", 0, 0, 0), 256]).bytes()))
    cases.append(("fixed block: longest distance from 32 KB", "raw",
                  stored_block(bytes(range(256)) * 128, final=False)
                  + fixed_block([285, ("dist", 29, 8191, 13), 256]).bytes()))
    cases.append(("fixed block: distance one beyond the output", "raw",
                  stored_block(bytes(range(250)) * 4, final=False)
                  + fixed_block([257, ("dist", 19, 232, 8), 256]).bytes()))
    cases.append(("fixed block: length symbol 286", "raw", fixed_block([286, 256]).bytes()))
    cases.append(("fixed block: distance code 30", "raw", fixed_block([97, 257, ("dist", 30, 0, 0), 256]).bytes()))
    cases.append(("fixed block: no end of block", "raw", fixed_block([97, 98]).bytes()))
    cases.append(("over-subscribed code-length code", "raw",
                  dynamic_block(lit, ok_dist, [256], clcode=[1] * 19).bytes()))
    cases.append(("incomplete code-length code", "raw",
                  dynamic_block(lit, ok_dist, [256], clcode=[5] * 19).bytes()))
    over = list(lit)
    over[99] = 1
    cases.append(("over-subscribed literal/length code", "raw", dynamic_block(over, ok_dist, [256]).bytes()))
    short = [0] * 257
    short[97] = 2
    short[256] = 2
    cases.append(("incomplete literal/length code", "raw", dynamic_block(short, ok_dist, [97, 256]).bytes()))
    single = [0] * 257
    single[256] = 1
    cases.append(("single one-bit literal/length code", "raw", dynamic_block(single, ok_dist, [256]).bytes()))
    no_eob = list(lit)
    no_eob[256] = 0
    cases.append(("no end-of-block code", "raw", dynamic_block(no_eob, ok_dist, []).bytes()))
    litd = litlen_lengths(b"a", extra=(257,))
    cases.append(("single one-bit distance code used", "raw",
                  dynamic_block(litd, [1], [97, 257, ("dist", 0, 0, 0), 256]).bytes()))
    cases.append(("no distance code, literals only", "raw", dynamic_block(lit, [0], [97, 256]).bytes()))
    cases.append(("incomplete distance code of two lengths", "raw",
                  dynamic_block(litd, [1, 2], [97, 257, ("dist", 0, 0, 0), 256]).bytes()))
    cases.append(("over-subscribed distance code", "raw", dynamic_block(lit, [1, 1, 1], [97, 256]).bytes()))
    cases.append(("repeat before any length", "raw",
                  dynamic_block(lit, ok_dist, [256],
                                length_codes=[(16, 0, 2)] + [(n, 0, 0) for n in lit + ok_dist]).bytes()))
    cases.append(("repeat beyond the last length", "raw",
                  dynamic_block(lit, ok_dist, [256],
                                length_codes=[(n, 0, 0) for n in lit] + [(1, 0, 0), (16, 3, 2)]).bytes()))
    cases.append(("287 literal/length codes", "raw", dynamic_block(lit + [0] * 30, ok_dist, [256]).bytes()))
    cases.append(("stored block with a bad NLEN", "raw", b"\x01\x05\x00\xfa\xfe" + b"hello"))
    cases.append(("stored block cut short", "raw", b"\x01\x05\x00\xfa\xff" + b"hel"))
    cases.append(("empty stored final block", "raw", b"\x01\x00\x00\xff\xff"))
    cases.append(("empty zlib stream", "zlib", b"\x78\x01\x01\x00\x00\xff\xff\x00\x00\x00\x01"))
    data = b"hello, hello, hello board"
    good = zlib.compress(data)
    cases.append(("zlib: last byte corrupted", "zlib", good[:-1] + bytes([good[-1] ^ 1])))
    cases.append(("zlib: bad header check", "zlib", bytes([good[0], good[1] ^ 1]) + good[2:]))
    cases.append(("zlib: method 7", "zlib", b"\x77\x85" + good[2:]))
    cases.append(("zlib: window exponent 8", "zlib", b"\x88\x98" + good[2:]))
    cases.append(("zlib: preset dictionary", "zlib", preset_dictionary_stream(data)))
    cases.append(("zlib: trailer cut short", "zlib", good[:-2]))
    gz = gzip.compress(data, mtime=0)
    cases.append(("gzip: CRC corrupted", "gzip", gz[:-8] + bytes([gz[-8] ^ 0x80]) + gz[-7:]))
    cases.append(("gzip: length cut short", "gzip", gz[:-2]))
    cases.append(("gzip: bad magic", "gzip", b"\x1f\x8c" + gz[2:]))
    cases.append(("gzip: reserved flag", "gzip", gz[:3] + b"\x20" + gz[4:]))
    cases.append(("gzip: name without its end", "gzip", gzip_header(0x08) + b"code.py"))
    cases.append(("gzip: extra field longer than the data", "gzip", gzip_header(0x04) + b"\xff\x00ab"))
    cases.append(("gzip: header only", "gzip", gzip_header()))
    cases.append(("empty input, zlib", "zlib", b""))
    cases.append(("empty input, raw", "raw", b""))
    cases.append(("empty input, gzip", "gzip", b""))
    # Every proper prefix of a stream is truncated.
    stream = zlib.compress(text(random.Random(7), 300))
    for n in range(len(stream)):
        cases.append(("zlib stream cut at %d of %d" % (n, len(stream)), "zlib", stream[:n]))
    gstream = gzip.compress(text(random.Random(8), 200), mtime=0)
    for n in range(0, len(gstream), 3):
        cases.append(("gzip stream cut at %d of %d" % (n, len(gstream)), "gzip", gstream[:n]))
    return cases


def stored_block(data, final=True):
    out = b""
    for i in range(0, max(len(data), 1), 65535):
        chunk = data[i:i + 65535]
        last = final and i + 65535 >= len(data)
        out += bytes([int(last)]) + struct.pack("<HH", len(chunk), len(chunk) ^ 0xffff) + chunk
    return out


def preset_dictionary_stream(data):
    c = zlib.compressobj(zdict=b"hello board")
    return c.compress(data) + c.flush()


# ---------------------------------------------------------------------------------------------
# Running cases.

def board_requests(cases):
    lines = []
    for _, wrapper, stream, *_ in cases:
        hexed = board.hex_lines(stream)
        lines.append("%d %d" % (WBITS_FOR[wrapper], len(hexed)))
        lines.extend(hexed)
    return lines


def board_result(answer):
    """(status, output matcher) from a worker answer line."""
    parts = answer.split()
    if parts[0] == "ok":
        kind, length, digest = parts[1], int(parts[2]), parts[3]
        return inflate_oracle.DONE, lambda data: (kind == "bytearray" and length == len(data)
                                                  and digest == hashlib.sha256(data).hexdigest())
    if parts[0] == "ValueError":
        return int(answer.split("(")[1].split(",")[0]), lambda data: False
    return parts[0], lambda data: False


def judge(wrapper, stream, status, matches):
    """inflate_oracle.judge for a result known only through a matcher."""
    ok, theirs = inflate_oracle.cpython_inflate(wrapper, stream)
    if ok:
        return None if status == inflate_oracle.DONE and matches(theirs) else (
            "CPython inflates %d bytes, the board gives %r" % (len(theirs), status))
    if status == inflate_oracle.DONE:
        if any(reason in theirs for reason in inflate_oracle.UNCHECKED):
            return None
        return "CPython fails (%s), the board inflates it" % theirs
    expected = inflate_oracle.CHECKSUM_ERROR if "incorrect data check" in theirs else inflate_oracle.DATA_ERROR
    return None if status == expected else "CPython fails (%s), the board gives %r" % (theirs, status)


def mutate(rng, stream):
    s = bytearray(stream)
    for _ in range(rng.randint(1, 3)):
        op = rng.randrange(6)
        if not s:
            break
        i = rng.randrange(len(s))
        if op == 0:
            s[i] ^= 1 << rng.randrange(8)
        elif op == 1:
            s[i] = rng.randrange(256)
        elif op == 2:
            del s[i:]
        elif op == 3:
            s.insert(i, rng.randrange(256))
        elif op == 4:
            del s[i]
        else:
            j = rng.randrange(len(s))
            s[i:i] = s[j:j + rng.randint(1, 16)]
    return bytes(s)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--tarnwell", required=True)
    ap.add_argument("--inflate", required=True)
    ap.add_argument("--mutants", type=int, default=4000)
    args = ap.parse_args()
    rng = random.Random(20261220)
    check = board.Checker("zlib")

    # 1. Valid streams on the board.
    valid = valid_streams(rng)
    handmade = handmade_streams()
    bomb = zlib.compress(bytes(4_000_000), 9)
    gzip_bomb = gzip.compress(bytes(4_000_000), 9, mtime=0)
    big = {
        "repetitive 300 KB": (b"0123456789abcdef" * 20000)[:300000],
        "random 300 KB": rng.randbytes(300000),
        "text 1 MB": text(rng, 1_000_000),
    }
    on_board_if_room = [("%s zlib level 9" % n, "zlib", compress(d, 9), d) for n, d in big.items()
                        if n != "random 300 KB"]
    tail = [("zip bomb", "zlib", bomb, None), ("gzip bomb", "gzip", gzip_bomb, None),
            ("after the bombs", "zlib", zlib.compress(b"still here"), b"still here")]
    board_cases = valid + [(n, w, s, None) for n, w, s in handmade] + on_board_if_room + tail
    answers = board.run_worker(args.tarnwell, "zlib_worker.py", board_requests(board_cases))
    check.check(len(answers) == len(board_cases), "one answer per request (%d of %d)" % (len(answers), len(board_cases)))
    roomy = 0
    for (name, wrapper, stream, original), answer in zip(board_cases, answers):
        status, matches = board_result(answer)
        if name in ("zip bomb", "gzip bomb"):
            check.check(answer == "MemoryError", "%s: %s" % (name, answer))
        elif (name, wrapper, stream, original) in on_board_if_room and answer == "MemoryError":
            pass  # larger than the board's heap: the host run below covers it
        elif original is not None:
            roomy += (name, wrapper, stream, original) in on_board_if_room
            check.check(status == inflate_oracle.DONE and matches(original), "%s: %s" % (name, answer))
        else:
            verdict = judge(wrapper, stream, status, matches)
            check.check(verdict is None, "%s: %s" % (name, verdict))
    print("board: %d streams; %d of %d large ones fitted in the heap" % (len(board_cases), roomy,
                                                                         len(on_board_if_room)))

    # 2. Large streams in the inflater on the host.
    host_cases = []
    for name, data in big.items():
        levels = range(0, 10) if name != "random 300 KB" else (0, 1, 6, 9)
        for wrapper in ("raw", "zlib", "gzip"):
            for level in levels:
                for strategy in STRATEGIES:
                    host_cases.append(("%s %s level %d %s" % (name, wrapper, level, strategy), wrapper,
                                       compress(data, level, wrapper_wbits(wrapper, 15), 8, strategy), data))
    results = inflate_oracle.run_batch(args.inflate, [(w, s) for _, w, s, _ in host_cases])
    for (name, _, _, data), (status, output) in zip(host_cases, results):
        check.check(status == inflate_oracle.DONE and output == data, "host %s: status %d" % (name, status))

    # 5. Mutations, judged by CPython.
    seeds = [(w, s) for _, w, s, d in valid if len(s) < 3000]
    seeds += [(w, s) for _, w, s in handmade]
    mutants = [(w, mutate(rng, s)) for w, s in (rng.choice(seeds) for _ in range(args.mutants))]
    for (wrapper, stream), (status, output) in zip(mutants, inflate_oracle.run_batch(args.inflate, mutants)):
        verdict = inflate_oracle.judge(wrapper, stream, status, output)
        check.check(verdict is None, "mutant %s %s: %s" % (wrapper, stream.hex(), verdict))
    return check.status()


if __name__ == "__main__":
    sys.exit(main())
