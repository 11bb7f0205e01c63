# Precompiled modules on the drive: hand-made .kxb files imported, files for another firmware or
# damaged ones refused with a clear error (and closed: the same name can be written again), and
# the search order between source and precompiled files.
import os
import sys

DIR = "/kxbfiles"
os.mkdir(DIR)
sys.path.insert(0, DIR)


def uint(v):
    groups = [v & 0x7F]
    v >>= 7
    while v:
        groups.append(0x80 | (v & 0x7F))
        v >>= 7
    return bytes(reversed(groups))


def text(t):
    return uint(len(t)) + t + b"\0"


# The module's qstrs: its file name, then the static "<module>" (7) and "print" (123).
QSTRS = uint(3) + uint(len(b"hand.py") << 1) + b"hand.py\0" + uint(7 << 1 | 1) + uint(123 << 1 | 1)
# print(<constant 0>): 2 state slots, name "<module>", LOAD_NAME print, LOAD_CONST_OBJ 0,
# CALL_FUNCTION 1, POP_TOP, LOAD_CONST_NONE, RETURN_VALUE.
CODE = bytes([0x08, 0x02, 0x01, 0x11, 0x02, 0x23, 0x00, 0x34, 0x01, 0x59, 0x51, 0x63])
CONSTANT = (
    b"\x0a" + uint(8)
    + b"\x01\x02\x03\x04"
    + b"\x0a" + uint(2) + b"\x05" + text(b"caf\xc3\xa9") + b"\x0a" + uint(1) + b"\x06" + text(b"\x00\xff")
    + b"\x07" + text(b"-1180591620717411303424")
    + b"\x08" + text(b"2.5e-3")
    + b"\x09" + text(b"1.5-2j")
)


def module(header=b"T\x06\x03\x1f", constant=CONSTANT, code=CODE, n_obj=1):
    return header + QSTRS[:1] + uint(n_obj) + QSTRS[1:] + constant + uint(len(code) << 3) + code


def write(name, data):
    with open(DIR + "/" + name, "wb") as f:
        f.write(data)


def attempt(name, data):
    write(name + ".kxb", data)
    try:
        __import__(name)
    except Exception as e:
        print(name, type(e).__name__, e, name in sys.modules)
    os.remove(DIR + "/" + name + ".kxb")


GOOD = module()
write("hand.kxb", GOOD)
import hand

print(hand, hand.__file__, hand.__name__)

# Only a file with native code has its sub-version checked; a narrower small int is fine.
attempt("subversion0", module(b"T\x06\x00\x1f"))
attempt("narrow", module(b"T\x06\x02\x0f"))

attempt("other_family", b"K\x06\x03\x1f" + GOOD[4:])
attempt("wide_ints", module(b"T\x06\x03\x20"))
attempt("sixty_four", module(b"T\x06\x03\x3f"))
attempt("old_version", module(b"T\x05\x03\x1f"))
attempt("native", module(b"T\x06\x0b\x1f"))
attempt("native_old", module(b"T\x06\x08\x1f"))
attempt("reserved_bit", module(b"T\x06\x43\x1f"))
attempt("not_kxb", b"print('source')\n")
attempt("unknown_type", module(constant=b"\x0b"))
attempt("static_beyond", GOOD[:4] + uint(1) + uint(0) + uint(217 << 1 | 1) + uint(len(CODE) << 3) + CODE)
attempt("huge_tuple", module(constant=b"\x0a" + uint(0xFFFFFFFF)))
attempt("huge_str", module(constant=b"\x05" + uint(0x7FFFFFFF)))
attempt("huge_code", GOOD[:4] + QSTRS[:1] + uint(0) + QSTRS[1:] + uint(0xFFFFFFF8))
attempt("endless_count", GOOD[:4] + b"\xff" * 40)
attempt("children_missing", module(code=b"")[:-1] + uint(len(CODE) << 3 | 4) + CODE + uint(1000))
attempt("trailing", GOOD + b"\0")

# Every shortening of a good file is refused the same way.
seen = set()
for n in range(len(GOOD)):
    write("short.kxb", GOOD[:n])
    try:
        __import__("short")
        seen.add("loaded")
    except ValueError as e:
        seen.add(str(e))
print(sorted(seen), "short" in sys.modules)

# The refused name can be written again and then loads.
write("retry.kxb", GOOD[:10])
try:
    import retry
except ValueError as e:
    print("retry", e)
write("retry.kxb", GOOD)
import retry

# Source wins over a precompiled file beside it; a package can be precompiled.
write("both.kxb", GOOD)
write("both.py", "print('from source')\n")
import both

os.mkdir(DIR + "/pkg")
write("pkg/__init__.kxb", GOOD)
import pkg

print(pkg.__path__, pkg.__file__)
