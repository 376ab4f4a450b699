"""The program's start-up, options and endings, run as a technician would."""
import unittest

from harness import WorkdirTest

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
    "\n\n"
    "\n Program will abort. Press key to exit\n\n"
)


class StartupTest(WorkdirTest):
    def test_help_prints_banner_and_help_and_ends_after_one_key(self):
        result = self.run_program("tavoupdate", ["/?"], keys=b"")
        self.assertEqual(result.output, BANNER + HELP)
        self.assertEqual(result.status, 0)

    def test_piped_c_opens_the_manual_command_prompt(self):
        result = self.run_program("tavoupdate", ["/GETINFO"], keys=b"c/debug\n/?\n\n")
        self.assertEqual(
            result.output,
            BANNER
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
        self.assertEqual(result.status, 1)

    def test_missing_settings_file_is_told_in_one_line(self):
        import os
        os.remove(self.path("TavoUpdate.ini"))
        result = self.run_program("tavoupdate", ["/?"])
        self.assertEqual(result.output, BANNER + "Error: settings file TavoUpdate.ini not found\n" + HELP)


if __name__ == "__main__":
    unittest.main()
