#!/usr/bin/env python3
"""Wall time and CPU time of a whole firmware update, measured by hand (not
by the tests):

    python3 tests/bench/update_bench.py [BIN]      # BIN defaults to build/bin

It makes packages of a 60 KB main code (tfmtool hex), starts ecusim with
--pace (every byte takes its time on the line, as on a cable at the rate
set), runs `tavoupdate /F` against it and takes its wall time and the CPU
time it used. update_floor runs the same update in-process on the virtual
clock, where only the fixed sleeps, the line time and the chip's own work
pass: that is the floor. The overhead is what the real run adds to it.
"""
import os
import resource
import shutil
import signal
import subprocess
import sys
import tempfile
import time

KEY = "benchkey0123456789abcdef"
RUNS = 3


def tool(bin_dir, name, *args, **kwargs):
    return subprocess.run([os.path.join(bin_dir, name), *args], check=True, stdout=subprocess.PIPE, text=True,
                          **kwargs)


def make_folder(bin_dir, folder, link):
    tool(bin_dir, "tfmtool", "hex", "--major", "2", "--minor", "1", "--build", "0", "--size", "60000",
         os.path.join(folder, "main.hex"))
    tool(bin_dir, "tfmtool", "hex", "--bootcode", "1.3", os.path.join(folder, "boot.hex"))
    tool(bin_dir, "tfmtool", "pack", "--key", KEY, "--major", "2", "--minor", "1", "--build", "0", "--date",
         "15/03/2024", os.path.join(folder, "main.hex"), os.path.join(folder, "Tavo.TFM"))
    tool(bin_dir, "tfmtool", "pack", "--key", KEY, "--major", "1", "--minor", "3", "--build", "0", "--date",
         "01/02/2024", os.path.join(folder, "boot.hex"), os.path.join(folder, "TavoBoot.TFM"))
    with open(os.path.join(folder, "TavoUpdate.ini"), "w") as f:
        f.write(f"PackageKey={KEY}\nCOM3={link}\n")


def real_run(bin_dir, folder, link):
    ecusim = subprocess.Popen([os.path.join(bin_dir, "ecusim"), "--link", link, "--firmware", "2.0.5",
                               "--bootcode", "1.3", "--auto-power-cycle", "300", "--pace"])
    try:
        deadline = time.monotonic() + 10
        while not os.path.islink(link):
            if time.monotonic() > deadline:
                raise SystemExit("ecusim did not start")
            time.sleep(0.01)
        start = time.monotonic()
        proc = subprocess.Popen([os.path.join(bin_dir, "tavoupdate"), "/F"], cwd=folder, stdin=subprocess.DEVNULL,
                                stdout=subprocess.PIPE)
        output = proc.stdout.read()
        _, status, usage = os.wait4(proc.pid, 0)
        wall = time.monotonic() - start
    finally:
        ecusim.send_signal(signal.SIGTERM)
        ecusim.wait(timeout=10)
    if os.waitstatus_to_exitcode(status) != 0 or b"Ready : ECU is ready to run" not in output:
        raise SystemExit("the update failed:\n" + output.decode("latin-1"))
    return wall, usage.ru_utime + usage.ru_stime


def main(bin_dir):
    folder = tempfile.mkdtemp(prefix="update-bench-")
    try:
        link = os.path.join(folder, "ecu")
        make_folder(bin_dir, folder, link)
        floor = dict(line.split() for line in tool(bin_dir, "update_floor", folder).stdout.split("\n") if line)
        floor_s = int(floor["floor_ms"]) / 1000
        print(f"floor (virtual clock): {floor_s:.2f} s, of which fixed sleeps {int(floor['slept_ms']) / 1000:.2f} s")
        part = {key: int(value) / 1000 for key, value in floor.items() if key.endswith("_ms")}
        print(f"  the program's own waits and firmware commands {part['program_own_ms']:.2f} s, the chip code's "
              f"load {part['chip_code_load_ms']:.2f} s, the rate change {part['rate_change_ms']:.2f} s, erase "
              f"{part['erase_ms']:.2f} s, programming {part['program_ms']:.2f} s (the line "
              f"{part['program_line_ms']:.2f} s), other library calls {part['other_library_ms']:.2f} s")
        print(f"{'run':>4} {'wall s':>8} {'over floor':>11} {'CPU s':>7} {'CPU share':>10}")
        for run in range(1, RUNS + 1):
            wall, cpu = real_run(bin_dir, folder, link)
            print(f"{run:4} {wall:8.2f} {100 * (wall / floor_s - 1):10.1f}% {cpu:7.3f} {100 * cpu / wall:9.2f}%")
    finally:
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main(os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "..", "..",
                                                                              "build", "bin")))
