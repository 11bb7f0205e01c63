# zlib.decompress: wrappers chosen by wbits, the result type, argument forms and the errors.
import zlib

# "hello hello hello" as raw DEFLATE, and the same data in a zlib and a gzip wrapper.
raw = bytes.fromhex("cb48cdc9c957c8409000")
zlib_data = bytes.fromhex("789c") + raw + bytes.fromhex("3a2e067d")
gzip_data = bytes.fromhex("1f8b08000000000000ff") + raw + bytes.fromhex("8088f9e511000000")
wrapped = {-15: raw, 0: zlib_data, 31: gzip_data}
for wbits, stream in ((-15, raw), (-9, raw), (-1, raw), (0, zlib_data), (15, zlib_data), (8, zlib_data),
                      (31, gzip_data), (16, gzip_data), (47, gzip_data)):
    print(wbits, zlib.decompress(stream, wbits))
print(zlib.decompress(wrapped[0]))
print(zlib.decompress(data=wrapped[31], wbits=31))
print(zlib.decompress(memoryview(wrapped[0])), zlib.decompress(bytearray(raw), -15))

# An empty final stored block with the Adler-32 of nothing.
empty = zlib.decompress(bytes.fromhex("7801010000ffff00000001"))
print(type(empty).__name__, empty, len(empty))
out = zlib.decompress(wrapped[0])
out.extend(b"!")
print(out)

def attempt(*args, **kwargs):
    try:
        print(zlib.decompress(*args, **kwargs))
    except Exception as e:
        print(type(e).__name__, e.args)

attempt(wrapped[0], -15)                                   # zlib data read as raw
attempt(raw)                                               # raw data read as zlib
attempt(wrapped[0][:-1] + bytes([wrapped[0][-1] ^ 1]))     # Adler-32 corrupted
attempt(wrapped[31][:-5] + b"\x00" + wrapped[31][-4:], 31) # CRC-32 corrupted
attempt(wrapped[0][:-1])                                   # trailer cut short
attempt(b"")
attempt(bytes.fromhex("78bb") + raw)                       # preset dictionary flag
attempt(bytes.fromhex("07"), -15)                          # block type 3
attempt(12)
attempt(None)
attempt()
attempt(raw, "15")
