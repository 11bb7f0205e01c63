# Word counting: frequencies and word pairs of a generated text over a vocabulary of a few
# thousand words, so the dictionaries hold thousands of string keys.
def make_vocab(n):
    letters = "etaoinshrdlucmfwypvbgkqjxz"
    vocab = []
    for i in range(n):
        w = ""
        k = i + 7
        while k:
            w += letters[k % 26]
            k //= 26
        vocab.append(w + letters[i % 5])
    return vocab


def words(vocab, n):
    seed = 12345
    out = []
    size = len(vocab)
    for _ in range(n):
        seed = (seed * 1103515245 + 12345) & 0x3FFFFFFF
        # Zipf-like: small indices are common, large ones rare.
        r = (seed >> 8) % size
        out.append(vocab[(r * r) // size])
    return out


def count(ws):
    freq = {}
    pairs = {}
    prev = None
    for w in ws:
        freq[w] = freq.get(w, 0) + 1
        if prev is not None:
            key = prev + " " + w
            pairs[key] = pairs.get(key, 0) + 1
        prev = w
    return freq, pairs


vocab = make_vocab(1000)
ws = words(vocab, 1500)
total = 0
for _ in range(1200):
    freq, pairs = count(ws)
    total += len(freq) + len(pairs)
unseen = sum(1 for w in vocab if w not in freq)
top = sorted(freq.items(), key=lambda kv: (-kv[1], kv[0]))[:5]
print(total, unseen, top)
