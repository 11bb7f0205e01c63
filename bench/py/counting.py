# Dictionary-heavy counting: word frequencies and pairs over a generated text.
def words(n):
    vocab = ["alpha", "beta", "gamma", "delta", "eps", "zeta", "eta", "theta", "iota", "kappa"]
    seed = 12345
    out = []
    for _ in range(n):
        seed = (seed * 1103515245 + 12345) & 0x3FFFFFFF
        out.append(vocab[seed % len(vocab)])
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


ws = words(6000)
total = 0
for _ in range(60):
    freq, pairs = count(ws)
    total += len(pairs)
top = sorted(freq.items(), key=lambda kv: (-kv[1], kv[0]))[:3]
print(total, top)
