#!/usr/bin/env python3
"""A board with a panel in its hardware file, booting code.py from its drive: what the panel
shows at power-off while the program animates, after it ends, and across runs.

Usage: test_board_display.py --tarnwell PATH [unittest options]   (Debian's /usr/bin/python3)
"""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

from PIL import Image, ImageDraw

import panels

TARNWELL = None
PANEL = panels.PANELS["st7789"]

# A program that builds its picture, then slides a sprite across it one pixel per frame and
# keeps running; the display refreshes itself at the panel's frame rate.
ANIMATION = panels.PROLOGUE + PANEL.setup(0).replace("auto_refresh=False", "auto_refresh=True") + """
import time
sky = displayio.Bitmap(1, 1, 1)
sky_colors = displayio.Palette(1)
sky_colors[0] = 0x2060C0
ground = displayio.Bitmap(240, 40, 2)
ground.fill(1)
colors = displayio.Palette(3)
colors[1] = 0x30A030
colors[2] = 0xE0E020
root = displayio.Group()
root.append(displayio.TileGrid(sky, pixel_shader=sky_colors, width=1, height=1))
sky_group = root[0]
back = displayio.Group(scale=240)
root.pop()
back.append(sky_group)
root.append(back)
root.append(displayio.TileGrid(ground, pixel_shader=colors, y=200))
ball = displayio.Bitmap(12, 12, 3)
ball.fill(2)
for x, y in ((0, 0), (11, 0), (0, 11), (11, 11)):
    ball[x, y] = 0
colors.make_transparent(0)
sprite = displayio.TileGrid(ball, pixel_shader=colors, x=10, y=150)
root.append(sprite)
display.root_group = root
for step in range(120):
    sprite.x += 1
    time.sleep(0.02)
print("moved to", sprite.x)
while True:
    time.sleep(1)
"""


def final_picture():
    """The animation's last frame as the panel shows it."""
    image = Image.new("RGB", (240, 240), (0x20, 0x60, 0xC0))
    draw = ImageDraw.Draw(image)
    draw.rectangle((0, 200, 239, 239), fill=(0x30, 0xA0, 0x30))
    draw.rectangle((130, 150, 141, 161), fill=(0xE0, 0xE0, 0x20))
    for x, y in ((130, 150), (141, 150), (130, 161), (141, 161)):
        image.putpixel((x, y), (0x20, 0x60, 0xC0))
    return PANEL.glass(image)


class BoardDisplay(unittest.TestCase):
    def setUp(self):
        self.workdir = tempfile.mkdtemp(prefix="tarnwell-board-display-")
        self.flash = os.path.join(self.workdir, "flash.bin")
        self.hardware = os.path.join(self.workdir, "hardware.toml")
        with open(self.hardware, "w") as f:
            f.write(PANEL.hardware)
        self.boot(3)  # the first boot makes the drive

    def tearDown(self):
        shutil.rmtree(self.workdir, ignore_errors=True)

    def put(self, name, text):
        path = os.path.join(self.workdir, name)
        with open(path, "w") as f:
            f.write(text)
        subprocess.run(["mcopy", "-o", "-i", "%s@@%d" % (self.flash, panels.TARNKIT_OFFSET), path, "::" + name],
                       check=True, capture_output=True)

    def boot(self, seconds, stdin=b""):
        shot = os.path.join(self.workdir, "shot.png")
        if os.path.exists(shot):
            os.unlink(shot)
        stdin_path = os.path.join(self.workdir, "stdin.bin")
        with open(stdin_path, "wb") as f:
            f.write(stdin)
        with open(stdin_path, "rb") as f:
            proc = subprocess.run([TARNWELL, "board", "--console", "stdio", "--time", "virtual", "--power-off-after",
                                   str(seconds), "--flash", self.flash, "--hardware", self.hardware, "--screenshot",
                                   shot, "--log", os.path.join(self.workdir, "log.txt")],
                                  stdin=f, capture_output=True, timeout=120, cwd=self.workdir)
        self.assertEqual(proc.returncode, 0, proc.stderr.decode(errors="replace"))
        with Image.open(shot) as image:
            return image.convert("RGB"), proc.stdout.decode("utf-8", "replace")

    def test_the_animation_ends_where_the_program_left_it(self):
        self.put("code.py", ANIMATION)
        shot, out = self.boot(10)
        self.assertIn("moved to 130", out)
        self.assertEqual(panels.differences(shot, final_picture()), "")

    def test_the_display_outlives_the_program_and_shows_the_splash(self):
        # The program ends; its display stays in its slot, and the next refresh shows the
        # supervisor's splash group: the console's text, white on black, below the status line
        # and its logo. Nothing of the program's picture is left.
        self.put("code.py", ANIMATION.split("for step in")[0] + "display.refresh()\nprint('drawn')\n")
        shot, out = self.boot(6)
        self.assertIn("drawn", out)
        self.assertIn("Code done running.", out)
        self.assertEqual(set(shot.crop((0, 12, 240, 240)).getdata()), {(0, 0, 0), (255, 255, 255)})

    def test_a_released_display_is_not_refreshed_after_the_program(self):
        self.put("code.py", ANIMATION.split("for step in")[0] + "display.refresh()\ndisplayio.release_displays()\n")
        shot, out = self.boot(6)
        self.assertIn("Code done running.", out)
        self.assertEqual(panels.differences(shot, final_picture_at(10)), "")

    def test_the_display_outlives_a_soft_reboot(self):
        # The first run makes the display; Ctrl-D at the prompt runs code.py again, and that run
        # finds the display bus still in its slot.
        self.put("code.py", panels.PROLOGUE.replace("displayio.release_displays()\n", "") + """
try:
    bus = fourwire.FourWire(board.SPI0(), command=board.GP16, chip_select=board.GP17, reset=board.GP20)
    display = busdisplay.BusDisplay(bus, b"", width=240, height=240)
    print("made the display")
except RuntimeError as e:
    print("the next run:", e)
""")
        shot, out = self.boot(6, stdin=b"\x04")
        self.assertIn("made the display", out)
        self.assertIn("the next run: Too many display busses; forgot displayio.release_displays() ?", out)


    def test_a_scheduled_screenshot_catches_the_picture_of_its_moment(self):
        with open(self.hardware, "a") as f:
            f.write('\n[[schedule]]\nat = 3.5\npart = "tft"\naction = "screenshot=%s"\n'
                    % os.path.join(self.workdir, "early.png"))
        self.put("code.py", panels.PROLOGUE + PANEL.setup(0) + """
import time
color = displayio.Palette(1)
color[0] = 0xFF0000
root = displayio.Group(scale=120)
root.append(displayio.TileGrid(displayio.Bitmap(2, 2, 1), pixel_shader=color))
display.root_group = root
display.refresh()
time.sleep(2)
color[0] = 0x0000FF
display.refresh()
while True:
    time.sleep(1)
""")
        late, _ = self.boot(6)
        with Image.open(os.path.join(self.workdir, "early.png")) as image:
            early = image.convert("RGB")
        self.assertEqual(early.getcolors(), [(240 * 240, (255, 0, 0))])
        self.assertEqual(late.getcolors(), [(240 * 240, (0, 0, 255))])


class PanelFiles(unittest.TestCase):
    """Panels the hardware file can't describe are refused before the board starts."""

    def start(self, part, extra=()):
        workdir = tempfile.mkdtemp(prefix="tarnwell-panel-file-")
        try:
            hardware = os.path.join(workdir, "hardware.toml")
            with open(hardware, "w") as f:
                f.write(panels.SPI_WIRING + "\n[[part]]\n" + part)
            program = os.path.join(workdir, "empty.py")
            with open(program, "w") as f:
                f.write("")
            return subprocess.run([TARNWELL, "run", program, "--hardware", hardware, *extra], capture_output=True,
                                  timeout=60, cwd=workdir)
        finally:
            shutil.rmtree(workdir, ignore_errors=True)

    def test_impossible_geometries_are_refused(self):
        tft = 'model = "%s"\ncs = "GP17"\n'
        for part, problem in (
                (tft % "st7789" + "width = 241\n", "width must be a whole number from 1 to 240"),
                (tft % "st7789" + "height = 0\n", "height must be a whole number from 1 to 320"),
                (tft % "st7789" + "height = 240\nrow_offset = 81\n", "must fit the 320 rows"),
                (tft % "ili9341" + "view = 45\n", "view must be 0, 90, 180 or 270"),
                (tft % "ili9341" + 'dc = "GP17"\n', "GP17"),
                ('model = "ssd1306"\naddress = 0x50\n', "answers at 0x3c, 0x3d, not 0x50"),
        ):
            with self.subTest(problem=problem):
                proc = self.start(part)
                self.assertEqual(proc.returncode, 2)
                message = proc.stderr.decode()
                self.assertRegex(message, r"^tarnwell: .*hardware.toml:\d+: ")
                self.assertIn(problem, message)

    def test_a_screenshot_needs_a_panel(self):
        proc = self.start('model = "led"\npin = "GP15"\n', ["--screenshot", "x.png"])
        self.assertEqual(proc.returncode, 2)
        self.assertIn("--screenshot needs a panel", proc.stderr.decode())


class RunEndsWithTheLastFrame(unittest.TestCase):
    """`tarnwell run` stops the moment its program ends: a display that refreshes by itself
    still sends the frame it was due, one that waits for refresh() sends nothing more."""

    SCENE = ANIMATION.split("import time\n", 1)[1].split("for step in")[0]

    def test_the_screenshot_of_a_run_shows_what_the_program_drew_last(self):
        blank = Image.new("RGB", PANEL.size)
        for auto_refresh, expected in ((True, final_picture_at(10)), (False, blank)):
            with self.subTest(auto_refresh=auto_refresh):
                body = "display.auto_refresh = %s\n" % auto_refresh + self.SCENE
                shot, _out, _log = panels.run(TARNWELL, PANEL, body)
                self.assertEqual(panels.differences(shot, expected), "")


class DisplayExample(unittest.TestCase):
    """examples/display-demo, run as its hardware file says: the screenshot shows its two lines
    of text in their colours and places and its three shapes, on its background."""

    def test_the_screenshot_shows_the_text_and_the_shapes(self):
        workdir = tempfile.mkdtemp(prefix="tarnwell-display-demo-")
        try:
            demo = os.path.join(os.path.dirname(panels.HERE), "..", "examples", "display-demo")
            for name in ("code.py", "hardware.toml"):
                shutil.copy(os.path.join(demo, name), workdir)
            proc = subprocess.run([TARNWELL, "run", "code.py", "--hardware", "hardware.toml", "--screenshot",
                                   "demo.png"], capture_output=True, text=True, timeout=60, cwd=workdir)
            self.assertEqual((proc.returncode, proc.stderr, proc.stdout), (0, "", "drawn on a 240 x 240 display\n"))
            with Image.open(os.path.join(workdir, "demo.png")) as image:
                shot = image.convert("RGB")
        finally:
            shutil.rmtree(workdir, ignore_errors=True)

        def shown(rgb):
            return PANEL.glass(Image.new("RGB", (1, 1), rgb)).getpixel((0, 0))

        background, white, green = shown((0, 0, 0x40)), shown((255, 255, 255)), shown((0, 255, 0))
        for place, rgb in (((0, 0), (0, 0, 0x40)), ((239, 239), (0, 0, 0x40)), ((120, 140), (255, 0, 0)),
                           ((91, 140), (255, 0, 0)), ((120, 175), (0, 0, 0x40)), ((40, 210), (0, 0, 255)),
                           ((205, 200), (255, 255, 0))):
            with self.subTest(place=place):
                self.assertEqual(shot.getpixel(place), shown(rgb))
        # The title: 16 characters of 6 x 12 at scale 2 from (24, 10); the reading: 18 at scale 1
        # from (66, 50). Each box holds its text's colour and the background only, and nothing
        # of either text lies outside its box.
        for box, color in (((24, 10, 24 + 16 * 12, 10 + 24), white), ((66, 50, 66 + 18 * 6, 50 + 12), green)):
            with self.subTest(box=box):
                colors = {c for _, c in shot.crop(box).getcolors()}
                self.assertEqual(colors, {background, color})
        text_band = shot.crop((0, 0, 240, 70))
        self.assertEqual({c for _, c in text_band.getcolors()}, {background, white, green})
        outside = [(x, y) for y in range(70) for x in range(240)
                   if text_band.getpixel((x, y)) != background and not (24 <= x < 216 and 10 <= y < 34)
                   and not (66 <= x < 174 and 50 <= y < 62)]
        self.assertEqual(outside, [])


def final_picture_at(x):
    image = Image.new("RGB", (240, 240), (0x20, 0x60, 0xC0))
    draw = ImageDraw.Draw(image)
    draw.rectangle((0, 200, 239, 239), fill=(0x30, 0xA0, 0x30))
    draw.rectangle((x, 150, x + 11, 161), fill=(0xE0, 0xE0, 0x20))
    for px, py in ((x, 150), (x + 11, 150), (x, 161), (x + 11, 161)):
        image.putpixel((px, py), (0x20, 0x60, 0xC0))
    return PANEL.glass(image)


if __name__ == "__main__":
    panels.main(sys.modules[__name__])
