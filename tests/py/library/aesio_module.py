# aesio: the module's names, AES construction and its checks, the modes' length rules, buffers
# in place and apart, CBC chaining across calls, CTR starting each call at a new counter block.
import aesio

print(aesio.MODE_ECB, aesio.MODE_CBC, aesio.MODE_CTR, aesio.block_size, aesio.key_size)
key = bytes.fromhex("000102030405060708090a0b0c0d0e0f")
block = bytes.fromhex("00112233445566778899aabbccddeeff")

def attempt(f, *args, **kwargs):
    try:
        f(*args, **kwargs)
        print("ok")
    except Exception as e:
        print(type(e).__name__, e.args)

# FIPS-197 appendix C.1: AES-128 of the example block.
aes = aesio.AES(key)
out = bytearray(16)
aes.encrypt_into(block, out)
print(out.hex(), aes.mode)
aes.decrypt_into(out, out)
print(out == block)

# Keys and IVs.
for n in (0, 15, 17, 23, 31, 33, 64):
    attempt(aesio.AES, bytes(n))
for n in (16, 24, 32):
    attempt(aesio.AES, bytearray(n), aesio.MODE_CBC, memoryview(bytes(16)))
attempt(aesio.AES, key, aesio.MODE_CBC, bytes(8))
attempt(aesio.AES, key, aesio.MODE_CBC, bytes(17))
attempt(aesio.AES, key, aesio.MODE_CTR, IV=None, counter=object(), segment_size=128)
attempt(aesio.AES, "0123456789abcdef")
attempt(aesio.AES, 16)
attempt(aesio.AES)
for mode in (0, 3, 4, 5, 7, -1):
    attempt(aesio.AES, key, mode)
attempt(aes.rekey, bytes(15))
attempt(aes.rekey, key, IV=bytes(8))

# The mode property.
aes.mode = aesio.MODE_CTR
print(aes.mode)
attempt(setattr, aes, "mode", 5)
print(aes.mode)

# Lengths each mode accepts.
for mode, sizes in ((aesio.MODE_ECB, (16, 0, 15, 32)), (aesio.MODE_CBC, (0, 16, 48, 8, 17)),
                    (aesio.MODE_CTR, (0, 1, 15, 33))):
    aes = aesio.AES(key, mode, bytes(16))
    for n in sizes:
        attempt(aes.encrypt_into, bytes(n), bytearray(n))
        attempt(aes.decrypt_into, bytes(n), bytearray(n))
aes = aesio.AES(key, aesio.MODE_CTR)
attempt(aes.encrypt_into, bytes(16), bytearray(15))
attempt(aes.encrypt_into, bytes(4), bytearray(5))
attempt(aes.encrypt_into, bytes(16), bytes(16))   # not writable
attempt(aes.encrypt_into, 5, bytearray(16))
buf = bytearray(20)
attempt(aes.encrypt_into, buf, memoryview(buf)[:19])

# CBC: one call of 32 bytes equals two calls of 16 on the same object.
iv = bytes(range(16, 32))
data = bytes(range(32))
one = bytearray(32)
aesio.AES(key, aesio.MODE_CBC, iv).encrypt_into(data, one)
chained = aesio.AES(key, aesio.MODE_CBC, iv)
a, b = bytearray(16), bytearray(16)
chained.encrypt_into(data[:16], a)
chained.encrypt_into(data[16:], b)
print(one == a + b, one.hex())
back = bytearray(32)
aesio.AES(key, aesio.MODE_CBC, iv).decrypt_into(one, back)
print(back == data)

# CTR: 10 + 10 bytes differ from 20 in one call; a fresh object with the same key and IV undoes
# each call as it was made.
whole = bytearray(20)
aesio.AES(key, aesio.MODE_CTR, iv).encrypt_into(data[:20], whole)
ctr = aesio.AES(key, aesio.MODE_CTR, iv)
p1, p2 = bytearray(10), bytearray(10)
ctr.encrypt_into(data[:10], p1)
ctr.encrypt_into(data[10:20], p2)
print(whole[:10] == p1, whole[10:] == p2)
undo = aesio.AES(key, aesio.MODE_CTR, iv)
u1, u2 = bytearray(10), bytearray(10)
undo.decrypt_into(p1, u1)
undo.decrypt_into(p2, u2)
print(u1 + u2 == data[:20])

# In place, through a view of the same storage.
buf = bytearray(data)
view = memoryview(buf)
aes = aesio.AES(key, aesio.MODE_CBC, iv)
aes.encrypt_into(view, view)
print(buf == one)
aes.rekey(key, iv)
aes.decrypt_into(buf, buf)
print(buf == data)
