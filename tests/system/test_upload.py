#!/usr/bin/env python3
"""tools/tarnwell-upload against a simulated board on a pseudo-terminal: programs travel by
raw-paste (several windows), their output and tracebacks come back apart, and the board is left
at its friendly prompt; Ctrl-C from the host stops a statement running at that prompt.

Usage: test_upload.py --tarnwell PATH [unittest options]
"""
import argparse
import os
import signal
import subprocess
import sys
import tempfile
import time
import unittest

TARNWELL = None
UPLOAD = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "tarnwell-upload")


def drain(fd):
    import select
    while select.select([fd], [], [], 0.2)[0]:
        if not os.read(fd, 4096):
            return


def read_until(fd, ending, timeout):
    import select
    data = b""
    deadline = time.monotonic() + timeout
    while not data.endswith(ending) and time.monotonic() < deadline:
        if select.select([fd], [], [], 0.1)[0]:
            data += os.read(fd, 4096)
    return data


class Upload(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.workdir = tempfile.mkdtemp(prefix="tarnwell-upload-")
        # Real time: the host tool talks to the board while it runs, as a person's would.
        cls.board = subprocess.Popen(
            [TARNWELL, "board", "--console", "pty", "--time", "real", "--power-off-after", "300",
             "--flash", os.path.join(cls.workdir, "flash.bin"), "--log", os.path.join(cls.workdir, "log.txt")],
            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, cwd=cls.workdir)
        line = cls.board.stderr.readline().decode()
        assert line.startswith("tarnwell: console on "), line
        cls.pty = line.split("console on ", 1)[1].strip()
        # Past the safe-mode window, the first boot's writing of boot_out.txt and code.py's run
        # (the tool waits for the prompt too; this keeps it from racing the boot on a slow machine).
        time.sleep(3)

    @classmethod
    def tearDownClass(cls):
        cls.board.kill()
        cls.board.wait()

    def upload(self, *args):
        return subprocess.run([sys.executable, UPLOAD, self.pty, "--timeout", "20", *args], capture_output=True,
                              timeout=120)

    def test_a_program_longer_than_the_window_runs_and_prints(self):
        path = os.path.join(self.workdir, "long.py")
        with open(path, "w") as f:
            f.write("data = '%s'\n" % ("x" * 700))
            f.write("for i in range(3):\n    print(i, len(data))\n")
        proc = self.upload(path)
        self.assertEqual(proc.returncode, 0, proc.stderr)
        self.assertEqual(proc.stdout, b"0 700\n1 700\n2 700\n")
        self.assertEqual(proc.stderr, b"")

    def test_a_traceback_goes_to_standard_error_with_status_1(self):
        proc = self.upload("-c", "print('before')\n1/0\n")
        self.assertEqual(proc.returncode, 1)
        self.assertEqual(proc.stdout, b"before\n")
        self.assertEqual(proc.stderr, b'Traceback (most recent call last):\n  File "<stdin>", line 2, in <module>\n'
                                      b"ZeroDivisionError: division by zero\n")

    def test_a_syntax_error_ends_the_transfer_and_the_board_stays_usable(self):
        proc = self.upload("-c", "x = (\n" + "y = 1\n" * 100)
        self.assertEqual(proc.returncode, 1)
        self.assertIn(b"SyntaxError", proc.stderr)
        proc = self.upload("-c", "print(6 * 7)")
        self.assertEqual((proc.returncode, proc.stdout), (0, b"42\n"), proc.stderr)

    def test_system_exit_gives_its_status_and_the_board_stays_usable(self):
        cases = [
            ("import sys\nprint('bye')\nsys.exit(3)\nprint('never')", 3, b"bye\n", b""),
            ("raise SystemExit", 0, b"", b""),
            ("raise SystemExit(0)", 0, b"", b""),
            ("import sys\nprint('no newline', end='')\nsys.exit(42)", 42, b"no newline", b""),
            ("raise SystemExit('a reason')", 1, b"", b"a reason\n"),
            # The exit mark is the wrapper's, not a program's look-alike output.
            ("print('\\x1e7\\x1e', end='')", 0, b"\x1e7\x1e", b""),
        ]
        for code, status, out, err in cases:
            with self.subTest(code=code):
                proc = self.upload("-c", code)
                self.assertEqual((proc.returncode, proc.stdout, proc.stderr), (status, out, err))
        proc = self.upload("-c", "print(6 * 7)")
        self.assertEqual((proc.returncode, proc.stdout), (0, b"42\n"), proc.stderr)

    def test_a_chained_traceback_shows_only_the_program_s_frames(self):
        proc = self.upload("-c", "try:\n    1/0\nexcept ZeroDivisionError:\n    {}['k']\n")
        self.assertEqual(proc.returncode, 1)
        self.assertEqual(proc.stderr, b'Traceback (most recent call last):\n  File "<stdin>", line 2, in <module>\n'
                                      b"ZeroDivisionError: division by zero\n\n"
                                      b"During handling of the above exception, another exception occurred:\n\n"
                                      b'Traceback (most recent call last):\n  File "<stdin>", line 4, in <module>\n'
                                      b"KeyError: k\n")

    def start_upload(self, code, *args):
        return subprocess.Popen([sys.executable, UPLOAD, self.pty, "--timeout", "20", *args, "-c", code],
                                stdout=subprocess.PIPE, stderr=subprocess.PIPE)

    def expect_raw_prompt(self):
        # Left at the raw prompt, not running the program: a program sent now runs at once.
        fd = os.open(self.pty, os.O_RDWR | os.O_NOCTTY)
        try:
            drain(fd)
            os.write(fd, b"print(5)\x04")
            self.assertEqual(read_until(fd, b"\x04\x04>", 30), b"OK5\r\n\x04\x04>")
            os.write(fd, b"\x02")
            read_until(fd, b">>> ", 30)
        finally:
            os.close(fd)

    def test_output_streams_while_the_program_runs_and_ctrl_c_stops_it(self):
        proc = self.start_upload("print('started')\nwhile True:\n    pass\n", "--run-timeout", "0")
        try:
            import select
            ready, _, _ = select.select([proc.stdout], [], [], 60)
            self.assertTrue(ready, "no output while the program runs")
            self.assertEqual(proc.stdout.readline(), b"started\n")
            self.assertIsNone(proc.poll(), "the tool must still be waiting for the program")
            proc.send_signal(signal.SIGINT)
            out, err = proc.communicate(timeout=60)
        finally:
            proc.kill()
        self.assertEqual((proc.returncode, out), (130, b""), err)
        self.assertTrue(err.startswith(b"tarnwell-upload: interrupted while the program runs; stopping it with Ctrl-C\n"), err)
        self.assertIn(b"KeyboardInterrupt", err)
        self.expect_raw_prompt()

    def test_a_program_still_running_at_the_run_timeout_is_interrupted(self):
        proc = self.start_upload("print('looping')\nwhile True:\n    pass\n", "--run-timeout", "2")
        out, err = proc.communicate(timeout=90)
        self.assertEqual((proc.returncode, out), (124, b"looping\n"), err)
        self.assertTrue(err.startswith(b"tarnwell-upload: the program is still running after 2 seconds; "
                                       b"stopping it with Ctrl-C\n"), err)
        self.assertNotIn(b"stopped answering", err)
        self.assertIn(b"KeyboardInterrupt", err)
        self.expect_raw_prompt()

    def test_ctrl_c_stops_a_running_statement_at_the_prompt(self):
        # On the friendly prompt, in real time: a busy loop is stopped by Ctrl-C from the host.
        fd = os.open(self.pty, os.O_RDWR | os.O_NOCTTY)
        try:
            os.write(fd, b"\r\x03\x02\r")  # to the friendly prompt, whatever state it is in
            time.sleep(0.5)
            drain(fd)
            os.write(fd, b"n = 0\rwhile True:\r    n += 1\r\r")
            time.sleep(0.5)
            os.write(fd, b"\x03")
            out = read_until(fd, b">>> ", 30)
            self.assertIn(b"KeyboardInterrupt", out)
            os.write(fd, b"print(n > 0)\r")
            self.assertIn(b"True\r\n", read_until(fd, b">>> ", 30))
        finally:
            os.close(fd)

    def test_a_bad_port_or_program_is_a_clear_error(self):
        missing = os.path.join(self.workdir, "no-such-file")
        for args, message in (([missing, "-c", "1"], b"tarnwell-upload: "),
                              ([self.pty, missing], b"tarnwell-upload: can't read %s: " % missing.encode())):
            with self.subTest(args=args):
                # Run as the README runs it: the file itself, found by its first line.
                proc = subprocess.run([UPLOAD, *args], capture_output=True, timeout=30)
                self.assertEqual(proc.returncode, 2)
                self.assertTrue(proc.stderr.startswith(message), proc.stderr)
                self.assertEqual(proc.stderr.count(b"\n"), 1, proc.stderr)


def main():
    global TARNWELL
    ap = argparse.ArgumentParser()
    ap.add_argument("--tarnwell", required=True)
    args, rest = ap.parse_known_args()
    TARNWELL = os.path.abspath(args.tarnwell)
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)


if __name__ == "__main__":
    main()
