# Runs on the board (tarnwell run): hashlib on the requests that test_hashlib.py sends, one per
# line: "new ALG" starts a hash, "with ALG HEX" starts one with data, "update KIND HEX" feeds
# bytes as a bytes, bytearray or memoryview object, and "digest" prints the digest in hex.
import hashlib

kinds = {"bytes": bytes, "bytearray": bytearray, "memoryview": lambda b: memoryview(bytearray(b))}
h = None
while True:
    try:
        words = input().split()
    except EOFError:
        break
    if words[0] == "new":
        h = hashlib.new(words[1])
    elif words[0] == "with":
        h = hashlib.new(words[1], bytes.fromhex(words[2] if len(words) > 2 else ""))
    elif words[0] == "update":
        h.update(kinds[words[1]](bytes.fromhex(words[2] if len(words) > 2 else "")))
    else:
        print(h.digest().hex(), h.digest_size)
