"""The program's start-up, options and endings, run as a technician would."""
import unittest

import os

from harness import VERSIONS, WorkdirTest, TEST_KEY, tfmtool

BANNER = (
    "   ***************************************************\n"
    "   * Tavo R7/R8 Firmware Update Utility              *\n"
    "   * Version R2.1                                    *\n"
    "   *                                                 *\n"
    "   * (C) TavoECU. All rights reserved.               *\n"
    "   *                                                 *\n"
    "   ***************************************************\n"
)

HELP = (
    "Command line help\n\n"
    "/DEBUG       : Show debugging information\n"
    "/FORCEBOOT   : Skips update and boots to main code \n"
    "                This is nessary if locked in bootcode\n"
    "/FULLUPDATE  : Allows boot code to be programmed with update\n"
    "/GETINFO     : Displays ECU programing information\n"
    "/FORCERELOAD : Does a ECU reload.  \n"
    "                WARNING: All data will be lost\n"
    "/RESCUE      : Reprograms boot code and main code of an ECU\n"
    "                whose boot link (bootstrap pin) is fitted\n"
    "\n\n"
    "\n Program will abort. Press key to exit\n\n"
)


class StartupTest(WorkdirTest):
    def test_help_prints_banner_and_help_and_ends_after_one_key(self):
        result = self.run_program("tavoupdate", ["/?"], keys=b"")
        self.assertEqual(result.output, BANNER + VERSIONS + HELP)
        self.assertExitStatus(result, 0)

    def test_piped_c_opens_the_manual_command_prompt(self):
        result = self.run_program("tavoupdate", ["/GETINFO"], keys=b"c/debug\n/?\n\n")
        self.assertEqual(
            result.output,
            BANNER
            + VERSIONS
            + "Manual command line detected\n\n"
            + "Please enter commands. Press enter to insert command\n"
            + "  When finished press ENTER key on a blank line\n"
            + "Cmd>Cmd>Cmd>"
            + HELP,
        )

    def test_sixth_manual_command_terminates_without_waiting(self):
        result = self.run_program("tavoupdate", [], keys=b"C1\n2\n3\n4\n5\n6\n")
        self.assertTrue(result.output.endswith(
            "Cmd>\nErrir : Too many arguments enteted. Only 5 allowed.\nProgram terminating\n"))
        self.assertExitStatus(result, 1)

    def test_missing_settings_file_is_told_in_one_line_and_the_packages_cannot_be_read(self):
        os.remove(self.path("TavoUpdate.ini"))
        result = self.run_program("tavoupdate", ["/?"])
        self.assertEqual(result.output, BANNER + "Error: settings file TavoUpdate.ini not found\n" + FATAL)
        self.assertExitStatus(result, 1)

    def test_versions_come_from_the_packages(self):
        self.write_packages(main={"major": 4, "minor": 10, "build": 321, "date": '"Dec 24 2025"'},
                            boot={"major": 7, "minor": 0, "build": 9, "date": "ignored"})
        result = self.run_program("tavoupdate", ["/?"])
        self.assertEqual(result.output, BANNER
                         + "   Firmware update version : 4.10.321\n"
                         + '   Creation date           : "Dec 24 2025"\n'
                         + "   Bootcode version        : 7.0\n"
                         + "\n" + HELP)


FATAL = "\nFatal Error: Firmware files have been corrupted\n Press key to exit\n\n"


class DamagedPackagesTest(WorkdirTest):
    """A missing, damaged or wrongly keyed package ends the run after the
    banner, whatever the options, and waits for one key."""

    def run_damaged(self):
        result = self.run_program("tavoupdate", ["/?"], keys=b"c/GETINFO\n\n")
        self.assertExitStatus(result, 1)
        self.assertTrue(result.output.startswith(BANNER), result.output)
        self.assertTrue(result.output.endswith(FATAL), result.output)
        return result.output[len(BANNER):-len(FATAL)]

    def test_one_or_both_files_missing(self):
        for missing in (["Tavo.TFM"], ["TavoBoot.TFM"], ["Tavo.TFM", "TavoBoot.TFM"]):
            with self.subTest(missing=missing):
                self.write_packages()
                for name in missing:
                    os.remove(self.path(name))
                self.assertEqual(self.run_damaged(), "Error: setup files are missing\n" * len(missing))

    def test_checksum_mismatch_overrun_and_wrong_key(self):
        overrun = self.path("overrun.txt")
        with open(overrun, "wb") as f:
            f.write(b"numbytes=1;checksum=1;firmMajor=1;firmMinor=1;firmBuild=1;dateStamp[]=x;data[]={\r\n0x3A 0x31}")
        self.assertEqual(tfmtool(["crypt", "--key", TEST_KEY, overrun, self.path("Tavo.TFM")]).returncode, 0)
        self.assertEqual(self.run_damaged(), "Error: Buffer overrun in firmware block\n")

        self.write_packages(boot={"extra": ["--checksum", "12345"]})
        self.assertEqual(self.run_damaged(), "\nError: Checksums don't match\n")

        self.write_packages(main={"key": "someotherkey0123456789ab"})
        self.assertEqual(self.run_damaged(), "")

    def test_empty_and_truncated_files(self):
        with open(self.path("Tavo.TFM"), "wb"):
            pass
        self.assertEqual(self.run_damaged(), "Error: setup files are missing\n")
        self.write_packages()
        with open(self.path("TavoBoot.TFM"), "r+b") as f:
            f.truncate(os.path.getsize(self.path("TavoBoot.TFM")) - 10)
        self.assertEqual(self.run_damaged(), "Error: Buffer overrun in firmware block\n")


if __name__ == "__main__":
    unittest.main()
