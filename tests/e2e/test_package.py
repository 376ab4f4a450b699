"""The archive a technician receives (TAVO_PACKAGE: the Windows zip in a
Windows build, run under Wine; the Linux tarball natively), unpacked into an
empty folder: it holds exactly the programs, the flash library, the sample
settings and the text, and with the packages and a settings file made from
the sample beside them, the program runs from there against ecusim with
nothing else installed."""
import os
import re
import subprocess
import tarfile
import unittest
import zipfile

from harness import TEST_KEY, WINDOWS, WorkdirTest

PACKAGE = os.environ.get("TAVO_PACKAGE", "")
CONTENTS = ({"tavoupdate.exe", "ST10Flasher.dll", "tfmtool.exe", "st10probe.exe", "TavoUpdate.ini.sample",
             "README.txt"} if WINDOWS
            else {"tavoupdate", "libST10Flasher.so", "tfmtool", "st10probe", "ecusim", "TavoUpdate.ini.sample",
                  "README.txt"})
# The ECU starts with firmware 2.0.5; the technician cycles its power soon
# after the program asks.
ECU = ("--firmware", "2.0.5", "--bootcode", "1.3", "--auto-power-cycle", "300")


@unittest.skipUnless(PACKAGE, "TAVO_PACKAGE names no archive")
class PackageTest(WorkdirTest):
    def make_workdir(self):
        """The archive's one folder, unpacked into an empty one: the program
        runs in the folder it came in, as the technician starts it."""
        root = super().make_workdir()
        if WINDOWS:
            with zipfile.ZipFile(PACKAGE) as archive:
                archive.extractall(root)
        else:
            with tarfile.open(PACKAGE) as archive:
                archive.extractall(root)
        name = os.path.basename(PACKAGE).removesuffix(".zip").removesuffix(".tar.gz")
        self.assertEqual(os.listdir(root), [name], "one folder, named as the archive")
        folder = os.path.join(root, name)
        self.unpacked = set(os.listdir(folder))
        self.program_folder = folder
        return folder

    def setUp(self):
        super().setUp()
        self.write_firmware(main=(2, 1, 0), boot=(1, 3))

    def ecusim_command(self):
        # Linux: the simulated ECU is the package's own ecusim.
        return super().ecusim_command() if WINDOWS else [os.path.join(self.program_folder, "ecusim")]

    def write_settings(self, extra=None):
        """TavoUpdate.ini as the technician makes it: the sample with the key
        filled in, and on Linux the COMn= line of the simulated ECU."""
        with open(self.path("TavoUpdate.ini.sample"), newline="") as f:
            lines = f.read().splitlines()
        self.assertEqual(lines.count("PackageKey="), 1, "the sample has one empty PackageKey line")
        lines[lines.index("PackageKey=")] = f"PackageKey={TEST_KEY}"
        lines += [f"COM{n}={path}" for n, path in self.com_ports.items()]
        with open(self.path("TavoUpdate.ini"), "w") as f:
            f.write("\n".join(lines) + "\n")

    def test_holds_exactly_what_the_technician_needs(self):
        self.assertEqual(self.unpacked, CONTENTS)
        with open(self.path("README.txt")) as f:
            first_line = f.readline()
        version = re.match(r"tavoupdate-(.+)-(win64|Linux)", os.path.basename(PACKAGE)).group(1)
        self.assertTrue(first_line.startswith(f"tavoupdate {version} "), first_line)
        if not WINDOWS:
            # The library is found beside the program (RPATH $ORIGIN), not
            # in the build tree.
            linked = subprocess.run(["ldd", self.path("tavoupdate")], stdout=subprocess.PIPE, text=True).stdout
            self.assertIn(f"libST10Flasher.so => {self.path('libST10Flasher.so')} ", linked)

    def test_getinfo_and_update_run_from_the_unpacked_folder(self):
        with self.ecusim(1, *ECU):
            result = self.run_program("tavoupdate", ["/GETINFO"], keys=b"x")
            self.assertExitStatus(result, 0)
            self.assertIn("   Firmware update version : 2.1.0\n", result.output)
            self.assertIn("    Your ECU now has firmware version  2.0.5\n", result.output)

            result = self.run_program("tavoupdate", ["/F"], keys=b"x")
            self.assertExitStatus(result, 0)
            self.assertIn("\nBooting new firmware... SUCCESS\n\n"
                          "    Your ECU now has firmware version  2.1.0\n"
                          "                     Bootcode Version  1.3\n", result.output)

    def test_tfmtool_reads_the_packages(self):
        result = self.run_program("tfmtool", ["info", "--key", TEST_KEY, "Tavo.TFM"])
        self.assertExitStatus(result, 0)
        self.assertIn("version: 2.1.0\n", result.output)
        self.assertIn("result: good\n", result.output)


if __name__ == "__main__":
    unittest.main()
