#!/usr/bin/env python3
"""Collect every KX_ERROR_TEXT("...") message of the firmware and emit the coded message table.

Every user-visible text of the firmware is written where it is used as KX_ERROR_TEXT("...") with
one or more adjacent string literals. This script finds them all in the sources listed by
--sources, codes them, and writes into --out:

  compressed.generated.h  the compile-time lookup from a message's text (by its 64-bit FNV-1a
                          hash) to its coded bytes in kx_compressed_data
  compressed_data.cpp     the coded messages, their offsets (for walking the table) and the four
                          decoder tables

A message is coded as a sequence of one-byte symbols:

  1              an interned-string reference: the next 11 bits are a qstr number below 2048
                 (numbers from --qstrs, genhdr/qstrlist.txt: line N holds qstr N as JSON)
  0x80 .. 0xD1   dictionary word number symbol - 0x80; up to 82 words of 2 to 11 characters
  anything else  that code point (so a message may hold ASCII and U+00D2 .. U+00FF)

and the symbols with one canonical Huffman code of at most 13 bits. A coded message is its
expanded length in bytes (at most 255), then the code bits, most significant bit first, padded
with zero bits to a whole byte.

How the code is chosen: a few rounds of (1) parsing every message into the cheapest symbols under
the current code lengths (a shortest-path parse over characters, words and qstr references),
(2) an optimal length-limited code for the resulting symbol counts (package-merge), (3) dropping
words that no longer pay for their place in the dictionary and filling free places greedily with
the repeated substrings that save the most bits. The objective is the size of everything the
table adds to the image: coded messages, words and symbol values.

Output is deterministic and files are rewritten only when their content changes. On success
nothing is printed; a message the format cannot hold fails the build with the file and line.
"""
import argparse
import heapq
import json
import math
import os
import sys

MAX_MESSAGE_BYTES = 255
QSTR_SYMBOL = 1
QSTR_INDEX_BITS = 11
QSTR_LIMIT = 1 << QSTR_INDEX_BITS
FIRST_WORD_SYMBOL = 0x80
LAST_WORD_SYMBOL = 0xD1
MAX_WORDS = LAST_WORD_SYMBOL - FIRST_WORD_SYMBOL + 1
MIN_WORD_LEN = 2
MAX_WORD_LEN = 11
MAX_CODE_LEN = 13
# Rounds of word selection and of code refinement; both converge in two or three in practice.
SELECTION_ROUNDS = 4
REFINE_ROUNDS = 4

# Internal symbol keys are strings: a character, a dictionary word (two or more characters), or
# this marker for the interned-string reference (code point 1 can never be a message character).
QSTR_KEY = chr(QSTR_SYMBOL)


class GenError(Exception):
    """A problem with the input that stops the build."""


def is_codable_char(cp: int) -> bool:
    return 2 <= cp <= 0x7F or LAST_WORD_SYMBOL < cp <= 0xFF


# ------------------------------------------------------------------------------------------
# Scanning sources.

SIMPLE_ESCAPES = {"n": 10, "r": 13, "t": 9, "\\": 92, '"': 34, "'": 39, "a": 7, "b": 8,
                  "f": 12, "v": 11, "?": 63}
LITERAL_PREFIXES = ("L", "u", "U", "u8", "R", "LR", "uR", "UR", "u8R")
HEX = "0123456789abcdefABCDEF"


def unescape(body: str) -> bytes:
    """The bytes of a plain string literal's body (between the quotes), C escapes resolved.

    Characters that are not ASCII are taken as UTF-8; bytes of the source that were not UTF-8
    arrive as surrogate escapes and are kept as the bytes they were."""
    out = bytearray()
    i = 0
    while i < len(body):
        c = body[i]
        if c != "\\":
            out += c.encode("utf-8", "surrogateescape")
            i += 1
            continue
        i += 1
        c = body[i]
        if c == "\n":  # a line splice
            i += 1
        elif c in SIMPLE_ESCAPES:
            out.append(SIMPLE_ESCAPES[c])
            i += 1
        elif c == "x":
            j = i + 1
            while j < len(body) and body[j] in HEX:
                j += 1
            if j == i + 1:
                raise GenError("\\x without hex digits")
            value = int(body[i + 1:j], 16)
            if value > 0xFF:
                raise GenError(f"\\x escape out of range: \\{body[i:j]}")
            out.append(value)
            i = j
        elif c in "01234567":
            j = i
            while j < len(body) and j < i + 3 and body[j] in "01234567":
                j += 1
            value = int(body[i:j], 8)
            if value > 0xFF:
                raise GenError(f"octal escape out of range: \\{body[i:j]}")
            out.append(value)
            i = j
        elif c in "uU":
            digits = 4 if c == "u" else 8
            hexdigits = body[i + 1:i + 1 + digits]
            if len(hexdigits) != digits or any(d not in HEX for d in hexdigits):
                raise GenError(f"bad universal character name \\{c}{hexdigits}")
            out += chr(int(hexdigits, 16)).encode("utf-8")
            i += 1 + digits
        else:
            raise GenError(f"unsupported escape \\{c}")
    return bytes(out)


class SourceScanner:
    """Finds KX_ERROR_TEXT uses in one C or C++ source, skipping comments and other literals."""

    def __init__(self, path: str, text: str):
        self.path = path
        self.text = text
        self.pos = 0

    def line(self, pos: int) -> int:
        return self.text.count("\n", 0, pos) + 1

    def error(self, pos: int, what: str) -> GenError:
        return GenError(f"{self.path}:{self.line(pos)}: {what}")

    def skip_space(self):
        """Skips white space, comments and line splices."""
        text, n = self.text, len(self.text)
        while self.pos < n:
            c = text[self.pos]
            if c in " \t\r\n\f\v":
                self.pos += 1
            elif text.startswith("\\\n", self.pos):
                self.pos += 2
            elif text.startswith("//", self.pos):
                end = text.find("\n", self.pos)
                self.pos = n if end < 0 else end
            elif text.startswith("/*", self.pos):
                end = text.find("*/", self.pos + 2)
                self.pos = n if end < 0 else end + 2
            else:
                return

    def quoted(self, quote: str, strict: bool = True):
        """Consumes a quoted literal starting at pos and returns its body. An unterminated one is
        an error in a message; elsewhere (say an apostrophe in an #error line) the rest of the
        line is skipped and None returned."""
        text, start = self.text, self.pos
        i = start + 1
        while i < len(text):
            c = text[i]
            if c == "\\":
                i += 2
            elif c == quote:
                self.pos = i + 1
                return text[start + 1:i]
            elif c == "\n":
                break
            else:
                i += 1
        if strict:
            raise self.error(start, "unterminated literal")
        self.pos = i
        return None

    def raw_string(self):
        """Consumes a raw string literal whose opening quote is at pos."""
        text = self.text
        paren = text.find("(", self.pos)
        delimiter = text[self.pos + 1:paren]
        end = text.find(")" + delimiter + '"', paren)
        if paren < 0 or end < 0:
            raise self.error(self.pos, "unterminated raw string literal")
        self.pos = end + len(delimiter) + 2

    def message_argument(self, start: int):
        """After KX_ERROR_TEXT: the text of its literal argument, or None if the argument is not
        a literal (as in the macro's own definition)."""
        self.skip_space()
        if not self.text.startswith("(", self.pos):
            return None
        self.pos += 1
        self.skip_space()
        if not self.text.startswith('"', self.pos):
            return None
        data = bytearray()
        while True:
            literal_pos = self.pos
            body = self.quoted('"')
            try:
                data += unescape(body)
            except GenError as e:
                raise self.error(literal_pos, str(e)) from None
            self.skip_space()
            if self.text.startswith('"', self.pos):
                continue
            if self.text.startswith(")", self.pos):
                self.pos += 1
                return bytes(data)
            raise self.error(start, "KX_ERROR_TEXT takes only plain string literals")

    def messages(self):
        """Yields (line, text bytes) for every KX_ERROR_TEXT("...") in the source."""
        text, n = self.text, len(self.text)
        while True:
            self.skip_space()
            if self.pos >= n:
                return
            c = text[self.pos]
            if c.isalpha() or c == "_":
                start = self.pos
                while self.pos < n and (text[self.pos].isalnum() or text[self.pos] == "_"):
                    self.pos += 1
                word = text[start:self.pos]
                nxt = text[self.pos:self.pos + 1]
                if word in LITERAL_PREFIXES and nxt in ('"', "'"):
                    if word.endswith("R") and nxt == '"':
                        self.raw_string()
                    else:
                        self.quoted(nxt, strict=False)
                elif word == "KX_ERROR_TEXT":
                    data = self.message_argument(start)
                    if data is not None:
                        yield self.line(start), data
            elif c.isdigit() or (c == "." and text[self.pos + 1:self.pos + 2].isdigit()):
                # A number, with its digit separators and exponent signs.
                self.pos += 1
                while self.pos < n:
                    d = text[self.pos]
                    if d in "+-" and text[self.pos - 1] in "eEpP":
                        self.pos += 1
                    elif d.isalnum() or d in "_.'":
                        self.pos += 1
                    else:
                        break
            elif c in "\"'":
                self.quoted(c, strict=False)
            else:
                self.pos += 1


def check_message(data: bytes) -> str:
    """The message as text, or GenError saying why the format cannot hold it."""
    if len(data) > MAX_MESSAGE_BYTES:
        raise GenError(f"message of {len(data)} bytes is longer than {MAX_MESSAGE_BYTES}: "
                       f"{data[:40]!r}...")
    try:
        text = data.decode("utf-8")
    except UnicodeDecodeError:
        raise GenError(f"message is not valid UTF-8: {data!r}") from None
    for ch in text:
        if ch == "\0":
            raise GenError(f"message contains a NUL byte: {data!r}")
        if not is_codable_char(ord(ch)):
            raise GenError(f"message contains U+{ord(ch):04X}, which the message coder cannot "
                           f"represent (only ASCII and U+00D2 .. U+00FF): {data!r}")
    return text


def collect(paths):
    """Every message text used in the given sources, sorted by bytes."""
    texts = {}
    errors = []
    for path in paths:
        try:
            with open(path, "rb") as f:
                source = f.read().decode("utf-8", "surrogateescape")
        except FileNotFoundError:
            continue
        scanner = SourceScanner(path, source)
        try:
            for line, data in scanner.messages():
                try:
                    texts[data] = check_message(data)
                except GenError as e:
                    errors.append(f"{path}:{line}: {e}")
        except GenError as e:
            errors.append(str(e))
    if errors:
        raise GenError("\n".join(errors))
    return [texts[k] for k in sorted(texts)]


def read_qstrs(path: str):
    """The interned strings a message may refer to: text -> number, for numbers below 2048."""
    qstrs = {}
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f):
            if number >= QSTR_LIMIT:
                break
            text = json.loads(line)
            if number >= 2 and len(text) >= 2 and "\0" not in text and text not in qstrs:
                qstrs[text] = number
    return qstrs


# ------------------------------------------------------------------------------------------
# Parsing messages into symbols.

def find_qstr_matches(texts, qstrs):
    """For each message, for each position, the (length, qstr) references that could start there."""
    by_prefix = {}
    for q_text, number in qstrs.items():
        by_prefix.setdefault(q_text[:2], []).append((q_text, number))
    result = []
    for text in texts:
        per_position = []
        for i in range(len(text)):
            found = []
            for q_text, number in by_prefix.get(text[i:i + 2], ()):
                if text.startswith(q_text, i):
                    found.append((len(q_text), number))
            per_position.append(found)
        result.append(per_position)
    return result


def find_word_matches(text, words):
    """For each position of the message, the dictionary words that start there."""
    per_position = [[] for _ in range(len(text))]
    for w in words:
        i = text.find(w)
        while i >= 0:
            per_position[i].append(w)
            i = text.find(w, i + 1)
    return per_position


def parse(text, word_matches, qstr_matches, cost):
    """The cheapest symbol sequence for one message: a list of tokens, each a character, a word
    (both str) or a qstr number (int). cost maps symbol keys to bits."""
    n = len(text)
    best = [0.0] + [math.inf] * n
    back = [None] * (n + 1)
    qcost = cost[QSTR_KEY] + QSTR_INDEX_BITS
    for i in range(n):
        here = best[i]
        ch = text[i]
        c = here + cost[ch]
        if c < best[i + 1]:
            best[i + 1] = c
            back[i + 1] = (i, ch)
        for w in word_matches[i]:
            c = here + cost[w]
            j = i + len(w)
            if c < best[j]:
                best[j] = c
                back[j] = (i, w)
        for length, number in qstr_matches[i]:
            c = here + qcost
            j = i + length
            if c < best[j]:
                best[j] = c
                back[j] = (i, number)
    tokens = []
    j = n
    while j > 0:
        i, token = back[j]
        tokens.append(token)
        j = i
    tokens.reverse()
    return tokens


def token_key(token):
    return QSTR_KEY if isinstance(token, int) else token


def symbol_counts(parses):
    counts = {}
    for tokens in parses:
        for token in tokens:
            k = token_key(token)
            counts[k] = counts.get(k, 0) + 1
    return counts


def literal_runs(parses, words):
    """The stretches of the parses coded character by character (tokens of words that are no
    longer in the dictionary count as characters)."""
    runs = []
    for tokens in parses:
        run = []
        for token in tokens:
            if isinstance(token, str) and (len(token) == 1 or token not in words):
                run.append(token)
            else:
                if run:
                    runs.append("".join(run))
                run = []
        if run:
            runs.append("".join(run))
    return [r for r in runs if len(r) >= MIN_WORD_LEN]


# ------------------------------------------------------------------------------------------
# Choosing dictionary words.

def repeated_substrings(runs):
    """Overlapping occurrence counts of every substring of 2 .. 11 characters found at least twice.

    A substring can only repeat if its prefix one shorter does, so each length only looks at the
    positions whose shorter prefix repeated."""
    counts = {}
    alive = [(run, i) for run in runs for i in range(len(run) - MIN_WORD_LEN + 1)]
    for length in range(MIN_WORD_LEN, MAX_WORD_LEN + 1):
        level = {}
        for run, i in alive:
            s = run[i:i + length]
            level[s] = level.get(s, 0) + 1
        repeated = {s: c for s, c in level.items() if c >= 2}
        counts.update(repeated)
        alive = [(run, i) for run, i in alive
                 if i + length < len(run) and run[i:i + length] in repeated]
    return counts


def estimated_symbol_bits(count, total):
    return min(max(math.log2(total / count), 1.0), float(MAX_CODE_LEN))


def word_gain(word, count, cost, total):
    """Bits saved by coding count occurrences of word with one symbol, after paying for the
    word's bytes and its entry in the symbol values."""
    if count < 1:
        return -math.inf
    spelled = sum(cost[ch] for ch in word)
    return count * (spelled - estimated_symbol_bits(count, total)) - 8 * (len(word) + 1)


def select_words(runs, cost, total, slots, banned):
    """Greedily picks up to slots new words from the literal runs, best estimated saving first;
    returns (word, occurrences) pairs.

    Heap entries carry an upper bound of a word's gain: taking a word only removes occurrences of
    others, so a bound stays valid and a popped word whose exact gain still beats the next bound
    is the best choice (lazy greedy)."""
    chosen = []
    if slots <= 0 or not runs:
        return chosen
    heap = []
    for w, c in repeated_substrings(runs).items():
        if w in banned:
            continue
        g = word_gain(w, c, cost, total)
        if g > 0:
            heap.append((-g, w))
    heapq.heapify(heap)
    joined = "\0".join(runs)
    while heap and len(chosen) < slots:
        _, w = heapq.heappop(heap)
        count = joined.count(w)
        g = word_gain(w, count, cost, total)
        if g <= 0:
            continue
        if heap and g < -heap[0][0]:
            heapq.heappush(heap, (-g, w))
            continue
        chosen.append((w, count))
        runs = [piece for run in runs for piece in run.split(w) if len(piece) >= MIN_WORD_LEN]
        joined = "\0".join(runs)
    return chosen


# ------------------------------------------------------------------------------------------
# The Huffman code.

def limited_code_lengths(counts, max_len=MAX_CODE_LEN):
    """Optimal code lengths of at most max_len bits for the symbol counts (package-merge)."""
    items = sorted(counts.items(), key=lambda kv: (kv[1], kv[0]))
    n = len(items)
    if n == 0:
        return {}
    if n == 1:
        return {items[0][0]: 1}
    if n > 1 << max_len:
        raise GenError(f"{n} symbols cannot have codes of at most {max_len} bits")
    leaves = [(count, (key,)) for key, count in items]
    current = leaves
    for _ in range(max_len - 1):
        packages = [(current[i][0] + current[i + 1][0], current[i][1] + current[i + 1][1])
                    for i in range(0, len(current) - 1, 2)]
        current = list(heapq.merge(leaves, packages, key=lambda item: item[0]))
    lengths = {}
    for _, keys in current[:2 * n - 2]:
        for key in keys:
            lengths[key] = lengths.get(key, 0) + 1
    return lengths


def cost_model(code_lengths, chars, words, word_estimates, qstr_estimate):
    """Bits of every symbol the next parse may use: the code's lengths where a symbol has a code,
    estimates for the others."""
    cost = {ch: float(MAX_CODE_LEN) for ch in chars}
    cost[QSTR_KEY] = qstr_estimate
    for w in words:
        cost[w] = word_estimates.get(w, float(MAX_CODE_LEN))
    for key, length in code_lengths.items():
        cost[key] = float(length)
    return cost


def table_bytes(parses, code_lengths, words):
    """Bytes that the coded messages, the words and the symbol values take in the image."""
    total = len(code_lengths) + sum(len(w) for w in words)
    for tokens in parses:
        bits = 0
        for token in tokens:
            bits += code_lengths[token_key(token)]
            if isinstance(token, int):
                bits += QSTR_INDEX_BITS
        total += 1 + (bits + 7) // 8
    return total


class Coder:
    """Chooses the dictionary and the code for a set of messages."""

    def __init__(self, texts, qstrs):
        self.texts = texts
        self.qstr_matches = find_qstr_matches(texts, qstrs)
        self.chars = sorted(set("".join(texts)))

    def parse_all(self, words, cost):
        return [parse(text, find_word_matches(text, words), qmatch, cost)
                for text, qmatch in zip(self.texts, self.qstr_matches)]

    def run(self):
        char_counts = {}
        for text in self.texts:
            for ch in text:
                char_counts[ch] = char_counts.get(ch, 0) + 1
        total = max(sum(char_counts.values()), 1)
        estimates = {ch: math.log2(total / c) for ch, c in char_counts.items()}
        # Before any code exists, a reference is guessed at the cost of a rare symbol.
        qstr_estimate = 8.0
        cost = cost_model(estimates, self.chars, [], {}, qstr_estimate)
        words = []
        banned = set()
        parses = self.parse_all(words, cost)
        for _ in range(SELECTION_ROUNDS):
            counts = symbol_counts(parses)
            lengths = limited_code_lengths(counts)
            cost = cost_model(lengths, self.chars, words, {}, qstr_estimate)
            kept = []
            for w in words:
                uses = counts.get(w, 0)
                spelled = sum(cost[ch] for ch in w)
                if uses and uses * (spelled - lengths[w]) > 8 * (len(w) + 1):
                    kept.append(w)
                else:
                    banned.add(w)
            symbols = max(sum(counts.values()), 1)
            new = select_words(literal_runs(parses, set(kept)), cost, symbols,
                               MAX_WORDS - len(kept), banned)
            if not new and len(kept) == len(words):
                break
            # A word is chosen at most once: not again while it is in the dictionary, nor after
            # it has been dropped (which would only repeat the last round).
            banned.update(w for w, _ in new)
            words = kept + [w for w, _ in new]
            estimates = {w: estimated_symbol_bits(count, symbols) for w, count in new}
            cost = cost_model(lengths, self.chars, words, estimates, qstr_estimate)
            parses = self.parse_all(words, cost)
        return self.refine(words, parses, qstr_estimate)

    def refine(self, words, parses, qstr_estimate):
        """Alternates code and parse until the table stops shrinking; returns the smallest."""
        best = None
        for _ in range(REFINE_ROUNDS):
            lengths = limited_code_lengths(symbol_counts(parses))
            used = [w for w in words if w in lengths]
            size = table_bytes(parses, lengths, used)
            if best is not None and size >= best[0]:
                break
            best = (size, used, parses, lengths)
            parses = self.parse_all(used, cost_model(lengths, self.chars, used, {}, qstr_estimate))
        _, words, parses, lengths = best
        return words, parses, lengths


# ------------------------------------------------------------------------------------------
# The table.

class Table:
    """The coded messages and decoder tables, in the form they are emitted."""

    def __init__(self, texts, qstrs):
        for text in texts:
            check_message(text.encode("utf-8", "surrogatepass"))
        words, parses, code_lengths = Coder(texts, qstrs).run()
        if len(words) > MAX_WORDS:
            raise GenError(f"{len(words)} dictionary words; the format has room for {MAX_WORDS}")
        # Words are numbered grouped by length (the decoder finds a word by walking the counts).
        self.words = sorted(words, key=lambda w: (len(w), w))
        symbol_of = {QSTR_KEY: QSTR_SYMBOL}
        symbol_of.update({ch: ord(ch) for ch in code_lengths if len(ch) == 1})
        symbol_of.update({w: FIRST_WORD_SYMBOL + k for k, w in enumerate(self.words)})
        if code_lengths and max(code_lengths.values()) > MAX_CODE_LEN:
            raise GenError(f"code longer than {MAX_CODE_LEN} bits")

        by_length = sorted(code_lengths, key=lambda key: (code_lengths[key], symbol_of[key]))
        self.values = [symbol_of[key] for key in by_length]
        self.lengths = [0] * MAX_CODE_LEN
        for key in by_length:
            self.lengths[code_lengths[key] - 1] += 1
        self.wlencount = [0] * (MAX_WORD_LEN - MIN_WORD_LEN + 1)
        for w in self.words:
            self.wlencount[len(w) - MIN_WORD_LEN] += 1
        self.word_bytes = bytes(ord(ch) for w in self.words for ch in w)

        codes = {}
        code = 0
        previous_length = 1
        for key in by_length:
            length = code_lengths[key]
            code <<= length - previous_length
            previous_length = length
            codes[key] = format(code, f"0{length}b")
            code += 1

        self.texts = texts
        self.messages = []
        for text, tokens in zip(texts, parses):
            bits = []
            for token in tokens:
                bits.append(codes[token_key(token)])
                if isinstance(token, int):
                    bits.append(format(token, f"0{QSTR_INDEX_BITS}b"))
            stream = "".join(bits)
            stream += "0" * (-len(stream) % 8)
            coded = int(stream, 2).to_bytes(len(stream) // 8, "big") if stream else b""
            self.messages.append(bytes([len(text.encode("utf-8"))]) + coded)


def expand(message: bytes, lengths, values, wlencount, words, qstr_text) -> bytes:
    """Expands one coded message as the firmware does; the build checks every message with it."""
    n = message[0]
    out = bytearray()
    pos, mask = 1, 0x80

    def bit():
        nonlocal pos, mask
        b = 1 if message[pos] & mask else 0
        mask >>= 1
        if mask == 0:
            pos, mask = pos + 1, 0x80
        return b

    def put(s):
        if s < FIRST_WORD_SYMBOL or s > LAST_WORD_SYMBOL:
            out.extend(chr(s).encode("utf-8"))
            return
        k, offset = s - FIRST_WORD_SYMBOL, 0
        for i, count in enumerate(wlencount):
            length = i + MIN_WORD_LEN
            if k < count:
                for b in words[offset + k * length:offset + (k + 1) * length]:
                    put(b)
                return
            k -= count
            offset += count * length

    while len(out) < n:
        code = 0
        max_code = seen = lengths[0]
        length = 1
        while True:
            code = code * 2 + bit()
            if code < max_code:
                break
            max_code = max_code * 2 + lengths[length]
            seen += lengths[length]
            length += 1
        s = values[seen + code - max_code]
        if s == QSTR_SYMBOL:
            q = 0
            for _ in range(QSTR_INDEX_BITS):
                q = q * 2 + bit()
            out.extend(qstr_text[q].encode("utf-8"))
        else:
            put(s)
    return bytes(out[:n])


def verify(table: Table, qstrs):
    qstr_text = {number: text for text, number in qstrs.items()}
    for text, message in zip(table.texts, table.messages):
        got = expand(message, table.lengths, table.values, table.wlencount, table.word_bytes,
                     qstr_text)
        if got != text.encode("utf-8"):
            raise GenError(f"internal error: {text!r} decodes as {got!r}")


# ------------------------------------------------------------------------------------------
# Output.

def fnv1a(data: bytes) -> int:
    h = 0xCBF29CE484222325
    for c in data:
        h ^= c
        h = (h * 0x100000001B3) & 0xFFFFFFFFFFFFFFFF
    return h


def c_text(data: bytes) -> str:
    """data as the body of a C string literal (for comments)."""
    out = []
    for c in data:
        ch = chr(c)
        if ch in '"\\':
            out.append("\\" + ch)
        elif 32 <= c < 127:
            out.append(ch)
        else:
            out.append({10: "\\n", 13: "\\r", 9: "\\t"}.get(c, "\\x%02x" % c))
    return '"' + "".join(out) + '"'


def byte_rows(data, per_row=16, indent="    "):
    return [indent + ", ".join(f"0x{b:02x}" for b in data[i:i + per_row]) + ","
            for i in range(0, len(data), per_row)]


def generate(table: Table):
    """The contents of compressed.generated.h and compressed_data.cpp."""
    encoded = [t.encode("utf-8") for t in table.texts]
    offsets = []
    data = bytearray()
    for message in table.messages:
        offsets.append(len(data))
        data += message
    offset_type = "uint16_t" if len(data) <= 0xFFFF else "uint32_t"
    entries = sorted((fnv1a(t), o, t) for t, o in zip(encoded, offsets))
    for (h1, _, t1), (h2, _, t2) in zip(entries, entries[1:]):
        if h1 == h2:
            raise GenError(f"messages {t1!r} and {t2!r} have the same hash; reword one of them")
    count = len(table.messages)

    header = [
        "// Generated by tools/makecompressed.py; do not edit.",
        "#pragma once",
        "",
        f"// {count} messages, {len(data)} bytes coded from {sum(map(len, encoded))} bytes of text.",
        f"constexpr size_t kx_compressed_count = {count};",
        f"typedef {offset_type} kx_compressed_offset_t;",
        f"extern const uint8_t kx_compressed_data[{max(len(data), 1)}];",
        f"extern const kx_compressed_offset_t kx_compressed_offsets[{max(count, 1)}];",
        "",
        "namespace kx_compressed_detail {",
        "struct entry {",
        "    uint64_t hash;",
        "    uint32_t offset;",
        "};",
        "// Sorted by hash for the binary search below; only ever read at compile time.",
        "constexpr entry table[] = {",
    ]
    header += [f"    {{0x{h:016x}ull, {o}}}," for h, o, _ in entries] or ["    {0, 0},"]
    header += [
        "};",
        "constexpr uint64_t fnv1a(const char *s, size_t n) {",
        "    uint64_t h = 0xcbf29ce484222325ull;",
        "    for (size_t i = 0; i < n; ++i) {",
        "        h ^= static_cast<uint8_t>(s[i]);",
        "        h *= 0x100000001b3ull;",
        "    }",
        "    return h;",
        "}",
        "// Deliberately not constexpr: reaching it while evaluating KX_ERROR_TEXT stops the compile.",
        "void text_is_not_in_the_message_table();",
        "} // namespace kx_compressed_detail",
        "",
        "template <size_t N> consteval const uint8_t *kx_compressed_message_bytes(const char (&s)[N]) {",
        "    using namespace kx_compressed_detail;",
        "    const uint64_t h = fnv1a(s, N - 1);",
        "    size_t lo = 0, hi = kx_compressed_count;",
        "    while (lo < hi) {",
        "        const size_t mid = lo + (hi - lo) / 2;",
        "        if (table[mid].hash < h) {",
        "            lo = mid + 1;",
        "        } else {",
        "            hi = mid;",
        "        }",
        "    }",
        "    if (lo == kx_compressed_count || table[lo].hash != h) text_is_not_in_the_message_table();",
        "    return &kx_compressed_data[table[lo].offset];",
        "}",
        "",
    ]

    words_comment = " ".join(c_text(w.encode("utf-8")) for w in table.words)
    source = [
        "// Generated by tools/makecompressed.py; do not edit.",
        "#include \"supervisor/shared/messages.h\"",
        "",
        "namespace {",
        "// Number of codes of each length 1 .. 13 bits.",
        f"const uint8_t lengths[{MAX_CODE_LEN}] = {{{', '.join(map(str, table.lengths))}}};",
        "// The symbols in canonical code order.",
        f"const uint8_t values[{max(len(table.values), 1)}] = {{",
        *(byte_rows(table.values) or ["    0,"]),
        "};",
        "// Number of dictionary words of each length 2 .. 11.",
        f"const uint8_t wlencount[{len(table.wlencount)}] = {{{', '.join(map(str, table.wlencount))}}};",
        f"// {words_comment}" if table.words else "// (no words)",
        f"const uint8_t words[{max(len(table.word_bytes), 1)}] = {{",
        *(byte_rows(table.word_bytes) or ["    0,"]),
        "};",
        "} // namespace",
        "",
        "const kx_message_tables_t kx_message_tables = {lengths, values, wlencount, words};",
        "",
        f"const uint8_t kx_compressed_data[{max(len(data), 1)}] = {{",
    ]
    for text, message in zip(encoded, table.messages):
        source.append(f"    // {c_text(text)}")
        source += byte_rows(message)
    if not data:
        source.append("    0,")
    source.append("};")
    source.append(f"const kx_compressed_offset_t kx_compressed_offsets[{max(count, 1)}] = {{")
    source += [f"    {', '.join(map(str, offsets[i:i + 16]))},"
               for i in range(0, len(offsets), 16)] or ["    0,"]
    source.append("};")
    return "\n".join(header), "\n".join(source) + "\n"


def write_if_changed(path, content):
    try:
        with open(path, encoding="utf-8") as f:
            if f.read() == content:
                return
    except FileNotFoundError:
        pass
    with open(path + ".tmp", "w", encoding="utf-8") as f:
        f.write(content)
    os.replace(path + ".tmp", path)


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--sources", required=True, help="file listing the sources to scan")
    ap.add_argument("--qstrs", required=True, help="qstrlist.txt: qstr N as JSON on line N")
    ap.add_argument("--out", required=True, help="output directory")
    args = ap.parse_args(argv)
    try:
        with open(args.sources, encoding="utf-8") as f:
            paths = [line.strip() for line in f if line.strip()]
        texts = collect(paths)
        qstrs = read_qstrs(args.qstrs)
        table = Table(texts, qstrs)
        verify(table, qstrs)
        header, source = generate(table)
    except GenError as e:
        sys.exit(f"makecompressed: {e}")
    os.makedirs(args.out, exist_ok=True)
    write_if_changed(os.path.join(args.out, "compressed.generated.h"), header)
    write_if_changed(os.path.join(args.out, "compressed_data.cpp"), source)


if __name__ == "__main__":
    main()
