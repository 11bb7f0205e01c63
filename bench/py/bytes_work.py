# Byte strings: building packets in a bytearray, slicing, searching, splitting, hex text and
# integer conversion.
def checksum(data):
    s = 0
    for b in data:
        s = (s * 31 + b) & 0xFFFF
    return s


def packet(i):
    body = bytearray()
    body += b"PK"
    body.append(i & 0xFF)
    body += (i * 2654435761 & 0xFFFFFFFF).to_bytes(4, "little")
    body.extend(b"payload-%d" % (i % 100))
    body.append(checksum(body) & 0xFF)
    return bytes(body)


def run(n):
    total = 0
    stream = bytearray()
    for i in range(n):
        p = packet(i)
        total += int.from_bytes(p[3:7], "little") & 0xFF
        total += p.find(b"-") + len(p.hex())
        stream += p
        if len(stream) > 2000:
            parts = bytes(stream).split(b"PK")
            total += len(parts) + sum(len(x) for x in parts[1:4])
            stream = bytearray(stream[-10:])
    return total, stream.hex()[:20]


print(run(200000))
