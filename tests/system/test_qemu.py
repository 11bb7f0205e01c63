#!/usr/bin/env python3
"""The firmware on the emulated Cortex-M33 (QEMU's mps2-an505, tools/tarnwell-qemu) end to end.

The simulated board's console, REPL and upload tests run here unchanged against the emulated
board, which takes the simulator's board options; then the board's own cases: the first boot
byte for byte and the drive it makes as other tools see it, the fault handlers and the safe mode
they lead to, the RAM budget, the errors of the hardware it doesn't have, and bad flash files and
options.

Usage: test_qemu.py --image ELF [unittest options]     (exit status 77 when QEMU is missing)
"""
import argparse
import importlib.machinery
import importlib.util
import os
import re
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
TOOL = os.path.join(HERE, "..", "..", "tools", "tarnwell-qemu")
sys.path.insert(0, HERE)

import test_board  # noqa: E402  (the boot texts and drive helpers)
import test_console  # noqa: E402
import test_repl  # noqa: E402
import test_upload  # noqa: E402

# Tests of the simulated board that can't pass on the emulated one, and why.
NOT_ON_QEMU = {
    "test_a_program_too_big_for_the_memory_is_answered_with_its_error":
        "QEMU hands its UART about 20 KB of input a second, so the 600 KB program takes longer than the "
        "test allows",
}

IMAGE = None
tool = None


def load_tool():
    loader = importlib.machinery.SourceFileLoader("tarnwell_qemu", TOOL)
    spec = importlib.util.spec_from_loader(loader.name, loader)
    module = importlib.util.module_from_spec(spec)
    loader.exec_module(module)
    return module


def boot_output(board):
    """What the board prints up to its wait message; a second call gives the next boot's."""
    return board.wait_for_prompt().decode("utf-8", "replace")


def run(board, program):
    """Output and error output of a program run at the raw prompt (entered on the first call,
    after the boot's wait message)."""
    if not getattr(board, "raw", False):
        board.enter_raw_repl()
        board.raw = True
    output, error, _, _ = board.run(program)
    return output.decode(), error.decode()


def partition(flash, workdir):
    """The drive's partition of a flash image, as a file of its own."""
    path = os.path.join(workdir, "tarnkit.img")
    with open(flash, "rb") as f, open(path, "wb") as out:
        f.seek(test_board.TARNKIT_OFFSET)
        out.write(f.read(0x27F000))
    return path


class FirstBoot(unittest.TestCase):
    maxDiff = None

    def setUp(self):
        self.workdir = tempfile.mkdtemp(prefix="tarnwell-qemu-test-")
        self.flash = os.path.join(self.workdir, "flash.bin")

    def test_prints_what_the_simulated_board_prints(self):
        with tool.Board(IMAGE, self.flash) as board:
            self.assertEqual(boot_output(board), test_board.CODE_PY_RUN + test_board.DRIVE_WAIT_MESSAGE)

    def test_makes_a_drive_that_fsck_and_mtools_accept_and_keeps_what_a_program_writes(self):
        with tool.Board(IMAGE, self.flash) as board:
            boot_output(board)
            self.assertEqual(run(board, "import storage\nstorage.remount('/', readonly=False)\n"
                                        "with open('/notes.txt', 'w') as f:\n    f.write('kept\\n' * 300)\n"),
                             ("", ""))
            board.port.write(b"\x04")  # a soft reboot flushes the drive to flash
            board.port.read_until(b"raw REPL; CTRL-B to exit\r\n>")
        image = "%s@@%d" % (self.flash, test_board.TARNKIT_OFFSET)
        boot_out = subprocess.run(["mtype", "-i", image, "::boot_out.txt"], capture_output=True, check=True).stdout
        self.assertIn(b"UID:E6614104032B5C2A", boot_out)
        notes = subprocess.run(["mtype", "-i", image, "::notes.txt"], capture_output=True, check=True).stdout
        self.assertEqual(notes, b"kept\n" * 300)
        check = subprocess.run(["fsck.fat", "-n", partition(self.flash, self.workdir)], capture_output=True)
        self.assertEqual(check.returncode, 0, check.stdout.decode() + check.stderr.decode())
        with tool.Board(IMAGE, self.flash) as board:  # the next power-up reads it back
            boot_output(board)
            self.assertEqual(run(board, "print(len(open('/notes.txt').read()))"), ("1500\r\n", ""))

    def test_without_semihosting_the_flash_is_a_blank_chip_in_ram(self):
        with tool.Board(IMAGE, self.flash, semihosting=False) as board:
            self.assertEqual(boot_output(board), test_board.CODE_PY_RUN + test_board.DRIVE_WAIT_MESSAGE)
            self.assertEqual(run(board, "import os\nprint('code.py' in os.listdir('/'))"), ("True\r\n", ""))
        self.assertFalse(os.path.exists(self.flash))


class Faults(unittest.TestCase):
    """An injected fault prints one line naming it and its address, and the board resets into
    safe mode with the matching reason; the fault happens once, so the safe-mode boot stays up."""
    maxDiff = None

    HARD_FAULT = ("Tarnwell core code crashed hard. Whoops!\r\nHard fault: memory access or instruction error."
                  "\r\nPlease file an issue with your program at https://tarnwell.quillfen.org/issues.")
    STACK_OVERFLOW = "Stack overflow. Increase stack size."

    def safe_mode_wait_message(self, reason):
        return (test_board.CLEAR_LINE + "Auto-reload is off.\r\nRunning in safe mode! Not running saved code.\r\n"
                + "\r\nYou are in safe mode because:\r\n" + reason + "\r\nPress reset to exit safe mode.\r\n"
                + "\r\nPress any key to enter the REPL. Use CTRL-D to reload.\r\n")

    def test_each_fault_is_reported_with_its_address_and_ends_in_safe_mode(self):
        stack_start, _ = tool.elf_symbols(IMAGE, {"tw_main_stack"})["tw_main_stack"]
        cases = [
            # At the wait message (board time 2 s): a read from unmapped memory.
            ("bus@2", re.escape("Bus fault: bus error on data access at 0x90000000"), self.HARD_FAULT, True),
            # During start-up: the address is the instruction's.
            ("undefined", r"Usage fault: undefined instruction at 0x1[0-9a-f]{7}", self.HARD_FAULT, False),
            # The interpreter thread's stack runs into its limit, which is its lowest address.
            ("stack", re.escape("Stack overflow: stack pointer went below the stack's limit at 0x%08x" % stack_start),
             self.STACK_OVERFLOW, False),
        ]
        for fault, line, reason, booted_first in cases:
            with self.subTest(fault=fault), tool.Board(IMAGE, copy_of=tool.default_drive(IMAGE),
                                                       board_args=["--fault", fault]) as board:
                out = boot_output(board)
                if booted_first:
                    self.assertTrue(out.endswith(test_board.DRIVE_WAIT_MESSAGE), out)
                    out = boot_output(board)
                self.assertRegex(out, r"(?s)^[^\n]*\r\n" + line + r"\r\n")
                after_fault = out[out.index("\r\n", 2) + 2:]
                self.assertNotIn("code.py output:", after_fault)  # safe mode runs no user code
                self.assertTrue(after_fault.endswith(self.safe_mode_wait_message(reason)), after_fault)
                # No second fault and no reset loop: the board answers at its prompt.
                self.assertEqual(run(board, "print(6 * 7)"), ("42\r\n", ""))


class Memory(unittest.TestCase):
    def test_the_heaps_hold_what_the_pico_2_has_and_no_more(self):
        with tool.Board(IMAGE, copy_of=tool.default_drive(IMAGE)) as board:
            boot_output(board)
            output, error = run(board, "blocks = []\ntry:\n    while True:\n        blocks.append(bytearray(4096))\n"
                                       "except MemoryError:\n    print(len(blocks) * 4096)\n")
        self.assertEqual(error, "")
        filled = int(output)
        self.assertGreater(filled, 256 * 1024)
        self.assertLess(filled, 520 * 1024)


class NoHardware(unittest.TestCase):
    """The board has no GPIO, I2C, SPI or pin UART: each module gives the error it gives for a
    device that isn't there, and nothing reaches a driver that doesn't exist."""

    def test_missing_devices_give_their_modules_errors(self):
        cases = [
            ("board.I2C0()", "ValueError No default I2C bus"),
            ("board.PICO_I2C1()", "ValueError No default I2C bus"),
            ("board.UART()", "ValueError No default UART bus"),
            ("hasattr(board, 'SPI') or hasattr(board, 'SPI0') or hasattr(board, 'SPI1')", "False"),
            ("busio.I2C(board.GP1, board.GP0)", "NotImplementedError Use device tree to define I2C devices"),
            ("digitalio.DigitalInOut(board.LED)", "ValueError Pin in use"),
            ("board.LED", "board.LED"),
        ]
        program = "import board, busio, digitalio\n" + "".join(
            "try:\n    print(%s)\nexcept Exception as e:\n    print(type(e).__name__, e)\n" % expression
            for expression, _ in cases)
        with tool.Board(IMAGE, copy_of=tool.default_drive(IMAGE)) as board:
            boot_output(board)
            output, error = run(board, program)
            # The board still answers: no fault, no reset.
            self.assertEqual(run(board, "print(6 * 7)"), ("42\r\n", ""))
        self.assertEqual(error, "")
        for (expression, want), got in zip(cases, output.split("\r\n")):
            with self.subTest(expression=expression):
                self.assertEqual(got, want)
        self.assertEqual(len(output.split("\r\n")), len(cases) + 1, output)


class RunCommand(unittest.TestCase):
    """`tarnwell-qemu run` answers as `tarnwell run` does: the program's output, its traceback
    under its own name, and its exit status, that of a SystemExit included."""

    def test_exit_status_output_and_traceback(self):
        workdir = tempfile.mkdtemp(prefix="tarnwell-qemu-test-")
        program = os.path.join(workdir, "prog.py")
        cases = [
            ("print('done')\n", 0, "done\n", ""),
            ("import sys\nprint('leaving')\nsys.exit(3)\n", 3, "leaving\n", ""),
            ("raise SystemExit\n", 0, "", ""),
            ("def f():\n    raise ValueError('v')\nf()\n", 1, "",
             'Traceback (most recent call last):\n  File "%s", line 3, in <module>\n'
             '  File "%s", line 2, in f\nValueError: v\n' % (program, program)),
            ("raise KeyboardInterrupt\n", 130, "", None),
        ]
        for text, status, out, err in cases:
            with self.subTest(program=text):
                with open(program, "w") as f:
                    f.write(text)
                proc = subprocess.run([TOOL, "--image", IMAGE, "run", program], capture_output=True, text=True,
                                      stdin=subprocess.DEVNULL, timeout=60)
                self.assertEqual(proc.returncode, status, proc.stderr)
                self.assertEqual(proc.stdout, out)
                if err is not None:
                    self.assertEqual(proc.stderr, err)
        proc = subprocess.run([TOOL, "--image", IMAGE, "run", os.path.join(workdir, "absent.py")],
                              capture_output=True, text=True, stdin=subprocess.DEVNULL, timeout=60)
        self.assertEqual((proc.returncode, proc.stderr.count("\n")), (2, 1), proc.stderr)
        self.assertIn("can't read", proc.stderr)


class BadInput(unittest.TestCase):
    def boot(self, *options, flash=None):
        workdir = tempfile.mkdtemp(prefix="tarnwell-qemu-test-")
        flash = flash or os.path.join(workdir, "flash.bin")
        return subprocess.run([sys.executable, TOOL, "--image", IMAGE, "board", "--console", "stdio", "--time",
                               "virtual", "--power-off-after", "3", "--flash", flash, *options],
                              stdin=subprocess.DEVNULL, capture_output=True, timeout=60)

    def test_a_flash_file_of_the_wrong_size_is_refused_and_left_alone(self):
        workdir = tempfile.mkdtemp(prefix="tarnwell-qemu-test-")
        flash = os.path.join(workdir, "flash.bin")
        with open(flash, "wb") as f:
            f.write(b"not a flash image")
        proc = self.boot(flash=flash)
        self.assertEqual(proc.returncode, 2)
        self.assertIn(b"tarnwell: flash file %s has 17 bytes, expected 4194304 (a 4 MB flash image)\r\n"
                      % os.path.abspath(flash).encode(), proc.stdout)
        with open(flash, "rb") as f:
            self.assertEqual(f.read(), b"not a flash image")

    def test_a_bad_board_option_ends_the_board(self):
        cases = [(["--fault", "sideways"], b"sideways"), (["--power-off-after", "soon"], b"soon")]
        for options, named in cases:
            with self.subTest(options=options):
                proc = self.boot(*options)
                self.assertEqual(proc.returncode, 2)
                self.assertEqual(proc.stdout, b"tarnwell: bad board option: " + named + b"\r\n")


def simulator_suites():
    """The simulated board's console, REPL and upload tests, against the emulated board."""
    loader = unittest.TestLoader()
    suites = []
    for module in (test_repl, test_console, test_upload):
        module.TARNWELL = TOOL
        suites.append(loader.loadTestsFromModule(module))
    for suite in suites:
        for group in suite:
            for test in group:
                reason = NOT_ON_QEMU.get(test._testMethodName)
                if reason:
                    setattr(test, test._testMethodName, unittest.skip(reason)(getattr(test, test._testMethodName)))
    return suites


def main():
    global IMAGE, tool
    ap = argparse.ArgumentParser()
    ap.add_argument("--image", required=True)
    args, rest = ap.parse_known_args()
    IMAGE = os.path.abspath(args.image)
    os.environ["TARNWELL_QEMU_IMAGE"] = IMAGE
    tool = load_tool()
    if not tool.qemu_available():
        print("skipped: %s is not installed" % tool.QEMU)
        return 77
    suite = unittest.TestSuite(simulator_suites())
    suite.addTests(unittest.TestLoader().loadTestsFromModule(sys.modules[__name__]))
    if rest:
        suite = unittest.TestLoader().loadTestsFromNames(rest, sys.modules[__name__])
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    return 0 if result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
