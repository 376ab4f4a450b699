#!/usr/bin/env python3
"""Programming speed of ST10Flasher, measured by hand (not by the tests):

    python3 tests/bench/flash_bench.py [BIN]      # BIN defaults to build/bin

For each of two 256 KB images made by tfmtool hex, one of random bytes and
one whose every 256 bytes end in 128 bytes of FFh (the erased state), it
starts ecusim with --pace, so that every byte takes its time on the line as
on a real cable at the rate set, runs flash_drive (the fourteen calls of an
update) against it over a pseudo-terminal, and reports how long ProgramFlash
took, chunks, checks and all. The flash is then compared with the image
byte for byte. The line's limit at 115200 baud, 8N1, is 11520 bytes/s.
"""
import os
import re
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
from harness import read_intel_hex  # noqa: E402

LINE_LIMIT = 115200 / 10
IMAGES = [
    ("random bytes", []),
    ("half of every 256 bytes FFh", ["--blank", "50"]),
]


def run(bin_dir):
    print(f"{'image':32} {'bytes':>7} {'seconds':>8} {'bytes/s':>8} {'share of line limit':>20}")
    for name, extra in IMAGES:
        with tempfile.TemporaryDirectory(prefix="flash-bench-") as folder:
            image_path = os.path.join(folder, "image.hex")
            subprocess.run([os.path.join(bin_dir, "tfmtool"), "hex", "--major", "2", "--minor", "1", "--build",
                            "0", "--size", "253936", "--bootcode", "1.3", "--boot-size", "8176", "--seed", "7",
                            *extra, image_path], check=True)
            with open(image_path, "rb") as f:
                image = read_intel_hex(f.read())
            link = os.path.join(folder, "ecu")
            flash_file = os.path.join(folder, "flash.bin")
            ecusim = subprocess.Popen([os.path.join(bin_dir, "ecusim"), "--link", link, "--mode", "boot", "--pace",
                                       "--flash-out", flash_file])
            try:
                deadline = time.monotonic() + 10
                while not os.path.islink(link):
                    if time.monotonic() > deadline:
                        raise SystemExit("ecusim did not start")
                    time.sleep(0.01)
                with open(os.path.join(folder, "TavoUpdate.ini"), "w") as f:
                    f.write(f"COM3={link}\n")
                drive = subprocess.run([os.path.join(bin_dir, "flash_drive"), "--full", "--time", "COM3",
                                        "image.hex"], cwd=folder, stdout=subprocess.PIPE, text=True, timeout=600)
            finally:
                ecusim.send_signal(signal.SIGTERM)
                ecusim.wait(timeout=10)
            took = re.search(r"ProgramFlash took ([0-9.]+) s", drive.stdout)
            if drive.returncode != 0 or not took:
                raise SystemExit(f"flash_drive failed:\n{drive.stdout}")
            with open(flash_file, "rb") as f:
                flash = f.read()
            wrong = sum(1 for address, byte in image.items() if flash[address] != byte)
            if wrong:
                raise SystemExit(f"{wrong} bytes of the image are not in the flash")
            seconds = float(took.group(1))
            rate = len(image) / seconds
            print(f"{name:32} {len(image):7} {seconds:8.3f} {rate:8.0f} {rate / LINE_LIMIT:20.3f}")


if __name__ == "__main__":
    run(os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "..",
                                                                             "build", "bin")))
