#!/usr/bin/env python3
"""Pins, buses and the simulated hardware end to end: hardware files refused at start, interrupt
nesting and safe mode on the board, inputs from the schedule, the pin trace decoded by sigrok-cli,
and the state parts keep across power cycles.

Usage: test_pins.py --tarnwell PATH [unittest options]
"""
import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import test_board as tb  # noqa: E402  (the board helpers: boot, put_file, read_vcd, pulses)

TARNWELL = None
REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
DEMO = os.path.join(REPO, "examples", "sensor-demo")


def write(directory, name, text):
    path = os.path.join(directory, name)
    with open(path, "w") as f:
        f.write(text)
    return path


def run(program, hardware=None, extra=(), workdir=None):
    """`tarnwell run` in a directory of its own; returns (status, stdout, stderr, directory)."""
    workdir = workdir or tempfile.mkdtemp(prefix="tarnwell-pins-")
    write(workdir, "program.py", program)
    cmd = [TARNWELL, "run", "program.py", *extra]
    if hardware is not None:
        write(workdir, "hardware.toml", hardware)
        cmd += ["--hardware", "hardware.toml"]
    proc = subprocess.run(cmd, capture_output=True, timeout=60, cwd=workdir)
    return proc.returncode, proc.stdout.decode(), proc.stderr.decode(), workdir


def board_with_code(code, hardware, seconds, extra=()):
    """Boots a board whose drive holds code.py, with the hardware file; returns (status, console
    output, stderr, directory)."""
    status, _, err, workdir = tb.boot(4)  # the drive made and boot_out.txt written
    assert status == 0, err
    flash = os.path.join(workdir, "flash.bin")
    tb.put_file(flash, "code.py", code)
    hw = write(workdir, "hardware.toml", hardware)
    status, out, err, _ = tb.boot(seconds, flash=flash, extra=["--hardware", hw, *extra])
    return status, out.decode("utf-8", "replace"), err, workdir


def sigrok(vcd, decoder, annotations):
    """The annotation lines sigrok-cli's decoder makes of a trace, prefixes stripped."""
    proc = subprocess.run(["sigrok-cli", "-I", "vcd:compress=1000", "-i", vcd, "-P", decoder, "-A", annotations],
                          capture_output=True, timeout=120)
    if proc.returncode != 0:
        raise AssertionError("sigrok-cli failed: " + proc.stderr.decode())
    return [line.split(": ", 1)[1] for line in proc.stdout.decode().splitlines() if ": " in line]


def i2c_transfers(lines):
    """sigrok's I2C annotations as transfers: (address, 'W' or 'R', bytes, acknowledged)."""
    transfers = []
    for line in lines:
        kind, _, value = line.partition(": ")
        if kind in ("Address write", "Address read"):
            transfers.append([int(value, 16), kind.split()[1][0].upper(), bytearray(), None])
        elif kind in ("Data write", "Data read"):
            transfers[-1][2].append(int(value, 16))
        elif kind in ("ACK", "NACK") and transfers[-1][3] is None:
            transfers[-1][3] = kind == "ACK"
    return [(a, rw, bytes(data), ack) for a, rw, data, ack in transfers]


class MalformedHardwareFiles(unittest.TestCase):
    """A bad hardware file stops the simulator before anything runs, with one line naming the
    file, the line and the problem."""

    CASES = [
        ("syntax error", "[[part]]\nmodel = \"button\"\npin = = \"GP2\"\n", 3, "Error while parsing"),
        ("unknown model", "\n[[part]]\nmodel = \"bmp281\"\n", 3, "unknown model 'bmp281' (known: button, switch"),
        ("pin used twice", "[[part]]\nmodel = \"button\"\npin = \"GP2\"\n\n[[part]]\nmodel = \"led\"\npin = \"GP2\"\n",
         7, "GP2 is already used by button1 (button pin, line 3)"),
        ("pin of a bus", "[i2c1]\nsda = \"GP2\"\nscl = \"GP3\"\n[[part]]\nmodel = \"led\"\npin = \"GP3\"\n", 6,
         "GP3 is already used by i2c1 SCL (line 3)"),
        ("default bus pins taken", "[[part]]\nmodel = \"switch\"\npin = \"GP5\"\n[[part]]\nmodel = \"bmp280\"\n", 4,
         "i2c0 needs its default pin GP5, which is already used by switch1 (switch pin, line 3)"),
        ("address beyond 7 bits", "[[part]]\nmodel = \"24lc256\"\naddress = 0x80\n", 3,
         "address must be a whole number from 0 to 127"),
        ("reserved address", "[[part]]\nmodel = \"24lc256\"\naddress = 0x03\n", 3, "address 0x03 is reserved"),
        ("address the part can't have", "[[part]]\nmodel = \"bmp280\"\naddress = 0x50\n", 3,
         "a bmp280 answers at 0x77, 0x76, not 0x50"),
        ("address taken", "[[part]]\nmodel = \"24lc256\"\n[[part]]\nmodel = \"24lc64\"\naddress = 0x50\n", 5,
         "address 0x50 on i2c0 is taken by 24lc2561"),
        ("unknown key", "[[part]]\nmodel = \"led\"\npin = \"GP9\"\ncolour = \"red\"\n", 4,
         "unknown key 'colour' for a led"),
        ("no pin", "[[part]]\nmodel = \"led\"\nlit = \"low\"\n", 1, "the led needs a pin (pin = \"GP15\", say)"),
        ("no pin for a signal", "[[part]]\nmodel = \"encoder\"\na = \"GP2\"\n", 1,
         "the encoder needs a pin for b (b = \"GP15\", say)"),
        ("not a pin", "[[part]]\nmodel = \"led\"\npin = \"GP23\"\n", 3, "pin must name a pin of the Pico 2's header"),
        ("bus signal on the wrong pin", "[spi0]\nsck = \"GP17\"\nmosi = \"GP19\"\n", 2,
         "GP17 can't carry spi0 SCK (it can be on GP2, GP6, GP18, GP22)"),
        ("SPI part without its bus", "[[part]]\nmodel = \"25lc256\"\ncs = \"GP9\"\n", 1, "spi0 is not declared"),
        ("schedule for nobody", "[[schedule]]\nat = 1\npart = \"B\"\naction = \"press\"\n", 3,
         "no part or bus named 'B'"),
        ("unknown action", "[[part]]\nmodel = \"button\"\nname = \"B\"\npin = \"GP2\"\n\n[[schedule]]\nat = 1\n"
         "part = \"B\"\naction = \"push\"\n", 9, "'B' takes the actions press, release"),
        ("negative time", "[[part]]\nmodel = \"button\"\nname = \"B\"\npin = \"GP2\"\n[[schedule]]\nat = -1\n"
         "part = \"B\"\naction = \"press\"\n", 6, "at must be a board time in seconds"),
        ("unknown table", "[i2c2]\nsda = \"GP4\"\n", 1, "unknown key 'i2c2' in the hardware file"),
        ("two parts with one name", "[[part]]\nmodel = \"led\"\nname = \"x\"\npin = \"GP9\"\n[[part]]\n"
         "model = \"led\"\nname = \"x\"\npin = \"GP10\"\n", 7, "a part named 'x' exists already (line 3)"),
    ]

    def assert_refused(self, status, out, err, line, problem):
        self.assertEqual(status, 2, err)
        self.assertEqual(out, "")
        lines = err.splitlines()
        self.assertEqual(len(lines), 1, err)
        prefix = "tarnwell: hardware.toml:%d: " % line
        self.assertTrue(lines[0].startswith(prefix), lines[0])
        self.assertIn(problem, lines[0])

    def test_run_refuses_each_mistake_with_its_line(self):
        for name, text, line, problem in self.CASES:
            with self.subTest(name):
                status, out, err, _ = run("print('ran')\n", text)
                self.assert_refused(status, out, err, line, problem)

    def test_board_refuses_before_the_chip_starts(self):
        workdir = tempfile.mkdtemp(prefix="tarnwell-pins-")
        write(workdir, "hardware.toml", self.CASES[2][1])
        proc = subprocess.run([TARNWELL, "board", "--console", "stdio", "--time", "virtual", "--power-off-after", "3",
                               "--flash", "flash.bin", "--hardware", "hardware.toml"], capture_output=True,
                              timeout=60, cwd=workdir, stdin=subprocess.DEVNULL)
        self.assert_refused(proc.returncode, proc.stdout.decode(), proc.stderr.decode(), 7, "already used")
        self.assertFalse(os.path.exists(os.path.join(workdir, "flash.bin")), "the board started")

    def test_a_missing_file_and_an_oversized_memory_file(self):
        status, out, err, _ = run("print('ran')\n", extra=["--hardware", "nowhere.toml"])
        self.assertEqual((status, out), (2, ""))
        self.assertEqual(err, "tarnwell: can't read the hardware file nowhere.toml: No such file or directory\n")
        workdir = tempfile.mkdtemp(prefix="tarnwell-pins-")
        with open(os.path.join(workdir, "big.bin"), "wb") as f:
            f.write(bytes(32769))
        status, out, err, _ = run("print('ran')\n", "[[part]]\nmodel = \"24lc256\"\nfile = \"big.bin\"\n",
                                  workdir=workdir)
        self.assert_refused(status, out, err, 3, "holds more than the 32768 bytes of a 24lc256")


class InterruptNesting(unittest.TestCase):
    """disable_interrupts/enable_interrupts pairs nest; one enable too many is a firmware fault
    that resets the board into safe mode."""

    def test_balanced_pairs_run_and_an_unbalanced_enable_enters_safe_mode(self):
        code = ("import microcontroller\n"
                "for depth in (1, 2, 5):\n"
                "    for _ in range(depth): microcontroller.disable_interrupts()\n"
                "    for _ in range(depth): microcontroller.enable_interrupts()\n"
                "print('balanced')\n"
                "microcontroller.enable_interrupts()\n"
                "print('not reached')\n")
        status, out, err, _ = board_with_code(code, "", 8)
        self.assertEqual(status, 0, err)
        self.assertIn("balanced\r\n", out)
        self.assertNotIn("not reached", out)
        after = out[out.index("balanced\r\n"):]
        self.assertIn("\r\nYou are in safe mode because:\r\nTarnwell core code crashed hard. Whoops!\r\n"
                      "Interrupt error.\r\nPlease file an issue with your program at", after)
        self.assertIn("Running in safe mode! Not running saved code.\r\n", after)
        self.assertEqual(out.count("balanced\r\n"), 1, "code.py ran again in safe mode")

    def test_on_next_reset_safe_mode_then_reset(self):
        code = ("import microcontroller\n"
                "microcontroller.on_next_reset(microcontroller.RunMode.SAFE_MODE)\n"
                "print('resetting')\n"
                "microcontroller.reset()\n")
        status, out, err, _ = board_with_code(code, "", 8)
        self.assertEqual(status, 0, err)
        after = out[out.index("resetting\r\n"):]
        self.assertIn("You are in safe mode because:\r\nThe `microcontroller` module was used to boot into safe "
                      "mode.\r\n", after)
        self.assertEqual(out.count("resetting"), 1)


class ScheduledInputs(unittest.TestCase):
    """Inputs from the hardware file's schedule arrive at their board time."""

    HARDWARE = ('[[part]]\nmodel = "button"\nname = "A"\npin = "GP14"\n'
                '[[part]]\nmodel = "led"\nname = "green"\npin = "GP15"\n'
                '[[schedule]]\nat = 3.25\npart = "A"\naction = "press"\n'
                '[[schedule]]\nat = 3.5\npart = "A"\naction = "release"\n')
    LOOP = ("import board, digitalio, microcontroller\n"
            "button = digitalio.DigitalInOut(board.GP14)\n"
            "button.pull = digitalio.Pull.UP\n"
            "led = digitalio.DigitalInOut(board.GP15)\n"
            "led.switch_to_output()\n"
            "while button.value:\n"
            "    microcontroller.delay_us(200)\n"
            "led.value = True\n"
            "while not button.value:\n"
            "    pass\n"
            "led.value = False\n"
            "print('pressed and released')\n")

    def assert_led_follows_button(self, vcd):
        pressed = [t for t, v in tb.read_vcd(vcd, "A_closed") if v == "1"]
        self.assertEqual(pressed[0], 3_250_000)
        lit = tb.pulses(tb.read_vcd(vcd, "green_lit"))
        self.assertEqual(len(lit), 1, lit)
        start, length = lit[0]
        self.assertGreaterEqual(start, 3_250_000)
        self.assertLess(start - 3_250_000, 1_000, "the loop saw the press late")
        self.assertAlmostEqual(start + length, 3_500_000, delta=1_000)

    def test_a_digitalio_loop_on_the_board_sees_the_press_at_its_time(self):
        vcd = os.path.join(tempfile.mkdtemp(prefix="tarnwell-pins-"), "pins.vcd")
        status, out, err, _ = board_with_code(self.LOOP, self.HARDWARE, 6, extra=["--trace-pins", vcd])
        self.assertEqual(status, 0, err)
        self.assertIn("pressed and released\r\n", out)
        self.assert_led_follows_button(vcd)

    def test_a_program_run_from_the_host_sees_it_too(self):
        status, out, err, workdir = run(self.LOOP, self.HARDWARE, extra=["--trace-pins", "pins.vcd"])
        self.assertEqual((status, out, err), (0, "pressed and released\n", ""))
        self.assert_led_follows_button(os.path.join(workdir, "pins.vcd"))

    def test_inputs_before_a_reset_stay_applied_after_it(self):
        hardware = ('[[part]]\nmodel = "switch"\nname = "S"\npin = "GP9"\n'
                    '[[schedule]]\nat = 2.0\npart = "S"\naction = "close"\n')
        code = ("import board, digitalio\n"
                "s = digitalio.DigitalInOut(board.GP9)\n"
                "s.pull = digitalio.Pull.UP\n"
                "print('switch closed:', not s.value)\n")
        status, out, err, _ = board_with_code(code, hardware, 8, extra=["--reset-at", "3"])
        self.assertEqual(status, 0, err)
        self.assertIn("switch closed: False\r\n", out)
        self.assertIn("switch closed: True\r\n", out[out.index("switch closed: False"):])


class BoardSingletons(unittest.TestCase):
    def test_the_bus_objects_outlive_a_soft_reboot(self):
        code = "import board\nprint('bus', id(board.I2C0()), id(board.UART()))\n"
        status, _, err, workdir = tb.boot(4)
        self.assertEqual(status, 0, err)
        flash = os.path.join(workdir, "flash.bin")
        tb.put_file(flash, "code.py", code)
        # Ctrl-D at the wait message reloads: code.py runs again in a fresh interpreter.
        status, out, err, _ = tb.boot(8, stdin=b"\x04", flash=flash)
        self.assertEqual(status, 0, err)
        runs = re.findall(r"bus \d+ \d+\r\n", out.decode())
        self.assertEqual(len(runs), 2, out)
        self.assertEqual(runs[0], runs[1])


class SensorDemo(unittest.TestCase):
    """The example in examples/sensor-demo: its output, the I2C traffic sigrok-cli decodes from
    its pin trace, and the EEPROM file after power-off agree."""

    OUTPUT = ("I2C0: 0x50 0x77\n"
              "BMP280 id: 0x58\n"
              "raw temperature 519888, raw pressure 415148\n"
              "25.08 C, 100653.25 Pa\n"
              "wrote 6 bytes at 0x003a, ready after 5 polls\n"
              "wrote 6 bytes at 0x0040, ready after 5 polls\n"
              "read back: b'Hello, Pico!'\n"
              "button A pressed and released\n")

    def test_output_trace_and_eeprom_file_agree(self):
        workdir = tempfile.mkdtemp(prefix="tarnwell-demo-")
        for name in ("code.py", "hardware.toml"):
            shutil.copy(os.path.join(DEMO, name), workdir)
        proc = subprocess.run([TARNWELL, "run", "code.py", "--hardware", "hardware.toml", "--trace-pins", "demo.vcd"],
                              capture_output=True, timeout=60, cwd=workdir)
        self.assertEqual((proc.returncode, proc.stderr.decode()), (0, ""))
        self.assertEqual(proc.stdout.decode(), self.OUTPUT)

        vcd = os.path.join(workdir, "demo.vcd")
        transfers = i2c_transfers(sigrok(vcd, "i2c:scl=GP5:sda=GP4", "i2c=addr-data"))
        # The scan: one empty write to each address from 0x08 to 0x77, acknowledged at 0x50 and 0x77.
        scan = transfers[:0x70]
        self.assertEqual([t[0] for t in scan], list(range(0x08, 0x78)))
        self.assertEqual([t[0] for t in scan if t[3]], [0x50, 0x77])
        self.assertTrue(all(t[1] == "W" and t[2] == b"" for t in scan))
        rest = transfers[0x70:]
        self.assertEqual(rest[0:2], [(0x77, "W", b"\xd0", True), (0x77, "R", b"\x58", True)])
        self.assertEqual(rest[2], (0x77, "W", b"\x88", True))
        calibration = rest[3][2]
        words = [calibration[i] | calibration[i + 1] << 8 for i in range(0, 24, 2)]
        self.assertEqual(words[:3], [27504, 26435, 65536 - 1000])
        self.assertEqual(rest[4], (0x77, "W", b"\xf4\x2d", True))
        data = [t for t in rest if t[1] == "R" and len(t[2]) == 6 and t[0] == 0x77][0][2]
        self.assertEqual((data[3] << 12 | data[4] << 4 | data[5] >> 4, data[0] << 12 | data[1] << 4 | data[2] >> 4),
                         (519888, 415148))
        eeprom = [t for t in rest if t[0] == 0x50]
        writes = [t[2] for t in eeprom if t[1] == "W" and len(t[2]) > 2]
        self.assertEqual(writes, [b"\x00\x3aHello,", b"\x00\x40 Pico!"])
        reads = [t[2] for t in eeprom if t[1] == "R"]
        self.assertEqual(reads, [b"Hello, Pico!"])
        polls = [t for t in eeprom if t[1] == "W" and t[2] == b""]
        self.assertEqual([t[3] for t in polls], [False] * 5 + [True] + [False] * 5 + [True])

        with open(os.path.join(workdir, "eeprom.bin"), "rb") as f:
            contents = f.read()
        self.assertEqual(len(contents), 32768)
        self.assertEqual(contents[0x3A:0x46], b"Hello, Pico!")
        self.assertEqual(contents.count(b"\xff"), 32768 - 12)

        blinks = tb.pulses(tb.read_vcd(vcd, "red_lit"))
        self.assertEqual([round(length / 1000) for _, length in blinks[:3]], [100, 100, 100])
        self.assertEqual(len(blinks), 4, blinks)  # and lit while the button was down
        self.assertAlmostEqual(blinks[3][0], 2_000_000, delta=2_000)

    def test_the_eeprom_contents_survive_a_power_cycle(self):
        hardware = "[[part]]\nmodel = \"24lc256\"\nfile = \"memory.bin\"\n"
        write_program = ("import board, microcontroller\n"
                         "i2c = board.I2C0(); i2c.try_lock()\n"
                         "i2c.writeto(0x50, b'\\x12\\x34kept')\n")
        read_program = ("import board\n"
                        "i2c = board.I2C0(); i2c.try_lock()\n"
                        "got = bytearray(4)\n"
                        "i2c.writeto_then_readfrom(0x50, b'\\x12\\x34', got)\n"
                        "print(got)\n")
        status, out, err, workdir = run(write_program, hardware)
        self.assertEqual((status, err), (0, ""))
        status, out, err, _ = run(read_program, hardware, workdir=workdir)
        self.assertEqual((status, out, err), (0, "bytearray(b'kept')\n", ""))


class SpiTrace(unittest.TestCase):
    def test_sigrok_decodes_the_bytes_the_program_sent_and_received(self):
        hardware = ('[spi0]\nsck = "GP18"\nmosi = "GP19"\nmiso = "GP16"\n'
                    '[[part]]\nmodel = "25lc256"\ncs = "GP17"\n')
        program = ("import board, digitalio, microcontroller\n"
                   "from quillfen_bus_device.spi_device import SPIDevice\n"
                   "cs = digitalio.DigitalInOut(board.GP17)\n"
                   "device = SPIDevice(board.SPI0(), cs, baudrate=1000000)\n"
                   "def command(out, n=0):\n"
                   "    with device as spi:\n"
                   "        back = bytearray(len(out) + n)\n"
                   "        spi.write_readinto(bytes(out) + bytes(n), back)\n"
                   "    return back[len(out):]\n"
                   "command(b'\\x06')\n"
                   "command(b'\\x02\\x01\\x00spi!')\n"
                   "while command(b'\\x05', 1)[0] & 1:\n"
                   "    microcontroller.delay_us(1000)\n"
                   "print(command(b'\\x03\\x01\\x00', 4))\n")
        status, out, err, workdir = run(program, hardware, extra=["--trace-pins", "spi.vcd"])
        self.assertEqual((status, out, err), (0, "bytearray(b'spi!')\n", ""))
        lines = sigrok(os.path.join(workdir, "spi.vcd"), "spi:clk=GP18:mosi=GP19:miso=GP16:cs=GP17",
                       "spi=mosi-transfer:miso-transfer")
        # One MISO and one MOSI line for each time chip select was low (the first, as the pin
        # became an output, carried nothing).
        transfers = [bytes(int(b, 16) for b in line.split()) for line in lines if line.strip()]
        miso, mosi = transfers[0::2], transfers[1::2]
        self.assertEqual(mosi[0], b"\x06")
        self.assertEqual(mosi[1], b"\x02\x01\x00spi!")
        self.assertTrue(all(m == b"\x05\x00" for m in mosi[2:-1]), mosi)
        self.assertEqual([m[1] & 1 for m in miso[2:-1]], [1] * (len(miso) - 4) + [0])
        self.assertEqual((mosi[-1], miso[-1]), (b"\x03\x01\x00\x00\x00\x00\x00", b"\xff\xff\xffspi!"))


def main():
    global TARNWELL
    ap = argparse.ArgumentParser()
    ap.add_argument("--tarnwell", required=True)
    args, rest = ap.parse_known_args()
    TARNWELL = tb.TARNWELL = os.path.abspath(args.tarnwell)
    if shutil.which("sigrok-cli") is None:
        raise SystemExit("sigrok-cli is needed (tools/setup.sh installs it)")
    unittest.main(argv=[sys.argv[0]] + rest)


if __name__ == "__main__":
    main()
