#!/usr/bin/env python3
"""Collect the interned strings the firmware uses and emit the two constant qstr pools.

Every `KX_QSTR_<name>` in the firmware's sources names the interned string <name>; names that are
not C identifiers are written `KX_QSTRX_<spelling>` with a spelling from SPECIAL below. The
output is:

  qstrdefs.generated.h  an enum giving each name its number
  qstrpool.cpp          the static pool (the fixed 217 entries) and the sorted main pool
  qstrlist.txt          one JSON string per line, the text of qstr N on line N (for other tools)

Files are rewritten only when their content changes, so an unrelated edit rebuilds nothing.
"""
import argparse
import json
import os
import re
import sys

# Names that are not identifiers, by the spelling used after KX_QSTRX_.
SPECIAL = {
    "empty": "",
    "newline": "\n",
    "space": " ",
    "star": "*",
    "slash": "/",
    "module": "<module>",
    "utf_8": "utf-8",
    "dictcomp": "<dictcomp>",
    "genexpr": "<genexpr>",
    "lambda": "<lambda>",
    "listcomp": "<listcomp>",
    "setcomp": "<setcomp>",
    "dot": ".",
    "percent_hash_o": "%#o",
    "percent_hash_x": "%#x",
    "brace_open": "{",
    "brace_close": "}",
    "brace_pair": "{}",
    "colon": ":",
    "comma": ",",
    "dash": "-",
    "lib": "/lib",
    "dot_py": ".py",
    "dot_kxb": ".kxb",
    "init_py": "__init__.py",
    "string_lit": "<string>",
    "stdin_lit": "<stdin>",
    "microcontroller_dot_pin": "microcontroller.pin",
    "quillfen_bus_device_dot_i2c_device": "quillfen_bus_device.i2c_device",
    "quillfen_bus_device_dot_spi_device": "quillfen_bus_device.spi_device",
}

# The static pool: numbers 0 ... 216, fixed whatever the build contains.
STATIC = [
    None, "", "__dir__", "\n", " ", "*", "/", "<module>", "_", "__call__", "__class__",
    "__delitem__", "__enter__", "__exit__", "__getattr__", "__getitem__", "__hash__", "__init__",
    "__int__", "__iter__", "__len__", "__main__", "__module__", "__name__", "__new__", "__next__",
    "__qualname__", "__repr__", "__setitem__", "__str__", "ArithmeticError", "AssertionError",
    "AttributeError", "BaseException", "EOFError", "Ellipsis", "Exception", "GeneratorExit",
    "ImportError", "IndentationError", "IndexError", "KeyError", "KeyboardInterrupt",
    "LookupError", "MemoryError", "NameError", "NoneType", "NotImplementedError", "OSError",
    "OverflowError", "RuntimeError", "StopIteration", "SyntaxError", "SystemExit", "TypeError",
    "ValueError", "ZeroDivisionError", "abs", "all", "any", "append", "args", "bool", "builtins",
    "bytearray", "bytecode", "bytes", "callable", "chr", "classmethod", "clear", "close", "const",
    "copy", "count", "dict", "dir", "divmod", "end", "endswith", "eval", "exec", "extend", "find",
    "format", "from_bytes", "get", "getattr", "globals", "hasattr", "hash", "id", "index",
    "insert", "int", "isalpha", "isdigit", "isinstance", "islower", "isspace", "issubclass",
    "isupper", "items", "iter", "join", "key", "keys", "len", "list", "little", "locals", "lower",
    "lstrip", "main", "map", "kestrix", "next", "object", "open", "ord", "pop", "popitem", "pow",
    "print", "range", "read", "readinto", "readline", "remove", "replace", "repr", "reverse",
    "rfind", "rindex", "round", "rsplit", "rstrip", "self", "send", "sep", "set", "setattr",
    "setdefault", "sort", "sorted", "split", "start", "startswith", "staticmethod", "step",
    "stop", "str", "strip", "sum", "super", "throw", "to_bytes", "tuple", "type", "update",
    "upper", "utf-8", "value", "values", "write", "zip", "<dictcomp>", "<genexpr>", "<lambda>",
    "<listcomp>", "<setcomp>", "__abs__", "__add__", "__and__", "__bool__", "__complex__",
    "__contains__", "__delete__", "__divmod__", "__eq__", "__float__", "__floordiv__", "__ge__",
    "__get__", "__gt__", "__iadd__", "__invert__", "__isub__", "__le__", "__lshift__", "__lt__",
    "__matmul__", "__mod__", "__mul__", "__ne__", "__neg__", "__or__", "__pos__", "__pow__",
    "__radd__", "__rand__", "__rfloordiv__", "__rlshift__", "__rmatmul__", "__rmod__", "__rmul__",
    "__ror__", "__rpow__", "__rrshift__", "__rshift__", "__rsub__", "__rtruediv__", "__rxor__",
    "__set__", "__sub__", "__truediv__", "__xor__",
]
assert len(STATIC) == 217

# Names every build has even if no source spells them (the pool must never be empty).
ALWAYS = ["%#o", "%#x"]

MAX_LEN = 255
POOL_SEED_ALLOC = 10


def qstr_hash(data: bytes) -> int:
    h = 5
    for c in data:
        h = ((h * 33) ^ c) & 0xFF
    return h or 1


def identifier_for(text: str) -> str:
    for spelling, value in SPECIAL.items():
        if value == text:
            return "KX_QSTRX_" + spelling
    if re.fullmatch(r"[A-Za-z0-9_]+", text):
        return "KX_QSTR_" + text
    raise ValueError(f"no identifier for qstr {text!r}: add a spelling to SPECIAL")


def c_string(data: bytes) -> str:
    out = []
    for c in data:
        ch = chr(c)
        if ch in '"\\':
            out.append("\\" + ch)
        elif 32 <= c < 127 and ch != "?":
            out.append(ch)
        else:
            out.append("\\%03o" % c)
    return '"' + "".join(out) + '"'


def collect(source_list: str):
    names = set(ALWAYS)
    plain = re.compile(r"\bKX_QSTR_([A-Za-z0-9_]+)")
    special = re.compile(r"\bKX_QSTRX_([A-Za-z0-9_]+)")
    with open(source_list) as f:
        paths = [line.strip() for line in f if line.strip()]
    for path in paths:
        try:
            with open(path, encoding="utf-8", errors="replace") as src:
                text = src.read()
        except FileNotFoundError:
            continue
        names.update(plain.findall(text))
        for spelling in special.findall(text):
            if spelling not in SPECIAL:
                sys.exit(f"{path}: unknown special qstr KX_QSTRX_{spelling}")
            names.add(SPECIAL[spelling])
    return names


def write_if_changed(path: str, content: str):
    try:
        with open(path) as f:
            if f.read() == content:
                return
    except FileNotFoundError:
        pass
    tmp = path + ".tmp"
    with open(tmp, "w") as f:
        f.write(content)
    os.replace(tmp, path)


def pool_source(symbol, prev, first, entries, sorted_flag):
    data = [b"" if e is None else e.encode("utf-8") for e in entries]
    hashes = ", ".join(str(0 if e is None else qstr_hash(d)) for e, d in zip(entries, data))
    lengths = ", ".join(str(len(d)) for d in data)
    texts = ",\n    ".join(c_string(d) for d in data)
    n = len(entries)
    return (
        f"static const qstr_hash_t {symbol}_hashes[{n}] = {{{hashes}}};\n"
        f"static const qstr_len_t {symbol}_lengths[{n}] = {{{lengths}}};\n"
        f"const qstr_pool_t {symbol} = {{\n"
        f"    {prev}, {first}, {1 if sorted_flag else 0}, {POOL_SEED_ALLOC}, {n},\n"
        f"    {symbol}_hashes, {symbol}_lengths,\n"
        f"    {{{texts}}}}};\n\n"
    )


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--sources", required=True, help="file listing the sources to scan")
    ap.add_argument("--out", required=True, help="output directory")
    args = ap.parse_args()

    used = collect(args.sources)
    static_set = set(e for e in STATIC if e is not None)
    main_names = sorted((n for n in used if n not in static_set), key=lambda s: s.encode("utf-8"))
    for n in main_names:
        if len(n.encode("utf-8")) > MAX_LEN:
            sys.exit(f"qstr too long: {n[:40]}...")

    all_entries = STATIC + main_names

    lines = ["// Generated by tools/makeqstrdata.py; do not edit.", "#pragma once", "",
             "enum : qstr {"]
    for number, text in enumerate(all_entries):
        if number == 0:
            continue
        lines.append(f"    {identifier_for(text)} = {number},")
    lines.append("};")
    lines.append(f"constexpr qstr kx_qstr_static_count = {len(STATIC)};")
    lines.append(f"constexpr qstr kx_qstr_const_count = {len(all_entries)};")
    header = "\n".join(lines) + "\n"

    source = ("// Generated by tools/makeqstrdata.py; do not edit.\n"
              '#include "py/qstr.h"\n\n')
    # The static pool's entry 0 (the null qstr) has length 0 and hash 0 so no lookup finds it.
    source += pool_source("kx_qstr_const_pool_static", "nullptr", 0, STATIC, False)
    source += pool_source("kx_qstr_const_pool", "&kx_qstr_const_pool_static", len(STATIC),
                          main_names, True)

    listing = "".join(json.dumps(e if e is not None else "") + "\n" for e in all_entries)

    os.makedirs(args.out, exist_ok=True)
    write_if_changed(os.path.join(args.out, "qstrdefs.generated.h"), header)
    write_if_changed(os.path.join(args.out, "qstrpool.cpp"), source)
    write_if_changed(os.path.join(args.out, "qstrlist.txt"), listing)


if __name__ == "__main__":
    main()
