"""Running small programs on the simulated board for the peer tests.

run(source, stdin) writes the program into a temporary directory and runs it with
`tarnwell run`, in virtual time, returning the completed process. Programs read their inputs from
standard input and print one result per line.
"""
import concurrent.futures
import os
import subprocess
import tempfile

TARNWELL = None


def run(source, stdin=b"", timeout=60):
    with tempfile.TemporaryDirectory(prefix="tarnwell-peer-") as tmp:
        with open(os.path.join(tmp, "program.py"), "w", encoding="utf-8") as f:
            f.write(source)
        return subprocess.run([TARNWELL, "run", "program.py"], input=stdin, capture_output=True,
                              timeout=timeout, cwd=tmp)


def run_many(source, inputs, timeout=60, jobs=8):
    """The program once per input, in parallel; the processes in the order of the inputs."""
    with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
        return list(pool.map(lambda data: run(source, data, timeout), inputs))


def lines(proc):
    """The program's output lines; AssertionError when it did not end normally."""
    if proc.returncode != 0:
        raise AssertionError("exit %d: %s" % (proc.returncode, proc.stderr.decode(errors="replace")[-2000:]))
    # Only line feeds end lines: a str may hold other line separators (U+2028, form feed).
    text = proc.stdout.decode("utf-8", "backslashreplace")
    return text[:-1].split("\n") if text.endswith("\n") else text.split("\n")


def main(argv):
    """Parses --tarnwell PATH and runs the calling module's tests with the rest."""
    import argparse
    import unittest
    global TARNWELL
    ap = argparse.ArgumentParser()
    ap.add_argument("--tarnwell", required=True)
    args, rest = ap.parse_known_args(argv[1:])
    TARNWELL = os.path.abspath(args.tarnwell)
    unittest.main(module="__main__", argv=[argv[0]] + rest)
