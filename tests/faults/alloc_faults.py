#!/usr/bin/env python3
"""Runs every tests/py program with one heap allocation made to fail, for a spread of choices.

  alloc_faults.py --tarnwell PATH [--jobs N] [--sweep] [PATTERN ...]

`tarnwell run --fail-alloc N` makes the program's Nth heap allocation fail as if the heap were
full, then checks in a fresh interpreter on the same board that the next run still works. Each
run must end as the program ends without the fault (its status, and its last traceback line
when it has one, whose message an exception made without room may lose) or with a MemoryError
traceback; a signal, a sanitizer report, a hang or a
failed next run is a finding. The choices of N: a first run without a fault counts the
program's allocations, then 1, 2, 3, a geometric spread up to the count and two picked at random
(the same every time). --sweep tries every N instead (slow); PATTERNs select programs as in
tests/py/run.py.
"""
import argparse
import concurrent.futures
import os
import random
import re
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
PROGRAMS = os.path.join(os.path.dirname(HERE), "py")
TIMEOUT_S = 60
NEXT_RUN_FAILED = 3
NO_FAULT = 10 ** 9
SANITIZER = re.compile(r"ERROR: (Address|Leak)Sanitizer|runtime error:")
COUNT = re.compile(r"tarnwell: the program made (\d+) heap allocations")


def expected_ending(path):
    """The status and the last line of the standard error the .exp file records."""
    with open(path + ".exp", encoding="utf-8") as f:
        text = f.read()
    status = 0
    m = re.search(r"^--- exit (\d+)\n\Z", text, re.M)
    if m:
        status = int(m.group(1))
        text = text[:m.start()]
    stderr = text.split("--- stderr\n", 1)[1] if "--- stderr\n" in text else ""
    lines = [l for l in stderr.splitlines() if l.strip()]
    return status, lines[-1] if lines else ""


def run(tarnwell, path, nth):
    stdin = b""
    if os.path.exists(path + ".in"):
        with open(path + ".in", "rb") as f:
            stdin = f.read()
    try:
        proc = subprocess.run([tarnwell, "run", "--fail-alloc", str(nth), os.path.basename(path)], input=stdin,
                              capture_output=True, timeout=TIMEOUT_S, cwd=os.path.dirname(path))
    except subprocess.TimeoutExpired:
        return None, ""
    return proc.returncode, proc.stderr.decode("utf-8", "backslashreplace")


def verdict(code, stderr, want_status, want_last):
    """None when the run ended acceptably, else what went wrong."""
    if code is None:
        return "did not end within %d s" % TIMEOUT_S
    if SANITIZER.search(stderr):
        return "sanitizer report:\n" + stderr[-2000:]
    if code < 0:
        return "killed by signal %d" % -code
    if code == NEXT_RUN_FAILED and "did not work" in stderr:
        return "the next run on the board failed:\n" + stderr[-2000:]
    lines = [l for l in stderr.splitlines() if l.strip() and not COUNT.match(l)]
    last = lines[-1] if lines else ""
    if code == 1 and last.startswith("MemoryError"):
        return None
    if code == want_status and last == want_last:
        return None
    # An exception made while the heap has no room keeps its type but may lose its message.
    if code == want_status and last and last.split(":")[0] == want_last.split(":")[0] and last.endswith(": "):
        return None
    return "ended with status %d and %r (without the fault: %d and %r)" % (code, last, want_status, want_last)


def choices(count, name, sweep):
    if count == 0:
        return []
    if sweep:
        return list(range(1, count + 1))
    picks = {1, 2, 3, count}
    for i in range(1, 7):
        picks.add(max(1, round(count ** (i / 7))))
    rng = random.Random(name)
    picks.update(rng.randint(1, count) for _ in range(2))
    return sorted(n for n in picks if n <= count)


def check_program(tarnwell, path, sweep):
    rel = os.path.relpath(path, PROGRAMS)
    want_status, want_last = expected_ending(path)
    code, stderr = run(tarnwell, path, NO_FAULT)
    m = COUNT.search(stderr)
    problem = verdict(code, stderr, want_status, want_last)
    if problem or not m:
        return rel, 1, [(0, problem or "no allocation count:\n" + stderr[-2000:])]
    findings = []
    ns = choices(int(m.group(1)), rel, sweep)
    for nth in ns:
        code, stderr = run(tarnwell, path, nth)
        problem = verdict(code, stderr, want_status, want_last)
        if problem:
            findings.append((nth, problem))
    return rel, len(ns) + 1, findings


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--tarnwell", required=True)
    ap.add_argument("--jobs", type=int, default=os.cpu_count() or 2)
    ap.add_argument("--sweep", action="store_true")
    ap.add_argument("patterns", nargs="*")
    args = ap.parse_args()
    tarnwell = os.path.abspath(args.tarnwell)
    programs = []
    for root, _, files in os.walk(PROGRAMS):
        for name in files:
            if name.endswith(".py") and name != "run.py":
                rel = os.path.relpath(os.path.join(root, name), PROGRAMS)
                if not args.patterns or any(p in rel for p in args.patterns):
                    programs.append(os.path.join(root, name))
    programs.sort()
    runs = 0
    failed = 0
    with concurrent.futures.ThreadPoolExecutor(max_workers=args.jobs) as pool:
        for rel, n, findings in pool.map(lambda p: check_program(tarnwell, p, args.sweep), programs):
            runs += n
            for nth, problem in findings:
                failed += 1
                print("FAIL %s with allocation %d failing: %s" % (rel, nth, problem))
    print("%d programs, %d runs, %d failed" % (len(programs), runs, failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
