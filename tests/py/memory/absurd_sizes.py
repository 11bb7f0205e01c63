# Requests no memory could hold are a MemoryError at once, without wrapping around to a small
# size anywhere on the way, and the program goes on; so is a repetition whose size does not
# fit a machine word. A count too large for a machine word is an OverflowError.
import array

cases = [
    "bytearray(2**31 - 1)", "bytes(2**31 - 1)", "'x' * (2**30)", "'x' * (2**31 - 1)",
    "[0] * (2**29)", "[0] * (2**30 - 1)", "(0,) * (2**29)", "[1, 2] * (2**29)",
    "b'ab' * (2**30)", "'ab' * (2**30)", "bytearray(b'ab') * (2**30)",
    "bytes(range(256)) * (2**23)", "array.array('i', [0]) * (2**29)",
    "array.array('d', [0]) * (2**28)", "[None] * (2**31 - 1)", "1 << (2**30)",
    "10 ** (2**30)", "int.to_bytes(5, 2**30, 'little')", "'x'.center(2**30)",
    "bytearray(10).extend(bytes(2**30))", "'a'.join(['bb'] * (2**26))",
]
for case in cases:
    try:
        eval(case)
        print("allocated?", case)
    except MemoryError:
        print("MemoryError", case)

for case in ["bytearray(2**31)", "[0] * (2**62)", "b'x' * (2**62)"]:
    try:
        eval(case)
    except OverflowError:
        print("OverflowError", case)

print(len(bytearray(1000)), len([0] * 1000))
