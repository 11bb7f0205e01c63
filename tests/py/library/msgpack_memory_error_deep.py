# A MemoryError raised at the deepest point the machine stack lets code reach (an ext_hook called
# at the bottom of nested arrays asks for too much memory) arrives as a MemoryError.
import msgpack
import io

EXT = b"\xd4\x05\x00"  # fixext 1, code 5


def hook(code, data):
    return bytearray(1 << 30)


def attempt(depth):
    try:
        msgpack.unpack(io.BytesIO(b"\x91" * depth + EXT), ext_hook=hook)
        return "unpacked"
    except MemoryError:
        return "MemoryError"
    except RuntimeError:
        return "RuntimeError"


# The deepest nesting the stack allows, found by halving.
low, high = 1, 1
while attempt(high) != "RuntimeError":
    low, high = high, high * 2
while high - low > 1:
    mid = (low + high) // 2
    if attempt(mid) == "RuntimeError":
        high = mid
    else:
        low = mid
outcomes = set()
for depth in range(max(1, low - 40), low + 1):
    outcomes.add(attempt(depth))
print(sorted(outcomes))
