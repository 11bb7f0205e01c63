#!/usr/bin/env python3
"""Precompiled modules end to end: every program of tests/py that compiles behaves the same when
imported from a .kxb file made by `tarnwell compile` as when imported from its source (standard
output, standard error and exit status byte for byte), and the cross compiler's command line.

Each program is put on the drive of a flash image with mtools, as a computer would copy it, once
as /kxbtest/NAME.py and once as /kxbtest/NAME.kxb, and imported by the same small main program.

Usage: test_kxb.py --tarnwell PATH [unittest options]
"""
import argparse
import concurrent.futures
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

from test_board import TARNKIT_OFFSET

TARNWELL = None
HERE = os.path.dirname(os.path.abspath(__file__))
PROGRAMS = os.path.join(os.path.dirname(HERE), "py")
TIMEOUT_S = 60
MODULE_DIR = "/kxbtest"


def tarnwell(*args, cwd, stdin=b""):
    return subprocess.run([TARNWELL, *args], input=stdin, capture_output=True, timeout=TIMEOUT_S, cwd=cwd)


def expected_stdout(program):
    """The standard output part of a program's .exp file."""
    with open(program + ".exp", encoding="utf-8", newline="") as f:
        text = f.read()
    for marker in ("--- stderr\n", "--- exit "):
        if text.startswith(marker):
            return ""
        cut = text.find("\n" + marker)
        if cut >= 0:
            text = text[:cut + 1]
    return text


class ImportedFromKxb(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.mkdtemp(prefix="tarnwell-kxb-")
        # A drive made by the board itself, with the module directory on it.
        cls.base = os.path.join(cls.work, "base.bin")
        with open(os.path.join(cls.work, "mkdir.py"), "w") as f:
            f.write("import os\nos.mkdir(%r)\n" % MODULE_DIR)
        proc = tarnwell("run", "--flash", cls.base, "mkdir.py", cwd=cls.work)
        assert proc.returncode == 0, proc.stderr

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work)

    def import_module(self, workdir, name, module_file, stdin, hardware=None):
        """Runs `import NAME` on a board whose drive holds module_file as /kxbtest/<its name>,
        with the parts of the hardware file (or None) wired to it."""
        flash = os.path.join(workdir, "flash.bin")
        shutil.copyfile(self.base, flash)
        subprocess.run(["mcopy", "-o", "-i", "%s@@%d" % (flash, TARNKIT_OFFSET), module_file,
                        "::%s/%s" % (MODULE_DIR, os.path.basename(module_file))],
                       check=True, capture_output=True)
        with open(os.path.join(workdir, "main.py"), "w") as f:
            f.write("import sys\nsys.path.insert(0, %r)\nimport %s\n" % (MODULE_DIR, name))
        extra = ["--hardware", hardware] if hardware else []
        proc = tarnwell("run", "--flash", flash, *extra, "main.py", cwd=workdir, stdin=stdin)
        return proc.stdout, proc.stderr, proc.returncode

    def compare(self, program):
        """None when the program does not compile, else (from source, from .kxb) results."""
        name = os.path.basename(program)[:-3]
        workdir = tempfile.mkdtemp(dir=self.work)
        kxb = os.path.join(workdir, name + ".kxb")
        # The source name is the path import finds the source at, so tracebacks agree too.
        proc = tarnwell("compile", program, "-o", kxb, "-s", "%s/%s.py" % (MODULE_DIR, name), cwd=workdir)
        if proc.returncode == 1:
            # Only a program that fails to compile when it runs: with the same error.
            self.assertFalse(os.path.exists(kxb), "a failed compile writes no file")
            with open(program + ".exp", encoding="utf-8") as f:
                self.assertEqual(proc.stderr.decode().splitlines()[-1], f.read().splitlines()[-2])
            return None
        self.assertEqual(proc.returncode, 0, proc.stderr)
        stdin = b""
        if os.path.exists(program + ".in"):
            with open(program + ".in", "rb") as f:
                stdin = f.read()
        # A program that talks to parts has them beside it, as NAME.toml.
        hardware = program[:-len(".py")] + ".toml"
        hardware = hardware if os.path.exists(hardware) else None
        from_source = self.import_module(workdir, name, program, stdin, hardware)
        from_kxb = self.import_module(workdir, name, kxb, stdin, hardware)
        return from_source, from_kxb

    def test_every_program_behaves_the_same_from_its_kxb_file(self):
        programs = []
        for root, _, files in os.walk(PROGRAMS):
            programs += [os.path.join(root, f) for f in files if f.endswith(".py") and f != "run.py"]
        programs.sort()
        jobs = min(8, os.cpu_count() or 2)
        with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
            results = list(pool.map(self.compare, programs))
        for program, result in zip(programs, results):
            rel = os.path.relpath(program, PROGRAMS)
            if result is None:
                continue
            from_source, from_kxb = result
            with self.subTest(program=rel):
                self.assertEqual(from_kxb[0].decode("utf-8", "backslashreplace"),
                                 from_source[0].decode("utf-8", "backslashreplace"), "standard output")
                self.assertEqual(from_kxb[1].decode("utf-8", "backslashreplace"),
                                 from_source[1].decode("utf-8", "backslashreplace"), "standard error")
                self.assertEqual(from_kxb[2], from_source[2], "exit status")
                # The comparison means something only if the module was found and ran: it
                # prints, as it does as a program (some lines differ by nature: its name, the
                # path in tracebacks, the module directory in listings).
                name = os.path.basename(program)[:-3]
                self.assertNotIn(b"no module named '%s'" % name.encode(), from_source[1])
                self.assertEqual(bool(from_source[0]), bool(expected_stdout(program)),
                                 "the source imported prints as it does as a program")

    def test_a_module_too_big_for_the_board_to_compile_imports_from_its_kxb_file(self):
        workdir = tempfile.mkdtemp(dir=self.work)
        with open(os.path.join(workdir, "big.py"), "w") as f:
            f.writelines("def f%d(a, b=%d):\n    return a * b + %d\n" % (i, i, i) for i in range(2500))
            f.write("print(f2499(2), f7(1))\n")
        proc = tarnwell("compile", "big.py", cwd=workdir)
        self.assertEqual(proc.returncode, 0, proc.stderr)
        out, err, status = self.import_module(workdir, "big", os.path.join(workdir, "big.kxb"), b"")
        self.assertEqual((out, err, status), (b"7497 14\n", b"", 0))


class CrossCompilerCommandLine(unittest.TestCase):
    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="tarnwell-kxb-cli-")
        self.addCleanup(shutil.rmtree, self.work)

    def write(self, name, text):
        with open(os.path.join(self.work, name), "w") as f:
            f.write(text)

    def test_the_output_goes_beside_the_source_unless_named(self):
        os.mkdir(os.path.join(self.work, "lib"))
        self.write("lib/mod.py", "x = 1\n")
        proc = tarnwell("compile", "lib/mod.py", cwd=self.work)
        self.assertEqual((proc.returncode, proc.stdout, proc.stderr), (0, b"", b""))
        with open(os.path.join(self.work, "lib", "mod.kxb"), "rb") as f:
            header = f.read(4)
        self.assertEqual(header, b"T\x06\x03\x1f", "magic, version 6, sub-version 3, 31-bit small ints")
        proc = tarnwell("compile", "--output=other.kxb", "lib/mod.py", cwd=self.work)
        self.assertEqual(proc.returncode, 0, proc.stderr)
        self.assertTrue(os.path.exists(os.path.join(self.work, "other.kxb")))
        kxb_cross = os.path.join(os.path.dirname(TARNWELL), "kxb-cross")
        proc = subprocess.run([kxb_cross, "lib/mod.py", "-o", "third.kxb"], capture_output=True, cwd=self.work)
        self.assertEqual(proc.returncode, 0, proc.stderr)
        with open(os.path.join(self.work, "other.kxb"), "rb") as a, \
                open(os.path.join(self.work, "third.kxb"), "rb") as b:
            self.assertEqual(a.read(), b.read(), "kxb-cross is tarnwell compile")

    def test_a_program_that_does_not_compile_leaves_no_file(self):
        self.write("bad.py", "x = 1\ndef f(:\n")
        self.write("bad.kxb", "old")
        proc = tarnwell("compile", "bad.py", cwd=self.work)
        self.assertEqual(proc.returncode, 1)
        self.assertEqual(proc.stderr.decode(),
                         'Traceback (most recent call last):\n  File "bad.py", line 2\nSyntaxError: invalid syntax\n')
        with open(os.path.join(self.work, "bad.kxb")) as f:
            self.assertEqual(f.read(), "old", "an earlier output is kept")

    def test_usage_errors(self):
        self.write("m.py", "x = 1\n")
        cases = [
            (["compile"], "compile needs a source file"),
            (["compile", "m.py", "n.py"], "compile takes one source file, not 'n.py' too"),
            (["compile", "m.py", "-o"], "-o needs a value"),
            (["compile", "m.py", "-o", "./m.py"], "the output ./m.py would overwrite the source"),
            (["compile", "m.py", "--console", "stdio"], "unknown option '--console' for compile"),
            (["compile", "missing.py"], "can't open missing.py"),
            (["compile", "m.py", "-o", "nodir/m.kxb"], "can't write nodir/m.kxb"),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                proc = tarnwell(*args, cwd=self.work)
                self.assertEqual(proc.returncode, 2, proc.stderr)
                self.assertIn(message, proc.stderr.decode())
        self.assertEqual(sorted(os.listdir(self.work)), ["m.py"], "nothing written")


def main():
    global TARNWELL
    parser = argparse.ArgumentParser()
    parser.add_argument("--tarnwell", required=True)
    args, rest = parser.parse_known_args()
    TARNWELL = os.path.abspath(args.tarnwell)
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)


if __name__ == "__main__":
    main()
