#!/usr/bin/env python3
"""Compares the inflater (through tarnwell_inflate) with CPython's zlib on arbitrary streams.

  inflate_oracle.py --inflate PATH FILE_OR_DIR...

Each file is an input of the inflater's fuzz target: the first byte chooses the wrapper (its
value modulo 3: raw, zlib, gzip), the rest is the stream. Directories are read recursively (a
libFuzzer corpus, for instance). Exits 1 and lists the inputs where the two disagree.

They must agree on everything but three things the inflater deliberately does not check:
distances that reach further back than the stream's declared window (it keeps the whole output),
the gzip header's own CRC and the gzip trailer's length field. The test of zlib.decompress
(tests/library/test_zlib.py) uses the same judgement on mutated streams.
"""
import argparse
import os
import struct
import subprocess
import sys
import zlib

WRAPPERS = ("raw", "zlib", "gzip")
CPYTHON_WBITS = {"raw": -15, "zlib": 15, "gzip": 31}
DONE, DATA_ERROR, CHECKSUM_ERROR, NO_MEMORY = 1, -3, -4, -5

# What CPython's zlib rejects and the inflater, by design, accepts.
UNCHECKED = ("invalid distance too far back", "header crc mismatch", "incorrect length check")


def cpython_inflate(wrapper, stream):
    """(True, output) or (False, error message)."""
    try:
        return True, zlib.decompress(stream, CPYTHON_WBITS[wrapper])
    except zlib.error as e:
        return False, str(e)


def run_batch(inflate, records):
    """Runs (wrapper, stream) records through `tarnwell_inflate --batch`: [(status, output)]."""
    payload = bytearray()
    for wrapper, stream in records:
        payload += struct.pack("<BI", WRAPPERS.index(wrapper), len(stream)) + stream
    proc = subprocess.run([inflate, "--batch"], input=bytes(payload), capture_output=True, timeout=600)
    if proc.returncode != 0:
        raise RuntimeError("tarnwell_inflate failed (%d): %s" % (proc.returncode, proc.stderr.decode()))
    out = proc.stdout
    results = []
    pos = 0
    for _ in records:
        status, length = struct.unpack_from("<iI", out, pos)
        pos += 8
        results.append((status, out[pos:pos + length]))
        pos += length
    return results


def judge(wrapper, stream, status, output):
    """None when the inflater's result agrees with CPython's, else a description."""
    ok, theirs = cpython_inflate(wrapper, stream)
    if status == NO_MEMORY:
        return None
    if ok:
        if status != DONE:
            return "CPython inflates %d bytes, ours gives status %d" % (len(theirs), status)
        if output != theirs:
            return "outputs differ (%d bytes here, %d from CPython)" % (len(output), len(theirs))
        return None
    if status == DONE:
        if any(reason in theirs for reason in UNCHECKED):
            return None
        return "CPython fails (%s), ours inflates %d bytes" % (theirs, len(output))
    expected = CHECKSUM_ERROR if "incorrect data check" in theirs else DATA_ERROR
    if status != expected:
        return "CPython fails (%s), ours gives status %d (expected %d)" % (theirs, status, expected)
    return None


def read_inputs(paths):
    for path in paths:
        if os.path.isdir(path):
            for root, _, files in os.walk(path):
                for name in sorted(files):
                    yield os.path.join(root, name)
        else:
            yield path


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--inflate", required=True, help="path of tarnwell_inflate")
    ap.add_argument("paths", nargs="+")
    args = ap.parse_args()
    records = []
    names = []
    for path in read_inputs(args.paths):
        with open(path, "rb") as f:
            data = f.read()
        if data:
            records.append((WRAPPERS[data[0] % 3], data[1:]))
            names.append(path)
    failures = 0
    for name, (wrapper, stream), (status, output) in zip(names, records, run_batch(args.inflate, records)):
        verdict = judge(wrapper, stream, status, output)
        if verdict:
            failures += 1
            print("%s (%s): %s" % (name, wrapper, verdict))
    print("%d inputs, %d disagreements" % (len(records), failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
