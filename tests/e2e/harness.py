"""Runs the built programs for the end-to-end tests.

Environment (set by ctest):
  TAVO_BIN         the build's bin folder
  TAVO_RUNNER      "wine" when the programs are Windows programs, else empty
  TAVO_NATIVE_BIN  a native build's bin folder, for the helper programs that
                   a Windows build's tests run on the host (defaults to TAVO_BIN)
  WINEPREFIX       the Wine prefix of a Windows build's tests

A simulated ECU for a test:

    with self.ecusim(3, "--mode", "boot") as ecu:   # COM3 leads to it
        result = self.run_program("tavoupdate", ["/GETINFO"])
        ecu.frames()                                 # ["77", "46 57 31 32 FF", ...]

Natively the COM name is mapped by a COMn= line in the test's
TavoUpdate.ini; under Wine by the link $WINEPREFIX/dosdevices/comN to the
simulator's pseudo-terminal. Either way the mapping and the simulator are
gone when the with-block (or the test) ends.
"""
import ctypes
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

BIN = os.environ.get("TAVO_BIN", os.path.join(os.path.dirname(__file__), "..", "..", "build", "bin"))
RUNNER = os.environ.get("TAVO_RUNNER", "")
NATIVE_BIN = os.environ.get("TAVO_NATIVE_BIN") or BIN
WINDOWS = RUNNER == "wine"

TEST_KEY = "tavotestkey0123456789abc"


def program(name, folder=None):
    """The command that starts one of the build's programs, or the one in
    `folder`."""
    path = os.path.join(folder or BIN, name + (".exe" if WINDOWS else ""))
    return ["wine", path] if WINDOWS else [path]


def native_program(name):
    """A helper program run on the host: the native build's, or with no
    native build at hand, the Windows one under Wine."""
    if WINDOWS and not os.environ.get("TAVO_NATIVE_BIN"):
        return program(name)
    return [os.path.join(NATIVE_BIN, name)]


def intel_hex(address, data):
    """Intel HEX text of `data` from `address`: records of up to 16 bytes, an
    extended linear address record where the upper 16 bits change, then the
    end-of-file record; lines end in CR LF."""
    lines = []
    upper = 0
    offset = 0

    def record(kind, at, payload):
        fields = bytes([len(payload), at >> 8, at & 0xFF, kind]) + payload
        checksum = (-sum(fields)) & 0xFF
        lines.append(":" + fields.hex().upper() + "%02X" % checksum)

    while offset < len(data):
        at = address + offset
        if at >> 16 != upper:
            upper = at >> 16
            record(0x04, 0, bytes([upper >> 8, upper & 0xFF]))
        count = min(16, len(data) - offset, 0x10000 - (at & 0xFFFF))
        record(0x00, at & 0xFFFF, data[offset:offset + count])
        offset += count
    lines.append(":00000001FF")
    return ("\r\n".join(lines) + "\r\n").encode("ascii")


def read_intel_hex(text):
    """The bytes of an Intel HEX text (data, extended segment and linear
    address records, up to the end-of-file record), by address."""
    image = {}
    base = 0
    for line in text.decode("ascii").splitlines():
        if not line.startswith(":"):
            continue
        record = bytes.fromhex(line[1:])
        count, offset, kind = record[0], record[1] << 8 | record[2], record[3]
        if kind == 0x00:
            for i in range(count):
                image[base + offset + i] = record[4 + i]
        elif kind == 0x02:
            base = (record[4] << 8 | record[5]) << 4
        elif kind == 0x04:
            base = (record[4] << 8 | record[5]) << 16
        elif kind == 0x01:
            break
    return image


def crc16_ccitt(data):
    crc = 0xFFFF
    for byte in data:
        crc ^= byte << 8
        for _ in range(8):
            crc = ((crc << 1) ^ 0x1021 if crc & 0x8000 else crc << 1) & 0xFFFF
    return crc


def identity_record(kind, major, minor, build=0):
    """The 16-byte identity record of st10flasher/IDENTITY.md."""
    record = b"TVID" + kind.encode() + bytes([major, minor, build]) + bytes(6)
    crc = crc16_ccitt(record)
    return record + bytes([crc & 0xFF, crc >> 8])


# The ST10F269's flash blocks B0 to B6 (start, size), as the flash library
# reports them.
FLASH_BLOCKS = [(0x000000, 0x4000), (0x004000, 0x2000), (0x006000, 0x2000), (0x018000, 0x8000),
                (0x020000, 0x10000), (0x030000, 0x10000), (0x040000, 0x10000)]


def touched_blocks(image):
    """The flash blocks that hold at least one byte of `image` (address: byte)."""
    return [(start, size) for start, size in FLASH_BLOCKS if any(start <= a < start + size for a in image)]


MAIN_IDENTITY = 0x04FFF0
BOOT_IDENTITY = 0x007FF0


def counting(count, first):
    return bytes((first + i * 7) & 0xFF for i in range(count))


# The packages every working folder starts with (the unit tests' fixture
# makes the same ones): main code 2.1.0 of 15/03/2024, boot code 1.3.
MAIN_PACKAGE = {"hex_bytes": intel_hex(0x8000, counting(48, 0x11)), "major": 2, "minor": 1, "build": 0,
                "date": "15/03/2024"}
BOOT_PACKAGE = {"hex_bytes": intel_hex(0x0000, counting(32, 0xB0)), "major": 1, "minor": 3, "build": 0,
                "date": "01/02/2024"}
VERSIONS = (
    "   Firmware update version : 2.1.0\n"
    "   Creation date           : 15/03/2024\n"
    "   Bootcode version        : 1.3\n"
    "\n"
)


def tfmtool(args, cwd=None, input_bytes=None):
    """Runs tfmtool; returns the completed process (output as text)."""
    proc = subprocess.run(native_program("tfmtool") + list(args), cwd=cwd, input=input_bytes,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=120)
    proc.stdout = proc.stdout.decode("latin-1").replace("\r\n", "\n")
    proc.stderr = proc.stderr.decode("latin-1").replace("\r\n", "\n")
    return proc


def _end_with_parent():
    """In the child: SIGTERM when the test process dies, however it dies."""
    PR_SET_PDEATHSIG = 1
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGTERM)


def run_ecusim(args, timeout=30):
    """Runs ecusim itself, for tests of its own command line."""
    return subprocess.run(native_program("ecusim") + list(args), stdin=subprocess.DEVNULL,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=timeout)


class Result:
    def __init__(self, status, output, errors=""):
        self.status = status
        self.output = output
        self.errors = errors


class Ecusim:
    """One running ecusim, serving the COM name `com` (a number)."""

    def __init__(self, test, com, args):
        self.test = test
        self.com = com
        self.args = list(args)
        # The chip's flash takes its typical times only where a test asks for
        # them: erasing a 64 KB block takes 1.5 s of real time there.
        if not any(arg == "--flash-times" for arg in self.args):
            self.args += ["--flash-times", "fast"]
        self.link = test.path(f"ecu-com{com}")
        self.log = test.path(f"ecu-com{com}.log")
        self.proc = None
        self.wine_link = None

    def start(self):
        self.errors = open(self.test.path(f"ecu-com{self.com}.err"), "w+")
        self.proc = subprocess.Popen(
            self.test.ecusim_command() + ["--link", self.link, "--log", self.log] + self.args,
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=self.errors,
            preexec_fn=_end_with_parent)
        deadline = time.monotonic() + 10
        while not os.path.islink(self.link):
            if self.proc.poll() is not None or time.monotonic() > deadline:
                self.stop()
                self.errors.seek(0)
                raise AssertionError(f"ecusim did not start: {self.errors.read()}")
            time.sleep(0.01)
        self.test.map_com_port(self)
        return self

    def stop(self):
        self.test.unmap_com_port(self)
        if self.proc is not None:
            if self.proc.poll() is None:
                self.proc.terminate()
                try:
                    self.proc.wait(timeout=5)
                except subprocess.TimeoutExpired:
                    self.proc.kill()
                    self.proc.wait()
            self.proc = None
        self.errors.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()
        return False

    def power_cycle(self):
        """Switches the ECU off and on again, as the technician does, and
        waits until it has power again."""
        powered_on = self.frames().count("power on")
        os.kill(self.proc.pid, signal.SIGUSR1)
        deadline = time.monotonic() + 10
        while self.frames().count("power on") == powered_on:
            if time.monotonic() > deadline:
                raise AssertionError("ecusim did not cycle its power")
            time.sleep(0.02)

    def mend_line(self, wait_s=10):
        """Ends the line's faults (SIGUSR2) and waits up to `wait_s` until the
        device is there again (a pulled adapter comes back after 2 s); false
        when it is not."""
        os.kill(self.proc.pid, signal.SIGUSR2)
        deadline = time.monotonic() + wait_s
        while not os.path.islink(self.link) and self.proc.poll() is None and time.monotonic() < deadline:
            time.sleep(0.05)
        return os.path.islink(self.link)

    def device(self):
        """The pseudo-terminal the link leads to."""
        return os.readlink(self.link)

    def frames(self):
        """The frames the ECU received so far, in hex ("46 57 31 32 FF"), with
        "power off" and "power on" where its power was switched."""
        if not os.path.exists(self.log):
            return []
        with open(self.log) as f:
            return [line.strip() for line in f if line.strip()]


class WorkdirTest(unittest.TestCase):
    """A test with its own working folder holding the settings file."""

    settings = {
        "PackageKey": TEST_KEY,
        "DealerWebAddress": "www.example.com/dealers",
        "SupportEmailAddress": "support@example.com",
        "SupportWebAddress": "www.example.com/support",
    }

    # The folder whose programs run_program starts; None for the build's.
    program_folder = None

    def setUp(self):
        self.workdir = self.make_workdir()
        self.com_ports = {}
        self.extra_settings = {}
        self.write_settings()
        self.write_packages()

    def make_workdir(self):
        """A new empty working folder, removed after the test."""
        workdir = tempfile.mkdtemp(prefix="tavo-e2e-")
        self.addCleanup(shutil.rmtree, workdir, ignore_errors=True)
        return workdir

    def make_hex(self, name, *args):
        """A test firmware image from `tfmtool hex args`, written as `name`;
        returns its bytes."""
        result = tfmtool(["hex", *args, self.path(name)])
        self.assertEqual(result.returncode, 0, result.stderr)
        with open(self.path(name), "rb") as f:
            return f.read()

    def write_firmware(self, main, boot, main_hex_args=()):
        """Packages of test firmware with identity records: main code of
        version `main` (major, minor, build), boot code of version `boot`
        (major, minor)."""
        major, minor, build = main
        main_hex = self.make_hex("main.hex", "--major", str(major), "--minor", str(minor), "--build", str(build),
                                 *main_hex_args)
        boot_hex = self.make_hex("boot.hex", "--bootcode", f"{boot[0]}.{boot[1]}")
        self.write_packages(main={"hex_bytes": main_hex, "major": major, "minor": minor, "build": build},
                            boot={"hex_bytes": boot_hex, "major": boot[0], "minor": boot[1], "build": 0})

    def write_package(self, name, hex_bytes, major, minor, build, date, key=TEST_KEY, extra=()):
        """Packs `hex_bytes` into the package file `name` with tfmtool;
        `extra` holds further pack options, e.g. ["--checksum", "1"]."""
        source = self.path(name + ".hex")
        with open(source, "wb") as f:
            f.write(hex_bytes)
        proc = tfmtool(["pack", "--key", key, "--major", str(major), "--minor", str(minor), "--build", str(build),
                        "--date", date] + list(extra) + [source, self.path(name)])
        os.remove(source)
        self.assertEqual(proc.returncode, 0, proc.stderr)

    def write_packages(self, main=None, boot=None):
        """Tavo.TFM and TavoBoot.TFM from MAIN_PACKAGE and BOOT_PACKAGE, each
        value replaceable through a dict given as `main` or `boot`."""
        self.write_package("Tavo.TFM", **{**MAIN_PACKAGE, **(main or {})})
        self.write_package("TavoBoot.TFM", **{**BOOT_PACKAGE, **(boot or {})})

    def write_settings(self, extra=None):
        if extra:
            self.extra_settings.update(extra)
        lines = ["# written by the end-to-end tests"]
        com_lines = {f"COM{n}": path for n, path in self.com_ports.items()}
        for name, value in {**self.settings, **self.extra_settings, **com_lines}.items():
            lines.append(f"{name}={value}")
        with open(os.path.join(self.workdir, "TavoUpdate.ini"), "w") as f:
            f.write("\n".join(lines) + "\n")

    def path(self, name):
        return os.path.join(self.workdir, name)

    def assertExitStatus(self, result, status):
        """The program ended with `status`; on a mismatch the message holds
        all it wrote, standard error included (Wine writes its own failures
        there)."""
        self.assertEqual(result.status, status,
                         f"exit status {result.status}\n--- output:\n{result.output}\n--- errors:\n{result.errors}")

    def ecusim(self, com, *args):
        """Starts ecusim with `args` and makes COM<com> lead to it; stopped
        at the end of the with-block, or of the test at the latest."""
        sim = Ecusim(self, com, args)
        self.addCleanup(sim.stop)
        return sim.start()

    def ecusim_command(self):
        """The command that starts ecusim. Its chip must keep real time, so a
        sanitizer build runs a plain build's (TAVO_ECUSIM_BIN)."""
        if os.environ.get("TAVO_ECUSIM_BIN"):
            return [os.path.join(os.environ["TAVO_ECUSIM_BIN"], "ecusim")]
        return native_program("ecusim")

    def map_com_port(self, sim):
        if WINDOWS:
            dosdevices = os.path.join(os.environ["WINEPREFIX"], "dosdevices")
            link = os.path.join(dosdevices, f"com{sim.com}")
            if os.path.lexists(link):
                # Only a link to a pseudo-terminal, left by a test, may go.
                if not (os.path.islink(link) and os.readlink(link).startswith("/dev/pts/")):
                    raise AssertionError(f"{link} exists and is not a test's link")
                os.remove(link)
            os.symlink(sim.device(), link)
            sim.wine_link = link
        else:
            self.com_ports[sim.com] = sim.link
            self.write_settings()

    def unmap_com_port(self, sim):
        if sim.wine_link:
            if os.path.islink(sim.wine_link):
                os.remove(sim.wine_link)
            sim.wine_link = None
        elif self.com_ports.pop(sim.com, None) is not None:
            self.write_settings()

    def run_program(self, name, args, keys=b"", timeout=120):
        """Runs a program in the working folder with `keys` as its standard
        input; the output comes back with Windows line breaks turned into \\n.

        Natively the keys come through a pipe. Under Wine they come from a
        file: Wine cannot tell whether a byte waits in a pipe that is
        standard input, while for a file the position tells."""
        if not WINDOWS:
            proc = subprocess.run(program(name, self.program_folder) + list(args), input=keys, cwd=self.workdir,
                                  stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=timeout)
            return Result(proc.returncode, proc.stdout.decode("latin-1"), proc.stderr.decode("latin-1"))
        result = self._run_under_wine(name, args, keys, timeout)
        if name == "tavoupdate" and result.status != 0 and not result.output:
            # tavoupdate prints its banner before anything else, so a run
            # that wrote nothing at all never reached the program's first
            # line: Wine failed to start it. This was seen once, and not
            # again in hundreds of starts; it is run once more, and said so.
            sys.stderr.write(f"note: Wine did not start tavoupdate (status {result.status}); "
                             f"starting it again. Wine said:\n{result.errors}\n")
            result = self._run_under_wine(name, args, keys, timeout)
        return result

    def _run_under_wine(self, name, args, keys, timeout):
        # Wine's own error reports go to standard error, for the message of a
        # test that fails.
        environment = {**os.environ, "WINEDEBUG": "-all,err+all"}
        with tempfile.TemporaryFile() as keyfile:
            keyfile.write(keys)
            keyfile.seek(0)
            proc = subprocess.run(program(name, self.program_folder) + list(args), stdin=keyfile, cwd=self.workdir,
                                  env=environment, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=timeout)
        output = proc.stdout.decode("latin-1").replace("\r\n", "\n")
        return Result(proc.returncode, output, proc.stderr.decode("latin-1"))


class ImageUpdateTest(WorkdirTest):
    """A test that updates the simulated ECU to main code 2.1.0 and boot code
    1.4 and compares the flash ecusim wrote out with the main code's image."""

    def setUp(self):
        super().setUp()
        self.write_firmware(main=(2, 1, 0), boot=(1, 4))
        with open(self.path("main.hex"), "rb") as f:
            self.image = read_intel_hex(f.read())

    def flash(self, name="flash.bin"):
        with open(self.path(name), "rb") as f:
            return f.read()

    def assertFlashHoldsTheImage(self, flash):
        wrong = [a for a, value in self.image.items() if flash[a] != value]
        self.assertEqual(wrong[:5], [], f"{len(wrong)} bytes of the image differ")
