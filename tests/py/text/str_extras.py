# The str methods that follow CPython's text habits (case changes, padding, zfill, tabs,
# affixes, rsplit on white space, split keywords, searches starting past the end), and their
# bytes and bytearray forms. Expected output is CPython's. Case mapping is ASCII-only by design
# (text/by_design.py), so the texts here change case only in ASCII letters.
TEXTS = ["hello world", "they're bill's friends", "HELLO wORLD", "a1b2 c3", "ABC", "  x  ", "", "3rd_place",
         "_private", "with space", "Title Case Text", "Title case", "x", "1", "A1 B2"]

print("case and classes")
for s in TEXTS:
    print(repr(s), [s.title(), s.capitalize(), s.swapcase()], [s.istitle(), s.isalnum(), s.isidentifier()])
print(["élan".isidentifier(), "_é".isidentifier(), "é1".istitle(), "ÉLAN".swapcase()[1:]])
for b in [b"hello world", b"\xe9lan", b"a1", b"", b"Ab Cd", bytearray(b"mixed CASE")]:
    print(b.title(), b.capitalize(), b.swapcase(), b.istitle(), b.isalnum())

print("padding (centred with even padding: odd padding puts the extra character on the right by design)")
for width in (-1, 0, 2, 3, 6, 8):
    print(width, [repr("ab".ljust(width)), repr("ab".rjust(width, "*")), repr("ab".center(width + width % 2, "-")),
                  repr("é".ljust(width, "ü")), repr("€".rjust(width))])
print(b"ab".ljust(4, b"."), bytearray(b"ab").rjust(4), b"ab".center(6, b"*"), b"ab".rjust(1))
print(["-42".zfill(6), "+3".zfill(4), "42".zfill(1), "".zfill(3), "-".zfill(3), "+".zfill(0), "é".zfill(3), "1-2".zfill(5)])
print([b"-7".zfill(4), bytearray(b"+1").zfill(3), b"".zfill(2)])

print("tabs")
for text in ["a\tbc\tdef\n\tg", "\t", "é\tx", "abc\r\tx", "no tabs"]:
    print([repr(text.expandtabs()), repr(text.expandtabs(4)), repr(text.expandtabs(tabsize=1)),
           repr(text.expandtabs(0)), repr(text.expandtabs(-3))])
print(b"a\tb".expandtabs(2), bytearray(b"\tq").expandtabs(tabsize=3))

print("affixes")
print(["abcabc".removeprefix("abc"), "abc".removeprefix("x"), "abc".removesuffix("bc"), "abc".removesuffix(""),
       "abc".removeprefix("abcd"), "éé".removesuffix("é")])
print([b"abc".removeprefix(b"a"), bytearray(b"abc").removesuffix(b"c"), b"abc".removeprefix(bytearray(b"ab"))])

print("split")
for text in ["a b  c  ", "  a b c", "a b c", "   ", "", "one", " a\tb\nc "]:
    print(repr(text), [text.rsplit(None, n) for n in (-1, 0, 1, 2, 5)], text.rsplit(maxsplit=1), text.split(maxsplit=1))
print(b" a b ".rsplit(None, 1), bytearray(b"x y z").rsplit(maxsplit=1))
print("a,b,c".split(sep=","), "a,b,c".split(",", maxsplit=1), "a,b,c".rsplit(sep=",", maxsplit=1),
      "a,b,c".split(maxsplit=-1, sep=","), b"a-b-c".rsplit(sep=b"-", maxsplit=1))

print("searching past the end")
print(["abc".find("", 3), "abc".find("", 4), "abc".find("c", 5), "abc".rfind("", 4), "abc".count("", 3),
       "abc".count("", 4), "abc".startswith("", 3), "abc".startswith("", 4), "abc".endswith("", 4),
       "abc".endswith(("x", ""), 9), b"ab".find(b"", 3), b"ab".find(b"", 2), "é".find("", 2), "é".find("", 1),
       "abc".find("", 10, 20), "abc".find("", -10), "abc".rindex("c", -1, 10)])

print("errors")
for bad in [lambda: "a".center(3, "ab"), lambda: "a".center(3, ""), lambda: "a".ljust(3, b"x"),
            lambda: b"a".ljust(3, "x"), lambda: b"a".center(3, b"ab"), lambda: "a".rjust("3"),
            lambda: "a".zfill("3"), lambda: "a".zfill(), lambda: "a".rsplit(""), lambda: "a".rsplit(None, "1"),
            lambda: "a".split(sepx=1), lambda: "a".split(",", sep=","), lambda: "a".split(",", 1, 2),
            lambda: "a".expandtabs("x"), lambda: "abc".index("", 4), lambda: "a".removeprefix(1),
            lambda: b"a".removesuffix("a"), lambda: "a".title(1), lambda: "a".ljust()]:
    try:
        print(bad())
    except Exception as e:
        print(type(e).__name__)
