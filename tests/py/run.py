#!/usr/bin/env python3
"""Runs the Python test programs under tests/py with `tarnwell run` and compares their output.

Each NAME.py has its expected result in NAME.py.exp (and its standard input in NAME.py.in, and
the hardware wired to its board in NAME.toml, when there are such files): the program's standard
output, then, only
when standard error is not empty, a line "--- stderr" and the standard error text, then, only
when the exit status is not 0, a line "--- exit N".

  run.py --tarnwell PATH [--jobs N] [--update] [PATTERN ...]
  run.py --qemu IMAGE [--jobs N] [PATTERN ...]

PATTERNs select programs whose path (relative to tests/py) contains one of them. --update
rewrites the .exp files from the current output (review the diff before committing).

--qemu runs each program instead on a fresh emulated Cortex-M33 board (QEMU's mps2-an505 with
that firmware image, tools/tarnwell-qemu) through the raw REPL of its serial console, on a drive
like `tarnwell run`'s, and compares what comes back with the same expected files, with two
allowances for the console: line ends are compared as LF (the console sends every LF as CR LF,
so a CR the program wrote before it can't be told apart), and tracebacks name the program
"<stdin>" (the name the raw REPL gives it). It also reports the deepest the interpreter's machine
stack went. Exit status 77 (skipped) when QEMU is missing.
"""
import argparse
import concurrent.futures
import difflib
import importlib.machinery
import importlib.util
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
TOOLS = os.path.join(os.path.dirname(os.path.dirname(HERE)), "tools")
TIMEOUT_S = 60

# What the emulated board can't show through its raw REPL: a standard input with an end, a
# standard error kept apart from the output, and the exit status of SystemExit exist only for a
# program run from the host. Nor has it the simulated board's pins and buses: programs that use
# them, or that wire parts to them with a NAME.toml, run only on the host.
QEMU_HOST_ONLY = {
    "console/stdio.py": "reads standard input to its end and writes standard error apart",
    "run/input_lines.py": "reads standard input to its end",
    "run/system_exit_status.py": "the raw REPL does not report the status of SystemExit",
    "library/getpass_module.py": "reads its keystrokes from standard input, up to its end",
    "classes/finaliser.py": "ends with what finalisers print as `tarnwell run` tears the run down; "
                            "the raw REPL's program ends with the interpreter still up",
    "supervisor/supervisor_module.py": "prints the run reason and auto-reload state of `tarnwell run`; "
                                       "the raw REPL's run is a REPL reload on a board with auto-reload",
    # system_qemu checks the errors the emulated board's missing pins and buses give instead.
    "hardware/board_table.py": "uses the simulated board's I2C controllers and pin UART",
    "hardware/bus_device.py": "uses the simulated board's I2C controllers",
}
QEMU_NO_HARDWARE_FILES = "wires parts to the simulated board's pins and buses (%s)"


def qemu_skip_reason(path):
    """Why a program can't run on the emulated board, or None."""
    reason = QEMU_HOST_ONLY.get(os.path.relpath(path, HERE))
    hardware = os.path.splitext(path)[0] + ".toml"
    if reason is None and os.path.exists(hardware):
        reason = QEMU_NO_HARDWARE_FILES % os.path.basename(hardware)
    return reason


def result_text(proc):
    text = proc.stdout.decode("utf-8", "backslashreplace")
    if proc.stderr:
        if text and not text.endswith("\n"):
            text += "\n"
        text += "--- stderr\n" + proc.stderr.decode("utf-8", "backslashreplace")
    if proc.returncode != 0:
        if text and not text.endswith("\n"):
            text += "\n"
        text += "--- exit %d\n" % proc.returncode
    return text


def run_one(tarnwell, path):
    try:
        # Run from the program's directory with its bare name, as a user would: tracebacks show
        # the name as given.
        stdin = b""
        if os.path.exists(path + ".in"):
            with open(path + ".in", "rb") as f:
                stdin = f.read()
        cmd = [tarnwell, "run", os.path.basename(path)]
        hardware = path[:-len(".py")] + ".toml"
        if os.path.exists(hardware):
            cmd += ["--hardware", os.path.basename(hardware)]
        proc = subprocess.run(cmd, input=stdin, capture_output=True, timeout=TIMEOUT_S, cwd=os.path.dirname(path))
    except subprocess.TimeoutExpired:
        return path, None
    return path, result_text(proc)


class Completed:
    """What result_text needs of a finished run."""

    def __init__(self, stdout, stderr, returncode):
        self.stdout, self.stderr, self.returncode = stdout, stderr, returncode


def load_qemu_tool():
    loader = importlib.machinery.SourceFileLoader("tarnwell_qemu", os.path.join(TOOLS, "tarnwell-qemu"))
    spec = importlib.util.spec_from_loader(loader.name, loader)
    module = importlib.util.module_from_spec(spec)
    loader.exec_module(module)
    return module


def run_one_qemu(tool, image, drive, path):
    """Runs one program on a fresh emulated board: (path, result text, peak machine stack)."""
    with open(path, "rb") as f:
        program = f.read()
    name = os.path.basename(path).encode()
    try:
        with tool.Board(image, copy_of=drive) as board:
            board.wait_for_prompt()
            board.enter_raw_repl()
            board.use_host_run_drive()
            output, error, _, _ = board.run(program, TIMEOUT_S)
            stack = board.peak_stack()
    except tool.BoardError as e:
        return path, "--- board failed: %s\n" % e, 0

    def as_host_run(text):
        return text.replace(b"\r\n", b"\n").replace(b'File "<stdin>"', b'File "' + name + b'"')

    stdout = as_host_run(output)
    stderr = as_host_run(error)
    status = 0
    if stderr:
        status = 130 if stderr.rstrip().splitlines()[-1].startswith(b"KeyboardInterrupt") else 1
    return path, result_text(Completed(stdout, stderr, status)), stack


def main():
    ap = argparse.ArgumentParser()
    target = ap.add_mutually_exclusive_group(required=True)
    target.add_argument("--tarnwell")
    target.add_argument("--qemu", metavar="IMAGE")
    ap.add_argument("--jobs", type=int, default=os.cpu_count() or 2)
    ap.add_argument("--update", action="store_true")
    ap.add_argument("patterns", nargs="*")
    args = ap.parse_args()
    if args.qemu and args.update:
        ap.error("--update takes the host's output: use it with --tarnwell")

    programs = []
    for root, _, files in os.walk(HERE):
        for name in files:
            if name.endswith(".py") and name != "run.py":
                rel = os.path.relpath(os.path.join(root, name), HERE)
                if not args.patterns or any(p in rel for p in args.patterns):
                    programs.append(os.path.join(root, name))
    programs.sort()

    if args.qemu:
        tool = load_qemu_tool()
        if not tool.qemu_available():
            print("skipped: %s is not installed" % tool.QEMU)
            return 77
        drive = tool.default_drive(args.qemu)
        skipped = [p for p in programs if qemu_skip_reason(p)]
        for path in skipped:
            print("SKIP %s: %s" % (os.path.relpath(path, HERE), qemu_skip_reason(path)))
        programs = [p for p in programs if p not in skipped]
        deepest = [0, None]

        def run_program(path):
            path, got, stack = run_one_qemu(tool, args.qemu, drive, path)
            if stack > deepest[0]:
                deepest[:] = [stack, os.path.relpath(path, HERE)]
            return path, got
    else:
        def run_program(path):
            return run_one(os.path.abspath(args.tarnwell), path)

    failures = []
    with concurrent.futures.ThreadPoolExecutor(max_workers=args.jobs) as pool:
        for path, got in pool.map(run_program, programs):
            rel = os.path.relpath(path, HERE)
            exp_path = path + ".exp"
            if got is None:
                failures.append(rel)
                print("TIMEOUT %s (more than %d s)" % (rel, TIMEOUT_S))
                continue
            if args.update:
                with open(exp_path, "w", encoding="utf-8", newline="") as f:
                    f.write(got)
                continue
            try:
                with open(exp_path, encoding="utf-8", newline="") as f:
                    want = f.read()
            except FileNotFoundError:
                failures.append(rel)
                print("MISSING %s.exp; the program printed:\n%s" % (rel, got))
                continue
            if args.qemu:
                want = want.replace("\r\n", "\n")
            if got != want:
                failures.append(rel)
                print("FAIL %s" % rel)
                sys.stdout.writelines(difflib.unified_diff(want.splitlines(True), got.splitlines(True),
                                                           "expected", "got"))
    if args.qemu and deepest[1]:
        print("deepest machine stack: %d bytes (%s)" % tuple(deepest))
    print("%d programs, %d failed" % (len(programs), len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
