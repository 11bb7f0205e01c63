# Runs on the board (tarnwell run): aesio on the requests that test_aesio.py sends, one per line:
#   aes KEY MODE IV       a new AES object (IV "-" for none), no answer
#   rekey KEY IV          rekey the object, no answer
#   enc HEX / dec HEX     encrypt_into / decrypt_into a separate bytearray; answers the result
#   encin HEX / decin HEX the same in place, on one bytearray
import aesio


def blob(text):
    return None if text == "-" else bytes.fromhex(text)


aes = None
while True:
    try:
        words = input().split()
    except EOFError:
        break
    op = words[0]
    if op == "aes":
        aes = aesio.AES(blob(words[1]), int(words[2]), blob(words[3]))
    elif op == "rekey":
        aes.rekey(blob(words[1]), blob(words[2]))
    else:
        data = bytes.fromhex(words[1] if len(words) > 1 else "")
        if op.endswith("in"):
            out = bytearray(data)
            src = out
        else:
            out = bytearray(len(data))
            src = data
        if op.startswith("enc"):
            aes.encrypt_into(src, out)
        else:
            aes.decrypt_into(src, out)
        print(out.hex())
