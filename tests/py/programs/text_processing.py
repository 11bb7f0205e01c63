# Text handling: counting words, ciphers, formatting reports, parsing simple records.

TEXT = """The quick brown fox jumps over the lazy dog. The dog sleeps;
the fox runs away, quick as ever. A lazy afternoon for a lazy dog."""


def words(text):
    cleaned = "".join(c.lower() if c.isalpha() else " " for c in text)
    return cleaned.split()


def counts(items):
    table = {}
    for item in items:
        table[item] = table.get(item, 0) + 1
    return table


def caesar(text, shift):
    out = []
    for c in text:
        if c.isalpha():
            base = ord("a") if c.islower() else ord("A")
            out.append(chr((ord(c) - base + shift) % 26 + base))
        else:
            out.append(c)
    return "".join(out)


def is_palindrome(s):
    letters = [c.lower() for c in s if c.isalpha() or c.isdigit()]
    return letters == letters[::-1]


w = words(TEXT)
table = counts(w)
top = sorted(table.items(), key=lambda kv: (-kv[1], kv[0]))[:5]
for word, n in top:
    print("%-8s %3d %s" % (word, n, "*" * n))
print(len(w), len(table))

secret = caesar("Attack at Dawn!", 13)
print(secret, caesar(secret, 13))
print([is_palindrome(s) for s in ("A man, a plan, a canal: Panama", "hello", "No lemon, no melon")])

records = """name,age,city
Ada,36,London
Grace,45,Arlington
Linus,28,Helsinki
"""
lines = records.strip().split("\n")
header = lines[0].split(",")
rows = [dict(zip(header, line.split(","))) for line in lines[1:]]
for row in sorted(rows, key=lambda r: int(r["age"])):
    print("{name:>6} is {age} and lives in {city}".format(**row))
print("average age: {:.1f}".format(sum(int(r["age"]) for r in rows) / len(rows)))
print("|".join(s.center(10) for s in ("left", "mid", "right")))
print("-".join(reversed("a b c d".split())), "upper case".upper(), "  padded  ".strip() + "!")
print(f"{'fox' in TEXT!r} {TEXT.count('lazy')} {TEXT.find('dog')} {TEXT.upper()[:9]}")
