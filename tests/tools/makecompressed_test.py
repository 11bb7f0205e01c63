#!/usr/bin/env python3
"""Tests of tools/makecompressed.py: the source scanner, the coder's limits and round trips.

Round trips are checked with a decoder written here from the message format, independent of the
generator's own, on a synthetic corpus of 600 messages shaped like the firmware's."""
import json
import os
import random
import subprocess
import sys
import tempfile
import unittest

TOOLS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools")
sys.path.insert(0, TOOLS)
import makecompressed as mc  # noqa: E402
import makeqstrdata  # noqa: E402

GENERATOR = os.path.join(TOOLS, "makecompressed.py")


def expand_message(message, lengths, values, wlencount, words, qstr_text, referenced=None):
    """The text of a coded message: length byte n, then canonical Huffman codes MSB first."""
    bits = "".join(format(b, "08b") for b in message[1:])
    pos = 0

    def take(count):
        nonlocal pos
        value = int(bits[pos:pos + count], 2)
        pos += count
        return value

    # Canonical code: the first code of each length follows from the counts of shorter ones.
    table = {}
    code, k = 0, 0
    for length in range(1, 14):
        for _ in range(lengths[length - 1]):
            table[(length, code)] = values[k]
            code, k = code + 1, k + 1
        code <<= 1
    dictionary, offset = [], 0
    for i, count in enumerate(wlencount):
        for _ in range(count):
            dictionary.append(words[offset:offset + i + 2])
            offset += i + 2

    def put(out, s):
        if 0x80 <= s <= 0xD1:
            for b in dictionary[s - 0x80]:
                put(out, b)
        else:
            out += chr(s).encode("utf-8")

    out = bytearray()
    while len(out) < message[0]:
        length, code = 0, 0
        while (length, code) not in table:
            code, length = code * 2 + take(1), length + 1
            assert length <= 13, "no code of 13 bits or fewer"
        s = table[(length, code)]
        if s == 1:
            q = take(11)
            if referenced is not None:
                referenced.append(q)
            out += qstr_text[q].encode("utf-8")
        else:
            put(out, s)
    assert len(bits) - pos < 8, "message has a spare byte"
    return bytes(out[:message[0]])


NOUNS = ["argument", "buffer", "pin", "display", "bitmap", "palette", "font", "file", "index",
         "key", "value", "object", "string", "bytes", "tuple", "list", "dict", "set", "slice",
         "stream", "socket", "address", "frequency", "timeout", "baudrate", "channel", "group",
         "width", "height", "color", "encoder", "module", "function", "generator", "exception",
         "keyword argument", "format string", "memoryview", "bytearray", "filename", "device",
         "interface", "endpoint", "descriptor", "buffer size", "pixel", "shape", "terminal"]
ADJECTIVES = ["invalid", "read-only", "empty", "negative", "unsupported", "too large",
              "too small", "not iterable", "already in use", "not callable", "not initialized",
              "deinitialized", "locked", "unreadable", "out of range", "mismatched"]
TEMPLATES = [
    "{noun} must be {adj2}",
    "{Noun} is {adj}",
    "can't convert {noun} to {noun2}",
    "'%q' object has no attribute '{noun}'",
    "{noun} index out of range",
    "Invalid {noun}",
    "{Noun} not supported",
    "unsupported types for %q: '{noun}', '{noun2}'",
    "%q must be between %d and %d",
    "{noun} length must be %d bytes",
    "expected {noun}, got %q",
    "cannot create {noun} while {noun2} is {adj}",
    "{Noun} and {noun2} must be the same length",
    "{noun}() takes %d positional arguments but %d were given",
    "{Noun} in use by {noun2}",
    "Too many {noun}s",
    "No {noun} available",
    "{noun} buffer too small for {noun2}",
    "Unable to allocate {noun}",
    "{Noun} not found.\r\n",
    "{Noun} has been {adj}.\r\nPress any key to continue.\r\n",
    "can't set {noun} of {adj} {noun2}",
    "{noun} must be a {noun2} or None",
    "%q() argument {noun} is {adj}; use a {noun2} instead of %q when the {noun2} is {adj2}",
    "{Noun} {adj}: the {noun2} could not be read from the drive, check that the {noun} is "
    "present and that the {noun2} is not {adj2}, then try again",
]
QSTR_NAMES = ["argument", "buffer", "display", "bitmap", "palette", "frequency", "baudrate",
              "timeout", "memoryview", "deinit", "readinto", "KeyboardInterrupt", "terminal"]


def realistic_messages(count, seed=1):
    rng = random.Random(seed)
    messages = []
    seen = set()
    while len(messages) < count:
        template = rng.choice(TEMPLATES)
        noun, noun2 = rng.sample(NOUNS, 2)
        adj, adj2 = rng.sample(ADJECTIVES, 2)
        text = template.format(noun=noun, noun2=noun2, Noun=noun[0].upper() + noun[1:], adj=adj,
                               adj2=adj2)
        if text not in seen:
            seen.add(text)
            messages.append(text)
    return sorted(messages, key=lambda t: t.encode("utf-8"))


def synthetic_qstrs():
    """qstr text -> number: the real static pool, then a main pool that also holds some message
    words, padded past 2048 with one name that is referable only by its text."""
    names = [n if n is not None else "" for n in makeqstrdata.STATIC]
    names += sorted(QSTR_NAMES)
    names += [f"name_{i:04d}" for i in range(2048 - len(names))]
    names.append("descriptor")  # number 2048: must never be referenced
    return names


def build(texts, names):
    qstrs = {}
    for number, text in enumerate(names[:2048]):
        if number >= 2 and len(text) >= 2:
            qstrs.setdefault(text, number)
    table = mc.Table(texts, qstrs)
    return table, names


class CorpusTest(unittest.TestCase):
    """600 messages shaped like the firmware's go through the coder and back."""

    @classmethod
    def setUpClass(cls):
        cls.texts = realistic_messages(600)
        cls.table, cls.names = build(cls.texts, synthetic_qstrs())

    def test_every_message_round_trips(self):
        t = self.table
        referenced = []
        for text, message in zip(self.texts, t.messages):
            data = text.encode("utf-8")
            self.assertEqual(message[0], len(data))
            got = expand_message(message, t.lengths, t.values, t.wlencount, t.word_bytes,
                                 self.names, referenced)
            self.assertEqual(got, data)
        self.assertTrue(referenced, "no message uses an interned-string reference")
        self.assertLess(max(referenced), 2048)
        self.assertNotIn(2048, referenced)

    def test_tables_stay_within_format_limits(self):
        t = self.table
        self.assertEqual(len(t.lengths), 13)
        self.assertEqual(len(t.wlencount), 10)
        self.assertLessEqual(len(t.words), 82)
        self.assertTrue(t.words, "the dictionary is empty")
        self.assertTrue(all(2 <= len(w) <= 11 for w in t.words))
        self.assertEqual(sum(t.wlencount), len(t.words))
        self.assertEqual(len(t.word_bytes), sum((i + 2) * c for i, c in enumerate(t.wlencount)))
        self.assertEqual(sum(t.lengths), len(t.values))
        self.assertEqual(len(set(t.values)), len(t.values))
        # A complete prefix code: every bit string decodes.
        self.assertEqual(sum(c * 2 ** (13 - i - 1) for i, c in enumerate(t.lengths)), 2 ** 13)
        for s in t.values:
            self.assertTrue(s == 1 or s >= 2, s)
            if 0x80 <= s <= 0xD1:
                self.assertLess(s - 0x80, len(t.words))
        self.assertFalse(any(0x80 <= b <= 0xD1 or b < 2 for b in t.word_bytes))

    def test_table_is_smaller_than_the_text(self):
        coded = sum(len(m) for m in self.table.messages) + len(self.table.word_bytes)
        text = sum(len(t.encode("utf-8")) + 1 for t in self.texts)
        self.assertLess(coded, text * 0.6)


class SmallCorpusTest(unittest.TestCase):
    def round_trip(self, texts, names=("", "")):
        table, names = build(texts, list(names))
        for text, message in zip(texts, table.messages):
            got = expand_message(message, table.lengths, table.values, table.wlencount,
                                 table.word_bytes, names)
            self.assertEqual(got, text.encode("utf-8"))
        return table

    def test_edge_corpora_round_trip(self):
        cases = {
            "no messages": [],
            "empty message": [""],
            "one symbol only": ["aaaa"],
            "two symbols": ["ab", "ba"],
            "latin-1 letters above the word symbols": ["caf\u00e9 \u00fc\u00f7", "\u00d2"],
            "255 bytes": ["x" * 200 + "y" * 55],
            "control characters": ["\x02\x7f\t\r\n\x1b[2K"],
        }
        for name, texts in cases.items():
            with self.subTest(name):
                self.round_trip(sorted(texts, key=lambda t: t.encode("utf-8")))

    def test_uses_qstr_reference_when_it_pays(self):
        names = ["", "", "KeyboardInterrupt"]
        table, _ = build(["KeyboardInterrupt"], names)
        referenced = []
        expand_message(table.messages[0], table.lengths, table.values, table.wlencount,
                       table.word_bytes, names, referenced)
        self.assertEqual(referenced, [2])

    def test_dictionary_holds_at_most_82_words_of_2_to_11_characters(self):
        # 300 distinct, frequent 12-letter tokens and their prefixes tempt the coder far beyond
        # 82 words and beyond 11 characters.
        rng = random.Random(7)
        tokens = ["".join(rng.choice("abcdefghijklmnopqrstuvwxyz") for _ in range(12))
                  for _ in range(300)]
        texts = sorted({" ".join(rng.sample(tokens, 15)) for _ in range(600)})
        table = self.round_trip(texts)
        self.assertLessEqual(len(table.words), 82)
        self.assertTrue(all(2 <= len(w) <= 11 for w in table.words))

    def test_code_lengths_are_limited_to_13_bits_and_complete(self):
        fib = [1, 1]
        while len(fib) < 30:
            fib.append(fib[-1] + fib[-2])
        counts = {chr(0x41 + i): f for i, f in enumerate(fib)}  # unlimited Huffman: 29 bits
        lengths = mc.limited_code_lengths(counts)
        self.assertLessEqual(max(lengths.values()), 13)
        self.assertEqual(sum(2.0 ** -n for n in lengths.values()), 1.0)

    def test_limited_code_is_optimal_when_limit_is_not_binding(self):
        import heapq
        rng = random.Random(3)
        counts = {chr(0x21 + i): rng.randint(1, 500) for i in range(90)}
        heap = [(c, i, 0) for i, c in enumerate(counts.values())]
        heapq.heapify(heap)
        cost, tie = 0, len(heap)
        while len(heap) > 1:
            a, _, _ = heapq.heappop(heap)
            b, _, _ = heapq.heappop(heap)
            cost += a + b
            heapq.heappush(heap, (a + b, tie, 0))
            tie += 1
        lengths = mc.limited_code_lengths(counts)
        self.assertEqual(sum(counts[k] * lengths[k] for k in counts), cost)

    def test_rejects_texts_the_format_cannot_hold(self):
        for name, text in {"256 bytes": "x" * 256, "NUL": "a\0b", "word symbol": "30\u00b0C",
                           "beyond latin-1": "\u20ac", "qstr marker": "a\x01"}.items():
            with self.subTest(name):
                with self.assertRaises(mc.GenError):
                    mc.Table([text], {})


class GeneratorRunTest(unittest.TestCase):
    """The generator as the build runs it."""

    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.addCleanup(self.dir.cleanup)
        self.qstrs = self.path("qstrlist.txt")
        with open(self.qstrs, "w") as f:
            f.writelines(json.dumps(n) + "\n" for n in synthetic_qstrs())

    def path(self, name):
        return os.path.join(self.dir.name, name)

    def run_generator(self, sources, env_seed="0"):
        listing = self.path("sources.txt")
        paths = []
        for i, text in enumerate(sources):
            paths.append(self.path(f"src{i}.cpp"))
            with open(paths[-1], "w", encoding="utf-8") as f:
                f.write(text)
        with open(listing, "w") as f:
            f.write("\n".join(paths + [self.path("deleted.cpp")]) + "\n")
        env = dict(os.environ, PYTHONHASHSEED=env_seed)
        return subprocess.run([sys.executable, GENERATOR, "--sources", listing, "--qstrs",
                               self.qstrs, "--out", self.path("out")], capture_output=True,
                              text=True, env=env)

    def outputs(self):
        result = {}
        for name in ("compressed.generated.h", "compressed_data.cpp"):
            p = self.path(os.path.join("out", name))
            with open(p) as f:
                result[name] = (f.read(), os.stat(p).st_mtime_ns)
        return result

    def corpus_source(self):
        body = "".join(f"    KX_ERROR_TEXT({json.dumps(t)});\n" for t in realistic_messages(600))
        return "void f() {\n" + body + "}\n"

    def test_output_is_deterministic_silent_and_rewritten_only_on_change(self):
        source = self.corpus_source()
        first = self.run_generator([source], env_seed="1")
        self.assertEqual((first.returncode, first.stdout, first.stderr), (0, "", ""))
        before = self.outputs()
        os.utime(self.path(os.path.join("out", "compressed_data.cpp")), ns=(1, 1))
        os.utime(self.path(os.path.join("out", "compressed.generated.h")), ns=(1, 1))
        again = self.run_generator([source], env_seed="2")
        self.assertEqual((again.returncode, again.stdout, again.stderr), (0, "", ""))
        after = self.outputs()
        for name in before:
            self.assertEqual(after[name][0], before[name][0], name)
            self.assertEqual(after[name][1], 1, f"{name} was rewritten")

    def test_collects_literals_the_way_the_compiler_reads_them(self):
        source = r'''
            // KX_ERROR_TEXT("in a line comment")
            /* KX_ERROR_TEXT("in a block comment") */
            #define KX_ERROR_TEXT(s) (lookup(s))
            const char *raw = R"x(KX_ERROR_TEXT("in a raw string"))x";
            const char *s = "KX_ERROR_TEXT(\"in a string\")";
            int n = 1'000'000; char q = '"';
            #warning this isn't a literal
            void f() {
                KX_ERROR_TEXT("joined " "from "
                              "three");
                KX_ERROR_TEXT( /* note */ "esc\t\x41\101\u00e9\\\"");
                KX_ERROR_TEXT("spliced \
text");
            }
        '''
        path = self.path("scan.cpp")
        with open(path, "w", encoding="utf-8") as f:
            f.write(source)
        self.assertEqual(mc.collect([path]),
                         ["esc\tAA\u00e9\\\"", "joined from three", "spliced text"])

    def test_refuses_bad_messages_naming_file_and_line(self):
        cases = {
            "too long": ('KX_ERROR_TEXT("' + "x" * 256 + '")', "longer than 255"),
            "not a literal": ('KX_ERROR_TEXT("a" NAME)', "only plain string literals"),
            "unsupported character": ('KX_ERROR_TEXT("30\u00b0C")', "U+00B0"),
            "NUL": (r'KX_ERROR_TEXT("a\0b")', "NUL"),
            "bad escape": (r'KX_ERROR_TEXT("a\qb")', "unsupported escape"),
            "not UTF-8": (r'KX_ERROR_TEXT("\xff")', "not valid UTF-8"),
        }
        for name, (use, reason) in cases.items():
            with self.subTest(name):
                run = self.run_generator(["\n\nvoid f() { " + use + "; }\n"])
                self.assertNotEqual(run.returncode, 0)
                self.assertIn("src0.cpp:3:", run.stderr)
                self.assertIn(reason, run.stderr)

    def test_accepts_255_byte_message(self):
        run = self.run_generator(['KX_ERROR_TEXT("' + "x" * 255 + '")'])
        self.assertEqual(run.returncode, 0, run.stderr)


if __name__ == "__main__":
    unittest.main()
