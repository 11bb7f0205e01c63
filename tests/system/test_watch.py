#!/usr/bin/env python3
"""`tarnwell board --watch FOLDER`: a folder of the computer kept on the board's drive, so that
saving a file in an editor reloads the program, as on the board plugged into a computer.

The board runs in real time (a person's edits happen in real time); every wait for console
text has a wide wall-clock limit.

Usage: test_watch.py --tarnwell PATH [unittest options]
"""
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time
import unittest

TARNWELL = None
RELOAD_TEXT = b"Code stopped by auto-reload"
SOFT_REBOOT = b"soft reboot"


class Board:
    def __init__(self, workdir, folder):
        self.output = bytearray()
        self.errors = bytearray()
        self.lock = threading.Lock()
        self.proc = subprocess.Popen(
            [TARNWELL, "board", "--console", "stdio", "--power-off-after", "120", "--watch", folder,
             "--flash", os.path.join(workdir, "flash.bin"), "--log", os.path.join(workdir, "log.txt")],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.PIPE, cwd=workdir)
        threading.Thread(target=self._read, args=(self.proc.stdout, self.output), daemon=True).start()
        threading.Thread(target=self._read, args=(self.proc.stderr, self.errors), daemon=True).start()

    def _read(self, stream, into):
        for chunk in iter(lambda: stream.read1(4096), b""):
            with self.lock:
                into += chunk

    def console(self):
        with self.lock:
            return bytes(self.output)

    def stderr(self):
        with self.lock:
            return bytes(self.errors)

    def type(self, text):
        self.proc.stdin.write(text)
        self.proc.stdin.flush()

    def wait_for(self, text, after=0, timeout=60, stream=None):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            at = (stream or self.console)().find(text, after)
            if at >= 0:
                return at + len(text)
            if self.proc.poll() is not None:
                break
            time.sleep(0.05)
        raise AssertionError("%r did not come; the console had:\n%s" % (text, self.console().decode(errors="replace")))

    def stop(self):
        self.proc.kill()
        self.proc.wait()
        self.proc.stdin.close()


class Watch(unittest.TestCase):
    def setUp(self):
        self.workdir = tempfile.mkdtemp(prefix="tarnwell-watch-")
        self.folder = os.path.join(self.workdir, "project")
        os.mkdir(self.folder)

    def tearDown(self):
        shutil.rmtree(self.workdir, ignore_errors=True)

    def write(self, name, text):
        path = os.path.join(self.folder, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        # As editors save: a temporary file, renamed over the old one.
        with open(path + ".tmp~", "w") as f:
            f.write(text)
        os.replace(path + ".tmp~", path)

    def test_saves_reload_the_program(self):
        self.write("code.py", 'print("version one")\n')
        board = Board(self.workdir, self.folder)
        try:
            at = board.wait_for(b"version one")
            self.write("code.py", 'print("version two")\n')
            at = board.wait_for(b"version two", at)
            # A module in a new folder, and the program that imports it, saved together.
            self.write("lib/helper.py", "X = 3\n")
            self.write("code.py", 'import helper\nprint("helper", helper.X)\n')
            at = board.wait_for(b"helper 3", at)
            # Hidden files and editors' backups stay on the computer; a deleted file goes.
            self.write(".code.py.swp", "swap")
            self.write("code.py~", "backup")
            self.write("notes.txt", "remember")
            self.write("code.py", 'import os\nprint("listing", sorted(os.listdir("/")), os.listdir("/lib"))\n')
            at = board.wait_for(b"listing", at)
            listing = board.console()[at:board.wait_for(b"\r\n", at)].decode()
            self.assertIn("'notes.txt'", listing)
            self.assertNotIn("swp", listing)
            self.assertNotIn("~", listing)
            self.assertIn("['helper.py']", listing)
            os.remove(os.path.join(self.folder, "notes.txt"))
            shutil.rmtree(os.path.join(self.folder, "lib"))
            self.write("code.py", 'import os\nprint("again", sorted(os.listdir("/")))\n')
            at = board.wait_for(b"again", at)
            listing = board.console()[at:board.wait_for(b"\r\n", at)].decode()
            self.assertNotIn("notes.txt", listing)
            self.assertNotIn("'lib'", listing)  # the folder went with its last file
        finally:
            board.stop()
        # The same folder on the same board again: the drive holds it already, so the board
        # starts its program once and doesn't reload.
        board = Board(self.workdir, self.folder)
        try:
            board.wait_for(b"again")
            time.sleep(3)
            console = board.console()
            self.assertNotIn(RELOAD_TEXT, console)
            self.assertNotIn(SOFT_REBOOT, console)
        finally:
            board.stop()

    def test_refusals(self):
        cases = [
            (["board", "--watch", os.path.join(self.workdir, "missing")],
             "--watch needs a folder: '%s' is none" % os.path.join(self.workdir, "missing")),
            (["run", "x.py", "--watch", self.folder], "--watch only goes with board"),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                result = subprocess.run([TARNWELL] + args, capture_output=True, cwd=self.workdir, timeout=30)
                self.assertEqual(result.returncode, 2)
                self.assertIn(message, result.stderr.decode())

    def test_a_drive_the_board_has_made_writable_refuses_the_copy(self):
        self.write("boot.py", 'import storage\nstorage.remount("/", readonly=False)\n')
        self.write("code.py", 'print("first")\n')
        board = Board(self.workdir, self.folder)
        try:
            at = board.wait_for(b"first")
            # A reset runs the copied boot.py: from then on the board's Python writes the drive.
            board.type(b"\r")
            at = board.wait_for(b">>> ", at)
            board.type(b"import microcontroller; microcontroller.reset()\r")
            at = board.wait_for(b"first", at)
            self.write("code.py", 'print("second")\n')
            board.wait_for(b"tarnwell: --watch: the drive is read-only to the computer", stream=board.stderr)
            time.sleep(1)
            self.assertNotIn(b"second", board.console())
        finally:
            board.stop()


if __name__ == "__main__":
    args = sys.argv[1:]
    if "--tarnwell" in args:
        i = args.index("--tarnwell")
        TARNWELL = os.path.abspath(args[i + 1])
        del args[i:i + 2]
    unittest.main(argv=[sys.argv[0]] + args, verbosity=2)
