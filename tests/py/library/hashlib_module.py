# hashlib.new and Hash objects: names, digest sizes, digest() repeated and continued, errors.
import hashlib

for name in ("sha1", "sha256"):
    h = hashlib.new(name)
    print(name, type(h).__name__, h.digest_size, h.digest().hex())  # the empty message
    h.update(b"ab")
    first = h.digest()
    print(first == h.digest(), first.hex())
    h.update(b"c")                                                   # update after digest
    print(h.digest() == hashlib.new(name, b"abc").digest(), h.digest().hex())

print(hashlib.new(name="sha256", data=b"abc").digest().hex())
print(hashlib.new("sha256", bytearray(b"abc")).digest() == hashlib.new("sha256", memoryview(b"xabcx")[1:4]).digest())
h = hashlib.new("sha1", None)
h.update(b"")
print(h.digest() == hashlib.new("sha1").digest())
print(type(h.digest()).__name__, len(h.digest()))

def attempt(f, *args):
    try:
        print(f(*args))
    except Exception as e:
        print(type(e).__name__, e.args)

for bad in ("SHA256", "sha-256", "md5", "sha512", "", "sha256 "):
    attempt(hashlib.new, bad)
attempt(hashlib.new, 256)
attempt(hashlib.new, "sha256", 5)
attempt(hashlib.new("sha1").update, [1, 2])
attempt(hashlib.new("sha1").update)
attempt(hashlib.new)
