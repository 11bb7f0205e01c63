#!/usr/bin/env python3
"""Runs the Python test programs under tests/py with `tarnwell run` and compares their output.

Each NAME.py has its expected result in NAME.py.exp (and its standard input in NAME.py.in, and
the hardware wired to its board in NAME.toml, when there are such files): the program's standard
output, then, only
when standard error is not empty, a line "--- stderr" and the standard error text, then, only
when the exit status is not 0, a line "--- exit N".

  run.py --tarnwell PATH [--jobs N] [--update] [PATTERN ...]

PATTERNs select programs whose path (relative to tests/py) contains one of them. --update
rewrites the .exp files from the current output (review the diff before committing).
"""
import argparse
import concurrent.futures
import difflib
import os
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
TIMEOUT_S = 60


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


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--tarnwell", required=True)
    ap.add_argument("--jobs", type=int, default=os.cpu_count() or 2)
    ap.add_argument("--update", action="store_true")
    ap.add_argument("patterns", nargs="*")
    args = ap.parse_args()

    programs = []
    for root, _, files in os.walk(HERE):
        for name in files:
            if name.endswith(".py") and name != "run.py":
                rel = os.path.relpath(os.path.join(root, name), HERE)
                if not args.patterns or any(p in rel for p in args.patterns):
                    programs.append(os.path.join(root, name))
    programs.sort()

    failures = []
    with concurrent.futures.ThreadPoolExecutor(max_workers=args.jobs) as pool:
        for path, got in pool.map(lambda p: run_one(os.path.abspath(args.tarnwell), p), programs):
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
            if got != want:
                failures.append(rel)
                print("FAIL %s" % rel)
                sys.stdout.writelines(difflib.unified_diff(want.splitlines(True), got.splitlines(True),
                                                           "expected", "got"))
    print("%d programs, %d failed" % (len(programs), len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
