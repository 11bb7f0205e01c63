"""Runs a worker program on the simulated board for the library tests.

A worker (NAME_worker.py next to the test) reads requests from standard input and prints one
answer per request; the test sends every request in one run of `tarnwell run` and reads the
answers back, so thousands of cases cost one board start.
"""
import os
import subprocess

HERE = os.path.dirname(os.path.abspath(__file__))


def hex_lines(data, width=1024):
    """The data as hex text lines of at most `width` bytes each (none for empty data)."""
    return [data[i:i + width].hex() for i in range(0, len(data), width)]


def run_worker(tarnwell, worker, lines, timeout=900):
    """Feeds the request lines to tests/library/WORKER and returns its output lines."""
    stdin = ("\n".join(lines) + "\n").encode() if lines else b""
    proc = subprocess.run([tarnwell, "run", os.path.join(HERE, worker)], input=stdin, capture_output=True,
                          timeout=timeout)
    if proc.returncode != 0:
        raise RuntimeError("%s exited with %d:\n%s" % (worker, proc.returncode, proc.stderr.decode(errors="replace")))
    return proc.stdout.decode().splitlines()


class Checker:
    """Collects failures and prints a summary; `status()` is the exit status."""

    def __init__(self, name):
        self.name = name
        self.failures = []
        self.checked = 0

    def check(self, condition, what):
        self.checked += 1
        if not condition:
            self.failures.append(what)
        return condition

    def status(self):
        for f in self.failures[:40]:
            print("FAIL:", f)
        if len(self.failures) > 40:
            print("... and %d more" % (len(self.failures) - 40))
        print("%s: %d passed, %d failed" % (self.name, self.checked - len(self.failures), len(self.failures)))
        return 1 if self.failures else 0
