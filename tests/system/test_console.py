#!/usr/bin/env python3
"""The serial console end to end: Ctrl-C while a program runs, sys.stdin and sys.stdout as the
person at the terminal sees them, and the USB serial ports of usb_cdc.

Every case boots a board whose drive holds the program under test and feeds the console from a
file, so all input is there at power-up; the simulated USB port hands it to the board a packet
at a time as board time passes.

Usage: test_console.py --tarnwell PATH [unittest options]
"""
import argparse
import os
import subprocess
import sys
import tempfile
import unittest

TARNWELL = None
TARNKIT_OFFSET = 0x181000  # where the drive's FAT volume starts in the flash image
CODE_DONE = b"\r\nCode done running.\r\n"


def run_board(workdir, seconds, stdin):
    cmd = [TARNWELL, "board", "--console", "stdio", "--time", "virtual", "--power-off-after", str(seconds),
           "--flash", os.path.join(workdir, "flash.bin"), "--log", os.path.join(workdir, "log.txt")]
    input_path = os.path.join(workdir, "stdin.bin")
    with open(input_path, "wb") as f:
        f.write(stdin)
    with open(input_path, "rb") as f:
        proc = subprocess.run(cmd, stdin=f, capture_output=True, timeout=60, cwd=workdir)
    if proc.returncode != 0:
        raise AssertionError("tarnwell exited with %d: %s" % (proc.returncode, proc.stderr.decode()))
    return proc.stdout


def drive_image(workdir):
    return "%s@@%d" % (os.path.join(workdir, "flash.bin"), TARNKIT_OFFSET)


def put_file(workdir, name, text):
    path = os.path.join(workdir, "upload")
    with open(path, "w") as f:
        f.write(text)
    subprocess.run(["mcopy", "-o", "-i", drive_image(workdir), path, "::" + name], check=True, capture_output=True)


def get_file(workdir, name):
    proc = subprocess.run(["mtype", "-i", drive_image(workdir), "::" + name], capture_output=True)
    return proc.stdout if proc.returncode == 0 else None


def run_program(code, stdin=b"", boot=None, seconds=6):
    """Formats a drive (first boot), puts code.py (and boot.py) on it and boots again. Returns
    the console bytes of code.py's run and the work directory."""
    workdir = tempfile.mkdtemp(prefix="tarnwell-console-test-")
    run_board(workdir, 4, b"")  # the first boot formats the drive and writes boot_out.txt
    put_file(workdir, "code.py", code)
    if boot is not None:
        put_file(workdir, "boot.py", boot)
    out = run_board(workdir, seconds, stdin)
    return out, workdir


def program_output(out):
    """What code.py printed: between the title bar that follows "code.py output:" and the end."""
    start = out.index(b"code.py output:\r\n") + len(b"code.py output:\r\n")
    start = out.index(b"\033\\", start) + 2
    end = out.index(b"\033]0;", start)
    return out[start:end]


class CtrlC(unittest.TestCase):
    maxDiff = None

    def test_ctrl_c_during_a_running_loop_raises_keyboard_interrupt_and_drops_typed_ahead_input(self):
        # Board time moves only while the board waits, so the loop polls the (silent) data port
        # with a short timeout; it never reads the console. "ab" typed before Ctrl-C is dropped,
        # "xy" and Enter typed after it are kept.
        boot = "import usb_cdc\nusb_cdc.enable(console=True, data=True)\n"
        code = ("import sys, usb_cdc\n"
                "usb_cdc.data.timeout = 0.01\n"
                "polls = 0\n"
                "try:\n"
                "    while True:\n"
                "        usb_cdc.data.read(1)\n"
                "        polls += 1\n"
                "except KeyboardInterrupt:\n"
                "    print('interrupted', usb_cdc.console.in_waiting)\n"
                "print(repr(sys.stdin.read(3)))\n")
        out, _ = run_program(code, stdin=b"ab\x03xy\r", boot=boot)
        self.assertEqual(program_output(out), b"interrupted 3\r\n'xy\\n'\r\n")

    def test_ctrl_c_stops_a_loop_that_only_computes(self):
        # The loop neither waits nor reads the clock: board time still moves while it runs, so
        # the typed Ctrl-C arrives.
        code = ("n = 0\n"
                "try:\n"
                "    while True:\n"
                "        n += 1\n"
                "except KeyboardInterrupt:\n"
                "    print('interrupted', n > 0)\n")
        out, _ = run_program(code, stdin=b"\x03")
        self.assertEqual(program_output(out), b"interrupted True\r\n")

    def test_ctrl_c_while_reading_stdin_raises_keyboard_interrupt(self):
        code = ("import sys\n"
                "try:\n"
                "    sys.stdin.read(5)\n"
                "except KeyboardInterrupt as e:\n"
                "    print('interrupted', type(e).__name__)\n"
                "print(repr(sys.stdin.read(3)))\n")
        out, _ = run_program(code, stdin=b"ab\x03cd\r")
        self.assertEqual(program_output(out), b"interrupted KeyboardInterrupt\r\n'cd\\n'\r\n")

    def test_ctrl_c_ends_a_read_that_would_wait_forever_on_another_port(self):
        boot = "import usb_cdc\nusb_cdc.enable(console=True, data=True)\n"
        code = ("import usb_cdc\n"
                "try:\n"
                "    usb_cdc.data.read(1)\n"  # nothing ever arrives on the data port
                "except KeyboardInterrupt:\n"
                "    print('interrupted')\n")
        out, _ = run_program(code, stdin=b"\x03", boot=boot)
        self.assertEqual(program_output(out), b"interrupted\r\n")

    def test_an_uncaught_ctrl_c_ends_the_program_with_a_traceback(self):
        code = "import sys\nprint('waiting')\nsys.stdin.read(1)\nprint('not reached')\n"
        out, _ = run_program(code, stdin=b"\x03")
        text = program_output(out)
        self.assertTrue(text.startswith(b"waiting\r\nTraceback (most recent call last):\r\n"), text)
        self.assertTrue(text.endswith(b"KeyboardInterrupt: \r\n"), text)
        self.assertNotIn(b"not reached", out)


class StandardStreams(unittest.TestCase):
    maxDiff = None

    def test_enter_reads_as_a_line_feed(self):
        code = "import sys\nprint(repr(sys.stdin.read(3)))\nprint(repr(sys.stdin.readline()))\n"
        out, _ = run_program(code, stdin=b"ab\rline\r")
        self.assertEqual(program_output(out), b"'ab\\n'\r\n'line\\n'\r\n")

    def test_output_line_endings_are_cooked_byte_for_byte(self):
        code = ("import sys\n"
                "sys.stdout.write('a\\nb\\r\\nc')\n"
                "sys.stdout.write('\\r')\n"
                "sys.stdout.write('\\nd')\n"
                "print('', 'e\\n\\nf', end='|')\n"
                "sys.stderr.write('g\\n')\n"
                "print(sys.stdout.write('h\\n'), sys.stdin, sys.stdout, sys.stderr)\n")
        out, _ = run_program(code)
        # The line feed that starts the third write is expanded although the second ended with
        # a carriage return: the rule looks only within one write.
        self.assertEqual(program_output(out),
                         b"a\r\nb\r\nc\r\r\nd e\r\n\r\nf|g\r\nh\r\n2 <io.TextIOWrapper 0> <io.TextIOWrapper 1> "
                         b"<io.TextIOWrapper 2>\r\n")

    def test_wrong_directions_fail_with_eperm(self):
        code = ("import sys\n"
                "for stream, op in ((sys.stdin, 'write'), (sys.stdout, 'read'), (sys.stderr, 'read')):\n"
                "    try:\n"
                "        getattr(stream, op)('x' if op == 'write' else 1)\n"
                "    except OSError as e:\n"
                "        print(op, e.args[0])\n")
        out, _ = run_program(code)
        self.assertEqual(program_output(out), b"write 1\r\nread 1\r\nread 1\r\n")


class UsbSerial(unittest.TestCase):
    maxDiff = None

    def test_the_console_port_is_published_and_the_data_port_is_off_by_default(self):
        code = ("import usb_cdc\n"
                "c = usb_cdc.console\n"
                "print(type(c).__name__, c.connected, c.in_waiting, c.out_waiting, usb_cdc.data)\n"
                "print(c.timeout, c.write_timeout)\n"
                "c.timeout = 0.1\n"
                "c.write_timeout = 0\n"
                "print(c.timeout, c.write_timeout)\n"
                "c.timeout = 0.00001\n"  # 10 us: rounded up to one tick of 100 us
                "c.write_timeout = -1\n"
                "print(c.timeout, c.write_timeout)\n"
                "c.timeout = None\n"
                "print(c.timeout, c.read(0), c.write(b'raw\\n'))\n")
        out, _ = run_program(code)
        self.assertEqual(program_output(out),
                         b"Serial True 0 0 None\r\nNone None\r\n0.1 0.0\r\n0.0001 None\r\nraw\nNone b'' 4\r\n")

    def test_typed_bytes_wait_in_the_console_queue(self):
        code = ("import sys, usb_cdc\n"
                "sys.stdin.read(1)\n"  # waits until the packet has arrived
                "c = usb_cdc.console\n"
                "print(c.in_waiting, c.read(2), c.readline())\n"
                "c.reset_input_buffer()\n"
                "c.timeout = 0\n"
                "print(c.in_waiting, c.read(1), c.read())\n")
        out, _ = run_program(code, stdin=b"xabcd\nef")
        self.assertEqual(program_output(out), b"7 b'ab' b'cd\\n'\r\n0 b'' b''\r\n")

    def test_disabling_the_console_in_boot_py_silences_it(self):
        boot = "import storage, usb_cdc\nusb_cdc.disable()\nstorage.remount('/', readonly=False)\n"
        code = ("import usb_cdc\n"
                "print('nobody sees this')\n"
                "with open('/result.txt', 'w') as f:\n"
                "    f.write(repr((usb_cdc.console, usb_cdc.data)))\n")
        out, workdir = run_program(code, boot=boot)
        self.assertEqual(out, b"")
        self.assertEqual(get_file(workdir, "result.txt"), b"(None, None)")


def main():
    global TARNWELL
    parser = argparse.ArgumentParser()
    parser.add_argument("--tarnwell", required=True)
    args, rest = parser.parse_known_args()
    TARNWELL = os.path.abspath(args.tarnwell)
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)


if __name__ == "__main__":
    main()
