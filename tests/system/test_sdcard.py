#!/usr/bin/env python3
"""SD cards end to end: images made by mkfs.fat on simulated cards of each kind, mounted and
written from Python, read back by mtools and judged by fsck.fat; the multi-block write of a large
file; the card's protocol on the wire as sigrok's SD decoder reads it; a card left in the middle
of a write by a program that ended; a card pulled out under a running code.py.

Usage: test_sdcard.py --tarnwell PATH [unittest options]
"""
import argparse
import hashlib
import json
import math
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import test_board as tb  # noqa: E402  (boot, put_file)
import test_pins as tp  # noqa: E402  (run, write, sigrok)

SPI0 = '[spi0]\nsck = "GP18"\nmosi = "GP19"\nmiso = "GP16"\n'
# The bytes of the large file: numbered records, so that every block differs from every other.
BIG_RECORDS = 18750
BIG_MAKER = ("big = bytearray({0} * 8)\n"
             "for i in range({0}):\n"
             "    big[i * 8:i * 8 + 8] = b'%07d\\n' % i\n").format(BIG_RECORDS)
BIG = b"".join(b"%07d\n" % i for i in range(BIG_RECORDS))


def card(image, kind="sdhc", name="sd", cs="GP17", extra=""):
    return ('[[part]]\nmodel = "sdcard"\nname = "{}"\ncs = "{}"\nfile = "{}"\nkind = "{}"\n'
            'log_commands = true\n{}'.format(name, cs, image, kind, extra))


def mkfs(path, fat, size_mb, cluster_sectors=None):
    options = ["-s", str(cluster_sectors)] if cluster_sectors else []
    subprocess.run(["mkfs.fat", "-C", "-F", str(fat), *options, "-n", "CARD", path, str(size_mb * 1024)],
                   check=True, capture_output=True)


def mcopy_out(image, name):
    proc = subprocess.run(["mcopy", "-n", "-i", image, "::" + name, "-"], capture_output=True)
    if proc.returncode != 0:
        raise AssertionError("mcopy %s: %s" % (name, proc.stderr.decode()))
    return proc.stdout


def fsck(image):
    """fsck.fat -n: (clean, its report)."""
    proc = subprocess.run(["fsck.fat", "-n", image], capture_output=True)
    return proc.returncode == 0, proc.stdout.decode() + proc.stderr.decode()


def multi_block_writes(log_text):
    """(first block, blocks written) of every CMD25 the card's log records."""
    return [(int(m.group(1)), int(m.group(2)))
            for m in re.finditer(r"CMD25 at block (\d+) ended after (\d+) blocks", log_text)]


def run_with_log(program, hardware, workdir, extra=()):
    status, out, err, _ = tp.run(program, hardware, extra=["--log", "log.txt", *extra], workdir=workdir)
    with open(os.path.join(workdir, "log.txt")) as f:
        return status, out, err, f.read()


class FatVolumesFromMkfs(unittest.TestCase):
    """A card formatted on the computer is mounted and written on the board, then read on the
    computer again."""

    PROGRAM = (
        "import board, hashlib, os, sdcardio, storage\n"
        "sd = sdcardio.SDCard(board.SPI0(), board.GP17)\n"
        "print(sd.count())\n"
        "storage.mount(storage.VfsFat(sd), '/sd')\n"
        "with open('/sd/from_pc.bin', 'rb') as f:\n"
        "    print(hashlib.new('sha256', f.read()).digest().hex())\n"
        + BIG_MAKER +
        "with open('/sd/big.bin', 'wb') as f:\n"
        "    f.write(big)\n"
        "os.mkdir('/sd/logs')\n"
        "for i in range(12):\n"
        "    with open('/sd/logs/day%02d.txt' % i, 'w') as f:\n"
        "        f.write('entry %d\\n' % i * (i + 1))\n"
        "os.rename('/sd/from_pc.bin', '/sd/logs/kept.bin')\n"
        "os.remove('/sd/logs/day03.txt')\n"
        "print(storage.getmount('/sd').label, sorted(os.listdir('/sd')))\n"
        "storage.umount('/sd')\n"
        "sd.deinit()\n")

    CASES = [
        # kind, FAT type, size in MB, sectors per cluster (None: mkfs.fat's choice), whether the
        # large file's clusters all have their FAT entries in one FAT sector, so that nothing but
        # its data goes to the card until it is written
        ("sdsc", 16, 32, None, True),
        ("sdsc", 32, 64, None, False),  # 512-byte clusters: 128 entries a FAT sector
        ("sdsc_v1", 16, 16, None, True),
        ("sdhc", 16, 64, None, True),
        ("sdhc", 32, 320, 8, True),
    ]

    def test_files_written_on_the_board_read_back_with_mtools_and_fsck_finds_nothing(self):
        from_pc = os.urandom(5000)
        for kind, fat, size_mb, cluster_sectors, one_fat_sector in self.CASES:
            with self.subTest(kind=kind, fat=fat, size_mb=size_mb):
                workdir = tempfile.mkdtemp(prefix="tarnwell-sd-")
                image = os.path.join(workdir, "card.img")
                mkfs(image, fat, size_mb, cluster_sectors)
                tp.write(workdir, "from_pc.bin", "")
                with open(os.path.join(workdir, "from_pc.bin"), "wb") as f:
                    f.write(from_pc)
                subprocess.run(["mcopy", "-i", image, os.path.join(workdir, "from_pc.bin"), "::/from_pc.bin"],
                               check=True)
                status, out, err, log = run_with_log(self.PROGRAM, SPI0 + card("card.img", kind), workdir)
                self.assertEqual(status, 0, err)
                self.assertEqual(out.splitlines(), [
                    str(size_mb * 2048), hashlib.sha256(from_pc).hexdigest(),
                    "CARD ['big.bin', 'logs']"])
                self.assertEqual(mcopy_out(image, "/big.bin"), BIG)
                self.assertEqual(mcopy_out(image, "/logs/kept.bin"), from_pc)
                for i in range(12):
                    if i != 3:
                        self.assertEqual(mcopy_out(image, "/logs/day%02d.txt" % i),
                                         b"entry %d\n" % i * (i + 1))
                listing = subprocess.run(["mdir", "-b", "-i", image, "::/logs"], capture_output=True,
                                         check=True).stdout.decode()
                self.assertNotIn("DAY03", listing.upper())
                clean, report = fsck(image)
                self.assertTrue(clean, report)
                self.assertNotIn("differences", report)
                # The large file went out in one multi-block write: one CMD25 for all its blocks.
                if one_fat_sector:
                    blocks = math.ceil(len(BIG) / 512)
                    self.assertEqual([n for _, n in multi_block_writes(log) if n >= blocks], [blocks], log)

    def test_a_volume_made_on_the_board_is_one_the_computer_reads(self):
        workdir = tempfile.mkdtemp(prefix="tarnwell-sd-")
        program = ("import board, os, sdcardio, storage\n"
                   "sd = sdcardio.SDCard(board.SPI0(), board.GP17)\n"
                   "storage.VfsFat.mkfs(sd)\n"
                   "vfs = storage.VfsFat(sd)\n"
                   "storage.mount(vfs, '/sd')\n"
                   "vfs.label = 'BOARDCARD'\n"
                   + BIG_MAKER +
                   "with open('/sd/big.bin', 'wb') as f:\n"
                   "    f.write(big)\n"
                   "storage.umount('/sd')\n")
        status, out, err, _ = run_with_log(program, SPI0 + card("blank.img", extra="size_mb = 48\n"), workdir)
        self.assertEqual((status, err), (0, ""))
        image = os.path.join(workdir, "blank.img")
        self.assertEqual(os.path.getsize(image), 48 << 20)
        self.assertEqual(mcopy_out(image, "/big.bin"), BIG)
        clean, report = fsck(image)
        self.assertTrue(clean, report)
        label = subprocess.run(["mlabel", "-s", "-i", image, "::"], capture_output=True, check=True)
        self.assertIn("BOARDCARD", label.stdout.decode())


def csd_capacity(csd):
    """The capacity in bytes a CSD register describes, by the SD specification's formulas."""
    if csd[0] >> 6 == 1:
        c_size = ((csd[7] & 0x3F) << 16) | (csd[8] << 8) | csd[9]
        return (c_size + 1) * 512 * 1024
    read_bl_len = csd[5] & 0xF
    c_size = ((csd[6] & 3) << 10) | (csd[7] << 2) | (csd[8] >> 6)
    c_size_mult = ((csd[9] & 3) << 1) | (csd[10] >> 7)
    return (c_size + 1) * (1 << (c_size_mult + 2)) * (1 << read_bl_len)


class OnTheWire(unittest.TestCase):
    """sigrok's SD-card (SPI mode) decoder reads the card's traffic from the pin trace."""

    def test_initialisation_commands_answers_and_the_csd_as_the_decoder_reads_them(self):
        program = ("import board, sdcardio\n"
                   "sd = sdcardio.SDCard(board.SPI0(), board.GP17, baudrate=2000000)\n"
                   "sd.writeblocks(3, bytes(range(256)) * 4)\n"
                   "b = bytearray(1024)\n"
                   "sd.readblocks(3, b)\n"
                   "print(b == bytes(range(256)) * 4)\n")
        for kind, size_mb in (("sdhc", 64), ("sdsc", 32), ("sdsc_v1", 8)):
            with self.subTest(kind=kind):
                workdir = tempfile.mkdtemp(prefix="tarnwell-sd-")
                hardware = SPI0 + card("card.img", kind, extra="size_mb = %d\n" % size_mb)
                status, out, err, _ = tp.run(program, hardware, extra=["--trace-pins", "sd.vcd"], workdir=workdir)
                self.assertEqual((status, out, err), (0, "True\n", ""))
                lines = tp.sigrok(os.path.join(workdir, "sd.vcd"),
                                  "spi:clk=GP18:mosi=GP19:miso=GP16:cs=GP17,sdcard_spi", "sdcard_spi")
                commands = [line.split(": ", 1)[1].split()[0] for line in lines if line.startswith("Command: ")]
                answers = [int(line.split(": ")[1], 16) for line in lines if line.startswith("R1: ")]
                # The decoder follows commands and their R1 answers; the data blocks after CMD9
                # and CMD25 aren't commands to it, so the initialisation is what is compared: the
                # card idle until its second ACMD41, a version 1 card refusing CMD8.
                if kind == "sdsc_v1":
                    init = [("CMD0", 1), ("CMD59", 1), ("CMD8", 5), ("CMD55", 1), ("ACMD41", 1),
                            ("CMD55", 1), ("ACMD41", 0), ("CMD9", 0)]
                else:
                    init = [("CMD0", 1), ("CMD59", 1), ("CMD8", 1), ("CMD58", 1), ("CMD55", 1), ("ACMD41", 1),
                            ("CMD58", 1), ("CMD55", 1), ("ACMD41", 0), ("CMD58", 0), ("CMD9", 0)]
                self.assertEqual(list(zip(commands, answers))[:len(init)], init, commands)
                csd = next(eval(line.split(": ", 1)[1]) for line in lines if line.startswith("CSD: "))
                self.assertEqual(csd[0] >> 6, 1 if kind == "sdhc" else 0)
                self.assertEqual(csd_capacity(csd), size_mb << 20)


class CardsAndPrograms(unittest.TestCase):
    """The card across program runs on a booted board."""

    def test_a_card_left_in_a_multi_block_write_by_the_last_program_starts_again(self):
        # The first run leaves its write open (no sync), and once the program is over the card
        # may not be touched to close it; Ctrl-D starts the next run, which must still find it.
        code = ("import board, sdcardio\n"
                "sd = sdcardio.SDCard(board.SPI0(), board.GP17)\n"
                "b = bytearray(512)\n"
                "sd.readblocks(5, b)\n"
                "print('block 5:', bytes(b[:4]))\n"
                "sd.writeblocks(5, b'run!' * 128)\n")
        status, _, err, workdir = tb.boot(4)
        self.assertEqual(status, 0, err)
        flash = os.path.join(workdir, "flash.bin")
        tb.put_file(flash, "code.py", code)
        hw = tp.write(workdir, "hardware.toml", SPI0 + card("card.img", extra="size_mb = 8\n"))
        status, out, err, _ = tb.boot(8, stdin=b"\x04", flash=flash, extra=["--hardware", hw])
        self.assertEqual(status, 0, err)
        text = out.decode("utf-8", "replace")
        self.assertIn("block 5: b'\\x00\\x00\\x00\\x00'", text)
        self.assertIn("block 5: b'run!'", text)
        self.assertNotIn("Traceback", text)

    def test_files_left_open_on_the_card_keep_what_was_written(self):
        # The end of the run finalises the open files while the card still works.
        workdir = tempfile.mkdtemp(prefix="tarnwell-sd-")
        program = ("import board, sdcardio, storage\n"
                   "sd = sdcardio.SDCard(board.SPI0(), board.GP17)\n"
                   "storage.VfsFat.mkfs(sd)\n"
                   "storage.mount(storage.VfsFat(sd), '/sd')\n"
                   "text = open('/sd/log.txt', 'w')\n"
                   "text.write('left open\\n')\n"
                   "data = open('/sd/data.bin', 'wb')\n"
                   "data.write(bytes(range(256)) * 8)\n")
        status, out, err, _ = tp.run(program, SPI0 + card("card.img", extra="size_mb = 8\n"), workdir=workdir)
        self.assertEqual((status, out, err), (0, "", ""))
        image = os.path.join(workdir, "card.img")
        self.assertEqual(mcopy_out(image, "/log.txt"), b"left open\n")
        self.assertEqual(mcopy_out(image, "/data.bin"), bytes(range(256)) * 8)
        clean, report = fsck(image)
        self.assertTrue(clean, report)

    def test_a_card_pulled_out_under_code_py_is_an_oserror_and_the_board_goes_on(self):
        code = ("import board, os, sdcardio, storage, time\n"
                "sd = sdcardio.SDCard(board.SPI0(), board.GP17)\n"
                "storage.VfsFat.mkfs(sd)\n"
                "storage.mount(storage.VfsFat(sd), '/sd')\n"
                "n = 0\n"
                "try:\n"
                "    while True:\n"
                "        with open('/sd/log%d.txt' % n, 'w') as f:\n"
                "            f.write('line\\n' * 50)\n"
                "        n += 1\n"
                "        time.sleep(0.1)\n"
                "except OSError as e:\n"
                "    print('card gone after', n > 5, 'files:', e)\n"
                "print('drive:', sorted(os.listdir('/'))[:3])\n")
        status, _, err, workdir = tb.boot(4)
        self.assertEqual(status, 0, err)
        flash = os.path.join(workdir, "flash.bin")
        tb.put_file(flash, "code.py", code)
        hw = tp.write(workdir, "hardware.toml",
                      SPI0 + card("card.img", extra="size_mb = 8\n") +
                      '[[schedule]]\nat = 3.0\npart = "sd"\naction = "remove"\n')
        status, out, err, _ = tb.boot(8, flash=flash, extra=["--hardware", hw])
        self.assertEqual(status, 0, err)
        text = out.decode("utf-8", "replace")
        self.assertIn("card gone after True files: [Errno 5] Input/output error", text)
        self.assertIn("drive: ['.Trash-1000', '.Trashes', '.fseventsd']", text)
        self.assertIn("Code done running.", text)
        # The internal drive is as it was: the computer finds it clean.
        volume = os.path.join(workdir, "volume.img")
        with open(flash, "rb") as f, open(volume, "wb") as out_file:
            f.seek(tb.TARNKIT_OFFSET)
            out_file.write(f.read(5104 * 512))
        clean, report = fsck(volume)
        self.assertTrue(clean, report)


class LoggerExample(unittest.TestCase):
    """examples/sd-logger, run as its hardware file says: it formats the blank card, logs the
    sensor's readings with the scheduled change, and a second run appends to the same log."""

    def test_the_log_on_the_card_is_json_lines_that_the_computer_reads(self):
        workdir = tempfile.mkdtemp(prefix="tarnwell-sd-logger-")
        for name in ("code.py", "hardware.toml"):
            shutil.copy(os.path.join(tp.REPO, "examples", "sd-logger", name), workdir)
        for run, printed in ((1, "formatting the card\n5 readings, the last 23.25 C\n"),
                             (2, "10 readings, the last 23.25 C\n")):
            with self.subTest(run=run):
                proc = subprocess.run([tp.TARNWELL, "run", "code.py", "--hardware", "hardware.toml"],
                                      capture_output=True, text=True, timeout=60, cwd=workdir)
                self.assertEqual((proc.returncode, proc.stderr, proc.stdout), (0, "", printed))
        image = os.path.join(workdir, "card.img")
        lines = mcopy_out(image, "log.jsonl").decode().splitlines()
        readings = [json.loads(line) for line in lines]
        self.assertEqual([r["celsius"] for r in readings], [21.5, 21.5, 21.5, 23.25, 23.25] * 2)
        times = [r["ms"] for r in readings[:5]]
        self.assertEqual(times, sorted(times))
        self.assertTrue(all(990 <= b - a <= 1100 for a, b in zip(times, times[1:])), times)
        clean, report = fsck(image)
        self.assertTrue(clean, report)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--tarnwell", required=True)
    args, rest = ap.parse_known_args()
    tb.TARNWELL = tp.TARNWELL = os.path.abspath(args.tarnwell)
    for tool in ("mkfs.fat", "fsck.fat", "mcopy", "sigrok-cli"):
        if shutil.which(tool) is None:
            raise SystemExit(tool + " is needed (tools/setup.sh installs it)")
    unittest.main(argv=[sys.argv[0]] + rest)


if __name__ == "__main__":
    main()
