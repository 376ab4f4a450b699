"""The firmware update from end to end: tavoupdate with its flash library
against ecusim over a pseudo-terminal, whose modelled flash then holds the
new firmware (natively; the Windows build under Wine runs the main path)."""
import os
import select
import signal
import subprocess
import time
import unittest

from harness import WINDOWS, WorkdirTest, program

FILLER = bytes([0x99, 0x99, 0x84, 0x58, 0x06, 0x0C, 0xB2, 0xE2,
                0xC6, 0xAA, 0xED, 0xBB, 0xC8, 0x30, 0xC6, 0x57]) * 7
EXIT_PROMPT = "\n Press key to exit\n\n"
# The ECU starts with firmware 2.0.5 and boot code 1.3; the technician cycles
# its power soon after the program asks.
ECU = ("--firmware", "2.0.5", "--bootcode", "1.3", "--auto-power-cycle", "300", "--pace")


class UpdateTest(WorkdirTest):
    def setUp(self):
        super().setUp()
        self.write_firmware(main=(2, 1, 0), boot=(1, 4))

    def temp(self):
        with open(self.path("temp"), "rb") as f:
            return f.read()

    def get_info(self):
        """/GETINFO's firmware line, from a run of its own."""
        result = self.run_program("tavoupdate", ["/GETINFO"], keys=b"xk")
        self.assertExitStatus(result, 0)
        return result.output[result.output.index("Your ECU now has"):].split("\n")[0:2]

    def test_update_programs_the_new_firmware_and_getinfo_shows_it(self):
        with self.ecusim(1, *ECU):
            result = self.run_program("tavoupdate", [], keys=b"xy")
            self.assertExitStatus(result, 0)
            self.assertIn("     You are upgrading from : V2.0.5 to V2.1.0\n", result.output)
            self.assertIn(" Press the (Y) key to continue with update. (Q) to quit/abort update ?\n"
                          "\n PROGRAMMING HAS STARTED......please wait approx. 10-20 secs\n"
                          "\n\n"
                          "\n PLEASE CYCLE POWER TO ECU i.e. switch ignition off and on\n", result.output)
            self.assertIn("\nBooting new firmware... SUCCESS\n\n"
                          "    Your ECU now has firmware version  2.1.0\n"
                          "                     Bootcode Version  1.3\n", result.output)
            self.assertTrue(result.output.endswith(" Ready : ECU is ready to run\n\n" + EXIT_PROMPT), result.output)
            self.assertEqual(self.temp(), FILLER)
            self.assertEqual(self.get_info(), ["Your ECU now has firmware version  2.1.0",
                                               "                     Bootcode Version  1.3"])

    @unittest.skipIf(WINDOWS, "the Windows build runs the main path only")
    def test_full_update_and_new_ecu_program_the_boot_code_too(self):
        cases = [
            # /FULLUPDATE: Y, then any key after the full-update warning.
            (["/FULLUPDATE"], b"xyk", "    Hardware Rev.: 1\n\n PROGRAMMING COMPLETE.\n"),
            # /NEW: the same, then the reload's Y and the board information.
            (["/NEW"], b"xyky4660\n7\n3\n",
             "    S/N          : 4660\n    ECU Type     : 7\n    Hardware Rev.: 3\n" + EXIT_PROMPT),
        ]
        for args, keys, ending in cases:
            with self.subTest(args=args), self.ecusim(1, *ECU):
                result = self.run_program("tavoupdate", args, keys=keys)
                self.assertExitStatus(result, 0)
                self.assertIn("   Warning: FULL UPDATE REQUESTED. \n", result.output)
                self.assertIn(ending, result.output)
                self.assertEqual(self.get_info(), ["Your ECU now has firmware version  2.1.0",
                                                   "                     Bootcode Version  1.4"])

    @unittest.skipIf(WINDOWS, "the Windows build runs the main path only")
    def test_plain_hex_file_is_programmed_without_an_image(self):
        os.rename(self.path("main.hex"), self.path("tavo3.h86"))
        with self.ecusim(1, *ECU):
            result = self.run_program("tavoupdate", ["/E", "/F"], keys=b"x")
            self.assertExitStatus(result, 0)
            self.assertIn("PROGRAMMING HAS STARTED......please wait approx. 10-20 secs\n"
                          "\n PLEASE CYCLE POWER", result.output)
            self.assertFalse(os.path.exists(self.path("temp")))
            self.assertEqual(self.get_info()[0], "Your ECU now has firmware version  2.1.0")

    @unittest.skipIf(WINDOWS, "the Windows build runs the main path only")
    def test_image_with_boot_code_is_refused_and_the_flash_stays(self):
        self.write_firmware(main=(2, 1, 0), boot=(1, 4), main_hex_args=("--bootcode", "1.4"))
        with self.ecusim(1, *ECU) as ecu:
            result = self.run_program("tavoupdate", ["/F"], keys=b"xk")
            self.assertExitStatus(result, 1)
            self.assertTrue(result.output.endswith(
                "\n\nError: Detected bootcode. Bootcode must not be present in update\n\nPress key to exit\n\n"),
                result.output)
            # Nothing was erased: after a power cycle the boot code starts the old main code.
            ecu.power_cycle()
            result = self.run_program("tavoupdate", ["/FORCEBOOT"], keys=b"x")
            self.assertIn("Your ECU now has firmware version  2.0.5", result.output)

    @unittest.skipIf(WINDOWS, "the Windows build runs the main path only")
    def test_erase_or_program_failure_ends_at_once(self):
        for fault, line in (("--erase-fails", " Some how the update had been interrupted.\n "),
                            ("--program-fails", " Some how the update had been interrupted.\n")):
            with self.subTest(fault=fault), self.ecusim(1, *ECU, fault):
                result = self.run_program("tavoupdate", ["/F"], keys=b"x")
                self.assertExitStatus(result, 1)
                self.assertIn("\n\n ECU Update failed !!\n" + line + " This ECU will be disabled until \n",
                              result.output)
                self.assertTrue(result.output.endswith(
                    " Please cycle power to ECU and re-run this update software\n"), result.output)
                self.assertEqual(self.temp(), FILLER)

    @unittest.skipIf(WINDOWS, "signals are a POSIX matter")
    def test_interrupt_at_the_full_update_warning_leaves_only_the_filler(self):
        with self.ecusim(1, *ECU):
            proc = subprocess.Popen(program("tavoupdate") + ["/FULLUPDATE", "/F"], cwd=self.workdir,
                                    stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
            self.addCleanup(lambda: proc.poll() is None and proc.kill())
            seen = b""
            deadline = time.monotonic() + 60
            while b"Press key to continue" not in seen:
                self.assertLess(time.monotonic(), deadline, seen.decode("latin-1"))
                if select.select([proc.stdout], [], [], 1)[0]:
                    chunk = os.read(proc.stdout.fileno(), 4096)
                    self.assertTrue(chunk, seen.decode("latin-1"))
                    seen += chunk
            self.assertIn(b":00000001FF", self.temp(), "the image is on disk while the warning waits")
            proc.send_signal(signal.SIGINT)
            self.assertEqual(proc.wait(timeout=10), -signal.SIGINT)
            self.assertEqual(self.temp(), FILLER)


if __name__ == "__main__":
    unittest.main()
