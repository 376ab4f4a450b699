#!/usr/bin/env python3
"""A soak campaign of whole firmware updates over a faulty line.

Each run updates a simulated ECU (ecusim) with `tavoupdate /F` while one
fault, drawn from the run's seed, strikes the flash link: bit noise, lost
bytes, a power cut while programming or while erasing a block, or the
serial device vanishing for 2 s as a pulled USB adapter. When the update
fails, the line is mended (SIGUSR2 to ecusim), the ECU's power is cycled
and the update is run once more, as the program tells the technician to.
At the end the simulator's flash must hold the new image.

    python3 tests/soak/update_soak.py [--runs N] [--first-seed S] [--jobs J]
        [--noise-rate P] [--drop-rate P] [--size BYTES] [--timeout SECONDS]
        [--bad-cable [LINES]]

With --bad-cable the line is bad the whole time instead: each run draws
one of LINES (default noise:0.001,drop:0.001,noise:0.005,drop:0.005) from
its seed, and the line stays so between tries, as a bad cable would. After
a failed try the ECU's power is cycled, as the program asks, and the
update is tried again, up to 3 tries at a rate of 0.001 or less and 5
above. Each failed try is put down to the phase it failed in, told by the
program's output. --clean-load [BYTES] spares the chip code's load (the
first BYTES bytes after each zero byte, default 3169: D5h, the first loader,
stage 2a and 2b and 2b's packets carrying stage 3 and the monitor, and the
ready frame, on a clean line) the faults, to aim them at the monitor's part alone.

Environment as for the end-to-end tests: TAVO_BIN (the build's bin folder),
TAVO_RUNNER ("wine" for a Windows build), TAVO_NATIVE_BIN, WINEPREFIX and
TAVO_ECUSIM_BIN. Run k uses seed S+k; one run is replayed with
`--first-seed <seed> --runs 1` and the same rates and size.

Exit status: 0 when every run ended with the image in the flash and no
update that reported success left anything else there, no run hung and
every failed update was recovered by a second run; 1 otherwise; 2 for a
wrong command line or an ecusim without the line faults.
"""
import argparse
import multiprocessing
import os
import queue
import random
import re
import shlex
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
import traceback

# The programs run in each run's own folder: folders given relative to where
# the campaign was started are made absolute before the harness reads them.
for _name in ("TAVO_BIN", "TAVO_NATIVE_BIN", "TAVO_ECUSIM_BIN"):
    if os.environ.get(_name):
        os.environ[_name] = os.path.abspath(os.environ[_name])
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
import harness  # noqa: E402  (found through the path above)
from harness import WINDOWS, Ecusim, WorkdirTest, read_intel_hex, touched_blocks  # noqa: E402

# The ECU before the update: firmware 2.0.5 and boot code 1.3; it cycles its
# own power 300 ms after the program asks the technician to. --pace makes
# every byte take its time on the line, as on a real cable, so that the
# faults strike at the times they would.
ECU = ("--firmware", "2.0.5", "--bootcode", "1.3", "--auto-power-cycle", "300", "--pace")

FLASH_SIZE = 0x50000

# What the flash link carries besides the image: the loaders, the monitor and
# the commands and answers around the data (an update of 98320 bytes carried
# between 101000 and 103000 bytes, both ways).
LINK_OVERHEAD = 3 * 1024

# A vanished serial device comes back after 2 s; the campaign waits this
# long for ecusim's link before it gives the run up.
RETURN_WAIT_S = 10

# The ecusim options and signal a campaign needs.
NEEDED = ("--seed", "--noise-rate", "--drop-rate", "--power-cut-at", "--vanish-after", "--flash-out", "SIGUSR2")

MAX_SEED = 999999999

FAULT_KINDS = ("noise", "drop", "power cut while programming", "power cut while erasing", "vanish")

COLUMNS = ("clean successes", "failed, then recovered by a rerun", "reported success but flash differs",
           "hung (no end in its time)", "not recoverable")
CLEAN, RECOVERED, DIFFERS, HUNG, LOST = COLUMNS
GOAL_BROKEN = (DIFFERS, HUNG, LOST)

# The bad cable mode's outcomes of a run.
FIRST_TRY = "succeeded at the first try"
WITHIN = "succeeded within the allowed tries"
NOT_WITHIN = "not within the allowed tries"
CABLE_BROKEN = (DIFFERS, HUNG, NOT_WITHIN)

TAIL_LINES = 12


def rate(text):
    """A chance as ecusim takes it: a decimal of digits and one dot, 0 to 1."""
    if not re.fullmatch(r"\d*\.?\d+|\d+\.", text) or float(text) > 1:
        raise argparse.ArgumentTypeError(f"{text!r} is no decimal from 0 to 1 (e.g. 0.0002)")
    return text


def positive(text):
    value = int(text)
    if value < 1:
        raise argparse.ArgumentTypeError(f"{text} is less than 1")
    return value


# The bad cable mode's lines, and the tries a run is allowed on each.
BAD_CABLE_LINES = "noise:0.001,drop:0.001,noise:0.005,drop:0.005"
# The chip code's load on the flash link, both ways, on a clean line: D5h,
# the first loader, stage 2a, its sign and measure, the rate and its
# answer, stage 2b and its answer, 2b's packets and answers (stage 3, the
# monitor) and the ready frame; the zero byte is not counted. Measured with
# --bad-cable drop:1 --clean-load N: the fewest N with which the load still
# ends with the monitor running (3169 loads it, 3167 does not).
CHIP_CODE_LOAD_BYTES = 3169


def cable_lines(text):
    """LINES of --bad-cable: kind:rate, ..., kind noise or drop."""
    lines = []
    for item in text.split(","):
        kind, _, value = item.strip().partition(":")
        if kind not in ("noise", "drop"):
            raise argparse.ArgumentTypeError(f"{item!r}: a line is noise:P or drop:P")
        lines.append((kind, rate(value)))
    return lines


def tries_allowed(line_rate):
    return 3 if float(line_rate) <= 0.001 else 5


def parse_args(argv):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0],
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--runs", type=positive, default=10 if WINDOWS else 100,
                        help="how many updates (default 100, under Wine 10)")
    parser.add_argument("--first-seed", type=int, default=1, help="the seed of the first run (default 1)")
    parser.add_argument("--jobs", type=positive, default=1 if WINDOWS else 3,
                        help="updates at the same time (default 3; under Wine only 1)")
    parser.add_argument("--noise-rate", type=rate, default="0.0002",
                        help="chance of a flipped bit in each byte of the flash link (default 0.0002)")
    parser.add_argument("--drop-rate", type=rate, default="0.0002",
                        help="chance of each byte of the flash link being lost (default 0.0002)")
    parser.add_argument("--size", type=positive, default=96 * 1024,
                        help="bytes of main code in the test firmware (default 98304: several blocks)")
    parser.add_argument("--timeout", type=positive, default=300,
                        help="seconds an update may take before it counts as hung (default 300)")
    parser.add_argument("--bad-cable", type=cable_lines, nargs="?", const=cable_lines(BAD_CABLE_LINES),
                        default=None, metavar="LINES",
                        help="the line bad all the time and left so between tries; each run draws one of LINES "
                             f"(default {BAD_CABLE_LINES}) from its seed")
    parser.add_argument("--clean-load", type=positive, nargs="?", const=CHIP_CODE_LOAD_BYTES, default=None,
                        metavar="BYTES", help="with --bad-cable: the first BYTES bytes after each zero byte cross "
                        f"clean (default {CHIP_CODE_LOAD_BYTES}, the chip code's load)")
    args = parser.parse_args(argv)
    if args.clean_load and not args.bad_cable:
        parser.error("--clean-load goes with --bad-cable")
    if args.first_seed < 0 or args.first_seed + args.runs - 1 > MAX_SEED:
        parser.error(f"the seeds must lie from 0 to {MAX_SEED}, as ecusim's --seed takes them")
    if WINDOWS and args.jobs > 1:
        # Every job would share the prefix's COM names, and the Windows
        # program searches COM1 upwards: it would reach another job's ECU
        # before its own, in the middle of that job's update.
        parser.error("under Wine the jobs would find each other's ECU in their search of COM1 to COM20: "
                     "use --jobs 1")
    return args


def replay_command(args, seed):
    """The command line that runs `seed` again with the same line and image."""
    environment = [f"{name}={shlex.quote(os.environ[name])}"
                   for name in ("TAVO_BIN", "TAVO_RUNNER", "TAVO_NATIVE_BIN", "WINEPREFIX", "TAVO_ECUSIM_BIN")
                   if os.environ.get(name)]
    command = ["python3", "tests/soak/update_soak.py", "--first-seed", str(seed), "--runs", "1",
               "--noise-rate", args.noise_rate, "--drop-rate", args.drop_rate, "--size", str(args.size),
               "--timeout", str(args.timeout)]
    if args.bad_cable:
        command += ["--bad-cable", ",".join(f"{kind}:{value}" for kind, value in args.bad_cable)]
    if args.clean_load:
        command += ["--clean-load", str(args.clean_load)]
    return " ".join(environment + command)


def draw_fault(seed, args, image_bytes, erase_blocks):
    """The run's one fault, drawn from its seed alone: its text for the table
    and the ecusim options that make it."""
    rng = random.Random(seed)
    kind = rng.choice(FAULT_KINDS)
    if kind == "noise":
        return f"noise {args.noise_rate}", ["--noise-rate", args.noise_rate]
    if kind == "drop":
        return f"drop {args.drop_rate}", ["--drop-rate", args.drop_rate]
    if kind == "power cut while programming":
        at = rng.randint(1, image_bytes)
        return f"power cut at {at} B", ["--power-cut-at", str(at)]
    if kind == "power cut while erasing":
        block = rng.randint(1, erase_blocks)
        return f"power cut in erase {block}", ["--power-cut-at", f"erase:{block}"]
    after = rng.randint(1, image_bytes + LINK_OVERHEAD)
    return f"vanish after {after} B", ["--vanish-after", str(after)]


class Firmware:
    """The test firmware of the campaign: the two packages, the main image by
    address and the flash of a fresh ecusim to compare the rest against."""

    def __init__(self, setup, size):
        setup.write_firmware(main=(2, 1, 0), boot=(1, 4), main_hex_args=("--size", str(size)))
        with open(setup.path("main.hex"), "rb") as f:
            self.image = read_intel_hex(f.read())
        self.blocks = touched_blocks(self.image)
        fresh = setup.path("fresh.bin")
        Ecusim(setup, 3, ECU + ("--flash-out", fresh)).start().stop()
        with open(fresh, "rb") as f:
            self.fresh = f.read()
        if len(self.fresh) != FLASH_SIZE:
            raise RuntimeError(f"ecusim's --flash-out wrote {len(self.fresh)} bytes, not {FLASH_SIZE}")
        self.packages = [setup.path("Tavo.TFM"), setup.path("TavoBoot.TFM")]

    def differences(self, flash):
        """What keeps `flash` from being the update's result: the image's
        bytes, FFh in the rest of the image's blocks, everything else as the
        fresh ECU had it. An empty list when it is."""
        if len(flash) != FLASH_SIZE:
            return [f"the flash dump holds {len(flash)} bytes, not {FLASH_SIZE}"]
        found = []
        wrong = sorted(a for a, byte in self.image.items() if flash[a] != byte)
        if wrong:
            found.append(f"{len(wrong)} bytes of the image wrong, the first at {wrong[0]:06X}h")
        inside = [False] * FLASH_SIZE
        unerased = []
        for start, size in self.blocks:
            for a in range(start, start + size):
                inside[a] = True
                if a not in self.image and flash[a] != 0xFF:
                    unerased.append(a)
        if unerased:
            found.append(f"{len(unerased)} bytes of the image's blocks beside the image not erased, "
                         f"the first at {unerased[0]:06X}h")
        changed = [a for a in range(FLASH_SIZE) if not inside[a] and flash[a] != self.fresh[a]]
        if changed:
            found.append(f"{len(changed)} bytes outside the image's blocks changed, the first at {changed[0]:06X}h")
        return found


class SoakRun(WorkdirTest):
    """One run's working folder, kept on disk: the harness's settings,
    packages and ecusim, without the test case around them."""

    def __init__(self, workdir):
        super().__init__()
        os.makedirs(workdir, exist_ok=True)
        self.workdir = workdir
        self.com_ports = {}
        self.extra_settings = {}
        self.write_settings()


class WineLinkFollower(threading.Thread):
    """Under Wine: keeps the prefix's comN link on ecusim's pseudo-terminal.
    A vanished device comes back as a new /dev/pts/N; Windows gives a
    re-plugged adapter its COM name again, so the link follows it, and is
    gone while the device is."""

    def __init__(self, sim):
        super().__init__(daemon=True)
        self.sim = sim
        self.link = os.path.join(os.environ["WINEPREFIX"], "dosdevices", f"com{sim.com}")
        self.done = threading.Event()

    def run(self):
        while not self.done.wait(0.05):
            try:
                device = os.readlink(self.sim.link)
            except OSError:
                device = None
            try:
                current = os.readlink(self.link)
            except OSError:
                current = None
            if device == current:
                continue
            if (current is None and os.path.lexists(self.link)) or (current and not current.startswith("/dev/pts/")):
                continue  # not a link of ours: left alone
            try:
                if device is None:
                    os.remove(self.link)
                else:
                    # A new link beside it, renamed over the old one: the
                    # COM name never leads nowhere while the device is there.
                    spare = self.link + ".new"
                    if os.path.lexists(spare):
                        os.remove(spare)
                    os.symlink(device, spare)
                    os.replace(spare, self.link)
            except OSError as error:
                sys.stderr.write(f"update_soak: cannot re-point {self.link}: {error}\n")

    def stop(self):
        self.done.set()
        self.join()


def run_update(run, sim, timeout, keys=b"x"):
    """tavoupdate /F in the run's folder: (status or "hung", output). The
    first key is dropped at the banner."""
    follower = WineLinkFollower(sim) if WINDOWS else None
    if follower:
        follower.start()
    try:
        result = run.run_program("tavoupdate", ["/F"], keys=keys, timeout=timeout)
        return result.status, result.output + result.errors
    except subprocess.TimeoutExpired as hung:
        output = (hung.stdout or b"") + (hung.stderr or b"")
        return "hung", output.decode("latin-1").replace("\r\n", "\n")
    finally:
        if follower:
            follower.stop()


def cycle_power(sim, record):
    """Cycles the ECU's power before the rerun, as the failed program tells
    the technician to ("Please cycle power to ECU and re-run"). Without it
    an update cut off after the flash library took over the chip (a
    vanished device, a hung or killed run) finds no ECU: the chip still runs
    the loaded monitor, and the ECU cycles its own power only 300 ms after
    the search's wakeup bytes, when the search has passed on. False, with a
    note, when the power did not come back."""
    try:
        sim.power_cycle()
        return True
    except AssertionError as error:
        record["notes"].append(f"the power cycle before the rerun failed: {error}")
        return False


def tail(text):
    return "\n".join(text.rstrip("\n").split("\n")[-TAIL_LINES:])


def soak_run(seed, args, firmware, folder, com):
    """One update of the campaign; returns what the table and the report need."""
    started = time.monotonic()
    fault, fault_options = draw_fault(seed, args, len(firmware.image), len(firmware.blocks))
    run = SoakRun(folder)
    for package in firmware.packages:
        shutil.copy(package, run.path(os.path.basename(package)))
    flash_out = run.path("flash.bin")
    record = {"seed": seed, "fault": fault, "first": None, "first_flash": None, "rerun": None,
              "recovered": None, "notes": [], "tails": [], "folder": folder}

    sim = Ecusim(run, com, ECU + ("--seed", str(seed), "--flash-out", flash_out, *fault_options)).start()
    try:
        status, output = run_update(run, sim, args.timeout)
        record["first"] = status
        with open(run.path("first-run.txt"), "w") as f:
            f.write(output)
        record["tails"].append(("first run", tail(output)))
        if status != 0:
            # The line is mended; a vanished device comes back in its time.
            if not sim.mend_line(RETURN_WAIT_S):
                record["notes"].append(f"ecusim's link did not come back within {RETURN_WAIT_S} s")
            elif cycle_power(sim, record):
                if WINDOWS:
                    # The same COM name leads to the device as it is now.
                    run.unmap_com_port(sim)
                    run.map_com_port(sim)
                status, output = run_update(run, sim, args.timeout)
                record["rerun"] = status
                with open(run.path("rerun.txt"), "w") as f:
                    f.write(output)
                record["tails"].append(("rerun", tail(output)))
        ended = sim.proc.poll()
    finally:
        sim.stop()
    if ended is not None:
        record["notes"].append(f"ecusim ended by itself with status {ended} (see {os.path.basename(sim.link)}.err)")

    try:
        with open(flash_out, "rb") as f:
            flash = f.read()
        differences = firmware.differences(flash)
    except OSError as error:
        differences = [f"no flash dump from ecusim: {error}"]
    record["notes"].extend(differences)
    flash_ok = not differences and ended is None
    if record["first"] == 0:
        record["first_flash"] = flash_ok
    else:
        record["recovered"] = record["rerun"] == 0 and flash_ok
    reported_success = record["first"] == 0 or record["rerun"] == 0
    if reported_success and differences:
        record["category"] = DIFFERS
    elif "hung" in (record["first"], record["rerun"]):
        record["category"] = HUNG
    elif record["first"] == 0 and flash_ok:
        record["category"] = CLEAN
    elif record["recovered"]:
        record["category"] = RECOVERED
    else:
        record["category"] = LOST
    record["seconds"] = time.monotonic() - started
    return record


# The phases of an update, as a failed try's output tells them apart: the
# texts the program and the flash library print where each phase fails.
PHASES = ("search", "boot mode", "chip code load", "rate change", "blank check", "erase", "programming", "verify",
          "boot/test", "other")


def failed_phase(output):
    """The phase a failed try ended in, from its output."""
    if "Searching for ECU........ FAILED" in output:
        return "search"
    started = output.find("PROGRAMMING HAS STARTED")
    if started < 0:
        return "other"
    after = output[started:]
    if any(text in after for text in ("Booting new firmware", "Attemping to boot main code",
                                      "Attemping communications with new firmware", "Enableing new firmware")):
        return "boot/test"
    if "ECU Update failed !!" in after:
        # EraseFlash and ProgramFlash (which verifies) end so; the library's
        # text says which and where.
        if re.search(r"(?m)^B\d: ", after):  # EraseFlash names the block first
            return "erase"
        if "Verifying" in after or "checksum" in after or "read command" in after:
            return "verify"
        return "programming"
    if "line rate" in after or "after the change" in after or "run its line at" in after:
        return "rate change"
    if "blank check" in after:
        return "blank check"
    if ("bootstrap loader" in after or "chip's loader" in after or "monitor" in after or "stage 2" in after
            or "first loader" in after or "ready frame" in after or "chip code" in after):
        return "chip code load"
    if "boot" in after.lower():
        return "boot mode"
    return "other"


def names_the_line(output):
    """The failure text puts it down to the line (the cable, the adapter)."""
    lowered = output.lower()
    return "line" in lowered or "cable" in lowered or "adapter" in lowered


def bad_cable_run(seed, args, firmware, folder, com):
    """One run of the bad cable mode: tries until one succeeds or the
    allowed tries are spent, the line bad throughout."""
    started = time.monotonic()
    kind, line_rate = random.Random(seed).choice(args.bad_cable)
    allowed = tries_allowed(line_rate)
    run = SoakRun(folder)
    for package in firmware.packages:
        shutil.copy(package, run.path(os.path.basename(package)))
    flash_out = run.path("flash.bin")
    option = "--noise-rate" if kind == "noise" else "--drop-rate"
    record = {"seed": seed, "fault": f"{kind} {line_rate}", "line": (kind, line_rate), "allowed": allowed,
              "tries": [], "phases": [], "unnamed": 0, "notes": [], "tails": [], "folder": folder}
    clean = ("--clean-load", str(args.clean_load)) if args.clean_load else ()
    sim = Ecusim(run, com, ECU + ("--seed", str(seed), "--flash-out", flash_out, option, line_rate) + clean).start()
    try:
        for attempt in range(1, allowed + 1):
            # A try after one that programmed the flash but failed in the
            # boot and test finds the new version in the ECU: the technician
            # answers Y to go on, as the failed try told him to.
            powered_on = sim.frames().count("power on")
            status, output = run_update(run, sim, args.timeout, keys=b"x" if attempt == 1 else b"xy")
            record["tries"].append(status)
            # A successful try ends with one power cycle of the ECU's own:
            # the program's call of the new firmware, while the monitor
            # still holds the chip. Any other stands in for a watchdog's
            # reset after the chip had stopped, and the load started over.
            if status == 0:
                record["own_cycles"] = sim.frames().count("power on") - powered_on - 1
            with open(run.path(f"try-{attempt}.txt"), "w") as f:
                f.write(output)
            if status == 0:
                break
            record["tails"].append((f"try {attempt}", tail(output)))
            if status == "hung":
                record["phases"].append("hung")
                break
            phase = failed_phase(output)
            record["phases"].append(phase)
            if phase not in ("search", "boot/test") and not names_the_line(output[output.find("PROGRAMMING"):]):
                record["unnamed"] += 1
                record["notes"].append(f"try {attempt} failed in {phase} with a text that does not name the line")
            # The line stays bad; the power is cycled as the program asks.
            if attempt < allowed and not cycle_power(sim, record):
                break
        ended = sim.proc.poll()
    finally:
        sim.stop()
    if ended is not None:
        record["notes"].append(f"ecusim ended by itself with status {ended} (see {os.path.basename(sim.link)}.err)")
    try:
        with open(flash_out, "rb") as f:
            differences = firmware.differences(f.read())
    except OSError as error:
        differences = [f"no flash dump from ecusim: {error}"]
    succeeded = bool(record["tries"]) and record["tries"][-1] == 0
    if succeeded:
        record["notes"].extend(differences)
    if succeeded and differences:
        record["category"] = DIFFERS
    elif "hung" in record["tries"]:
        record["category"] = HUNG
    elif succeeded and len(record["tries"]) == 1:
        record["category"] = FIRST_TRY
    elif succeeded:
        record["category"] = WITHIN
    else:
        record["category"] = NOT_WITHIN
    # A failure text that does not name the line breaks the mode's goal too.
    record["broken"] = record["category"] in CABLE_BROKEN or record["unnamed"] > 0
    record["seconds"] = time.monotonic() - started
    return record


def worker(slot, seeds, results, args, firmware, campaign):
    """One job: runs seeds from the queue one after the other, each with its
    own working folder and ecusim; natively COM3 in its own settings file,
    under Wine COM3 of the prefix (one job only, see parse_args)."""
    # Ended by the campaign: the running update is killed on the way out
    # (subprocess.run kills its child on any exception) and ecusim follows.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    signal.signal(signal.SIGINT, signal.SIG_IGN)
    com = 3 + slot if WINDOWS else 3
    while True:
        seed = seeds.get()
        if seed is None:
            return
        folder = os.path.join(campaign, f"seed-{seed}")
        try:
            if args.bad_cable:
                record = bad_cable_run(seed, args, firmware, folder, com)
            else:
                record = soak_run(seed, args, firmware, folder, com)
                record["broken"] = record["category"] in GOAL_BROKEN
        except Exception:
            record = {"seed": seed, "fault": "?", "first": None, "first_flash": None, "rerun": None,
                      "recovered": None, "category": LOST, "seconds": 0, "folder": folder, "tails": [],
                      "line": ("?", "?"), "tries": [], "phases": [], "unnamed": 0, "broken": True,
                      "notes": ["the campaign script failed in this run:\n" + traceback.format_exc()]}
        if not record["broken"]:
            shutil.rmtree(folder, ignore_errors=True)
        results.put(record)


def shown(value):
    if value is None:
        return "-"
    if value is True:
        return "yes"
    if value is False:
        return "no"
    return str(value)


def progress_line(record):
    if "tries" in record and record.get("allowed"):
        tries = " ".join(shown(t) for t in record["tries"])
        phases = ", ".join(record["phases"]) or "-"
        return (f"seed {record['seed']:<6} {record['fault']:<12} tries {tries:<12} failed in {phases:<40} "
                f"{record['seconds']:6.1f} s  {record['category']}")
    return (f"seed {record['seed']:<6} {record['fault']:<26} first {shown(record['first']):<5} "
            f"flash after it {shown(record['first_flash']):<4} rerun {shown(record['rerun']):<5} "
            f"recovered {shown(record['recovered']):<4} {record['seconds']:6.1f} s  {record['category']}")


def missing_in_ecusim(run):
    """The options and signal of NEEDED that the ecusim `run` starts lacks."""
    help_text = subprocess.run(run.ecusim_command() + ["--help"], stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                               timeout=30).stdout.decode("latin-1")
    return [name for name in NEEDED if not re.search(re.escape(name) + r"\b", help_text)]


def main(argv):
    args = parse_args(argv)
    if WINDOWS and not os.environ.get("WINEPREFIX"):
        sys.stderr.write("update_soak: TAVO_RUNNER=wine needs WINEPREFIX\n")
        return 2
    began = time.monotonic()
    campaign = tempfile.mkdtemp(prefix="tavo-soak-")
    setup = SoakRun(os.path.join(campaign, "firmware"))
    missing = missing_in_ecusim(setup)
    if missing:
        shutil.rmtree(campaign, ignore_errors=True)
        sys.stderr.write(f"update_soak: this ecusim has no {', '.join(missing)}: build a newer one\n")
        return 2
    try:
        firmware = Firmware(setup, args.size)
    except AssertionError as error:  # tfmtool or ecusim refused, as the harness reports it
        shutil.rmtree(campaign, ignore_errors=True)
        sys.stderr.write(f"update_soak: no test firmware: {error}\n")
        return 2
    print(f"{args.runs} runs from seed {args.first_seed}, {args.jobs} at a time, "
          f"{'Windows build under Wine' if WINDOWS else 'native build'} from {harness.BIN}")
    if args.bad_cable:
        lines = ", ".join(f"{kind} {value} ({tries_allowed(value)} tries)" for kind, value in args.bad_cable)
        faults = f"bad cable, left bad between tries: {lines}"
    else:
        faults = f"noise rate {args.noise_rate}, drop rate {args.drop_rate}"
    print(f"main code {len(firmware.image)} bytes in {len(firmware.blocks)} flash blocks; "
          f"{faults}; timeout {args.timeout} s\n", flush=True)

    context = multiprocessing.get_context("fork")
    seeds = context.Queue()
    results = context.Queue()
    for k in range(args.runs):
        seeds.put(args.first_seed + k)
    jobs = min(args.jobs, args.runs)
    for _ in range(jobs):
        seeds.put(None)
    workers = [context.Process(target=worker, args=(slot, seeds, results, args, firmware, campaign))
               for slot in range(jobs)]
    for process in workers:
        process.start()
    records = []
    try:
        while len(records) < args.runs:
            try:
                record = results.get(timeout=5)
            except queue.Empty:
                if not any(process.is_alive() for process in workers):
                    print("update_soak: every job ended before all runs were done", file=sys.stderr)
                    break
                continue
            records.append(record)
            print(progress_line(record), flush=True)
    except KeyboardInterrupt:
        print("\nupdate_soak: interrupted; the runs done so far:", file=sys.stderr)
        for process in workers:
            process.terminate()
    for process in workers:
        process.join()
    elapsed = time.monotonic() - began

    if args.bad_cable:
        goals_met = print_bad_cable_table(args, records)
        spared = f"the chip code's load ({args.clean_load} bytes) spared" if args.clean_load else "no byte spared"
        print(f"\nmain code {len(firmware.image)} bytes, {spared}, timeout {args.timeout} s a try; the campaign took "
              f"{int(elapsed) // 60} min {int(elapsed) % 60} s ({elapsed / max(len(records), 1):.1f} s a run, "
              f"{jobs} at a time)")
    else:
        goals_met = True
        counts = {column: sum(1 for r in records if r["category"] == column) for column in COLUMNS}
        print("\n| runs | " + " | ".join(COLUMNS) + " |")
        print("|" + "---|" * (len(COLUMNS) + 1))
        print(f"| {len(records)} | " + " | ".join(str(counts[c]) for c in COLUMNS) + " |")
        print(f"\nnoise rate {args.noise_rate}, drop rate {args.drop_rate}, main code {len(firmware.image)} bytes, "
              f"timeout {args.timeout} s; the campaign took {int(elapsed) // 60} min {int(elapsed) % 60} s "
              f"({elapsed / max(len(records), 1):.1f} s a run, {jobs} at a time)")

    broken = sorted((r for r in records if r["broken"]), key=lambda r: r["seed"])
    for record in broken:
        print(f"\n== seed {record['seed']}: {record['category']} ({record['fault']})")
        print(f"replay: {replay_command(args, record['seed'])}")
        print(f"kept: {record['folder']}")
        for note in record["notes"]:
            print(f"- {note}")
        for name, text in record["tails"]:
            print(f"--- the end of the {name}'s output:\n{text}")
    if broken:
        print(f"\nThe folders of the runs above are kept in {campaign}")
    else:
        shutil.rmtree(campaign, ignore_errors=True)
    return 1 if broken or not goals_met or len(records) < args.runs else 0


# The bad cable mode's goals: the share of runs that succeed at the first
# try, at the line's rate or less.
FIRST_TRY_GOALS = ((0.001, 0.90), (0.005, 0.70))


def first_try_goal(line_rate):
    for up_to, share in FIRST_TRY_GOALS:
        if float(line_rate) <= up_to:
            return share
    return None


def print_bad_cable_table(args, records):
    """A row per line: the runs' outcomes, the phases failed tries ended in,
    and the goals. True when every line met them."""
    print("\n| line | tries allowed | runs | " + " | ".join((FIRST_TRY, WITHIN, NOT_WITHIN)) +
          " | reported success but flash differs | hung | failure text without the line | failed tries by phase |")
    print("|" + "---|" * 10)
    met = True
    for kind, line_rate in args.bad_cable:
        rows = [r for r in records if r["line"] == (kind, line_rate)]
        if not rows:
            continue
        count = {c: sum(1 for r in rows if r["category"] == c) for c in (FIRST_TRY, WITHIN, NOT_WITHIN, DIFFERS, HUNG)}
        unnamed = sum(r["unnamed"] for r in rows)
        phases = {}
        for r in rows:
            for phase in r["phases"]:
                phases[phase] = phases.get(phase, 0) + 1
        by_phase = ", ".join(f"{phase} {phases[phase]}" for phase in PHASES + ("hung",) if phase in phases) or "none"
        print(f"| {kind} {line_rate} | {tries_allowed(line_rate)} | {len(rows)} | {count[FIRST_TRY]} | "
              f"{count[WITHIN]} | {count[NOT_WITHIN]} | {count[DIFFERS]} | {count[HUNG]} | {unnamed} | {by_phase} |")
        goal = first_try_goal(line_rate)
        if count[NOT_WITHIN] or count[DIFFERS] or count[HUNG] or unnamed or (
                goal is not None and count[FIRST_TRY] < goal * len(rows)):
            met = False
    for kind, line_rate in args.bad_cable:
        own = [r for r in records if r["line"] == (kind, line_rate) and r["category"] == FIRST_TRY
               and r.get("own_cycles", 0) > 0]
        if own:
            print(f"\n{kind} {line_rate}: {len(own)} of the first-try successes went through a power cycle of the "
                  "ECU's own in the try (its chip had stopped; the load started over when it was back)")
    goals = ", ".join(f"at {up_to} or less {int(share * 100)} % at the first try" for up_to, share in FIRST_TRY_GOALS)
    print(f"\nGoals: every run within its tries, {goals}, nothing in the differs, hung and text columns: "
          f"{'met' if met else 'NOT met'}")
    return met


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
