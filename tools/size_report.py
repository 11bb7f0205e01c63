#!/usr/bin/env python3
"""Print the firmware image's code and data size and fail above the code partition's size."""
import argparse
import subprocess
import sys


def main():
    ap = argparse.ArgumentParser(description=__doc__)
    ap.add_argument("--size", default="arm-none-eabi-size", help="the size tool")
    ap.add_argument("--limit", required=True, help="largest text + data in bytes")
    ap.add_argument("--nm", default="arm-none-eabi-nm", help="the symbol lister")
    ap.add_argument("--defined-prefix", action="append", default=[],
                    help="symbols with this prefix must all be defined (the image leaves the "
                         "operating system's symbols unresolved, so a missing library symbol "
                         "would otherwise go unnoticed)")
    ap.add_argument("elf")
    args = ap.parse_args()
    if args.defined_prefix:
        undefined = subprocess.run([args.nm, "-u", args.elf], check=True, capture_output=True, text=True).stdout
        missing = [name for name in (line.split()[-1] for line in undefined.splitlines() if line.strip())
                   if name.startswith(tuple(args.defined_prefix))]
        if missing:
            print("firmware image lacks definitions of: " + ", ".join(sorted(missing)), file=sys.stderr)
            sys.exit(1)
    out = subprocess.run([args.size, "-A", args.elf], check=True, capture_output=True, text=True).stdout
    text = data = bss = 0
    for line in out.splitlines():
        parts = line.split()
        if len(parts) < 3 or not parts[1].isdigit():
            continue
        name, size = parts[0], int(parts[1])
        if name in (".text", ".rodata", ".ARM.exidx", ".ARM.extab", ".init", ".fini") or name.startswith(".text") or name.startswith(".rodata"):
            text += size
        elif name == ".data" or name.startswith(".data"):
            data += size
        elif name == ".bss" or name.startswith(".bss"):
            bss += size
    limit = int(args.limit, 0)
    used = text + data
    print(f"firmware size: text {text} + data {data} = {used} bytes of {limit} "
          f"({100.0 * used / limit:.1f}%), bss {bss}")
    if used > limit:
        print("firmware does not fit the code partition", file=sys.stderr)
        sys.exit(1)


if __name__ == "__main__":
    main()
