"""tavoupdate /RESCUE from end to end: an ECU whose flash is blank, held at
its bootstrap pin, gets boot code and main code through the chip's own
bootstrap loader, and once the boot link is off starts its new firmware.
Where no loader answers, or one answers and then fails, the program says
what to do next."""
import unittest

from harness import ImageUpdateTest, read_intel_hex

# The ECU to rescue: its chip starts the ROM bootstrap loader at power-up;
# the technician cycles the power soon after the program asks, and takes
# the boot link off at that first cycle after programming.
PIN = ("--entry", "bootstrap-pin", "--auto-power-cycle", "300", "--auto-unlink", "--pace")
ERASED_FLASH = b"\xff" * 0x50000  # 000000h to 04FFFFh, as --flash-out writes it
RUN_AGAIN = "run tavoupdate /RESCUE again.\n\n Press key to exit\n\n"


class RescueTest(ImageUpdateTest):
    def erased_flash(self):
        with open(self.path("erased.bin"), "wb") as f:
            f.write(ERASED_FLASH)
        return self.path("erased.bin")

    def test_rescue_writes_boot_and_main_code_into_a_blank_flash_and_starts_the_new_firmware(self):
        with self.ecusim(1, *PIN, "--flash-in", self.erased_flash(), "--flash-out", self.path("flash.bin")) as ecu:
            result = self.run_program("tavoupdate", ["/RESCUE", "/F"], keys=b"x")
            log = ecu.frames()
        self.assertExitStatus(result, 0)
        for text in ["   Searching for ECU bootstrap loader........(Found on COM1)  SUCCESS\n",
                     "   Warning: RESCUE REQUESTED.\n",
                     " The ECU has been programmed. Switch it off, remove its boot link,\n",
                     " PLEASE CYCLE POWER TO ECU i.e. switch ignition off and on\n",
                     "\nBooting new firmware... SUCCESS\n\n"
                     "    Your ECU now has firmware version  2.1.0\n"
                     "                     Bootcode Version  1.4\n"]:
            self.assertIn(text, result.output)
        self.assertTrue(result.output.endswith(" Ready : ECU is ready to run\n\n\n Press key to exit\n\n"),
                        result.output)
        self.assertNotIn("FULL UPDATE", result.output)
        # The link came off at the one power cycle, and the firmware was
        # spoken to only after it: FW3 (boot), the wakeup test, FW4, FW1.
        self.assertEqual(log.count("power on"), 1, log)
        self.assertLess(log.index("boot link removed"), log.index("power on"))

        flash = self.flash()
        self.assertFlashHoldsTheImage(flash)
        with open(self.path("boot.hex"), "rb") as f:
            boot = read_intel_hex(f.read())
        self.assertEqual([a for a, value in boot.items() if flash[a] != value][:5], [], "the boot code differs")

    def test_without_a_loader_that_answers_the_program_says_what_to_do_next(self):
        # (ecusim's options, what the output holds)
        cases = [
            # An ECU in normal mode lets the zero byte pass: no loader anywhere.
            (("--mode", "normal"),
             ["   Searching for ECU bootstrap loader........ FAILED\n\n"
              " <<Rescue aborted. No bootstrap loader answered on any port>>\n",
              " Solutions : 1.Make sure the ECU's boot link is fitted.\n"]),
            # A loader that answers with a byte no ST10F269 gives ends the
            # search on its port with the library's reason.
            (("--entry", "bootstrap-pin", "--bsl-id", "C5"),
             ["   Searching for ECU bootstrap loader........ FAILED\n\n"
              "The chip's bootstrap loader answered C5h, not D5h",
              " Nothing was erased. Switch the ECU off and on again with its boot link\n"]),
        ]
        for args, texts in cases:
            with self.subTest(args=args):
                with self.ecusim(1, *args, "--flash-out", self.path("flash.bin")) as ecu:
                    result = self.run_program("tavoupdate", ["/RESCUE", "/F"], keys=b"x")
                    log = ecu.frames()
                self.assertExitStatus(result, 1)
                for text in texts:
                    self.assertIn(text, result.output)
                self.assertTrue(result.output.endswith(RUN_AGAIN), result.output)
                self.assertEqual(log, [], "the firmware was asked nothing")
                # Nothing was written: the flash still holds the firmware
                # ecusim preloaded.
                self.assertNotIn("Your ECU now has", result.output)
                self.assertNotEqual(self.flash()[0x7FF0:0x7FF4], b"\xff" * 4)


if __name__ == "__main__":
    unittest.main()
