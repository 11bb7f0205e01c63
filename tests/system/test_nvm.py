#!/usr/bin/env python3
"""microcontroller.nvm end to end: its bytes outlive power-offs and resets of the board, live in
their own flash partition, and neither the drive nor erasing it touches them.

Usage: test_nvm.py --tarnwell PATH [unittest options]
"""
import argparse
import os
import re
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import test_board as tb  # noqa: E402  (boot, put_file)

NVM_OFFSET, NVM_SIZE = 0x180000, 0x1000
DRIVE_BLOCKS = 5104
# Every byte of the array different from its neighbours, none 0xff (erased flash).
PATTERN = bytes((i * 7 + i // 256) % 255 for i in range(NVM_SIZE))
PATTERN_MAKER = "bytes((i * 7 + i // 256) % 255 for i in range(4096))"


def run(program, flash):
    """`tarnwell run` of a program on the board with this flash file; (status, stdout, stderr)."""
    workdir = os.path.dirname(flash)
    with open(os.path.join(workdir, "program.py"), "w") as f:
        f.write(program)
    proc = subprocess.run([tb.TARNWELL, "run", "program.py", "--flash", flash], capture_output=True,
                          timeout=60, cwd=workdir)
    return proc.returncode, proc.stdout.decode(), proc.stderr.decode()


def flash_bytes(flash, offset, size):
    with open(flash, "rb") as f:
        f.seek(offset)
        return f.read(size)


def drive_volume(flash, path):
    """The drive's FAT volume out of the flash file, as an image mtools and fsck.fat read."""
    with open(path, "wb") as f:
        f.write(flash_bytes(flash, tb.TARNKIT_OFFSET, DRIVE_BLOCKS * 512))
    return path


class SurvivesPower(unittest.TestCase):
    def test_bytes_written_are_there_after_a_power_off(self):
        flash = os.path.join(tempfile.mkdtemp(prefix="tarnwell-nvm-"), "flash.bin")
        status, out, err = run("import microcontroller\n"
                               "microcontroller.nvm[0:4096] = " + PATTERN_MAKER + "\n"
                               "microcontroller.nvm[100] = 0\n", flash)
        self.assertEqual((status, err), (0, ""))
        expected = bytearray(PATTERN)
        expected[100] = 0
        self.assertEqual(flash_bytes(flash, NVM_OFFSET, NVM_SIZE), expected)
        status, out, err = run("import microcontroller\n"
                               "expected = bytearray(" + PATTERN_MAKER + ")\n"
                               "expected[100] = 0\n"
                               "print(microcontroller.nvm[:] == expected)\n", flash)
        self.assertEqual((status, out, err), (0, "True\n", ""))

    def test_a_count_kept_in_nvm_goes_on_across_resets_and_power_cycles(self):
        code = ("import microcontroller\n"
                "n = microcontroller.nvm[0]\n"
                "n = 1 if n == 255 else n + 1\n"
                "microcontroller.nvm[0] = n\n"
                "print('boot number', n)\n"
                "if n == 2:\n"
                "    microcontroller.reset()\n")
        status, _, err, workdir = tb.boot(4)
        self.assertEqual(status, 0, err)
        flash = os.path.join(workdir, "flash.bin")
        tb.put_file(flash, "code.py", code)
        # Boot 1, then the reset button at 3 s gives boot 2, which resets itself into boot 3.
        status, out, err, _ = tb.boot(8, flash=flash, extra=["--reset-at", "3"])
        self.assertEqual(status, 0, err)
        text = out.decode("utf-8", "replace")
        self.assertEqual(re.findall(r"boot number \d+", text), ["boot number 1", "boot number 2", "boot number 3"])
        status, out, err, _ = tb.boot(3, flash=flash)  # power on again
        self.assertIn("boot number 4", out.decode("utf-8", "replace"))


class IndependentOfTheDrive(unittest.TestCase):
    def test_drive_files_and_nvm_bytes_keep_apart(self):
        workdir = tempfile.mkdtemp(prefix="tarnwell-nvm-")
        flash = os.path.join(workdir, "flash.bin")
        # A program fills nvm and writes files; the drive is clean and holds the files, and nvm
        # holds its bytes.
        status, _, err = run("import microcontroller\n"
                             "with open('/data.txt', 'w') as f:\n"
                             "    f.write('on the drive\\n' * 300)\n"
                             "microcontroller.nvm[0:4096] = " + PATTERN_MAKER + "\n"
                             "with open('/more.txt', 'w') as f:\n"
                             "    f.write('written after nvm\\n')\n", flash)
        self.assertEqual((status, err), (0, ""))
        self.assertEqual(flash_bytes(flash, NVM_OFFSET, NVM_SIZE), PATTERN)
        volume = drive_volume(flash, os.path.join(workdir, "volume.img"))
        fsck = subprocess.run(["fsck.fat", "-n", volume], capture_output=True)
        self.assertEqual(fsck.returncode, 0, fsck.stdout.decode())
        data = subprocess.run(["mcopy", "-n", "-i", volume, "::/data.txt", "-"], capture_output=True, check=True)
        self.assertEqual(data.stdout, b"on the drive\n" * 300)
        # Changing nvm leaves every byte of the drive as it was.
        before = flash_bytes(flash, tb.TARNKIT_OFFSET, DRIVE_BLOCKS * 512)
        status, _, err = run("import microcontroller\n"
                             "microcontroller.nvm[10:20] = bytes(10)\n", flash)
        self.assertEqual((status, err), (0, ""))
        self.assertEqual(flash_bytes(flash, tb.TARNKIT_OFFSET, DRIVE_BLOCKS * 512), before)
        # Erasing the drive leaves nvm as it was.
        status, _, err = run("import storage\nstorage.erase_filesystem()\n", flash)
        self.assertEqual((status, err), (0, ""))
        expected = bytearray(PATTERN)
        expected[10:20] = bytes(10)
        self.assertEqual(flash_bytes(flash, NVM_OFFSET, NVM_SIZE), expected)
        status, out, err = run("import microcontroller, os\n"
                               "expected = bytearray(" + PATTERN_MAKER + ")\n"
                               "expected[10:20] = bytes(10)\n"
                               "print('data.txt' in os.listdir('/'), microcontroller.nvm[:] == expected)\n", flash)
        self.assertEqual((status, out, err), (0, "False True\n", ""))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--tarnwell", required=True)
    args, rest = ap.parse_known_args()
    tb.TARNWELL = os.path.abspath(args.tarnwell)
    unittest.main(argv=[sys.argv[0]] + rest)


if __name__ == "__main__":
    main()
