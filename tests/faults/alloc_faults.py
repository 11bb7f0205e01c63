#!/usr/bin/env python3
"""Runs every tests/py program with one heap allocation made to fail, for a spread of choices.

  alloc_faults.py --tarnwell PATH [--jobs N] [--sweep] [PATTERN ...]

`tarnwell run --fail-alloc N` makes the program's Nth heap allocation fail as if the heap were
full, then checks in a fresh interpreter on the same board that the next run still works. Each
run must end as the program ends without the fault (its status, and its last traceback line
when it has one, whose message an exception made without room may lose), with a MemoryError
traceback, or with an exception after the program caught the MemoryError and printed it or
met an exception that lost its arguments for want of room; a signal, a sanitizer report, a hang or a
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
    cmd = [tarnwell, "run", "--fail-alloc", str(nth)]
    # The parts wired to the program's board, as tests/py/run.py gives them.
    hardware = path[:-len(".py")] + ".toml"
    if os.path.exists(hardware):
        cmd += ["--hardware", os.path.basename(hardware)]
    try:
        proc = subprocess.run(cmd + [os.path.basename(path)], input=stdin, capture_output=True, timeout=TIMEOUT_S,
                              cwd=os.path.dirname(path))
    except subprocess.TimeoutExpired:
        return None, "", ""
    return (proc.returncode, proc.stdout.decode("utf-8", "backslashreplace"),
            proc.stderr.decode("utf-8", "backslashreplace"))


# An exception line without a message: one made while the heap had no room for its arguments.
BARE_EXCEPTION = re.compile(r"^\w+: ?$", re.M)


def verdict(code, stdout, stderr, want_status, want_last):
    """How the run ended ("completed", "MemoryError", "handled"), or what went wrong."""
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
        return "MemoryError"
    if code == want_status and last == want_last:
        return "completed"
    # An exception made while the heap has no room keeps its type but may lose its message.
    if code == want_status and last and last.split(":")[0] == want_last.split(":")[0] and last.endswith(": "):
        return "completed"
    # The program caught the MemoryError and went on (printing it), or met an exception that lost
    # its arguments for want of room: what follows is the program's own doing.
    if code == 1 and ("MemoryError" in stdout or BARE_EXCEPTION.search(stderr)):
        return "handled"
    return "ended with status %d and %r (without the fault: %d and %r)" % (code, last, want_status, want_last)


ENDINGS = ("completed", "MemoryError", "handled")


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
    code, stdout, stderr = run(tarnwell, path, NO_FAULT)
    m = COUNT.search(stderr)
    ending = verdict(code, stdout, stderr, want_status, want_last)
    if ending != "completed" or not m:
        return rel, {}, [(0, ending if ending not in ENDINGS else "no allocation count:\n" + stderr[-2000:])]
    endings = {}
    findings = []
    for nth in choices(int(m.group(1)), rel, sweep):
        code, stdout, stderr = run(tarnwell, path, nth)
        ending = verdict(code, stdout, stderr, want_status, want_last)
        if ending in ENDINGS:
            endings[ending] = endings.get(ending, 0) + 1
        else:
            findings.append((nth, ending))
    return rel, endings, findings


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
    totals = dict.fromkeys(ENDINGS, 0)
    failed = 0
    with concurrent.futures.ThreadPoolExecutor(max_workers=args.jobs) as pool:
        for rel, endings, findings in pool.map(lambda p: check_program(tarnwell, p, args.sweep), programs):
            for ending, n in endings.items():
                totals[ending] += n
            for nth, problem in findings:
                failed += 1
                print("FAIL %s with allocation %d failing: %s" % (rel, nth, problem))
    print("%d programs, %d runs with a failed allocation: %d completed, %d ended with MemoryError, %d ended "
          "by the program's own handling of it; %d failed" % (len(programs), sum(totals.values()) + failed,
                                                             totals["completed"], totals["MemoryError"],
                                                             totals["handled"], failed))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
