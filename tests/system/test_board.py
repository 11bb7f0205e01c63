#!/usr/bin/env python3
"""The simulated board end to end: boot texts byte for byte, the status LED, console input,
virtual time and the command line.

Usage: test_board.py --tarnwell PATH [unittest options]
"""
import argparse
import os
import subprocess
import sys
import tempfile
import time
import unittest

TARNWELL = None

TITLE_DONE = "\033]0;\U0001F40DDone | 10.3.0-alpha.3\033\\"
CLEAR_LINE = "\033[2K\033[0G"
BANNER = "\r\nQuillfen Tarnwell 10.3.0-alpha.3 on 2026-06-24; Raspberry Pi Pico 2 with rp2350a\r\n"
NO_DRIVE_WAIT_MESSAGE = (
    CLEAR_LINE
    + "Auto-reload is off.\r\n"
    + "Running in safe mode! Not running saved code.\r\n"
    + "\r\nYou are in safe mode because:\r\n"
    + "TARNKIT drive could not be found or created."
    + "\r\nPress reset to exit safe mode.\r\n"
    + "\r\n"
    + "Press any key to enter the REPL. Use CTRL-D to reload.\r\n"
)
# Formatting a blank chip fails when the first flash operation does: the drive can't be made.
NO_DRIVE = ["--flash-fault", "fail:1"]
CODE_PY_RUN = (
    CLEAR_LINE + "code.py output:\r\n"
    + TITLE_DONE.replace("Done", "code.py")
    + "Hello World!\r\n"
    + TITLE_DONE
    + "\r\nCode done running.\r\n"
)
DRIVE_WAIT_MESSAGE = (
    CLEAR_LINE
    + "Auto-reload is on. Simply save files over USB to run them or enter REPL to disable.\r\n"
    + "\r\n"
    + "Press any key to enter the REPL. Use CTRL-D to reload.\r\n"
)


# Where the drive's FAT volume starts in the flash image (the TARNKIT partition).
TARNKIT_OFFSET = 0x181000


def put_file(flash, name, text):
    """Writes a file onto the drive of a flash image with mtools, as another computer would."""
    with tempfile.NamedTemporaryFile("w", delete=False) as f:
        f.write(text)
    subprocess.run(["mcopy", "-o", "-i", "%s@@%d" % (flash, TARNKIT_OFFSET), f.name, "::" + name],
                   check=True, capture_output=True)
    os.unlink(f.name)


def boot(seconds, stdin=b"", extra=(), flash=None):
    """Boots a board in virtual time; returns (exit status, stdout bytes, stderr text, dir)."""
    workdir = tempfile.mkdtemp(prefix="tarnwell-test-")
    flash = flash or os.path.join(workdir, "flash.bin")
    cmd = [TARNWELL, "board", "--console", "stdio", "--time", "virtual",
           "--power-off-after", str(seconds), "--flash", flash,
           "--log", os.path.join(workdir, "log.txt"), *extra]
    # Input comes from a file, so it is all there when the board starts: a pipe written after
    # the start would race the board's virtual clock.
    input_path = os.path.join(workdir, "stdin.bin")
    with open(input_path, "wb") as f:
        f.write(stdin)
    with open(input_path, "rb") as f:
        proc = subprocess.run(cmd, stdin=f, capture_output=True, timeout=60, cwd=workdir)
    return proc.returncode, proc.stdout, proc.stderr.decode("utf-8", "replace"), workdir


def read_vcd(path, signal="GP25"):
    """Returns [(time_us, value)] for one signal of a VCD file."""
    ident = None
    changes = []
    now = 0
    per_us = 1
    with open(path) as f:
        for line in f:
            line = line.strip()
            if line.startswith("$timescale"):
                per_us = {"1 us": 1, "1 ns": 1000}[line.split("$timescale")[1].split("$end")[0].strip()]
            elif line.startswith("$var") and line.split()[4] == signal:
                ident = line.split()[3]
            elif line.startswith("#"):
                now = int(line[1:]) // per_us
            elif ident and len(line) == 1 + len(ident) and line[1:] == ident:
                changes.append((now, line[0]))
    return changes


def pulses(changes, start_us=0):
    """High pulses as (start_us, length_us), ignoring zero-length glitches."""
    result = []
    high_since = None
    for t, v in changes:
        if v == "1" and high_since is None:
            high_since = t
        elif v != "1" and high_since is not None:
            if t > high_since and high_since >= start_us:
                result.append((high_since, t - high_since))
            high_since = None
    return result


class BootWithDrive(unittest.TestCase):
    """A blank chip gets the drive with its default files; code.py from them runs at once."""

    def test_a_blank_chip_creates_the_drive_and_runs_code_py(self):
        status, out, err, _ = boot(6)
        self.assertEqual(status, 0, err)
        self.assertEqual(out.decode("utf-8"), CODE_PY_RUN + DRIVE_WAIT_MESSAGE)

    def test_a_second_boot_finds_the_volume_without_formatting_again(self):
        status, _, err, workdir = boot(6)
        self.assertEqual(status, 0, err)
        flash = os.path.join(workdir, "flash.bin")
        with open(flash, "rb") as f:
            first = f.read()
        status, out, err, _ = boot(6, flash=flash)
        self.assertEqual(status, 0, err)
        self.assertEqual(out.decode("utf-8"), CODE_PY_RUN + DRIVE_WAIT_MESSAGE)
        with open(flash, "rb") as f:
            self.assertEqual(f.read(), first, "the second boot changed the flash")

    def test_reset_during_the_boot_window_enters_safe_mode(self):
        status, _, err, workdir = boot(4)  # the drive made and boot_out.txt written
        self.assertEqual(status, 0, err)
        status, out, err, _ = boot(3, flash=os.path.join(workdir, "flash.bin"), extra=["--reset-at", "0.5"])
        self.assertEqual(status, 0, err)
        self.assertEqual(out.decode("utf-8"), TITLE_DONE + NO_DRIVE_WAIT_MESSAGE.replace(
            "TARNKIT drive could not be found or created.", "You pressed the reset button during boot."))

    def test_the_failed_run_blinks_red_twice_every_5_8_seconds(self):
        status, _, err, workdir = boot(4)  # the drive made and boot_out.txt written
        self.assertEqual(status, 0, err)
        flash = os.path.join(workdir, "flash.bin")
        put_file(flash, "code.py", "raise ValueError('broken')\n")
        trace = os.path.join(workdir, "pins.vcd")
        status, out, err, _ = boot(15, extra=["--trace-pins", trace], flash=flash)
        self.assertEqual(status, 0, err)
        self.assertIn(b"ValueError: broken\r\n", out)
        wait = [p for p in pulses(read_vcd(trace)) if p[0] >= 1_000_000]
        self.assertGreaterEqual(len(wait), 4, wait)
        first = wait[0][0]
        for i, (start, length) in enumerate(wait[:4]):
            cycle, blink = divmod(i, 2)
            self.assertAlmostEqual(start - first, cycle * 5_800_000 + blink * 400_000, delta=5_000)
            self.assertAlmostEqual(length, 100_000, delta=2_000)

    def test_boot_py_output_is_kept_in_boot_out_txt(self):
        status, _, err, workdir = boot(4)  # the drive made and boot_out.txt written
        self.assertEqual(status, 0, err)
        flash = os.path.join(workdir, "flash.bin")
        put_file(flash, "boot.py", "print('hello from boot')\n")
        status, out, err, _ = boot(4, flash=flash)
        self.assertEqual(status, 0, err)
        self.assertNotIn(b"hello from boot", out, "boot.py runs before the console is up")
        kept = subprocess.run(["mtype", "-i", "%s@@%d" % (flash, TARNKIT_OFFSET), "::boot_out.txt"],
                              check=True, capture_output=True).stdout
        self.assertTrue(kept.startswith(BANNER[2:].encode() + b"Board ID:raspberrypi_rpi_pico2_zephyr\r\nUID:"),
                        kept)
        # The file name before " output:" goes straight to the console, past the capture.
        self.assertTrue(kept.endswith(b"\r\n output:\r\nhello from boot\r\n"), kept)
        # An identical boot output leaves the file alone: a third boot changes nothing.
        with open(flash, "rb") as f:
            before = f.read()
        status, _, err, _ = boot(4, flash=flash)
        self.assertEqual(status, 0, err)
        with open(flash, "rb") as f:
            self.assertEqual(f.read(), before)

    def test_code_py_written_by_another_computer_runs_at_the_next_boot(self):
        status, _, err, workdir = boot(4)  # the drive made and boot_out.txt written
        self.assertEqual(status, 0, err)
        flash = os.path.join(workdir, "flash.bin")
        put_file(flash, "code.py", "def f(n):\n    return n * 7\nprint('six sevens', f(6))\n")
        status, out, err, _ = boot(6, flash=flash)
        self.assertEqual(status, 0, err)
        self.assertIn(b"code.py output:\r\n", out)
        self.assertIn(b"six sevens 42\r\n", out)
        self.assertIn(b"\r\nCode done running.\r\n", out)


def loop_cluster_chain(flash, name83):
    """Damages a file of the drive's FAT12 volume as a faulty write would: its second cluster
    links back to its first, so the chain never ends. name83 is the 11-byte directory name."""
    import struct
    with open(flash, "r+b") as f:
        f.seek(TARNKIT_OFFSET)
        boot_sector = f.read(512)
        sector, _, reserved, fats, root_entries = struct.unpack_from("<HBHBH", boot_sector, 11)
        fat_sectors = struct.unpack_from("<H", boot_sector, 22)[0]
        fat_at = TARNKIT_OFFSET + reserved * sector
        f.seek(fat_at + fats * fat_sectors * sector)
        root = f.read(root_entries * 32)
        first = next(struct.unpack_from("<H", root, i + 26)[0] for i in range(0, len(root), 32)
                     if root[i:i + 11] == name83)
        f.seek(fat_at)
        fat = bytearray(f.read(fat_sectors * sector))

        def entry(n):
            v = struct.unpack_from("<H", fat, n * 3 // 2)[0]
            return v >> 4 if n & 1 else v & 0xFFF

        second = entry(first)
        at = second * 3 // 2
        v = struct.unpack_from("<H", fat, at)[0]
        v = (v & 0xF) | (first << 4) if second & 1 else (v & 0xF000) | first
        struct.pack_into("<H", fat, at, v)
        for i in range(fats):
            f.seek(fat_at + i * fat_sectors * sector)
            f.write(fat)


class DamagedDrive(unittest.TestCase):
    """A file whose cluster chain loops back: the run says which file failed and why, prints no
    empty error, and shows the failure on the title bar and the LED as an exception would."""

    BIG = "x = 1\n# " + "padding " * 300 + "\nprint('never')\n"  # three clusters

    def damaged_board(self, files, damaged):
        status, _, err, workdir = boot(4)  # the drive made and boot_out.txt written
        self.assertEqual(status, 0, err)
        flash = os.path.join(workdir, "flash.bin")
        for name, text in files.items():
            put_file(flash, name, text)
        loop_cluster_chain(flash, damaged)
        with open(flash, "rb") as f:
            image = f.read()
        return flash, workdir, image

    def test_a_program_file_that_cant_be_read_is_named_with_the_error(self):
        flash, workdir, image = self.damaged_board({"code.py": self.BIG}, b"CODE    PY ")
        trace = os.path.join(workdir, "pins.vcd")
        status, out, err, _ = boot(15, extra=["--trace-pins", trace], flash=flash)
        self.assertEqual(status, 0, err)
        self.assertEqual(out.decode("utf-8"),
                         CLEAR_LINE + "code.py output:\r\n" + TITLE_DONE.replace("Done", "code.py")
                         + "OSError: [Errno 5] Input/output error: code.py\r\n"
                         + TITLE_DONE.replace("Done", "code.py OSError")
                         + "\r\nCode done running.\r\n" + DRIVE_WAIT_MESSAGE)
        wait = [p for p in pulses(read_vcd(trace)) if p[0] >= 1_000_000]
        self.assertGreaterEqual(len(wait), 2, wait)
        self.assertAlmostEqual(wait[1][0] - wait[0][0], 400_000, delta=5_000)  # two blinks: an error
        with open(flash, "rb") as f:
            self.assertEqual(f.read(), image, "the failed run changed the drive")

    def test_a_data_file_that_cant_be_read_leaves_no_empty_error_behind(self):
        flash, _, image = self.damaged_board(
            {"data.txt": self.BIG, "code.py": "f = open('data.txt')\nprint(len(f.read()))\n"}, b"DATA    TXT")
        status, out, err, _ = boot(6, flash=flash)
        self.assertEqual(status, 0, err)
        out = out.decode("utf-8")
        self.assertIn('Traceback (most recent call last):\r\n  File "code.py", line 2, in <module>\r\n'
                      "OSError: [Errno 5] Input/output error\r\n"
                      + TITLE_DONE.replace("Done", "2@code.py OSError")
                      + "\r\nCode done running.\r\n" + DRIVE_WAIT_MESSAGE, out)
        self.assertNotIn("OSError: \r\n", out)
        with open(flash, "rb") as f:
            self.assertEqual(f.read(), image, "the failed run changed the drive")


class BootWithoutDrive(unittest.TestCase):
    """Without a drive the board boots into safe mode and says why."""

    def test_prints_the_no_drive_safe_mode_message_byte_for_byte(self):
        status, out, err, _ = boot(3, extra=NO_DRIVE)
        self.assertEqual(status, 0, err)
        self.assertEqual(out.decode("utf-8"), TITLE_DONE + NO_DRIVE_WAIT_MESSAGE)

    def test_blinks_yellow_during_the_window_then_three_times_every_6_2_seconds(self):
        workdir = tempfile.mkdtemp(prefix="tarnwell-test-")
        trace = os.path.join(workdir, "pins.vcd")
        status, _, err, _ = boot(15, extra=["--trace-pins", trace, *NO_DRIVE])
        self.assertEqual(status, 0, err)
        led = pulses(read_vcd(trace))
        # The safe-mode window: 125 ms on in every 250 ms for one second.
        window = [p for p in led if p[0] < 1_000_000]
        self.assertEqual(len(window), 4, led)
        for i, (start, length) in enumerate(window):
            self.assertAlmostEqual(start, i * 250_000, delta=2_000)
            self.assertAlmostEqual(length, 125_000, delta=2_000)
        # The wait loop: yellow three times (100 ms on, 300 ms off), a 5 s pause, again.
        wait = [p for p in led if p[0] >= 1_000_000]
        self.assertGreaterEqual(len(wait), 6, led)
        first = wait[0][0]
        for i, (start, length) in enumerate(wait[:6]):
            cycle, blink = divmod(i, 3)
            self.assertAlmostEqual(start - first, cycle * 6_200_000 + blink * 400_000, delta=5_000)
            self.assertAlmostEqual(length, 100_000, delta=2_000)

    def test_virtual_time_passes_the_safe_mode_window_without_waiting_for_it(self):
        began = time.monotonic()
        status, out, err, _ = boot(30, extra=NO_DRIVE)
        elapsed = time.monotonic() - began
        self.assertEqual(status, 0, err)
        self.assertIn(b"Press any key", out)
        self.assertLess(elapsed, 10.0, "30 s of board time should take a fraction of that")


class ConsoleInput(unittest.TestCase):
    """Keys typed at the wait message reach the supervisor."""

    def test_a_key_enters_the_prompt(self):
        status, out, err, _ = boot(3, stdin=b"x", extra=NO_DRIVE)
        self.assertEqual(status, 0, err)
        title_repl = TITLE_DONE.replace("Done", "REPL")
        self.assertEqual(out.decode("utf-8"),
                         TITLE_DONE + NO_DRIVE_WAIT_MESSAGE + title_repl + BANNER + ">>> ")

    def test_ctrl_d_at_the_prompt_soft_reboots(self):
        status, out, err, _ = boot(3, stdin=b"x\x04", extra=NO_DRIVE)
        self.assertEqual(status, 0, err)
        title_repl = TITLE_DONE.replace("Done", "REPL")
        self.assertEqual(out.decode("utf-8"),
                         TITLE_DONE + NO_DRIVE_WAIT_MESSAGE + title_repl + BANNER + ">>> \r\n"
                         + TITLE_DONE + "soft reboot\r\n" + NO_DRIVE_WAIT_MESSAGE)

    def test_ctrl_d_reloads_without_the_prompt(self):
        status, out, err, _ = boot(3, stdin=b"\x04", extra=NO_DRIVE)
        self.assertEqual(status, 0, err)
        text = out.decode("utf-8")
        self.assertNotIn(">>> ", text)
        self.assertEqual(text.count("soft reboot\r\n"), 1)
        self.assertEqual(text.count("Press any key"), 2)


class Reset(unittest.TestCase):
    """The reset button restarts the firmware as a power cycle would, keeping the console."""

    def test_reset_boots_again_from_the_start_and_board_time_goes_on(self):
        workdir = tempfile.mkdtemp(prefix="tarnwell-test-")
        trace = os.path.join(workdir, "pins.vcd")
        status, out, err, _ = boot(4, extra=["--reset-at", "2", "--trace-pins", trace, *NO_DRIVE])
        self.assertEqual(status, 0, err)
        self.assertEqual(out.decode("utf-8"), (TITLE_DONE + NO_DRIVE_WAIT_MESSAGE) * 2)
        windows = [p for p in pulses(read_vcd(trace)) if p[1] > 120_000]
        starts = [p[0] for p in windows]
        self.assertEqual(len(starts), 8, windows)  # four window blinks after each power-up
        self.assertAlmostEqual(starts[4], 2_000_000, delta=5_000)


class TerminalConsole(unittest.TestCase):
    """The simulator run in a terminal: a pseudo-terminal pair stands in for the terminal window,
    in its own session, so closing the window reaches the simulator only as a hang-up on the
    terminal itself (no signal)."""

    def start(self, *args):
        workdir = tempfile.mkdtemp(prefix="tarnwell-tty-test-")
        master, slave = os.openpty()
        proc = subprocess.Popen([TARNWELL, "board", "--time", "real", "--power-off-after", "60",
                                 "--flash", os.path.join(workdir, "flash.bin"), *args],
                                stdin=slave, stdout=slave, stderr=slave, cwd=workdir, start_new_session=True)
        os.close(slave)
        self.addCleanup(proc.kill)
        return proc, master, workdir

    def read_until(self, fd, ending, timeout=30):
        import select
        data = b""
        deadline = time.monotonic() + timeout
        while ending not in data:
            left = deadline - time.monotonic()
            self.assertGreater(left, 0, "no %r on the terminal; got %r" % (ending, data[-200:]))
            if select.select([fd], [], [], left)[0]:
                data += os.read(fd, 4096)
        return data

    def test_the_terminal_is_raw_both_ways_and_the_log_goes_to_a_file(self):
        proc, master, workdir = self.start()
        try:
            out = self.read_until(master, b"Press any key to enter the REPL. Use CTRL-D to reload.\r\n")
            os.write(master, b"\r")
            out += self.read_until(master, b">>> ")
            os.write(master, b"print(6 * 7)\r")
            out += self.read_until(master, b"42\r\n>>> ")
            os.write(master, b"\x1d")  # Ctrl-]: leave the simulator
            self.assertEqual(proc.wait(timeout=30), 0)
        finally:
            os.close(master)
        self.assertIn(b"Hello World!\r\n\r\nCode done running.\r\n", out.replace(TITLE_DONE.encode(), b""))
        self.assertIn(b">>> print(6 * 7)\r\n42\r\n>>> ", out)  # Enter arrives as CR, echoed as typed
        self.assertNotIn(b"\r\r\n", out)
        for log_line in [b"UID shorter", b"Skipping region", b"usbd enabled"]:
            self.assertNotIn(log_line, out)
        with open(os.path.join(workdir, "tarnwell.log"), "rb") as f:
            self.assertIn(b"usbd enabled", f.read())

    def test_console_output_on_the_terminal_keeps_the_log_off_it(self):
        # Input from a pipe, output on the terminal: the log still stays off the screen.
        workdir = tempfile.mkdtemp(prefix="tarnwell-tty-test-")
        master, slave = os.openpty()
        proc = subprocess.Popen([TARNWELL, "board", "--console", "stdio", "--time", "virtual",
                                 "--power-off-after", "4", "--flash", os.path.join(workdir, "flash.bin")],
                                stdin=subprocess.DEVNULL, stdout=slave, stderr=slave, cwd=workdir,
                                start_new_session=True)
        os.close(slave)
        self.addCleanup(proc.kill)
        try:
            out = self.read_until(master, b"Press any key to enter the REPL. Use CTRL-D to reload.")
            self.assertEqual(proc.wait(timeout=30), 0)
        finally:
            os.close(master)
        self.assertNotIn(b"usbd enabled", out)
        with open(os.path.join(workdir, "tarnwell.log"), "rb") as f:
            self.assertIn(b"usbd enabled", f.read())

    def test_log_says_where_the_log_goes_instead(self):
        proc, master, workdir = self.start("--log", "board.log")
        try:
            self.read_until(master, b"Press any key to enter the REPL. Use CTRL-D to reload.\r\n")
            os.write(master, b"\x1d")
            self.assertEqual(proc.wait(timeout=30), 0)
        finally:
            os.close(master)
        self.assertFalse(os.path.exists(os.path.join(workdir, "tarnwell.log")))
        with open(os.path.join(workdir, "board.log"), "rb") as f:
            self.assertIn(b"usbd enabled", f.read())

    def test_a_hang_up_powers_the_board_off(self):
        for console in ["tty", "stdio"]:
            with self.subTest(console=console):
                proc, master, workdir = self.start("--console", console, "--log", "log.txt")
                self.read_until(master, b"Press any key to enter the REPL. Use CTRL-D to reload.")
                os.close(master)  # the terminal window closes
                self.assertEqual(proc.wait(timeout=30), 129)


class CommandLine(unittest.TestCase):
    """Bad options and unusable files are one clear line and exit status 2."""

    def run_cli(self, *args, cwd=None):
        return subprocess.run([TARNWELL, *args], capture_output=True, text=True, timeout=30, cwd=cwd,
                              stdin=subprocess.DEVNULL)

    def test_help_lists_every_option(self):
        proc = self.run_cli("--help")
        self.assertEqual(proc.returncode, 0)
        for option in ["--flash", "--console", "--time", "--power-off-after", "--log", "--trace-pins",
                       "--flash-fault", "--device-id", "--random-seed", "--reset-at", "run FILE.py",
                       "--pystack-size", "--heap-start-size", "--heap-report", "--usb-drive", "--hardware",
                       "--screenshot", "--disassemble", "--scenario", "--expect-text", "--fail-text", "--timeout",
                       "--serial-log", "compile FILE.py"]:
            self.assertIn(option, proc.stdout)

    def test_refuses_bad_options(self):
        cases = [
            (["--bogus"], "unknown option '--bogus'"),
            (["bored"], "unknown command 'bored' (the commands are board, run and compile)"),
            (["run", "x.py", "y.py"], "unexpected argument 'y.py': run takes one program file"),
            (["board", "x.py"], "unexpected argument 'x.py'"),
            (["--console", "serial"], "--console takes tty, pty or stdio"),
            (["--time", "fast"], "--time takes real or virtual"),
            (["--power-off-after", "soon"], "--power-off-after needs a number of seconds"),
            (["--reset-at", "1,x"], "--reset-at needs a number of seconds"),
            (["--time", "virtual"], "--time virtual needs --power-off-after"),
            (["--flash-fault", "cut:0"], "counts operations from 1"),
            (["--device-id", "12"], "--device-id needs 16 hex digits"),
            (["--flash"], "--flash needs a value"),
            (["run"], "run needs a program file"),
            (["run", "x.py", "--pystack-size", "0"], "--pystack-size takes 1 to 532480 bytes, not '0'"),
            (["run", "x.py", "--heap-start-size", "600000"], "--heap-start-size takes 1 to 532480 bytes"),
            (["run", "x.py", "--heap-start-size=8k"], "--heap-start-size needs a whole number, not '8k'"),
            (["--pystack-size", "4096"], "--pystack-size only goes with run"),
            (["--heap-report", "h.txt"], "--heap-report only goes with run"),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                proc = self.run_cli(*args)
                self.assertEqual(proc.returncode, 2, proc.stderr)
                self.assertIn(message, proc.stderr)
                self.assertTrue(proc.stderr.startswith("tarnwell: "), proc.stderr)

    def test_run_refuses_a_program_it_cannot_read(self):
        # A directory opens but can't be read: that is an error like a missing file, never an
        # empty program that "succeeds".
        workdir = tempfile.mkdtemp(prefix="tarnwell-test-")
        os.mkdir(os.path.join(workdir, "prog"))
        cases = [
            ("missing.py", "can't open missing.py: No such file or directory"),
            ("prog", "can't open prog: Is a directory"),
            (".", "can't open .: Is a directory"),
            (workdir, "can't open %s: Is a directory" % workdir),
        ]
        for program, message in cases:
            with self.subTest(program=program):
                proc = self.run_cli("run", program, cwd=workdir)
                self.assertEqual((proc.returncode, proc.stdout), (2, ""), proc.stderr)
                self.assertEqual(proc.stderr, "tarnwell: %s\n" % message)

    def test_refuses_unusable_flash_files(self):
        workdir = tempfile.mkdtemp(prefix="tarnwell-test-")
        short = os.path.join(workdir, "short.bin")
        with open(short, "wb") as f:
            f.write(b"\xff" * 1000)
        cases = [
            (workdir, "Is a directory"),
            (short, "has 1000 bytes, expected 4194304"),
        ]
        for path, message in cases:
            with self.subTest(path=path):
                proc = self.run_cli("--console", "stdio", "--flash", path, "--time", "virtual",
                                    "--power-off-after", "1")
                self.assertEqual(proc.returncode, 2, proc.stderr)
                self.assertIn(message, proc.stderr)


class MemorySizes(unittest.TestCase):
    """The Python stack and the heap's first area: `tarnwell run` options before the drive's
    settings, the settings before the defaults."""

    DEPTH = ("def f(n):\n    return 0 if n == 0 else 1 + f(n - 1)\n"
             "n = 16\n"
             "try:\n    while n < 4000:\n        f(n)\n        n += 16\n"
             "except RuntimeError as e:\n    print(n, e)\n")
    TWO_BIG = "a = bytearray(200000)\nb = bytearray(200000)\nprint(len(a) + len(b))\n"

    def run_program(self, text, *options, flash=None):
        workdir = tempfile.mkdtemp(prefix="tarnwell-test-")
        with open(os.path.join(workdir, "prog.py"), "w") as f:
            f.write(text)
        cmd = [TARNWELL, "run", "prog.py", *options] + (["--flash", flash] if flash else [])
        proc = subprocess.run(cmd, capture_output=True, text=True, timeout=60, cwd=workdir,
                              stdin=subprocess.DEVNULL)
        return proc.returncode, proc.stdout, proc.stderr

    def depth(self, *options, flash=None):
        status, out, err = self.run_program(self.DEPTH, *options, flash=flash)
        self.assertEqual(status, 0, err)
        n, message = out.split(" ", 1)
        self.assertEqual(message, "pystack exhausted\n")
        return int(n)

    def test_python_stack_size_from_the_option_the_settings_or_the_default(self):
        status, _, err, workdir = boot(4)  # the drive made
        self.assertEqual(status, 0, err)
        flash = os.path.join(workdir, "flash.bin")
        put_file(flash, "settings.toml", "TARNKIT_PYSTACK_SIZE = 4096\n")
        default = self.depth()
        from_settings = self.depth(flash=flash)
        from_option = self.depth("--pystack-size", "2048", flash=flash)
        # Each level of f takes the same frame, so the depth follows the size.
        self.assertGreater(default, 400)
        self.assertGreater(from_settings, 60)
        self.assertLess(from_settings, 112)
        self.assertLess(from_option, from_settings // 2 + 16)
        self.assertGreater(from_option, 20)

    def test_heap_start_size_from_the_option(self):
        # Two 200 KB objects fit the board's RAM when the heap grows for them; a first area of
        # 300 KB leaves too little beside it for the second.
        status, out, err = self.run_program(self.TWO_BIG)
        self.assertEqual((status, out), (0, "400000\n"), err)
        status, out, err = self.run_program(self.TWO_BIG, "--heap-start-size", "300000")
        self.assertEqual(status, 1)
        self.assertIn("MemoryError: memory allocation failed, allocating 200000 bytes", err)
        # --heap-report tells how far the heap grew, and how far it could have.
        report = os.path.join(tempfile.mkdtemp(prefix="tarnwell-test-"), "heap.txt")
        status, out, err = self.run_program(self.TWO_BIG, "--heap-report", report)
        self.assertEqual(status, 0, err)
        with open(report) as f:
            figures = dict(line.split() for line in f)
        peak, usable = int(figures["heap_peak_bytes"]), int(figures["heap_usable_bytes"])
        self.assertGreater(peak, 400000)
        self.assertGreater(usable, 400000)
        self.assertLessEqual(peak, usable)
        # A size the supervisor heap can't give falls back to the default, as the setting does.
        status, out, err = self.run_program(self.TWO_BIG, "--heap-start-size", "500000")
        self.assertEqual((status, out), (0, "400000\n"), err)


def main():
    global TARNWELL
    parser = argparse.ArgumentParser()
    parser.add_argument("--tarnwell", required=True)
    args, rest = parser.parse_known_args()
    TARNWELL = os.path.abspath(args.tarnwell)
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)


if __name__ == "__main__":
    main()
