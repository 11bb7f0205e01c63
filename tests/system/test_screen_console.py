#!/usr/bin/env python3
"""The console on a simulated panel, and the next-code choices of the supervisor module, end to
end on the board.

A display made by boot.py shows everything the console shows: program output, tracebacks, the
REPL, and the title bar in the status line beside the logo. The screenshot is read back into
text cell by cell, with the glyphs of the 6x12 font the firmware is built from (its PCF file,
read by tools/gen_terminal_font.py) or, for a font named in settings.toml, with the glyphs the
LVGL font converter's C output describes (tests/peers/test_lvfont.py reads it).

supervisor.set_next_code_file is tried with its options over reloads, errors and successes;
the programs count their runs in a file on the drive (boot.py makes it writable from Python).

Usage: test_screen_console.py --tarnwell PATH [unittest options]
"""
import argparse
import gzip
import os
import re
import struct
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(ROOT, "tools"))
sys.path.insert(0, os.path.join(ROOT, "tests", "peers"))
import test_board as tb  # noqa: E402
import gen_terminal_font  # noqa: E402

PCF = "/usr/share/fonts/X11/misc/6x12.pcf.gz"
VERSION = "10.3.0-alpha.3"

HARDWARE = """
[spi0]
sck = "GP18"
mosi = "GP19"

[[part]]
model = "st7789"
name = "tft"
bus = "spi0"
cs = "GP17"
dc = "GP16"
width = 240
height = 240
"""

BOOT_DISPLAY = """
import board, busdisplay, displayio, fourwire
displayio.release_displays()
bus = fourwire.FourWire(board.SPI0(), command=board.GP16, chip_select=board.GP17)
busdisplay.BusDisplay(bus, b"\\x11\\x80\\x05\\x3a\\x01\\x55\\x21\\x00\\x29\\x00", width=240, height=240)
"""

CODE_WITH_ERROR = """
print("Hello from code.py")
for i in range(30):
    print("line", i)
def fail():
    return 1 / 0
fail()
"""


def new_flash():
    """A flash image whose drive the board has formatted (and whose boot_out.txt it has written,
    so that nothing is still being written to the flash when the board powers off)."""
    status, _, _, workdir = tb.boot(4)
    return os.path.join(workdir, "flash.bin"), workdir


def put_bytes(flash, name, data):
    with tempfile.NamedTemporaryFile(delete=False) as f:
        f.write(data)
    subprocess.run(["mmd", "-D", "s", "-i", "%s@@%d" % (flash, tb.TARNKIT_OFFSET), "::" + os.path.dirname(name)],
                   capture_output=True)
    subprocess.run(["mcopy", "-o", "-i", "%s@@%d" % (flash, tb.TARNKIT_OFFSET), f.name, "::" + name],
                   check=True, capture_output=True)
    os.unlink(f.name)


def boot_with_panel(files, seconds=6, stdin=b""):
    """Boots with the panel wired and the files on the drive; returns (console text, image)."""
    from PIL import Image
    flash, workdir = new_flash()
    for name, data in files.items():
        put_bytes(flash, name, data.encode() if isinstance(data, str) else data)
    hw = os.path.join(workdir, "panel.toml")
    with open(hw, "w") as f:
        f.write(HARDWARE)
    shot = os.path.join(workdir, "shot.png")
    status, out, err, _ = tb.boot(seconds, stdin, extra=["--hardware", hw, "--screenshot", shot], flash=flash)
    if status != 0:
        raise AssertionError("exit %d: %s" % (status, err[-2000:]))
    return out.decode("utf-8", "replace"), Image.open(shot).convert("RGB")


class Glyphs:
    """Recognises cells of the screenshot: white ink on black."""

    def __init__(self, width, height, cells):
        self.width, self.height = width, height
        # Glyphs that look alike in the cell (one drawn below it) read as the first of them.
        self.table = {}
        for ch, rows in cells.items():
            self.table.setdefault(self.key(rows), ch)

    @staticmethod
    def key(rows):
        return tuple(tuple(bool(v) for v in row) for row in rows)

    def read(self, image, x, y):
        rows = [[image.getpixel((x + i, y + j)) == (255, 255, 255) for i in range(self.width)]
                for j in range(self.height)]
        return self.table.get(self.key(rows), "?")

    def line(self, image, x, y, count):
        return "".join(self.read(image, x + i * self.width, y) for i in range(count)).rstrip()


def builtin_glyphs():
    with open(PCF, "rb") as f:
        grid = gen_terminal_font.render_cells(gen_terminal_font.read_pcf(gzip.decompress(f.read())))
    w, h = gen_terminal_font.CELL_W, gen_terminal_font.CELL_H
    cells = {}
    for k, code in enumerate(range(gen_terminal_font.FIRST, gen_terminal_font.LAST + 1)):
        cells[chr(code)] = [row[k * w:(k + 1) * w] for row in grid]
    return Glyphs(w, h, cells)


class Layout:
    """Where the terminal puts its cells on a display of this size (scale 1 below 121 columns)."""

    def __init__(self, glyphs, width=240, height=240, logo=12):
        w, h = glyphs.width, glyphs.height
        self.columns = width // w
        self.rows = height // h
        self.text_y = height - (self.rows - 1) * h
        self.text_x = width - self.columns * w
        self.status_tiles = (width - (logo + 1)) // w
        self.status_x = width - self.status_tiles * w
        self.status_y = logo - h

    def screen(self, glyphs, image):
        return [glyphs.line(image, self.text_x, self.text_y + r * glyphs.height, self.columns)
                for r in range(self.rows - 1)]

    def status(self, glyphs, image):
        return glyphs.line(image, self.status_x, self.status_y, self.status_tiles)


class ConsoleOnPanel(unittest.TestCase):
    glyphs = None

    @classmethod
    def setUpClass(cls):
        cls.glyphs = builtin_glyphs()
        cls.layout = Layout(cls.glyphs)

    def test_output_and_traceback_scroll_into_view(self):
        out, image = boot_with_panel({"boot.py": BOOT_DISPLAY, "code.py": CODE_WITH_ERROR})
        screen = self.layout.screen(self.glyphs, image)
        self.assertIn("ZeroDivisionError: division by zero", out)
        # The last lines of output, the traceback and the supervisor's messages are on screen,
        # wrapped at 40 columns; the first lines have scrolled away.
        text = "\n".join(screen)
        for expected in ("line 29", "Traceback (most recent call last):", '  File "code.py", line 7, in <module>',
                         '  File "code.py", line 6, in fail', "ZeroDivisionError: division by zero",
                         "Code done running.", "Press any key to enter the REPL. Use CTR"):
            self.assertIn(expected, text, screen)
        self.assertNotIn("Hello from code.py", text)
        self.assertNotIn("line 3\n", text + "\n")
        self.assertEqual(self.layout.status(self.glyphs, image), "6@code.py ZeroDivisionError | " + VERSION[:7])
        # The logo sits in the top left corner, and nothing else is drawn beside it.
        logo = image.crop((0, 0, 12, 12))
        self.assertGreater(sum(1 for p in logo.getdata() if p != (0, 0, 0)), 20)

    def test_repl_on_the_panel(self):
        out, image = boot_with_panel({"boot.py": BOOT_DISPLAY, "code.py": "print('ready')\n"},
                                     stdin=b"\rprint(6 * 7)\rfor i in range(3):\r print(i * i)\r\r")
        screen = self.layout.screen(self.glyphs, image)
        self.assertIn(">>> print(6 * 7)", screen)
        at = screen.index(">>> print(6 * 7)")
        self.assertEqual(screen[at + 1], "42")
        self.assertEqual(screen[at + 2:at + 8], [">>> for i in range(3):", "...  print(i * i)", "...", "0", "1",
                                                 "4"])
        self.assertEqual(screen[-1], ">>>")
        self.assertEqual(self.layout.status(self.glyphs, image), "REPL | " + VERSION)

    def test_status_line_switched_off_and_terminal_reset(self):
        code = ("import supervisor\nsupervisor.status_bar.display = False\n"
                "supervisor.reset_terminal(240, 120)\n")
        out, image = boot_with_panel({"boot.py": BOOT_DISPLAY, "code.py": code})
        # The title still reaches the serial console, not the panel.
        self.assertIn("\x1b]0;", out)
        self.assertEqual(self.layout.status(self.glyphs, image), "")
        # A terminal for 240 x 120 pixels: 9 text rows at the top half, nothing below.
        half = Layout(self.glyphs, 240, 120)
        text = half.screen(self.glyphs, image)
        self.assertEqual(text[-3:], ["Press any key to enter the REPL. Use CTR", "L-D to reload.", ""])
        self.assertEqual(image.crop((0, 120, 240, 240)).getextrema(), ((0, 0),) * 3)

    def test_font_from_settings(self):
        import test_lvfont
        if not os.path.exists(test_lvfont.CONVERTER):
            self.skipTest("lv_font_conv is missing (tools/setup.sh installs it)")
        with tempfile.TemporaryDirectory() as tmp:
            test_lvfont.convert(16, 1, "bin", os.path.join(tmp, "f.bin"))
            test_lvfont.convert(16, 1, "lvgl", os.path.join(tmp, "f.c"))
            with open(os.path.join(tmp, "f.bin"), "rb") as f:
                font = f.read()
            with open(os.path.join(tmp, "f.c")) as f:
                cfont = test_lvfont.CFont(f.read())
        width = round(cfont.glyph(ord("A"))[1] / 16)
        glyphs = Glyphs(width, 16, {ch: cfont.cell(ord(ch), width, 16) for ch in test_lvfont.CHARS})
        layout = Layout(glyphs)
        files = {"boot.py": BOOT_DISPLAY, "code.py": CODE_WITH_ERROR, "fonts/console.bin": font,
                 "settings.toml": 'TARNKIT_TERMINAL_FONT = "/fonts/console.bin"\n'}
        out, image = boot_with_panel(files)
        text = "\n".join(layout.screen(glyphs, image))
        for expected in (", in fail", "ZeroDivisionError: divis\nion by zero", "Code done running.",
                         "Press any key to enter t\nhe REPL. Use CTRL-D to r\neload."):
            self.assertIn(expected, text, text)
        # The status line is 16 pixels high beside a 12-pixel logo: its top four rows are above
        # the screen, so only its lower rows can be seen; the built-in font is not used anywhere.
        builtin = "\n".join(self.layout.screen(self.glyphs, image))
        self.assertNotIn("Code done running.", builtin)

    def test_damaged_font_falls_back_to_the_builtin_font(self):
        cases = [("empty", b""), ("garbage", bytes(range(256)) * 8), ("cut", b"\x30\x00\x00\x00head" + bytes(20))]
        import test_lvfont
        if os.path.exists(test_lvfont.CONVERTER):
            # A real font whose cells are 32767 pixels high: one cell can be had, a screenful can't.
            with tempfile.TemporaryDirectory() as tmp:
                test_lvfont.convert(16, 1, "bin", os.path.join(tmp, "f.bin"))
                with open(os.path.join(tmp, "f.bin"), "rb") as f:
                    tall = bytearray(f.read())
            assert tall[4:8] == b"head"
            struct.pack_into("<H", tall, 8 + 6, 32767)
            cases.append(("cells too tall for the heap", bytes(tall)))
        for name, data in cases:
            with self.subTest(name):
                files = {"boot.py": BOOT_DISPLAY, "code.py": CODE_WITH_ERROR, "fonts/terminal.lvfontbin": data}
                out, image = boot_with_panel(files)
                self.assertIn("Code done running.", "\n".join(self.layout.screen(self.glyphs, image)))

    def test_scale_setting(self):
        files = {"boot.py": BOOT_DISPLAY, "code.py": "print('big')\n", "settings.toml": "TARNKIT_TERMINAL_SCALE = 2\n"}
        out, image = boot_with_panel(files)
        # At scale 2: 20 columns of 12 x 24 pixels; sample each cell's top-left of a doubled glyph.
        small = image.resize((120, 120), resample=0)
        glyphs = self.glyphs
        layout = Layout(glyphs, 120, 120)
        text = "\n".join(layout.screen(glyphs, small))
        self.assertIn("Press any key to ent\ner the REPL. Use CTR\nL-D to reload.", text)


JOB = """
import os, supervisor
try:
    n = int(open("/count").read())
except OSError:
    n = 0
n += 1
with open("/count", "w") as f:
    f.write(str(n))
print("job %d %s cwd=%s" % (n, supervisor.runtime.run_reason, os.getcwd()))
ACTION
"""

BOOT_WRITABLE = "import storage\nstorage.remount('/', readonly=False)\n"


def boot_jobs(code, action, stdin=b"", seconds=20):
    flash, _ = new_flash()
    tb.put_file(flash, "boot.py", BOOT_WRITABLE)
    tb.put_file(flash, "code.py", code)
    tb.put_file(flash, "job.py", JOB.replace("ACTION", action))
    status, out, err, _ = tb.boot(seconds, stdin, flash=flash)
    text = re.sub(r"\x1b\][^\x1b]*\x1b\\|\x1b\[[0-9;]*[A-Za-z]", "", out.decode("utf-8", "replace"))
    return [line for line in text.replace("\r", "").split("\n")
            if line.startswith(("job ", "code ", "/job.py not found", "prev "))]


CODE = """
import supervisor
print("code", supervisor.runtime.run_reason)
prev = supervisor.get_previous_traceback()
if prev:
    print("prev", prev.strip().split("\\n")[-1])
try:
    done = open("/count").read()
except OSError:
    done = ""
if not done:
    supervisor.set_next_code_file(OPTIONS)
    RESTART
"""


class NextCode(unittest.TestCase):
    def jobs(self, options, action, restart="supervisor.reload()", stdin=b""):
        code = CODE.replace("OPTIONS", options).replace("RESTART", restart)
        return boot_jobs(code, action, stdin)

    def test_option_combinations(self):
        fail_at_3 = "if n == 3:\n    raise ValueError('third')"
        fail_until_3 = "if n < 3:\n    raise ValueError('run %d' % n)"
        reload_until_3 = "if n < 3:\n    supervisor.reload()"
        cases = [
            # No options: the file runs once, then the default list again.
            ("'/job.py'", "", b"\x04", [
                "code supervisor.RunReason.STARTUP", "job 1 supervisor.RunReason.SUPERVISOR_RELOAD cwd=/",
                "code supervisor.RunReason.REPL_RELOAD"]),
            # Reload and stay on success: runs until the first failure, which drops the choice.
            ("'/job.py', reload_on_success=True, sticky_on_success=True", fail_at_3, b"\x04", [
                "code supervisor.RunReason.STARTUP", "job 1 supervisor.RunReason.SUPERVISOR_RELOAD cwd=/",
                "job 2 supervisor.RunReason.SUPERVISOR_RELOAD cwd=/",
                "job 3 supervisor.RunReason.SUPERVISOR_RELOAD cwd=/",
                "code supervisor.RunReason.REPL_RELOAD", "prev ValueError: third"]),
            # Reload on success without staying: one more run of the file, then the default.
            ("'/job.py', reload_on_success=True", "", b"", [
                "code supervisor.RunReason.STARTUP", "job 1 supervisor.RunReason.SUPERVISOR_RELOAD cwd=/",
                "code supervisor.RunReason.SUPERVISOR_RELOAD"]),
            # Reload and stay on error: runs until it succeeds, then the choice is dropped.
            ("'/job.py', reload_on_error=True, sticky_on_error=True", fail_until_3, b"\x04", [
                "code supervisor.RunReason.STARTUP", "job 1 supervisor.RunReason.SUPERVISOR_RELOAD cwd=/",
                "job 2 supervisor.RunReason.SUPERVISOR_RELOAD cwd=/",
                "job 3 supervisor.RunReason.SUPERVISOR_RELOAD cwd=/",
                "code supervisor.RunReason.REPL_RELOAD"]),
            # Stay across reloads the file asks for itself.
            ("'/job.py', sticky_on_reload=True", reload_until_3, b"\x04", [
                "code supervisor.RunReason.STARTUP", "job 1 supervisor.RunReason.SUPERVISOR_RELOAD cwd=/",
                "job 2 supervisor.RunReason.SUPERVISOR_RELOAD cwd=/",
                "job 3 supervisor.RunReason.SUPERVISOR_RELOAD cwd=/",
                "code supervisor.RunReason.REPL_RELOAD"]),
            # Without sticky_on_reload the file's own reload ends the choice.
            ("'/job.py'", reload_until_3, b"", [
                "code supervisor.RunReason.STARTUP", "job 1 supervisor.RunReason.SUPERVISOR_RELOAD cwd=/",
                "code supervisor.RunReason.SUPERVISOR_RELOAD"]),
            # Sticky on success without reloading: Ctrl-D runs the file again, and again.
            ("'/job.py', sticky_on_success=True", fail_at_3, b"\x04\x04\x04", [
                "code supervisor.RunReason.STARTUP", "job 1 supervisor.RunReason.SUPERVISOR_RELOAD cwd=/",
                "job 2 supervisor.RunReason.REPL_RELOAD cwd=/", "job 3 supervisor.RunReason.REPL_RELOAD cwd=/",
                "code supervisor.RunReason.REPL_RELOAD", "prev ValueError: third"]),
            # A working directory is entered before the file runs; the name may be relative to it.
            ("'job.py', working_directory='/'", "", b"", [
                "code supervisor.RunReason.STARTUP", "job 1 supervisor.RunReason.SUPERVISOR_RELOAD cwd=/"]),
            # Clearing with None: the default list runs.
            ("'/job.py')\n    supervisor.set_next_code_file(None", "", b"\x04", [
                "code supervisor.RunReason.STARTUP", "code supervisor.RunReason.REPL_RELOAD"]),
        ]
        for options, action, stdin, expected in cases:
            with self.subTest(options=options, action=action):
                restart = "pass" if "None" in options else "supervisor.reload()"
                self.assertEqual(self.jobs(options, action, restart=restart, stdin=stdin), expected)

    def test_a_file_gone_before_its_run(self):
        got = self.jobs("'/job.py'", "", restart="import os\n    os.remove('/job.py')\n    supervisor.reload()")
        self.assertEqual(got[:3], ["code supervisor.RunReason.STARTUP", "/job.py not found.",
                                   "code supervisor.RunReason.SUPERVISOR_RELOAD"])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--tarnwell", required=True)
    args, rest = parser.parse_known_args()
    tb.TARNWELL = os.path.abspath(args.tarnwell)
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)


if __name__ == "__main__":
    main()
