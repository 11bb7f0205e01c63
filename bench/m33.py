#!/usr/bin/env python3
"""The Python bench programs on the emulated Cortex-M33: the instructions each one took there
(QEMU's instruction count, tools/tarnwell-qemu) next to its wall time under `tarnwell run` on
this host. Both must print the same output.

  bench/m33.py --tarnwell PATH --image ELF [--jobs N] [PROGRAM ...]

PROGRAMs are names or paths of bench/py programs (default: all of them). A count covers the
program's whole run through the raw REPL: receiving its text, compiling and running it. It
varies by about a hundredth of a percent between runs, as the text arrives in the host's time.
"""
import argparse
import concurrent.futures
import importlib.machinery
import importlib.util
import os
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)


def load_tool():
    loader = importlib.machinery.SourceFileLoader("tarnwell_qemu", os.path.join(ROOT, "tools", "tarnwell-qemu"))
    spec = importlib.util.spec_from_loader(loader.name, loader)
    module = importlib.util.module_from_spec(spec)
    loader.exec_module(module)
    return module


def on_host(tarnwell, path):
    start = time.monotonic()
    proc = subprocess.run([tarnwell, "run", path], capture_output=True)
    return (time.monotonic() - start) * 1000, proc.stdout, proc.returncode == 0


def on_m33(tool, image, drive, path):
    with open(path, "rb") as f:
        program = f.read()
    with tool.Board(image, copy_of=drive) as board:
        board.wait_for_prompt()
        board.enter_raw_repl()
        board.use_host_run_drive()
        output, error, _, instructions = board.run(program, 3600)
    return instructions, output.replace(b"\r\n", b"\n"), not error


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--tarnwell", required=True, help="the host build's tarnwell")
    ap.add_argument("--image", required=True, help="the qemu build's tarnwell-qemu.elf")
    ap.add_argument("--jobs", type=int, default=min(4, os.cpu_count() or 1))
    ap.add_argument("programs", nargs="*")
    args = ap.parse_args()
    tool = load_tool()
    if not tool.qemu_available():
        print("m33: %s is not installed" % tool.QEMU, file=sys.stderr)
        return 2
    names = args.programs or sorted(n[:-3] for n in os.listdir(os.path.join(HERE, "py")) if n.endswith(".py"))
    paths = [n if os.path.sep in n else os.path.join(HERE, "py", n if n.endswith(".py") else n + ".py") for n in names]
    drive = tool.default_drive(args.image)
    # The host times are taken one at a time, so QEMU's work can't slow them.
    host = [on_host(args.tarnwell, p) for p in paths]
    with concurrent.futures.ThreadPoolExecutor(max_workers=args.jobs) as pool:
        m33 = list(pool.map(lambda p: on_m33(tool, args.image, drive, p), paths))
    status = 0
    print("%-24s %12s %18s" % ("program", "host ms", "M33 instructions"))
    for path, (ms, host_out, host_ok), (count, m33_out, m33_ok) in zip(paths, host, m33):
        name = os.path.basename(path)[:-3]
        if not (host_ok and m33_ok) or host_out != m33_out:
            print("%-24s failed, or printed differently on the host and the M33" % name)
            status = 1
            continue
        print("%-24s %12.0f %18d" % (name, ms, count))
    return status


if __name__ == "__main__":
    sys.exit(main())
