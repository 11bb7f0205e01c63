#!/usr/bin/env python3
"""The board's drive over NBD, end to end, with real clients as the computer: nbdinfo and
nbdcopy (libnbd), mtools and fsck.fat on the copied image, and tools/tarnwell-drive.

Each test boots `tarnwell board --console stdio --time virtual --power-off-after N --usb-drive
SOCK` and keeps one connection open (tarnwell-drive attach) while it works, so that board time
runs no faster than real time until the test lets go; then the board runs on to its power-off.

Usage: test_drive.py --tarnwell PATH [unittest options]
"""
import argparse
import json
import os
import shutil
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest

TARNWELL = None
HERE = os.path.dirname(os.path.abspath(__file__))
DRIVE_TOOL = os.path.join(HERE, "..", "..", "tools", "tarnwell-drive")

SECTOR = 512
BLOCKS = 5104  # flash blocks of the partition
EXPORT_SIZE = (BLOCKS + 1) * SECTOR  # with the synthetic boot record in front
DEFAULT_FILES = {
    "/.fseventsd/no_log": b"",
    "/.metadata_never_index": b"",
    "/.Trashes": b"",
    "/.Trash-1000": b"",
    "/sd/placeholder.txt": b"SD cards mounted at /sd will hide this file from Python.\n",
    "/settings.toml": b"",
    "/code.py": b'print("Hello World!")\n',
}
DEFAULT_ENTRIES = sorted(["::/.fseventsd/", "::/.fseventsd/no_log", "::/.metadata_never_index", "::/.Trashes",
                          "::/.Trash-1000", "::/sd/", "::/sd/placeholder.txt", "::/settings.toml", "::/code.py",
                          "::/lib/",
                          # written at the first boot with what boot.py (absent) printed: the version header
                          "::/boot_out.txt"])
RELOAD_TEXT = b"\r\nCode stopped by auto-reload. Reloading soon.\r\n"
DONE_TEXT = b"\r\nCode done running.\r\n"


def mtools_env():
    return dict(os.environ, MTOOLS_SKIP_CHECK="1", MTOOLSRC="/dev/null")


class Board:
    """A board in virtual time with its drive on a socket, and the console collected as it comes."""

    def __init__(self, workdir, seconds=60, extra=()):
        self.workdir = workdir
        self.socket = os.path.join(workdir, "drive.sock")
        self.flash = os.path.join(workdir, "flash.bin")
        self.log = os.path.join(workdir, "log.txt")
        self.output = bytearray()
        self.lock = threading.Lock()
        self.proc = subprocess.Popen(
            [TARNWELL, "board", "--console", "stdio", "--time", "virtual", "--power-off-after", str(seconds),
             "--flash", self.flash, "--log", self.log, "--usb-drive", self.socket, *extra],
            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE, cwd=workdir)
        self.reader = threading.Thread(target=self._read, daemon=True)
        self.reader.start()
        self.cables = []

    def _read(self):
        for chunk in iter(lambda: self.proc.stdout.read1(4096), b""):
            with self.lock:
                self.output += chunk

    def console(self):
        with self.lock:
            return bytes(self.output)

    def wait_for(self, text, after=0, timeout=30):
        """Waits until `text` appears on the console at or past offset `after`; its end offset."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            out = self.console()
            at = out.find(text, after)
            if at >= 0:
                return at + len(text)
            if self.proc.poll() is not None and not self.reader.is_alive():
                break
            time.sleep(0.02)
        raise AssertionError(f"{text!r} never came; the console shows {self.console()!r}")

    def plug_in(self):
        """Connects and stays connected: the computer is there. Returns the attach line."""
        deadline = time.monotonic() + 10
        while not os.path.exists(self.socket):
            if time.monotonic() > deadline or self.proc.poll() is not None:
                raise AssertionError("the board made no drive socket: " + self.proc.stderr.read().decode())
            time.sleep(0.01)
        cable = subprocess.Popen([sys.executable, DRIVE_TOOL, "--socket", self.socket, "attach"],
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.cables.append(cable)
        line = cable.stdout.readline()
        if not line.startswith("attached"):
            log = open(self.log, errors="replace").read() if os.path.exists(self.log) else ""
            raise AssertionError(f"attach failed: {line}{cable.stderr.read()}\nconsole: {self.console()!r}\n"
                                 f"log: {log}")
        return line.strip()

    def unplug_and_finish(self):
        """Lets go of the board, which runs on to its power-off; (status, console, log)."""
        for cable in self.cables:
            cable.terminate()
            cable.wait(timeout=10)
        rc = self.proc.wait(timeout=60)
        self.reader.join(timeout=10)
        with open(self.log, "rb") as f:
            log = f.read().decode("utf-8", "replace")
        return rc, self.console(), log

    def kill(self):
        for p in (*self.cables, self.proc):
            if p.poll() is None:
                p.kill()
                p.wait()
            for stream in (p.stdout, p.stderr):
                if stream:
                    stream.close()

    @property
    def uri(self):
        return f"nbd+unix:///?socket={self.socket}"

    def drive(self, *args, check=True):
        proc = subprocess.run([sys.executable, DRIVE_TOOL, "--socket", self.socket, *args],
                              capture_output=True, timeout=60)
        if check and proc.returncode != 0:
            raise AssertionError(f"tarnwell-drive {args}: {proc.stderr.decode()}")
        return proc


class DriveTest(unittest.TestCase):
    def setUp(self):
        for tool in ("nbdinfo", "nbdcopy", "mcopy", "fsck.fat"):
            if shutil.which(tool) is None:
                self.fail(f"{tool} is missing: run tools/setup.sh")
        self.workdir = tempfile.mkdtemp(prefix="tarnwell-drive-test-")
        self.boards = []

    def tearDown(self):
        for board in self.boards:
            board.kill()
        shutil.rmtree(self.workdir, ignore_errors=True)

    def boot(self, seconds=60, extra=()):
        board = Board(self.workdir, seconds, extra)
        self.boards.append(board)
        return board

    def finish(self, board):
        rc, console, log = board.unplug_and_finish()
        self.assertEqual(rc, 0, console)
        return console, log


class Export(DriveTest):
    def test_the_export_is_the_whole_disk_named_tarnkit(self):
        board = self.boot()
        self.assertEqual(board.plug_in(), f"attached: {EXPORT_SIZE} bytes")
        info = subprocess.run(["nbdinfo", "--json", board.uri], capture_output=True, text=True, timeout=60)
        self.assertEqual(info.returncode, 0, info.stderr)
        export = json.loads(info.stdout)["exports"][0]
        self.assertEqual(export["export-size"], EXPORT_SIZE)
        self.assertFalse(export["is_read_only"])
        self.assertTrue(export["can_flush"])
        self.assertEqual(export["description"], "Zephyr FlashDisk 0.00")
        listing = subprocess.run(["nbdinfo", "--list", "--json", board.uri], capture_output=True, text=True,
                                 timeout=60)
        self.assertEqual([e["export-name"] for e in json.loads(listing.stdout)["exports"]], ["TARNKIT"])
        self.finish(board)

    def test_a_copy_of_the_disk_holds_the_labelled_volume_with_the_default_files(self):
        board = self.boot()
        board.plug_in()
        image = os.path.join(self.workdir, "disk.img")
        copy = subprocess.run(["nbdcopy", board.uri, image], capture_output=True, text=True, timeout=60)
        self.assertEqual(copy.returncode, 0, copy.stderr)
        with open(image, "rb") as f:
            disk = f.read()
        self.assertEqual(len(disk), EXPORT_SIZE)
        # The synthetic boot record: one FAT partition from block 1 over every flash block.
        self.assertEqual(disk[:446], bytes(446))
        self.assertEqual(disk[446:462], b"\x00\xff\xff\xff\x06\xff\xff\xff" + struct.pack("<II", 1, BLOCKS))
        self.assertEqual(disk[462:512], bytes(48) + b"\x55\xaa")

        volume = os.path.join(self.workdir, "volume.img")
        with open(volume, "wb") as f:
            f.write(disk[SECTOR:])
        fsck = subprocess.run(["fsck.fat", "-n", volume], capture_output=True, text=True)
        self.assertEqual(fsck.returncode, 0, fsck.stdout + fsck.stderr)
        label = subprocess.run(["mlabel", "-s", "-i", volume, "::"], capture_output=True, text=True, env=mtools_env())
        self.assertEqual(label.stdout.strip(), "Volume label is TARNKIT")
        entries = subprocess.run(["mdir", "-a", "-b", "-/", "-i", volume, "::/"], capture_output=True, text=True,
                                 env=mtools_env())
        self.assertEqual(sorted(entries.stdout.split()), DEFAULT_ENTRIES)
        for path, contents in DEFAULT_FILES.items():
            with self.subTest(path=path):
                got = subprocess.run(["mtype", "-i", volume, "::" + path], capture_output=True, env=mtools_env())
                self.assertEqual(got.stdout, contents)
                self.assertEqual(board.drive("get", path, "-").stdout, contents, "through tarnwell-drive")
        self.finish(board)


class AutoReload(DriveTest):
    def test_saving_code_py_stops_the_running_program_and_runs_the_new_one(self):
        board = self.boot()
        board.plug_in()
        at = board.wait_for(b"Hello World!\r\n")
        at = board.wait_for(DONE_TEXT, at)
        # A program that runs until something stops it.
        looping = os.path.join(self.workdir, "looping.py")
        with open(looping, "w") as f:
            f.write('print("looping")\nwhile True:\n    pass\n')
        board.drive("put", looping, "/code.py")
        at = board.wait_for(b"looping\r\n", at)
        second = os.path.join(self.workdir, "second.py")
        with open(second, "w") as f:
            f.write('print("the", "second", 2 * 21)\n')
        board.drive("put", second, "/code.py")
        stopped = board.wait_for(RELOAD_TEXT, at)
        at = board.wait_for(b"the second 42\r\n", stopped)
        board.wait_for(DONE_TEXT, at)
        self.assertEqual(board.drive("get", "code.py", "-").stdout, b'print("the", "second", 2 * 21)\n')
        console, _log = self.finish(board)
        self.assertEqual(console.count(RELOAD_TEXT), 1, console)
        self.assertEqual(console.count(b"looping\r\n"), 1, "each save reloads once")

    def test_a_host_that_only_reads_never_reloads(self):
        board = self.boot(seconds=20)
        board.plug_in()
        board.wait_for(DONE_TEXT)
        for _ in range(3):
            board.drive("ls")
            board.drive("get", "/settings.toml", os.path.join(self.workdir, "settings.toml"))
        # Nor does a change that fails; each failure says in one line what was wrong.
        local = os.path.join(self.workdir, "settings.toml")
        for args, message in ((["mkdir", "/lib"], b"/lib already exists"),
                              (["mkdir", "/no/dir"], b'"::/no/dir" not found'),
                              (["rm", "/nothing.py"], b'"::/nothing.py" not found'),
                              (["get", "/nothing.py", "-"], b'"::/nothing.py" not found'),
                              (["put", os.path.join(self.workdir, "absent.py")], b"absent.py: no such file"),
                              (["put", local, "/no/dir/x.py"], b"there is no folder /no/dir on the drive")):
            with self.subTest(args=args):
                proc = board.drive(*args, check=False)
                self.assertEqual(proc.returncode, 1)
                self.assertTrue(proc.stderr.startswith(b"tarnwell-drive: "), proc.stderr)
                self.assertIn(message, proc.stderr)
                self.assertEqual(proc.stderr.count(b"\n"), 1, proc.stderr)
        self.assertTrue(os.path.exists(local))
        console, _log = self.finish(board)
        self.assertEqual(console.count(b"Hello World!\r\n"), 1, console)


class WriteProtection(DriveTest):
    def test_the_host_sees_a_write_protected_disk_once_boot_py_gives_python_the_drive(self):
        board = self.boot(seconds=20)
        board.plug_in()
        boot_py = os.path.join(self.workdir, "boot.py")
        with open(boot_py, "w") as f:
            f.write('import storage\nstorage.remount("/", readonly=False)\n')
        board.drive("put", boot_py, "/boot.py")
        self.finish(board)

        board = self.boot(seconds=20)  # boot.py runs once, at power-up
        self.assertEqual(board.plug_in(), f"attached: {EXPORT_SIZE} bytes (write-protected)")
        info = subprocess.run(["nbdinfo", "--json", board.uri], capture_output=True, text=True, timeout=60)
        self.assertTrue(json.loads(info.stdout)["exports"][0]["is_read_only"])
        attempt = board.drive("put", boot_py, "/again.py", check=False)
        self.assertEqual(attempt.returncode, 1)
        self.assertIn(b"write-protected", attempt.stderr)
        self.assertEqual(board.drive("get", "/again.py", "-", check=False).returncode, 1, "nothing was written")
        _console, log = self.finish(board)
        self.assertIn("Status: Read-only\n", log)


class Reset(DriveTest):
    def test_the_drive_socket_survives_a_reset(self):
        # Past the first boot: the safe-mode window, writing boot_out.txt, code.py.
        board = self.boot(seconds=30, extra=["--reset-at", "4"])
        board.plug_in()
        at = board.wait_for(b"Hello World!\r\n")
        board.wait_for(b"Hello World!\r\n", at)  # code.py again, after the restart
        board.plug_in()  # the reset dropped the connection, not the socket
        self.assertEqual(board.drive("get", "/code.py", "-").stdout, DEFAULT_FILES["/code.py"])
        _console, log = self.finish(board)
        self.assertEqual(log.count("usbd enabled\n"), 2)


class CommandLine(unittest.TestCase):
    def run_cli(self, *args):
        return subprocess.run([TARNWELL, *args], capture_output=True, text=True, timeout=30,
                              stdin=subprocess.DEVNULL)

    def test_help_documents_the_drive_socket(self):
        self.assertIn("--usb-drive SOCKET", self.run_cli("--help").stdout)

    def test_refuses_a_socket_path_it_cannot_use(self):
        workdir = tempfile.mkdtemp(prefix="tarnwell-drive-test-")
        try:
            plain = os.path.join(workdir, "plain")
            open(plain, "w").close()
            cases = [
                (["board", "--usb-drive", plain], "exists and is not a socket"),
                (["board", "--usb-drive", os.path.join(workdir, "x" * 120)], "is too long"),
                (["board", "--usb-drive", os.path.join(workdir, "no", "dir")], "can't listen on"),
                (["run", "x.py", "--usb-drive", "s"], "--usb-drive only goes with board"),
            ]
            for args, message in cases:
                with self.subTest(args=args):
                    proc = self.run_cli(*args, "--console", "stdio", "--time", "virtual", "--power-off-after",
                                        "1", "--flash", os.path.join(workdir, "flash.bin"))
                    self.assertEqual(proc.returncode, 2, proc.stderr)
                    self.assertIn(message, proc.stderr)
        finally:
            shutil.rmtree(workdir, ignore_errors=True)


def main():
    global TARNWELL
    parser = argparse.ArgumentParser()
    parser.add_argument("--tarnwell", required=True)
    args, rest = parser.parse_known_args()
    TARNWELL = os.path.abspath(args.tarnwell)
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)


if __name__ == "__main__":
    main()
