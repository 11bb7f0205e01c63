#!/usr/bin/env python3
"""Scenarios end to end: the scenarios in tests/scenarios pass and give the same serial log on
every run; failing steps give status 1 with the step, its line, what was expected and what came;
bad scenario files are refused before the board boots (status 2, "FILE:LINE: problem"); the
command-line shortcuts; pins, resets and the drive as a scenario drives them.

Usage: test_scenarios.py --tarnwell PATH [unittest options]
"""
import argparse
import glob
import os
import subprocess
import sys
import tempfile
import unittest
import zlib

TARNWELL = None
REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
SCENARIOS = sorted(glob.glob(os.path.join(REPO, "tests", "scenarios", "*", "scenario.toml")))

# Steps that bring a blank board to the prompt.
TO_PROMPT = ('  { wait_text = "Press any key to enter the REPL" },\n'
             '  { key = "enter" },\n'
             '  { wait_text = ">>> " },\n')

HARDWARE = ('[[part]]\nmodel = "button"\nname = "A"\npin = "GP15"\n'
            '[[part]]\nmodel = "led"\nname = "red"\npin = "GP16"\n')


def scenario(name, steps, head=""):
    return f'name = "{name}"\n{head}steps = [\n{steps}]\n'


def run(text=None, extra=(), files=None):
    """Runs `tarnwell board` on scenario `text` (written as scenario.toml, with `files` beside it)
    in a directory of its own; returns (status, stdout, stderr, directory)."""
    workdir = tempfile.mkdtemp(prefix="tarnwell-scenario-")
    for name, content in (files or {}).items():
        with open(os.path.join(workdir, name), "w") as f:
            f.write(content)
    cmd = [TARNWELL, "board", *extra]
    if text is not None:
        with open(os.path.join(workdir, "scenario.toml"), "w") as f:
            f.write(text)
        cmd += ["--scenario", "scenario.toml"]
    proc = subprocess.run(cmd, capture_output=True, timeout=120, cwd=workdir)
    return proc.returncode, proc.stdout.decode("utf-8", "replace"), proc.stderr.decode("utf-8", "replace"), workdir


def read(path):
    with open(path, "rb") as f:
        return f.read()


def png_pixels(path):
    """(width, height, rows of (r, g, b)) of an 8-bit RGB PNG file without interlacing."""
    data = read(path)
    assert data[:8] == b"\x89PNG\r\n\x1a\n"
    pos, idat, width, height = 8, b"", 0, 0
    while pos < len(data):
        length = int.from_bytes(data[pos:pos + 4], "big")
        kind, body = data[pos + 4:pos + 8], data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            width, height = int.from_bytes(body[:4], "big"), int.from_bytes(body[4:8], "big")
            assert body[8:13] == bytes([8, 2, 0, 0, 0]), "8-bit RGB, not interlaced"
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    raw, stride, rows, previous = zlib.decompress(idat), width * 3, [], bytearray(width * 3)
    for y in range(height):
        kind, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            left = line[i - 3] if i >= 3 else 0
            up, corner = previous[i], previous[i - 3] if i >= 3 else 0
            if kind == 1:
                line[i] = (line[i] + left) & 255
            elif kind == 2:
                line[i] = (line[i] + up) & 255
            elif kind == 3:
                line[i] = (line[i] + (left + up) // 2) & 255
            elif kind == 4:
                p = left + up - corner
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - corner)
                line[i] = (line[i] + (left if pa <= pb and pa <= pc else up if pb <= pc else corner)) & 255
        rows.append([tuple(line[x * 3:x * 3 + 3]) for x in range(width)])
        previous = line
    return width, height, rows


class Screenshots(unittest.TestCase):
    """A screenshot step writes what the panel's glass shows at that board time."""

    HARDWARE = ('[spi0]\nsck = "GP18"\nmosi = "GP19"\n'
                '[[part]]\nmodel = "st7789"\nname = "tft"\ncs = "GP17"\ndc = "GP16"\n'
                'width = 240\nheight = 240\n')
    # Left half red, right half blue, then (after "turn") all blue.
    CODE = ("import board, displayio, busdisplay, fourwire, time\n"
            "displayio.release_displays()\n"
            "bus = fourwire.FourWire(board.SPI0(), command=board.GP16, chip_select=board.GP17)\n"
            "init = bytes([0x01, 0x80, 150, 0x11, 0x80, 255, 0x3A, 0x81, 0x55, 10, 0x36, 0x01, 0x00,\n"
            "              0x21, 0x00, 0x13, 0x00, 0x29, 0x80, 255])\n"
            "display = busdisplay.BusDisplay(bus, init, width=240, height=240, auto_refresh=False)\n"
            "bitmap = displayio.Bitmap(240, 240, 2)\n"
            "for y in range(240):\n"
            "    for x in range(120, 240):\n"
            "        bitmap[x, y] = 1\n"
            "palette = displayio.Palette(2)\n"
            "palette[0] = 0xFF0000\n"
            "palette[1] = 0x0000FF\n"
            "group = displayio.Group()\n"
            "group.append(displayio.TileGrid(bitmap, pixel_shader=palette))\n"
            "display.root_group = group\n"
            "display.refresh()\n"
            "print('drawn')\n"
            "time.sleep(1)\n"
            "palette[0] = 0x0000FF\n"
            "display.refresh()\n"
            "print('turned')\n"
            "while True:\n"
            "    time.sleep(1)\n")

    def test_screenshots_show_the_glass_at_their_step(self):
        text = scenario("screenshots",
                        '  { wait_text = "Press any key to enter the REPL" },\n'
                        '  { copy = "code.py" },\n'
                        '  { wait_text = "drawn" },\n'
                        '  { screenshot = "first.png" },\n'
                        '  { wait_text = "turned" },\n'
                        '  { screenshot = "second.png" },\n', 'hardware = "hw.toml"\n')
        status, out, err, workdir = run(text, files={"hw.toml": self.HARDWARE, "code.py": self.CODE})
        self.assertEqual(status, 0, out + err)
        self.assertIn("screenshot first.png", out)
        red, blue = (255, 0, 0), (0, 0, 255)
        for name, left in (("first.png", red), ("second.png", blue)):
            with self.subTest(screenshot=name):
                width, height, rows = png_pixels(os.path.join(workdir, name))
                self.assertEqual((width, height), (240, 240))
                self.assertEqual({rows[y][x] for y in (0, 239) for x in (0, 119)}, {left})
                self.assertEqual({rows[y][x] for y in (0, 239) for x in (120, 239)}, {blue})

    def test_a_screenshot_needs_a_panel(self):
        text = scenario("x", '  { wait_ms = 1 },\n  { screenshot = "x.png" },\n')
        status, out, err, _ = run(text)
        self.assertEqual(status, 2, out + err)
        self.assertTrue(err.startswith("tarnwell: scenario.toml:4: screenshot needs a panel in the hardware file"),
                        err)


class ScenarioFolder(unittest.TestCase):
    """The scenarios CI runs, as a user's CI would run theirs."""

    def test_there_are_scenarios_to_run(self):
        names = {os.path.basename(os.path.dirname(path)) for path in SCENARIOS}
        self.assertLessEqual({"blink-and-button", "repl-ctrl-c", "auto-reload"}, names)

    def test_each_passes_with_the_same_serial_log_every_time(self):
        for path in SCENARIOS:
            with self.subTest(scenario=os.path.relpath(path, REPO)):
                logs = []
                for attempt in range(2):
                    log = os.path.join(tempfile.mkdtemp(prefix="tarnwell-scenario-"), "serial.log")
                    proc = subprocess.run([TARNWELL, "board", "--scenario", path, "--serial-log", log],
                                          capture_output=True, timeout=120)
                    out = proc.stdout.decode()
                    self.assertEqual(proc.returncode, 0, out + proc.stderr.decode())
                    self.assertIn("tarnwell: scenario passed:", out.splitlines()[-1])
                    self.assertNotIn("FAIL", out)
                    logs.append(read(log))
                self.assertGreater(len(logs[0]), 0)
                self.assertEqual(logs[0], logs[1], "the serial logs of two runs differ")

    def test_one_summary_line_per_step_with_its_board_time(self):
        path = os.path.join(REPO, "tests", "scenarios", "repl-ctrl-c", "scenario.toml")
        proc = subprocess.run([TARNWELL, "board", "--scenario", path], capture_output=True, timeout=120)
        lines = proc.stdout.decode().splitlines()
        steps = [line for line in lines if " ok " in line]
        with open(path) as f:
            step_lines = [n for n, text in enumerate(f, 1) if text.lstrip().startswith("{")]
        self.assertEqual([int(line.split("line")[1].split()[0]) for line in steps], step_lines)
        times = [float(line.split()[0]) for line in steps]
        self.assertEqual(times, sorted(times))
        # Ctrl-C reached the loop while it slept after its third tick, a quarter second apart.
        tick3 = next(t for line, t in zip(steps, times) if "tick 3" in line)
        self.assertAlmostEqual(tick3 - times[steps.index(next(s for s in steps if "line \"while" in s))],
                               0.5, delta=0.005)


class FailingSteps(unittest.TestCase):
    """A step that fails ends the run with status 1, naming the step and what came instead."""

    def assert_fails(self, text, step, summary, expected, came, extra=(), files=None):
        """Runs the scenario, which must fail at the step whose line holds `step`."""
        at_line = next(n for n, line in enumerate(text.splitlines(), 1) if step in line)
        status, out, err, _ = run(text, extra, files)
        self.assertEqual(status, 1, out + err)
        self.assertIn(f"FAIL  line {at_line}", out)
        self.assertIn(f"tarnwell: scenario failed at line {at_line} (step ", out)
        self.assertIn(summary, out.split("scenario failed at")[1].splitlines()[0])
        if expected:
            self.assertIn("expected: " + expected, out)
        for line in came:
            self.assertIn("  | " + line + "\n", out)
        self.assertNotIn("scenario passed", out)
        return out

    def test_wrong_text_shows_what_came_instead(self):
        out = self.assert_fails(
            scenario("wrong", TO_PROMPT + '  { line = "print(6 * 7)" },\n'
                              '  { wait_text = "43", timeout_ms = 500 },\n'),
            '"43"', 'wait_text "43"', '"43" on the console within 500 ms', ["print(6 * 7)", "42", ">>> "])
        self.assertIn("came instead", out)
        # The step failed when its timeout ran out, half a second of board time after the last.
        times = [float(line.split()[0]) for line in out.splitlines() if line.startswith(" ") and " s  " in line]
        self.assertAlmostEqual(times[-1] - times[-2], 0.5, delta=0.0005)

    def test_a_traceback_fails_the_run_by_default_and_is_shown(self):
        self.assert_fails(
            scenario("traceback", TO_PROMPT + '  { line = "1/0" },\n  { wait_ms = 5000 },\n'),
            "wait_ms", "wait_ms 5000", "", ["Traceback (most recent call last):", "ZeroDivisionError: division by zero"])

    def test_fail_texts_from_the_file_replace_the_default(self):
        steps = TO_PROMPT + '  { line = "1/0" },\n  { wait_text = "ZeroDivisionError" },\n  { line = "print(\'after\')" },\n'
        status, out, _, _ = run(scenario("tolerated", steps, 'fail_text = []\n'))
        self.assertEqual(status, 0, out)
        out = self.assert_fails(scenario("custom", steps, 'fail_text = ["Warning", "by zero"]\n'),
                                "ZeroDivisionError", 'wait_text "ZeroDivisionError"', "",
                                ["ZeroDivisionError: division by zero"])
        self.assertIn('the fail text "by zero" appeared', out)

    def test_a_wait_for_a_fail_text_expects_it(self):
        steps = TO_PROMPT + '  { line = "1/0" },\n  { wait_text = "Traceback" },\n'
        status, out, _, _ = run(scenario("expected traceback", steps))
        self.assertEqual(status, 0, out)

    def test_pin_and_part_expectations(self):
        code = ("import board, digitalio\n"
                "red = digitalio.DigitalInOut(board.GP16)\nred.switch_to_output()\n"
                "print('ready')\n")
        prepare = ('  { wait_text = "Press any key to enter the REPL" },\n'
                   '  { copy = "code.py" },\n  { wait_text = "ready" },\n')
        cases = [
            ('{ expect = "red", state = "lit" }', "expect red lit", "red lit", "red was dark"),
            ('{ expect = "GP16", level = "high", timeout_ms = 300 }', "expect GP16 high within 300 ms",
             "GP16 high within 300 ms", "GP16 was low"),
            ('{ expect = "GP15", level = "low" }', "expect GP15 low", "GP15 low", "GP15 was floating"),
            ('{ expect = "A", state = "pressed" }', "expect A pressed", "A pressed", "A was released"),
            # The supervisor lights the LED as it starts its wait after code.py.
            ('{ expect = "LED", state = "dark" }', "expect LED dark", "LED dark", "LED was lit"),
        ]
        for step, summary, expected, found in cases:
            with self.subTest(step=step):
                out = self.assert_fails(scenario("expect", prepare + "  " + step + ",\n", 'hardware = "hw.toml"\n'),
                                        step, summary, expected, [], files={"code.py": code, "hw.toml": HARDWARE})
                self.assertIn("  " + found + "\n", out)

    def test_the_time_limit_ends_a_long_run(self):
        out = self.assert_fails(scenario("limit", '  { wait_ms = 4000 },\n', "timeout_ms = 2500\n"), "4000",
                                "wait_ms 4000", "", [])
        self.assertIn("time limit of 2500 ms of board time ran out", out)
        self.assertIn("     2.500 s  FAIL", out)

    def test_the_board_powering_off_ends_the_run(self):
        out = self.assert_fails(scenario("off", '  { wait_ms = 4000 },\n'), "4000", "wait_ms 4000", "", [],
                                extra=["--power-off-after", "1.5"])
        self.assertIn("the board powered off before the scenario ended", out)

    def test_a_copy_onto_a_drive_the_board_writes_fails(self):
        boot = 'import storage\nstorage.remount("/", readonly=False)\n'
        steps = ('  { wait_text = "Press any key to enter the REPL" },\n'
                 '  { write = \'\'\'' + boot + '\'\'\', to = "/boot.py" },\n'
                 '  { reset = true },\n'
                 '  { wait_text = "Press any key to enter the REPL" },\n'
                 '  { write = "print(1)", to = "/code.py" },\n')
        out = self.assert_fails(scenario("read-only", steps), "print(1)", "write /code.py", "", [])
        self.assertIn("read-only to the computer", out)


class BadScenarioFiles(unittest.TestCase):
    """A bad scenario is refused before the board boots, with the file, the line and the problem."""

    CASES = [
        # (scenario text, line, the problem)
        (scenario("x", '  { wait_text = "a" },\n  { wait_txt = "hello" },\n'), 4, "unknown step 'wait_txt'"),
        (scenario("x", '  { wait_text = "hello", timeout_ms = "5s" },\n'), 3,
         "timeout_ms must be a whole number of board milliseconds"),
        (scenario("x", '  { wait_text = "hello", timeout_ms = 2.5 },\n'), 3,
         "timeout_ms must be a whole number of board milliseconds"),
        (scenario("x", '  { wait_ms = -1 },\n'), 3, "wait_ms must be a whole number"),
        (scenario("x", '  { press = "GP40" },\n'), 3, "GP40 is not a pin"),
        (scenario("x", '  { press = "B" },\n'), 3, "no part, bus or pin named 'B'"),
        (scenario("x", '  { press = "GP15" },\n'), 3, "GP15 is wired to A (button pin, line 4) in the hardware file"),
        (scenario("x", '  { press = "GP25" },\n'), 3, "GP25 is not on the Pico 2's header"),
        (scenario("x", '  { set = "GP3" },\n'), 3, 'set GP3 needs the level (level = "high", "low" or "float")'),
        (scenario("x", '  { set = "A", action = "toggle" },\n'), 3, "'A' takes the actions press, release"),
        (scenario("x", '  { release = "red" },\n'), 3, "'red' takes no actions"),
        (scenario("x", '  { expect = "red" },\n'), 3, 'expect red needs the state (state = "lit" or "dark")'),
        (scenario("x", '  { expect = "red", state = "on" },\n'), 3, '\'red\' is "lit" or "dark", never "on"'),
        (scenario("x", '  { expect = "red", level = "high" },\n'), 3, "'red' has a state, not a level"),
        (scenario("x", '  { expect = "GP2", level = "up" },\n'), 3, 'level must be "high", "low" or "floating"'),
        (scenario("x", '  { write = "print(1)" },\n'), 3, "write needs the file it makes on the drive"),
        (scenario("x", '  { copy = "missing.py" },\n'), 3, "can't read missing.py"),
        (scenario("x", '  { type = "a", key = "enter" },\n'), 3, "a step does one thing"),
        (scenario("x", '  { type = "a", timeout_ms = 5 },\n'), 3, "unknown key 'timeout_ms' for a type step"),
        (scenario("x", '  { key = "ctrl-1" },\n'), 3, "key takes ctrl-a to ctrl-z"),
        (scenario("x", '  { reset = false },\n'), 3, "reset takes true"),
        (scenario("x", '  {},\n'), 3, "an empty step"),
        (scenario("x", '  { power_off = true },\n  { key = "enter" },\n'), 4, "nothing can follow power_off"),
        ('steps = [ { reset = true } ]\n', 1, "a scenario needs its name"),
        ('name = "x"\n', 1, "a scenario needs its steps"),
        ('name = "x"\nsteps = []\n', 2, "steps must be a list of steps"),
        ('name = "x"\ntimeout = 5\nsteps = [ { reset = true } ]\n', 2, "unknown key 'timeout' in a scenario"),
        ('name = "x"\ntime = "fast"\nsteps = [ { reset = true } ]\n', 2, 'time must be "virtual" or "real"'),
        ('name = "x"\nfail_text = [""]\nsteps = [ { reset = true } ]\n', 2, "a fail text can't be empty"),
        ('name = "x"\nsteps = [\n  { wait_text = "a" }\n', 3, ""),  # a TOML syntax error
    ]

    def test_each_mistake_is_named_with_its_line(self):
        for text, line, problem in self.CASES:
            with self.subTest(problem=problem or text):
                status, out, err, workdir = run(text, ["--hardware", "hw.toml", "--serial-log", "serial.log"],
                                                {"hw.toml": HARDWARE})
                self.assertEqual(status, 2, out + err)
                self.assertEqual(out, "", "nothing may run before the file is accepted")
                self.assertEqual(len(err.splitlines()), 1, err)
                self.assertTrue(err.startswith(f"tarnwell: scenario.toml:{line}: {problem}"), err)
                self.assertFalse(os.path.exists(os.path.join(workdir, "serial.log")), "the board booted")

    def test_a_hardware_file_named_twice_is_refused(self):
        text = scenario("x", '  { wait_ms = 1 },\n', 'hardware = "hw.toml"\n')
        status, out, err, _ = run(text, ["--hardware", "hw.toml"], {"hw.toml": HARDWARE})
        self.assertEqual((status, out), (2, ""))
        self.assertIn("scenario.toml:2: the scenario names its hardware file: leave out --hardware", err)

    def test_a_bad_hardware_file_named_by_the_scenario_is_refused_first(self):
        text = scenario("x", '  { press = "nobody" },\n', 'hardware = "hw.toml"\n')
        status, out, err, _ = run(text, files={"hw.toml": '[[part]]\nmodel = "buton"\n'})
        self.assertEqual((status, out), (2, ""))
        self.assertIn("hw.toml:2: unknown model 'buton'", err)

    def test_what_the_host_lacks_is_refused_before_boot_too(self):
        text = scenario("x", '  { wait_ms = 1 },\n  { write = "print(1)", to = "/code.py" },\n')
        status, out, err, _ = run(text, ["--serial-log", "no/such/folder/serial.log"])
        self.assertEqual((status, out), (2, ""))
        self.assertIn("can't write the serial log no/such/folder/serial.log", err)
        empty = tempfile.mkdtemp(prefix="tarnwell-path-")
        proc = subprocess.run([TARNWELL, "board", "--scenario", "scenario.toml"], capture_output=True, timeout=60,
                              cwd=run(text, ["--timeout", "x"])[3], env=dict(os.environ, PATH=empty))
        self.assertEqual((proc.returncode, proc.stdout), (2, b""))
        self.assertIn(b"scenario.toml:4: write needs mtools", proc.stderr)

    def test_options_that_dont_go_with_a_scenario(self):
        for args, message in [
            (["--console", "stdio"], "--console doesn't go with a scenario"),
            (["--timeout", "soon"], "--timeout needs a whole number"),
            (["--timeout", "0"], "--timeout takes 1 to"),
            (["--expect-text", ""], "--expect-text needs a text"),
        ]:
            with self.subTest(args=args):
                status, out, err, _ = run(scenario("x", '  { wait_ms = 1 },\n'), args)
                self.assertEqual((status, out), (2, ""))
                self.assertIn(message, err)
        proc = subprocess.run([TARNWELL, "run", "x.py", "--expect-text", "hi"], capture_output=True, timeout=60)
        self.assertEqual(proc.returncode, 2)
        self.assertIn(b"go with board, not run", proc.stderr)


class CommandLine(unittest.TestCase):
    """The shortcuts: a scenario without a file."""

    def test_expect_text_passes_once_every_text_came_in_order(self):
        status, out, _, _ = run(extra=["--expect-text", "Hello World!", "--expect-text", "Press any key"])
        self.assertEqual(status, 0, out)
        self.assertEqual(out.count(" ok "), 2)
        status, out, _, _ = run(extra=["--expect-text", "Press any key", "--expect-text", "Hello World!",
                                       "--timeout", "5000"])
        self.assertEqual(status, 1, out)
        self.assertIn('expect text "Hello World!"', out)
        self.assertIn("time limit of 5000 ms", out)

    def test_fail_text_and_its_default(self):
        drive = {"code.py": "raise ValueError('broken')\n"}
        steps = ('  { wait_text = "Press any key to enter the REPL" },\n'
                 '  { copy = "code.py" },\n  { wait_text = "Code done running." },\n')
        status, out, _, _ = run(scenario("default", steps), files=drive)
        self.assertEqual(status, 1, out)
        self.assertIn('the fail text "Traceback" appeared', out)
        self.assertIn("  | ValueError: broken\n", out)
        status, out, _, _ = run(scenario("cleared", steps), ["--fail-text", ""], drive)
        self.assertEqual(status, 0, out)
        status, out, _, _ = run(extra=["--fail-text", "World", "--timeout", "3000"])
        self.assertEqual(status, 1, out)
        self.assertIn('the fail text "World" appeared', out)
        self.assertIn("     2.000 s  FAIL  --timeout", out)

    def test_timeout_alone_runs_the_board_for_that_long(self):
        status, out, _, workdir = run(extra=["--timeout", "3000", "--serial-log", "serial.log"])
        self.assertEqual(status, 0, out)
        self.assertIn("     3.000 s  ok    --timeout  run for 3000 ms", out)
        # The serial log holds the console's bytes exactly as a plain board shows them.
        plain = subprocess.run([TARNWELL, "board", "--console", "stdio", "--time", "virtual",
                                "--power-off-after", "3", "--flash", os.path.join(workdir, "blank.bin")],
                               input=b"", capture_output=True, timeout=60)
        self.assertEqual(read(os.path.join(workdir, "serial.log")), plain.stdout)

    def test_expect_text_goes_after_the_file_steps(self):
        status, out, _, _ = run(scenario("x", TO_PROMPT + '  { line = "print(\'from the file\')" },\n'),
                                ["--expect-text", "from the file\r"])
        self.assertEqual(status, 1, out)  # "\r\n" reads as "\n": this text never comes
        status, out, _, _ = run(scenario("x", TO_PROMPT + '  { line = "print(\'from the file\')" },\n'),
                                ["--expect-text", "\nfrom the file\n"])
        self.assertEqual(status, 0, out)
        self.assertTrue(out.splitlines()[-2].endswith('--expect-text  expect text "\\nfrom the file\\n"'))


class BoardAndDrive(unittest.TestCase):
    """Pins without a hardware file, resets, and the drive across them."""

    def test_a_bare_pin_pressed_and_released(self):
        code = ("import board, digitalio, time\n"
                "b = digitalio.DigitalInOut(board.GP2)\nb.pull = digitalio.Pull.UP\n"
                "print('ready')\n"
                "while b.value:\n    time.sleep(0.01)\n"
                "print('down')\n"
                "while not b.value:\n    time.sleep(0.01)\n"
                "print('up')\n")
        steps = ('  { wait_text = "Press any key to enter the REPL" },\n  { copy = "code.py" },\n'
                 '  { wait_text = "ready" },\n  { expect = "GP2", level = "high" },\n'
                 '  { press = "GP2" },\n  { wait_text = "down", timeout_ms = 50 },\n'
                 '  { expect = "GP2", level = "low" },\n  { release = "GP2" },\n'
                 '  { wait_text = "up", timeout_ms = 50 },\n  { set = "GP2", level = "low" },\n'
                 '  { set = "GP2", level = "float" },\n')
        status, out, _, _ = run(scenario("bare pin", steps), files={"code.py": code})
        self.assertEqual(status, 0, out)

    def test_a_reset_the_program_makes_keeps_the_step_going(self):
        steps = (TO_PROMPT + '  { line = "import microcontroller; microcontroller.reset()" },\n'
                 '  { wait_text = "Hello World!" },\n  { wait_text = "Press any key" },\n')
        status, out, _, workdir = run(scenario("firmware reset", steps), ["--serial-log", "serial.log"])
        self.assertEqual(status, 0, out)
        log = read(os.path.join(workdir, "serial.log"))
        self.assertEqual(log.count(b"Hello World!"), 2, "the log goes on across the reset")
        self.assertEqual(out.count("tarnwell: scenario "), 2, "a header and a verdict, once each")

    def test_a_file_copied_into_a_new_folder_is_there_after_a_reset(self):
        steps = ('  { wait_text = "Press any key to enter the REPL" },\n'
                 '  { write = "GREETING = \'hi from lib\'\\n", to = "/lib/greet/words.py" },\n'
                 '  { write = "from greet.words import GREETING\\nprint(GREETING)\\n", to = "/code.py" },\n'
                 '  { wait_text = "hi from lib" },\n  { reset = true },\n  { wait_text = "hi from lib" },\n')
        status, out, _, _ = run(scenario("folders", steps))
        self.assertEqual(status, 0, out)

    def test_a_scenario_in_real_time(self):
        steps = TO_PROMPT + '  { line = "print(6 * 7)" },\n  { wait_text = "\\n42\\n", timeout_ms = 1000 },\n'
        status, out, _, _ = run(scenario("real time", steps, 'time = "real"\n'))
        self.assertEqual(status, 0, out)

    def test_the_file_names_its_own_flash(self):
        steps = '  { wait_text = "Press any key to enter the REPL" },\n  { write = "print(2)", to = "/code.py" },\n'
        status, out, _, workdir = run(scenario("flash", steps), ["--flash", "board.bin"])
        self.assertEqual(status, 0, out)
        self.assertEqual(os.path.getsize(os.path.join(workdir, "board.bin")), 4 * 1024 * 1024)
        status, out, _, _ = run(scenario("no flash", '  { wait_text = "Press any key" },\n'))
        self.assertEqual(status, 0, out)
        self.assertFalse(os.path.exists(os.path.join(workdir, "tarnwell-flash.bin")),
                         "a scenario's blank board lives in memory")


def main():
    global TARNWELL
    parser = argparse.ArgumentParser()
    parser.add_argument("--tarnwell", required=True)
    args, rest = parser.parse_known_args()
    TARNWELL = os.path.abspath(args.tarnwell)
    unittest.main(argv=[sys.argv[0]] + rest, verbosity=1)


if __name__ == "__main__":
    main()
