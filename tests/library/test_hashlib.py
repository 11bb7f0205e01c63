#!/usr/bin/env python3
"""hashlib against the NIST short and long message vectors and against CPython's hashlib.

  test_hashlib.py --tarnwell PATH

The NIST vectors (SHA1ShortMsg, SHA1LongMsg, SHA256ShortMsg, SHA256LongMsg) come from Debian's
python3-cryptography-vectors. Random messages are fed in random pieces (empty ones too) as
bytes, bytearray and memoryview objects, with digests taken along the way, which must equal
CPython's digest of everything fed so far.
"""
import argparse
import hashlib
import os
import random
import sys

import cryptography_vectors

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import board  # noqa: E402

ALGORITHMS = {"sha1": ("SHA1", "SHA1"), "sha256": ("SHA2", "SHA256")}
KINDS = ("bytes", "bytearray", "memoryview")


def nist_vectors(alg):
    folder, prefix = ALGORITHMS[alg]
    for kind in ("ShortMsg", "LongMsg"):
        path = os.path.join("hashes", folder, prefix + kind + ".rsp")
        with cryptography_vectors.open_vector_file(path, "r") as f:
            fields = {}
            for line in f:
                if " = " not in line:
                    continue
                key, value = (x.strip() for x in line.split(" = "))
                fields[key] = value
                if key == "MD":
                    bits = int(fields["Len"])
                    yield "%s %s Len %d" % (alg, kind, bits), bytes.fromhex(fields["Msg"])[:bits // 8], value


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--tarnwell", required=True)
    args = ap.parse_args()
    rng = random.Random(1210)
    lines = []
    expected = []  # (what, digest hex, digest size)

    for alg in ALGORITHMS:
        for i, (name, msg, md) in enumerate(nist_vectors(alg)):
            if i % 2:
                lines.append("new " + alg)
                lines.extend("update %s %s" % (KINDS[i % 3], piece) for piece in board.hex_lines(msg))
            else:
                lines.append("with %s %s" % (alg, msg.hex()) if len(msg) <= 1024 else "new " + alg)
                if len(msg) > 1024:
                    lines.extend("update bytes " + piece for piece in board.hex_lines(msg))
            lines.append("digest")
            expected.append((name, md, hashlib.new(alg).digest_size))

    for n in range(240):
        alg = rng.choice(list(ALGORITHMS))
        message = rng.randbytes(rng.randrange(0, 6000))
        lines.append("new " + alg)
        fed = 0
        while fed < len(message):
            size = rng.choice((0, 1, 3, 55, 56, 63, 64, 65, rng.randrange(0, 1024)))
            piece = message[fed:fed + size]
            lines.append("update %s %s" % (rng.choice(KINDS), piece.hex()))
            fed += len(piece)
            if rng.random() < 0.15:
                lines.append("digest")
                expected.append(("random %d after %d bytes" % (n, fed),
                                 hashlib.new(alg, message[:fed]).hexdigest(), hashlib.new(alg).digest_size))
        for _ in range(2):  # digest twice: the same value
            lines.append("digest")
            expected.append(("random %d (%s, %d bytes)" % (n, alg, len(message)),
                             hashlib.new(alg, message).hexdigest(), hashlib.new(alg).digest_size))

    answers = board.run_worker(args.tarnwell, "hashlib_worker.py", lines)
    check = board.Checker("hashlib")
    check.check(len(answers) == len(expected), "one digest per request (%d of %d)" % (len(answers), len(expected)))
    for (what, digest, size), answer in zip(expected, answers):
        check.check(answer == "%s %d" % (digest, size), "%s: %s, expected %s" % (what, answer, digest))
    return check.status()


if __name__ == "__main__":
    sys.exit(main())
