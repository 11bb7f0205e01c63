# Runs on the board (tarnwell run): zlib.decompress on the streams that test_zlib.py sends.
# Each request is a line "WBITS N" followed by N lines of the stream in hex. Each answer is
# "ok TYPE LEN SHA256" (the type and length of the output and its digest, which hashlib's own
# tests check against CPython), or "ValueError ARGS" or "MemoryError".
import gc
import hashlib
import zlib

while True:
    try:
        request = input()
    except EOFError:
        break
    wbits, lines = [int(x) for x in request.split()]
    data = bytearray()
    short_of_memory = False
    for _ in range(lines):
        line = input()
        if not short_of_memory:
            try:
                data.extend(bytes.fromhex(line))
            except MemoryError:
                short_of_memory = True
                data = None
    if short_of_memory:
        print("MemoryError")
        continue
    try:
        out = zlib.decompress(data, wbits)
    except ValueError as e:
        print("ValueError", e.args)
    except MemoryError:
        print("MemoryError")
    else:
        data = None
        print("ok", type(out).__name__, len(out), hashlib.new("sha256", out).digest().hex())
    out = data = None
    gc.collect()
