#!/usr/bin/env python3
"""Throughput of SHA-256 (hashlib) and of zlib.decompress, in MB/s, on the board and in CPython.

  bench/throughput.py --tarnwell PATH [--python PATH] [--quick]

Each measurement runs the same program twice under each interpreter, once with no work and once
with N rounds over a buffer, and divides the bytes processed by the difference of the two wall
times, so start-up costs drop out. SHA-256 hashes 32 KB per round. zlib decompresses 32 KB of
text or 8 KB of random bytes (its stream is as large and goes into the program as a literal),
compressed by CPython at level 6; the rate counts decompressed bytes. The best of three runs
counts. Outputs of the two interpreters must agree.
"""
import argparse
import os
import random
import subprocess
import sys
import tempfile
import time
import zlib

SIZE = 32 * 1024

SHA_PROGRAM = """import hashlib
data = bytes(range(256)) * {blocks}
h = hashlib.new("sha256")
for _ in range({rounds}):
    h.update(data)
print(h.digest().hex())
"""

ZLIB_PROGRAM = """import zlib
stream = bytes.fromhex("{stream}")
n = 0
for _ in range({rounds}):
    n += len(zlib.decompress(stream))
print(n)
"""


def text(size):
    rng = random.Random(5)
    words = "pin bus led flash drive heap block volume sector python board clock timer".split()
    out = b""
    while len(out) < size:
        out += rng.choice(words).encode() + b" "
    return out[:size]


def timed(cmd, path):
    best = None
    output = None
    for _ in range(3):
        start = time.perf_counter()
        proc = subprocess.run(cmd + [path], capture_output=True, timeout=600)
        elapsed = time.perf_counter() - start
        if proc.returncode != 0:
            raise RuntimeError("%s failed: %s" % (" ".join(cmd), proc.stderr.decode()))
        output = proc.stdout
        best = elapsed if best is None else min(best, elapsed)
    return best, output


def rate(cmd, program, rounds, size, workdir):
    times = []
    outputs = []
    for n in (0, rounds):
        path = os.path.join(workdir, "bench_%d.py" % n)
        with open(path, "w") as f:
            f.write(program(n))
        t, out = timed(cmd, path)
        times.append(t)
        outputs.append(out)
    return rounds * size / max(times[1] - times[0], 1e-9) / 1e6, outputs[1]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--tarnwell", required=True)
    ap.add_argument("--python", default="python3")
    ap.add_argument("--quick", action="store_true")
    args = ap.parse_args()
    scale = 1 if args.quick else 10
    cases = [
        ("sha256", lambda n: SHA_PROGRAM.format(blocks=SIZE // 256, rounds=n), 40 * scale, SIZE),
    ]
    # The random stream is as large as its data and goes into the program as a literal: 8 KB.
    for name, data in (("text", text(SIZE)), ("random", random.Random(6).randbytes(SIZE // 4))):
        stream = zlib.compress(data, 6).hex()
        cases.append(("zlib " + name, lambda n, s=stream: ZLIB_PROGRAM.format(stream=s, rounds=n), 10 * scale,
                      len(data)))
    status = 0
    print("%-14s %14s %14s %8s" % ("", "tarnwell MB/s", "python MB/s", "ratio"))
    with tempfile.TemporaryDirectory() as workdir:
        for name, program, rounds, size in cases:
            ours, out1 = rate([args.tarnwell, "run"], program, rounds * SIZE // size, size, workdir)
            theirs, out2 = rate([args.python], program, rounds * SIZE // size, size, workdir)
            if out1 != out2:
                print("%-14s outputs differ: %r / %r" % (name, out1[:60], out2[:60]))
                status = 1
                continue
            print("%-14s %14.1f %14.1f %8.2f" % (name, ours, theirs, theirs / ours))
    return status


if __name__ == "__main__":
    sys.exit(main())
