#!/usr/bin/env python3
"""--window: the panels shown live by tools/tarnwell-window, fed frames by the simulator.

The viewer itself runs under Xvfb (xvfb-run) where the machine has it; the frame stream, the
hand-over of a window across a reset and the refusals are checked with a recording viewer of
our own, which needs no desktop.

Usage: test_window.py --tarnwell PATH [unittest options]   (Debian's /usr/bin/python3)
"""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

from PIL import Image, ImageChops

import panels

TARNWELL = None
HERE = os.path.dirname(os.path.abspath(__file__))
VIEWER = os.path.join(HERE, "..", "..", "tools", "tarnwell-window")
PANEL = panels.PANELS["st7789"]

# Moves a square across the panel in five steps, then ends.
PROGRAM = panels.PROLOGUE + PANEL.setup(0).replace("auto_refresh=False", "auto_refresh=True") + """
import time
square = displayio.Bitmap(20, 20, 1)
colors = displayio.Palette(1)
colors[0] = 0xE04020
sprite = displayio.TileGrid(square, pixel_shader=colors, x=0, y=100)
root = displayio.Group()
root.append(sprite)
display.root_group = root
for step in range(5):
    sprite.x = 40 * step
    time.sleep(0.06)
print("moved to", sprite.x)
"""

# A viewer that records: its process id once per start, each frame it is sent, and the last
# frame at the end of the stream; with CLOSE_AFTER=N it goes away after N frames.
RECORDER = """#!/usr/bin/python3
import os, sys
out = os.environ["RECORD_DIR"]
with open(os.path.join(out, "starts"), "a") as f:
    f.write("%d %s\\n" % (os.getpid(), " ".join(sys.argv[1:])))
stream = os.fdopen(0, "rb", buffering=0)
os.write(0, b"ready\\n")
close_after = int(os.environ.get("CLOSE_AFTER", "0"))
frames, last = 0, None
def read(n):
    data = b""
    while len(data) < n:
        chunk = stream.read(n - len(data))
        if not chunk:
            return None
        data += chunk
    return data
while True:
    header = b""
    while header.count(b"\\n") < 3:
        c = stream.read(1)
        if not c:
            break
        header += c
    if header.count(b"\\n") < 3:
        break
    w, h = (int(v) for v in header.split(b"\\n")[1].split())
    pixels = read(w * h * 3)
    if pixels is None:
        break
    frames += 1
    last = header + pixels
    if close_after and frames >= close_after:
        sys.exit(0)
with open(os.path.join(out, "last.ppm"), "wb") as f:
    f.write(last or b"")
with open(os.path.join(out, "frames"), "w") as f:
    f.write(str(frames))
"""


def same_picture(a_path, b_path):
    a = Image.open(a_path).convert("RGB")
    b = Image.open(b_path).convert("RGB")
    return a.size == b.size and ImageChops.difference(a, b).getbbox() is None


def has_tk():
    return subprocess.run(["/usr/bin/python3", "-c", "import tkinter"], capture_output=True).returncode == 0


class Window(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="tarnwell-window-")
        self.hardware = self.path("hardware.toml")
        with open(self.hardware, "w") as f:
            f.write(PANEL.hardware)
        with open(self.path("program.py"), "w") as f:
            f.write(PROGRAM)
        self.recorder = self.path("recorder")
        with open(self.recorder, "w") as f:
            f.write(RECORDER)
        os.chmod(self.recorder, 0o755)

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def path(self, name):
        return os.path.join(self.dir, name)

    def env(self, **extra):
        env = dict(os.environ, RECORD_DIR=self.dir, TARNWELL_WINDOW_VIEWER=self.recorder)
        env.update(extra)
        return env

    def run_tarnwell(self, args, env, timeout=60):
        return subprocess.run([TARNWELL] + args, cwd=self.dir, env=env, capture_output=True,
                              timeout=timeout, stdin=subprocess.DEVNULL)

    def test_the_window_shows_the_panel_as_the_screenshot_does(self):
        """The real viewer under Xvfb: its last frame equals the panel at power-off."""
        if shutil.which("xvfb-run") is None or not has_tk():
            self.skipTest("needs xvfb-run and python3-tk")
        script = ('"$0" run program.py --hardware hardware.toml --window --screenshot shot.png || exit $?\n'
                  'for i in $(seq 200); do [ -s last.ppm ] && exit 0; sleep 0.1; done; exit 3\n')
        env = dict(os.environ, TARNWELL_WINDOW_SAVE_LAST=self.path("last.ppm"),
                   TARNWELL_WINDOW_VIEWER=os.path.abspath(VIEWER))
        result = subprocess.run(["xvfb-run", "-a", "sh", "-c", script, TARNWELL], cwd=self.dir, env=env,
                                capture_output=True, timeout=120, stdin=subprocess.DEVNULL)
        self.assertEqual(result.returncode, 0, result.stderr.decode())
        self.assertEqual(result.stdout, b"moved to 160\n")
        self.assertTrue(same_picture(self.path("last.ppm"), self.path("shot.png")))

    def test_frames_arrive_as_the_program_draws(self):
        result = self.run_tarnwell(["run", "program.py", "--hardware", "hardware.toml", "--window",
                                    "--window-scale", "3", "--screenshot", "shot.png"], self.env())
        self.assertEqual(result.returncode, 0, result.stderr.decode())
        with open(self.path("starts")) as f:
            starts = f.read().splitlines()
        self.assertEqual(len(starts), 1)
        self.assertIn("--scale 3", starts[0])
        self.assertIn("--title tft - tarnwell", starts[0])
        # A window run follows the host clock: the five steps of 60 ms come as frames of their own.
        with open(self.path("frames")) as f:
            self.assertGreaterEqual(int(f.read()), 3)
        self.assertTrue(same_picture(self.path("last.ppm"), self.path("shot.png")))

    def test_a_reset_keeps_the_window(self):
        result = self.run_tarnwell(["board", "--console", "stdio", "--time", "virtual", "--power-off-after", "6",
                                    "--reset-at", "3", "--hardware", "hardware.toml", "--flash", "flash.bin",
                                    "--window", "--screenshot", "shot.png"], self.env())
        self.assertEqual(result.returncode, 0, result.stderr.decode())
        with open(self.path("starts")) as f:
            self.assertEqual(len(f.read().splitlines()), 1)  # one viewer for both boots
        self.assertTrue(same_picture(self.path("last.ppm"), self.path("shot.png")))

    def test_a_closed_window_leaves_the_program_running(self):
        result = self.run_tarnwell(["run", "program.py", "--hardware", "hardware.toml", "--window"],
                                   self.env(CLOSE_AFTER="1"))
        self.assertEqual(result.returncode, 0, result.stderr.decode())
        self.assertEqual(result.stdout, b"moved to 160\n")

    def test_refusals(self):
        no_panel = self.path("empty.toml")
        with open(no_panel, "w") as f:
            f.write("")
        no_desktop = {k: v for k, v in os.environ.items()
                      if k not in ("DISPLAY", "WAYLAND_DISPLAY", "TARNWELL_WINDOW_VIEWER")}
        cases = [
            (["--hardware", no_panel], self.env(),
             "tarnwell: --window needs a panel in the hardware file (--hardware)"),
            (["--hardware", "hardware.toml"], no_desktop,
             "tarnwell: --window needs a desktop to show it on (DISPLAY is not set)"),
            (["--hardware", "hardware.toml"], self.env(TARNWELL_WINDOW_VIEWER="/bin/true"),
             "tarnwell: the window for tft did not open (/bin/true ended)"),
            (["--hardware", "hardware.toml"], self.env(TARNWELL_WINDOW_VIEWER=self.path("missing")),
             "tarnwell: can't start the window viewer %s: No such file or directory" % self.path("missing")),
        ]
        for args, env, message in cases:
            with self.subTest(message=message):
                result = self.run_tarnwell(["run", "program.py", "--window"] + args, env)
                self.assertEqual(result.returncode, 2)
                self.assertEqual(result.stdout, b"")
                self.assertEqual(result.stderr.decode().strip(), message)
        result = self.run_tarnwell(["run", "program.py", "--window-scale", "0"], self.env())
        self.assertEqual(result.returncode, 2)
        self.assertIn("--window-scale takes 1 to 16", result.stderr.decode())


if __name__ == "__main__":
    args = sys.argv[1:]
    if "--tarnwell" in args:
        i = args.index("--tarnwell")
        TARNWELL = os.path.abspath(args[i + 1])
        del args[i:i + 2]
    unittest.main(argv=[sys.argv[0]] + args, verbosity=2)
