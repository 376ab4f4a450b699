"""The whole update when the flash link fails: a noisy or lossy line, a power
cut while erasing or programming, an adapter pulled out mid-way. The
program never reports success for a flash that differs from the image and
never hangs, and running it again once the line is mended recovers the ECU;
unless the boot code was being rewritten, which it says, and which only the
ECU's bootstrap pin then mends."""
import unittest

from harness import ImageUpdateTest

# The ECU starts with firmware 2.0.5 and boot code 1.3; it cycles its own
# power soon after the program asks for it, or after a crash of the chip.
ECU = ("--firmware", "2.0.5", "--bootcode", "1.3", "--auto-power-cycle", "300", "--pace")
NEW_FIRMWARE = "Your ECU now has firmware version  2.1.0"
SEARCH_FAILED = "   Searching for ECU........ FAILED\n"


class LineFaultTest(ImageUpdateTest):
    def mend(self, ecu):
        """Ends the line's faults, waits until the device is there again (a
        pulled adapter comes back after 2 s) and cycles the ECU's power, as
        the failed run asked the technician to."""
        self.assertTrue(ecu.mend_line(), "the device did not come back")
        # Under Wine the COM name follows the new device, as Windows gives a
        # re-plugged adapter its old name.
        self.map_com_port(ecu)
        ecu.power_cycle()

    def test_a_failed_update_says_why_and_a_rerun_on_the_mended_line_recovers_the_ecu(self):
        # The image's blocks are B0 and B6, erased in that order.
        rerun = " Please cycle power to ECU and re-run this update software\n"
        # At one byte in 20 the chip code's stage 2a (over 300 bytes) never
        # arrives whole (one copy in millions): the load runs out of its time
        # budget and names the line. (At one in 100 the update now mostly
        # gets through.)
        line_fault = ("the serial line is likely at fault; nothing was erased. Check the cable, cycle the ECU's "
                      "power and try again")
        cases = [
            # (fault, what the failed run's output holds)
            (["--vanish-after", "7000"], ["The serial port COM1 stopped working: was the adapter unplugged?", rerun]),
            (["--power-cut-at", "erase:2"], ["B6: No answer from the chip to the erase command", rerun]),
            (["--power-cut-at", "2000"], ["No answer from the chip while programming", rerun]),
            (["--noise-rate", "0.05", "--seed", "3"], [line_fault]),
            (["--drop-rate", "0.05", "--seed", "5"], [line_fault]),
        ]
        for fault, texts in cases:
            with self.subTest(fault=fault):
                with self.ecusim(1, *ECU, "--flash-out", self.path("flash.bin"), *fault) as ecu:
                    first = self.run_program("tavoupdate", ["/F"], keys=b"x")
                    self.assertExitStatus(first, 1)
                    self.assertNotIn(NEW_FIRMWARE, first.output)
                    for text in texts:
                        self.assertIn(text, first.output)
                    self.mend(ecu)
                    again = self.run_program("tavoupdate", ["/F"], keys=b"x")
                    self.assertExitStatus(again, 0)
                    self.assertIn(NEW_FIRMWARE, again.output)
                self.assertFlashHoldsTheImage(self.flash("flash.bin"))

    def test_a_line_that_garbles_one_byte_in_200_once_the_monitor_runs_still_carries_the_update(self):
        # The chip code's load (about 3170 bytes) is spared, and a little of
        # what follows; from there on, one byte in 200 either way has a bit
        # flipped: the erase, the data and the checks go again until they
        # pass, in smaller pieces, and the first run succeeds.
        with self.ecusim(1, *ECU, "--flash-out", self.path("flash.bin"), "--noise-rate", "0.005",
                         "--clean-load", "3300", "--seed", "4"):
            result = self.run_program("tavoupdate", ["/F"], keys=b"x")
            self.assertExitStatus(result, 0)
            self.assertIn(NEW_FIRMWARE, result.output)
        self.assertFlashHoldsTheImage(self.flash("flash.bin"))

    def test_a_power_cut_in_the_boot_codes_erase_is_told_and_only_the_bootstrap_pin_mends_it(self):
        # A full update erases B0, B2 (the boot code's block) and B6.
        with self.ecusim(1, *ECU, "--flash-out", self.path("dead.bin"), "--power-cut-at", "erase:2"):
            result = self.run_program("tavoupdate", ["/FULLUPDATE", "/F"], keys=b"xk")
            self.assertExitStatus(result, 1)
            self.assertIn(" The boot code was being rewritten and may now be incomplete.\n", result.output)
            self.assertNotIn("Please cycle power to ECU and re-run", result.output)
            # The power came back, but without its boot code the ECU answers nothing.
            result = self.run_program("tavoupdate", ["/GETINFO"], keys=b"x")
            self.assertIn(SEARCH_FAILED, result.output)

        # The bootstrap pin set, the flash library reaches the chip's own
        # loader and writes boot and main code whole.
        with open(self.path("main.hex"), "rb") as f:
            main_hex = f.read()
        with open(self.path("boot.hex"), "rb") as f:
            boot_hex = f.read()
        with open(self.path("full.hex"), "wb") as f:
            f.write(main_hex[:main_hex.index(b":00000001FF")] + boot_hex)
        with self.ecusim(1, *ECU, "--flash-in", self.path("dead.bin"), "--bootstrap-pin",
                         "--flash-out", self.path("mended.bin")):
            result = self.run_program("flash_drive", ["--full", "COM1", "full.hex"])
            self.assertExitStatus(result, 0)

        # The pin taken off again, the ECU starts its new firmware.
        with self.ecusim(1, *ECU, "--flash-in", self.path("mended.bin"), "--mode", "boot"):
            result = self.run_program("tavoupdate", ["/FORCEBOOT"], keys=b"x")
            self.assertIn(NEW_FIRMWARE, result.output)
            self.assertIn("Bootcode Version  1.4", result.output)
        self.assertFlashHoldsTheImage(self.flash("mended.bin"))


if __name__ == "__main__":
    unittest.main()
