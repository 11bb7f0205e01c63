#!/usr/bin/env python3
"""tools/tarnwell-upload against a simulated board on a pseudo-terminal: programs travel by
raw-paste (several windows), their output and tracebacks come back apart, and the board is left
at its friendly prompt; Ctrl-C from the host stops a statement running at that prompt.

Usage: test_upload.py --tarnwell PATH [unittest options]
"""
import argparse
import os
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

    def test_a_bad_port_is_a_clear_error(self):
        proc = subprocess.run([sys.executable, UPLOAD, os.path.join(self.workdir, "no-such-port"), "-c", "1"],
                              capture_output=True, timeout=30)
        self.assertEqual(proc.returncode, 2)
        self.assertIn(b"tarnwell-upload: ", proc.stderr)


def main():
    global TARNWELL
    ap = argparse.ArgumentParser()
    ap.add_argument("--tarnwell", required=True)
    args, rest = ap.parse_known_args()
    TARNWELL = os.path.abspath(args.tarnwell)
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)


if __name__ == "__main__":
    main()
