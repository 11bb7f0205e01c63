# json: loads/load from every kind of input, dumps/dump with separators, and the errors.
import io
import json


def error(f, *args, **kw):
    try:
        f(*args, **kw)
    except Exception as e:
        return "%s: %s" % (type(e).__name__, e)
    return "no error"


# Values, with and without the separators the parser skips.
print(json.loads('[1, 0.5, -2.5e3, true, null, false, "x"]'))
print(json.loads('[1 0.5 -2.5e3 true null false "x"]'))
print(json.loads('{"a": {"b": [1, [2, {}]], "c": []}, "d": "e"}') == {"a": {"b": [1, [2, {}]], "c": []}, "d": "e"})
print(json.loads('{1: "one", 2.5: "x", false: 3, null: 2}'))
print(json.loads("  7  "), json.loads("-0"), json.loads('"\\u00e9\\u20ac\\ud83d\\ude00"'), len(json.loads('"\\u00e9"')))
print(repr(json.loads(r'"\b\f\n\r\t\"\\\/"')), json.loads('"\\u0000"') == "\x00")
print(json.loads("123456789012345678901234567890"), json.loads("[1e400, -1e400]"), json.loads("1E2"))
print(json.loads(b'{"k": [true]}'), json.loads(bytearray(b"[2]")), json.loads(memoryview(b"[3, 4]x")[:6]))
for bad in ("1 2", "[1", "", "[1]]", "{", '{"a" 1 "b"}', "[1}", "nul", "[01]", "[.5]", '["\\x"]', '["\\ud800"]',
            "[inf]", "[NaN]", "\ufeff[]", "[\f]", "{[]: 1}"):
    print(repr(bad), error(json.loads, bad))
print(error(json.loads, 5), "|", error(json.loads, None))

# load stops right after the value; a stream may hold several documents.
s = io.StringIO('{"a": 1}[2, 3]"x"  17 true')
print(json.load(s), json.load(s), json.load(s), repr(s.read(2)))
print(json.load(s), repr(s.read()))
b = io.BytesIO(b'[1, "\xc3\xa9"]  tail')
print(json.load(b), b.read())
print(error(json.load, io.StringIO("[1, 2")), "|", error(json.load, io.StringIO("")))


# Objects with only readinto: filled 64 bytes at a time, any size the method reports.
class Chunks:
    def __init__(self, data, sizes):
        self.data, self.sizes, self.calls = data, sizes, 0

    def readinto(self, buf):
        self.calls += 1
        n = min(len(buf), len(self.data), self.sizes[self.calls % len(self.sizes)])
        buf[:n] = self.data[:n]
        self.data = self.data[n:]
        return n


doc = json.dumps({"list": list(range(40)), "text": "abc" * 30, "nested": [[[{"k": None}]]]})
for sizes in ([64], [1], [3, 7, 64]):
    src = Chunks(doc.encode(), sizes)
    print(sizes, json.load(src) == json.loads(doc), src.calls > 1)


class NotReady:
    def readinto(self, buf):
        return None


class Liar:
    def readinto(self, buf):
        buf[:3] = b"[7]"
        return 1000  # more than the buffer holds


print(error(json.load, NotReady()), "|", json.load(Liar()), "|", error(json.load, 5))

# dumps and its separators.
d = {"a": [1, 2.5, None, True, False, "x\ny\"z\\"], "b": {}}
print(json.dumps(d["a"]), json.dumps(d["a"], separators=(",", ":")), json.dumps([[], {}], separators=(";", "=")))
print(json.dumps({"k": [1, 2]}), json.dumps({"k": [1, 2]}, separators=(",", ":")))
print(json.dumps((1, (2, 3))), json.dumps("\x00\x1f\x7f\u00e9\U0001f600"), json.dumps({1: 2, None: 3, True: 4}))
print(json.loads(json.dumps(d)) == d, json.dumps(-0.0), json.dumps(1e30), json.dumps(2**70))
for bad in (b"x", bytearray(b"x"), {1, 2}, {(1, 2): 3}, float("inf"), [float("nan")], object(), print):
    print(error(json.dumps, bad))
print(error(json.dumps, [1], separators=(",",)), "|", error(json.dumps, [1], separators=(",", 1)))
print(error(json.dumps, [1], [",", ":"]), "|", error(json.dumps))

# dump writes to any stream: memory, and a file on the drive.
out = io.StringIO()
print(json.dump([1, {"a": "b"}], out, separators=(",", ":")), out.getvalue())
with open("/data.json", "w") as f:
    json.dump(d, f)
with open("/data.json") as f:
    print(json.load(f) == d)
with open("/data.json", "rb") as f:
    print(json.loads(f.read()) == d)
print(error(json.dump, [1], 5), "|", error(json.dump, [1], io.BytesIO(b"x"), separators=(1, 2)))
