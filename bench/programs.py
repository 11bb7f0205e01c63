#!/usr/bin/env python3
"""Times the Python programs of bench/py under `tarnwell run` and under CPython.

Each program runs under both interpreters, which must print the same thing. The table shows, per
program, the best wall time of each over --repeat runs, their ratio (above 1: tarnwell is
slower), the same ratio net of each interpreter's start-up (the best time of an empty program),
and the peak size of tarnwell's heap (`tarnwell run --heap-report`). It ends with the geometric
means and the largest ratio.

With --callgrind the programs also run under `valgrind --tool=callgrind`, which counts the
instructions each interpreter executes: a figure that a busy machine does not disturb. Those
columns are the instruction counts in millions, their ratio, and the ratio net of the start-up
count.

CPython is the real executable: a version manager's shim (pyenv's `python3`, which costs tens of
milliseconds per start) is resolved to the interpreter it would run.
"""
import argparse
import math
import os
import re
import subprocess
import sys
import tempfile
import time
from concurrent.futures import ThreadPoolExecutor

HERE = os.path.dirname(os.path.abspath(__file__))


def real_python(python):
    """The executable that `python` runs (a shim resolved through sys.executable)."""
    out = subprocess.run([python, "-c", "import sys; print(sys.executable)"], capture_output=True,
                         text=True, check=True)
    return out.stdout.strip() or python


def run_once(cmd):
    start = time.perf_counter()
    proc = subprocess.run(cmd, capture_output=True)
    elapsed = time.perf_counter() - start
    return elapsed, proc.returncode, proc.stdout + proc.stderr


def best_time(cmd, repeat):
    best = None
    output = b""
    status = 0
    for _ in range(repeat):
        elapsed, status, output = run_once(cmd)
        if status != 0:
            break
        best = elapsed if best is None else min(best, elapsed)
    return best, status, output


def instructions(cmd):
    """Instructions executed by cmd under callgrind (the 'Collected' total), None if it failed."""
    with tempfile.TemporaryDirectory() as tmp:
        proc = subprocess.run(["valgrind", "--tool=callgrind", f"--callgrind-out-file={tmp}/out"] + cmd,
                              capture_output=True, text=True)
        match = re.search(r"Collected : (\d+)", proc.stderr)
        if proc.returncode != 0 or match is None:
            return None
        return int(match.group(1))


def geomean(values):
    values = [v for v in values if v and v > 0]
    return math.exp(sum(math.log(v) for v in values) / len(values)) if values else 0.0


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--tarnwell", required=True, help="the tarnwell executable")
    ap.add_argument("--python", default="python3", help="the CPython to compare with")
    ap.add_argument("--repeat", type=int, default=3, help="runs per program; the best counts")
    ap.add_argument("--callgrind", action="store_true", help="also count instructions under callgrind")
    ap.add_argument("--jobs", type=int, default=4, help="parallel callgrind runs")
    ap.add_argument("--only", default="", help="comma-separated program names")
    ap.add_argument("--allow-differences", action="store_true",
                    help="time a program whose output differs from CPython's (marked *) instead of failing it")
    ap.add_argument("--quick", action="store_true", help="one run each, no callgrind: a smoke test")
    args = ap.parse_args()
    if args.quick:
        args.repeat = 1
        args.callgrind = False

    python = real_python(args.python)
    names = sorted(f[:-3] for f in os.listdir(os.path.join(HERE, "py")) if f.endswith(".py"))
    if args.only:
        wanted = set(args.only.split(","))
        names = [n for n in names if n in wanted]

    with tempfile.TemporaryDirectory() as tmp:
        empty = os.path.join(tmp, "empty.py")
        with open(empty, "w") as f:
            f.write("pass\n")
        report = os.path.join(tmp, "heap.txt")

        def ours(path):
            return [args.tarnwell, "run", "--heap-report", report, path]

        def theirs(path):
            return [python, path]

        start_ours, _, _ = best_time(ours(empty), max(args.repeat, 5))
        start_theirs, _, _ = best_time(theirs(empty), max(args.repeat, 5))
        print(f"CPython: {python}")
        print(f"start-up: tarnwell {start_ours * 1000:.1f} ms, CPython {start_theirs * 1000:.1f} ms")

        header = f"{'program':<16} {'tarnwell ms':>11} {'python ms':>10} {'ratio':>6} {'net':>6} {'heap KB':>8}"
        if args.callgrind:
            header += f" {'tw Minstr':>10} {'py Minstr':>10} {'iratio':>7} {'inet':>6}"
        print(header)

        counts = {}
        if args.callgrind:
            jobs = {}
            with ThreadPoolExecutor(max_workers=args.jobs) as pool:
                for key in ["empty"] + names:
                    path = empty if key == "empty" else os.path.join(HERE, "py", key + ".py")
                    jobs[(key, "tw")] = pool.submit(instructions, [args.tarnwell, "run", path])
                    jobs[(key, "py")] = pool.submit(instructions, theirs(path))
                counts = {k: v.result() for k, v in jobs.items()}

        status = 0
        ratios, nets, iratios, inets = [], [], [], []
        for name in names:
            path = os.path.join(HERE, "py", name + ".py")
            t_ours, code, out_ours = best_time(ours(path), args.repeat)
            if code != 0:
                print(f"{name:<16} failed: {out_ours.decode(errors='replace').strip().splitlines()[-1:]}")
                status = 1
                continue
            with open(report) as f:
                peak = next((int(line.split()[1]) for line in f if line.startswith("heap_peak_bytes")), 0)
            t_theirs, code, out_theirs = best_time(theirs(path), args.repeat)
            differs = code != 0 or out_ours != out_theirs
            if differs and not (args.allow_differences and code == 0):
                print(f"{name:<16} output differs from CPython's")
                status = 1
                continue
            ratio = t_ours / t_theirs
            net = (t_ours - start_ours) / max(t_theirs - start_theirs, 1e-6)
            ratios.append(ratio)
            nets.append(net)
            mark = "*" if differs else ""
            line = (f"{name + mark:<16} {t_ours * 1000:>11.0f} {t_theirs * 1000:>10.0f} {ratio:>6.2f} {net:>6.2f} "
                    f"{peak / 1024:>8.1f}")
            if args.callgrind and None in (counts[(name, "tw")], counts[(name, "py")]):
                line += f" {'failed under callgrind':>33}"
            elif args.callgrind:
                i_ours, i_theirs = counts[(name, "tw")], counts[(name, "py")]
                iratio = i_ours / i_theirs
                inet = (i_ours - counts[("empty", "tw")]) / max(i_theirs - counts[("empty", "py")], 1)
                iratios.append(iratio)
                inets.append(inet)
                line += f" {i_ours / 1e6:>10.0f} {i_theirs / 1e6:>10.0f} {iratio:>7.2f} {inet:>6.2f}"
            print(line)
        if ratios:
            line = f"{'geometric mean':<16} {'':>11} {'':>10} {geomean(ratios):>6.2f} {geomean(nets):>6.2f} {'':>8}"
            if args.callgrind:
                line += f" {'':>10} {'':>10} {geomean(iratios):>7.2f} {geomean(inets):>6.2f}"
            print(line)
            line = f"{'largest':<16} {'':>11} {'':>10} {max(ratios):>6.2f} {max(nets):>6.2f} {'':>8}"
            if args.callgrind:
                line += f" {'':>10} {'':>10} {max(iratios):>7.2f} {max(inets):>6.2f}"
            print(line)
    return status


if __name__ == "__main__":
    sys.exit(main())
