#!/usr/bin/env python3
"""Builds tests/arm/nlr_thumb_test.cpp with py/nlr_thumb.S for the Cortex-M33 and runs it in QEMU.

  run_nlr_thumb.py [--build DIR]

Exit status: 0 passed, 1 failed, 77 skipped (arm-none-eabi-g++ or qemu-system-arm missing).
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
FLAGS = ["-mcpu=cortex-m33", "-mthumb", "-mfloat-abi=hard", "-mfpu=fpv5-sp-d16", "-Os", "-std=c++20",
         "-fno-exceptions", "-fno-rtti", "-nostartfiles", "--specs=nosys.specs"]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", help="directory for the image (default: a temporary one)")
    args = ap.parse_args()
    for tool in ("arm-none-eabi-g++", "qemu-system-arm"):
        if shutil.which(tool) is None:
            print("skipped: %s is not installed" % tool)
            return 77
    build = args.build or tempfile.mkdtemp(prefix="nlr_thumb_")
    os.makedirs(build, exist_ok=True)
    image = os.path.join(build, "nlr_thumb_test.elf")
    subprocess.run(["arm-none-eabi-g++", *FLAGS, "-I", ROOT, "-T", os.path.join(HERE, "mps2_an505.ld"), "-o", image,
                    os.path.join(HERE, "nlr_thumb_test.cpp"), os.path.join(ROOT, "py", "nlr_thumb.S")], check=True)
    proc = subprocess.run(["qemu-system-arm", "-M", "mps2-an505", "-nographic", "-semihosting-config",
                           "enable=on,target=native", "-kernel", image], stdin=subprocess.DEVNULL, timeout=60)
    return 0 if proc.returncode == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
