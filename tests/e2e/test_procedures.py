"""The four service operations end to end: the built program against ecusim,
with the console text as the technician sees it. /GETINFO runs under Wine
too; the others, whose fixed waits cost seconds, natively only."""
import os
import signal
import time
import unittest

from harness import VERSIONS, WINDOWS, WorkdirTest
from test_startup import BANNER

FOUND = BANNER + VERSIONS + "   Searching for ECU........(Found on COM3)  SUCCESS\n"
EXIT_PROMPT = "\n Press key to exit\n\n"
# Firmware 2.1.0, boot code 1.3, S/N 4660, ECU type 2, hardware revision 3.
IDENTITY = ["--firmware", "2.1.0", "--bootcode", "1.3", "--serial", "4660", "--type", "2", "--hwrev", "3"]
BLANK_BOARD = ["--firmware", "2.1.0", "--bootcode", "1.3", "--serial", "0", "--type", "0", "--hwrev", "0"]


def display(serial=4660, ecu_type=2, revision=3):
    return ("\n\n    Your ECU now has firmware version  2.1.0\n"
            "                     Bootcode Version  1.3\n\n"
            f"    S/N          : {serial}\n"
            f"    ECU Type     : {ecu_type}\n"
            f"    Hardware Rev.: {revision}\n")


WAKEUP = "77"
FW1 = "46 57 31 32 FF"
FW3 = "46 57 33 30 FF"
FW4 = "46 57 34 2F FF"
RELOAD = "51 0D 00 1A 00 23 00 65 FF"
QUESTION = ("\n   Re-loading new ECU data.  \n"
            "   This will clear ALL existing data. Is this ok Y/N ?")
RELOADED = ("\n\n    Reloading ECU. Do not interrupt this process.... SUCCESS\n"
            "\n    Reload complete    \n")
PROMPTS = ("New ECU Setup\n"
           "---------------\n"
           "Please enter S/N ?   i.e. 0 to 65535 (Use serial number allocation document)\n"
           " ?:"
           "\nPlease enter ECU TYPE ?\n"
           "0 = Unknown       \n"
           "1 = Standard    R7\n"
           "2 = Standard    R8\n"
           "3 = Plug-in A   R8\n"
           "4 = Plug-in B   R8\n"
           "5 = Plug-in C   R8\n"
           "6 = Plug-in D   R8\n"
           "7 = Plug-in E   R7\n"
           "\n? :"
           "Please enter hardware revision ? "
           "Programming board info\n\n")
# "sn", two zero bytes, S/N 4660 low byte first, type 2, revision 3, ten zero bytes, checksum.
BOARD_INFO = "73 6E 00 00 34 12 02 03 00 00 00 00 00 00 00 00 00 00 D4 FE"


class GetInfoTest(WorkdirTest):
    def test_shows_the_firmware_information(self):
        with self.ecusim(3, *IDENTITY) as ecu:
            result = self.run_program("tavoupdate", ["/GETINFO"], keys=b"x")
            self.assertEqual(ecu.frames(), [WAKEUP, FW1])
        self.assertEqual(result.output, FOUND + display() + EXIT_PROMPT)
        self.assertExitStatus(result, 0)

    def test_reply_with_a_wrong_checksum_is_refused(self):
        with self.ecusim(3, *IDENTITY, "--info-fault", "checksum"):
            result = self.run_program("tavoupdate", ["/getinfo"], keys=b"x")
        self.assertEqual(result.output, FOUND + "Failed : Checksum errors\n"
                         "Error : unable to obtain firmware information\n" + EXIT_PROMPT)
        self.assertExitStatus(result, 1)


@unittest.skipIf(WINDOWS, "natively only: a reload waits five seconds")
class ReloadTest(WorkdirTest):
    def test_reload_with_the_technicians_consent(self):
        with self.ecusim(3, *IDENTITY, "--reload-ms", "100") as ecu:
            result = self.run_program("tavoupdate", ["/FORCERELOAD"], keys=b"xy")
            self.assertEqual(ecu.frames(), [WAKEUP, WAKEUP, RELOAD])
        self.assertEqual(result.output, FOUND + QUESTION + RELOADED + EXIT_PROMPT)
        self.assertExitStatus(result, 0)

    def test_boot_mode_is_refused_before_the_question(self):
        with self.ecusim(3, *IDENTITY, "--mode", "boot") as ecu:
            result = self.run_program("tavoupdate", ["/FORCERELOAD"], keys=b"xy")
            self.assertEqual(ecu.frames(), [WAKEUP, WAKEUP])
        self.assertEqual(result.output, FOUND + " FAILED\n\n"
                         "Error : Bootmode detected.  Reload can only done in normal/safe mode\n"
                         "            Reload requested failed\n" + EXIT_PROMPT)
        self.assertExitStatus(result, 1)


@unittest.skipIf(WINDOWS, "run natively only")
class BoardInfoTest(WorkdirTest):
    def test_board_information_is_written_and_read_back(self):
        with self.ecusim(3, *BLANK_BOARD) as ecu:
            result = self.run_program("tavoupdate", ["/PROGINFO"], keys=b"x4660\n2\n3\n")
            self.assertEqual(ecu.frames(), [WAKEUP, WAKEUP, BOARD_INFO, FW1])
        self.assertEqual(result.output, FOUND + PROMPTS + "\nProgramming completed.\n\n" + display() + EXIT_PROMPT)
        self.assertExitStatus(result, 0)

    def test_ecu_programmed_before_refuses_with_error_7(self):
        with self.ecusim(3, *IDENTITY, "--board-info-locked"):
            result = self.run_program("tavoupdate", ["/PROGINFO"], keys=b"x999\n1\n1\n")
        self.assertEqual(result.output, FOUND + PROMPTS + "\nProgramming Info....failed\n"
                         "Error 7:  Cannot program - Already been programmed and cannot be re-programmed\n"
                         + display() + EXIT_PROMPT)
        self.assertExitStatus(result, 0)


BOOTED = ("\n PLEASE CYCLE POWER TO ECU i.e. switch ignition off and on\n"
          "\nBooting new firmware... SUCCESS" + display() +
          "\n PROGRAMMING COMPLETE.\n"
          "\n Ready : ECU is ready to run\n\n")


# The search's wakeup, the power cycle, the loop's wakeup, the mode, FW3, the
# wakeup test, FW4 and FW1.
BOOT_FRAMES = [WAKEUP, "power off", "power on", WAKEUP, WAKEUP, FW3, WAKEUP, FW4, FW1]


@unittest.skipIf(WINDOWS, "run natively only")
class ForceBootTest(WorkdirTest):
    # Held in its boot code and hung after the search found it: the
    # simulator cycles its power 200 ms later, as the technician is asked to.
    HUNG_IN_BOOT_CODE = ["--mode", "boot", "--hang-after", "1", "--auto-power-cycle", "200", "--power-off", "200"]

    def test_boot_code_is_left_for_the_main_code(self):
        with self.ecusim(3, *IDENTITY, *self.HUNG_IN_BOOT_CODE) as ecu:
            result = self.run_program("tavoupdate", ["/FORCEBOOT"], keys=b"x")
            self.assertEqual(ecu.frames(), BOOT_FRAMES)
        self.assertEqual(result.output, FOUND + BOOTED)
        self.assertExitStatus(result, 0)

    def test_new_ecu_is_booted_reloaded_and_given_its_board_information(self):
        with self.ecusim(3, *BLANK_BOARD, *self.HUNG_IN_BOOT_CODE, "--reload-ms", "100") as ecu:
            result = self.run_program("tavoupdate", ["/FORCEBOOT", "/NEW"], keys=b"xy4660\n2\n3\n")
            self.assertEqual(ecu.frames(), BOOT_FRAMES + [WAKEUP, RELOAD, WAKEUP, BOARD_INFO, FW1])
        self.assertEqual(result.output, FOUND + BOOTED.replace(display(), display(0, 0, 0)) + QUESTION + RELOADED
                         + PROMPTS + "\nProgramming completed.\n\n" + display())
        self.assertExitStatus(result, 0)


@unittest.skipIf(WINDOWS, "ecusim is the native one in either build: tested natively")
class EcusimPowerTest(WorkdirTest):
    def test_sigusr1_cycles_the_power(self):
        sim = self.ecusim(4, "--power-off", "50")
        os.kill(sim.proc.pid, signal.SIGUSR1)
        deadline = time.monotonic() + 5
        while sim.frames() != ["power off", "power on"] and time.monotonic() < deadline:
            time.sleep(0.01)
        self.assertEqual(sim.frames(), ["power off", "power on"])


if __name__ == "__main__":
    unittest.main()
