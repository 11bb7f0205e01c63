#!/usr/bin/env python3
"""aesio against the NIST AES vectors and against python3-cryptography.

  test_aesio.py --tarnwell PATH

- The SP 800-38A examples (sp800_38a.py) in ECB, CBC and CTR with 128, 192 and 256-bit keys.
- The AESAVS known-answer and multi-block files for ECB and CBC (GFSbox, KeySbox, VarKey, VarTxt,
  MMT; Debian's python3-cryptography-vectors), both directions, and the RFC 3686 CTR vectors.
- Random keys, IVs and data in every mode and key size, encrypted and decrypted in pieces on one
  object, in place or into another buffer, compared with python3-cryptography: CBC continues its
  chain across calls, CTR starts every call at a fresh counter block (so a call's unused
  keystream is dropped), including a counter that wraps around 2^128.
"""
import argparse
import os
import random
import sys

import cryptography_vectors
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import board  # noqa: E402
import sp800_38a  # noqa: E402

MODE = {"ECB": 1, "CBC": 2, "CTR": 6}


def rsp_cases(path):
    """(direction, fields) for each case of a NIST .rsp or RFC-style .txt vector file."""
    direction = "ENCRYPT"
    fields = {}
    with cryptography_vectors.open_vector_file(path, "r") as f:
        for line in list(f) + [""]:
            line = line.strip()
            if line in ("[ENCRYPT]", "[DECRYPT]"):
                direction = line[1:-1]
            elif " = " in line:
                key, value = (x.strip() for x in line.split(" = "))
                fields[key] = value
            elif not line and "CIPHERTEXT" in fields and "PLAINTEXT" in fields:
                yield direction, fields
                fields = {}


class Script:
    def __init__(self):
        self.lines = []
        self.expected = []  # (what, answer)

    def new(self, key, mode, iv):
        self.lines.append("aes %s %d %s" % (key.hex(), MODE[mode], iv.hex() if iv is not None else "-"))

    def call(self, op, data, result, what):
        self.lines.append("%s %s" % (op, data.hex()))
        self.expected.append((what, result.hex()))


def reference(mode, key, iv):
    m = {"ECB": lambda: modes.ECB(), "CBC": lambda: modes.CBC(iv), "CTR": lambda: modes.CTR(iv)}[mode]()
    return Cipher(algorithms.AES(key), m)


def add_vectors(s):
    for section, mode, bits, iv, ct in sp800_38a.EXAMPLES:
        key = bytes.fromhex(sp800_38a.KEYS[bits])
        pt = bytes.fromhex(sp800_38a.PLAINTEXT)
        ct = bytes.fromhex(ct)
        ivb = bytes.fromhex(iv) if iv else None
        step = 16 if mode == "ECB" else len(pt)
        for op, src, dst in (("enc", pt, ct), ("dec", ct, pt)):
            s.new(key, mode, ivb)
            for i in range(0, len(src), step):
                s.call(op, src[i:i + step], dst[i:i + step], "SP 800-38A %s %s" % (section, op))
    files = ["ciphers/AES/%s/%s%s%d.rsp" % (mode, mode, kind, bits) for mode in ("ECB", "CBC")
             for kind in ("GFSbox", "KeySbox", "VarKey", "VarTxt", "MMT") for bits in (128, 192, 256)]
    files += ["ciphers/AES/CTR/aes-%d-ctr.txt" % bits for bits in (128, 192, 256)]
    for path in files:
        mode = path.split("/")[2]
        for direction, f in rsp_cases(path):
            key = bytes.fromhex(f["KEY"])
            iv = bytes.fromhex(f["IV"]) if "IV" in f else None
            pt, ct = bytes.fromhex(f["PLAINTEXT"]), bytes.fromhex(f["CIPHERTEXT"])
            src, dst, op = (pt, ct, "enc") if direction == "ENCRYPT" else (ct, pt, "dec")
            s.new(key, mode, iv)
            step = 16 if mode == "ECB" else len(src)
            for i in range(0, len(src), step):
                s.call(op, src[i:i + step], dst[i:i + step], "%s %s COUNT %s" % (path, op, f["COUNT"]))


def ctr_add(counter, blocks):
    return ((int.from_bytes(counter, "big") + blocks) % (1 << 128)).to_bytes(16, "big")


def add_random(s, rng):
    for n in range(300):
        mode = rng.choice(list(MODE))
        key = rng.randbytes(rng.choice((16, 24, 32)))
        iv = rng.randbytes(16) if mode != "ECB" and rng.random() < 0.9 else None
        if mode == "CTR" and n % 25 == 0:
            iv = bytes.fromhex("ff" * 15 + "fe")  # the counter wraps to 0 after two blocks
        if rng.random() < 0.1:
            # Rekeyed: the object starts over with the new key and IV.
            s.new(rng.randbytes(16), mode, None)
            s.lines.append("rekey %s %s" % (key.hex(), iv.hex() if iv is not None else "-"))
        else:
            s.new(key, mode, iv)
        direction = rng.choice(("enc", "dec"))
        op = direction + rng.choice(("", "in"))
        chain = iv if iv is not None else bytes(16)
        for _ in range(rng.randint(1, 5)):
            if mode == "ECB":
                size = 16
            elif mode == "CBC":
                size = 16 * rng.randint(0, 8)
            else:
                size = rng.randint(0, 100)
            data = rng.randbytes(size)
            c = reference(mode, key, None if mode == "ECB" else chain)
            x = c.encryptor() if direction == "enc" or mode == "CTR" else c.decryptor()
            result = x.update(data) + x.finalize()
            if mode == "CBC" and size:
                chain = (result if direction == "enc" else data)[-16:]
            elif mode == "CTR":
                chain = ctr_add(chain, (size + 15) // 16)
            s.call(op, data, result, "random %d: %s %d-bit %s of %d bytes" % (n, mode, len(key) * 8, op, size))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--tarnwell", required=True)
    args = ap.parse_args()
    s = Script()
    add_vectors(s)
    add_random(s, random.Random(3686))
    answers = board.run_worker(args.tarnwell, "aesio_worker.py", s.lines)
    check = board.Checker("aesio")
    check.check(len(answers) == len(s.expected), "one answer per call (%d of %d)" % (len(answers), len(s.expected)))
    for (what, expected), answer in zip(s.expected, answers):
        check.check(answer == expected, "%s: %s, expected %s" % (what, answer, expected))
    return check.status()


if __name__ == "__main__":
    sys.exit(main())
