"""The update through both ways into the chip. Through the ECU's boot code,
which answers the zero byte itself and hands over in the state it leaves
the chip in: a pairwise matrix of ROMS1, the XRAM, the watchdog and
interrupts, each case ending with the new firmware booted and the flash
equal to the image, or, where the state forbids a safe update, with a
refusal before anything is erased that names the cause. Through the chip's
ROM bootstrap loader, behind the bootstrap pin: the flash library alone
programs the image."""
import re
import unittest
import zlib

from harness import FLASH_BLOCKS, MAIN_IDENTITY, WINDOWS, ImageUpdateTest, identity_record

ECU = ("--firmware", "2.0.5", "--bootcode", "1.3", "--auto-power-cycle", "300", "--pace")
NEW_FIRMWARE = "Your ECU now has firmware version  2.1.0"
NO_XRAM = "The ECU's boot code left the chip's XRAM off and locked it (EINIT)"

# (ROMS1, XRAM, watchdog, interrupts, the refusal's text or None): every
# pair of two options' values appears in some case, but ROMS1 1 with
# interrupts on, which no boot code can run (its vectors would lie where
# ROMS1 leaves no flash).
BOOT_CODE_CASES = [
    ("0", "all", "off", "on", None),
    ("1", "all", "F0", "off", None),
    ("0", "all", "F0", "on", None),
    ("0", "xram1", "F0", "off", None),
    ("1", "xram1", "off", "off", None),
    ("0", "xram1", "off", "on", None),
    ("1", "off", "off", "off", NO_XRAM),
    ("0", "off", "F0", "on", NO_XRAM),
]


@unittest.skipIf(WINDOWS, "the Windows build runs the main path in test_update")
class EntryTest(ImageUpdateTest):
    def test_the_update_through_the_boot_code_in_each_state_it_may_leave(self):
        for roms1, xram, watchdog, interrupts, refusal in BOOT_CODE_CASES:
            options = ["--entry", "boot-code", "--roms1", roms1, "--xram", xram, "--watchdog", watchdog,
                       "--interrupts", interrupts]
            with self.subTest(options=" ".join(options)):
                with self.ecusim(1, *ECU, *options, "--flash-out", self.path("flash.bin")):
                    result = self.run_program("tavoupdate", ["/F", "/DEBUG"], keys=b"x")
                if refusal is None:
                    self.assertExitStatus(result, 0)
                    self.assertIn(NEW_FIRMWARE, result.output)
                    self.assertIn("; boot code, ROMS1 " + roms1, result.output)
                    if watchdog != "off":
                        self.assertIn("watchdog " + watchdog + "h", result.output)
                    self.assertFlashHoldsTheImage(self.flash())
                else:
                    self.assertExitStatus(result, 1)
                    self.assertIn(refusal, result.output)
                    self.assertIn("nothing was erased", result.output)
                    self.assertNotIn("Erasing", result.output)
                    # The old main code is still whole, identity record and all.
                    record = identity_record("M", 2, 0, 5)
                    self.assertEqual(self.flash()[MAIN_IDENTITY:MAIN_IDENTITY + len(record)], record)

    def test_the_probe_reports_the_chip_and_each_block_and_changes_nothing(self):
        options = ["--entry", "boot-code", "--roms1", "0", "--xram", "all", "--watchdog", "F0", "--interrupts", "on"]
        with self.ecusim(3, "--firmware", "2.0.5", "--bootcode", "1.3", "--pace", *options,
                         "--flash-out", self.path("flash.bin")):
            result = self.run_program("st10probe", ["COM3"])
        self.assertExitStatus(result, 0)
        for line in ["The ECU's firmware answered: it restarts into its boot code.",
                     "Way in             : the ECU's boot code",
                     "SYSCON             : locked (EINIT executed)",
                     "ROMS1              : 0 (blocks B0 to B2 in segment 0)",
                     "Watchdog           : running, WDTREL F0h, WDTIN 0",
                     "Interrupts at entry: sources enabled (switched off by the first loader)",
                     "Nothing was erased or written."]:
            self.assertIn(line, result.output)
        # Each block's line agrees with the flash as ecusim kept it, and the
        # flash still holds the old firmware.
        flash = self.flash()
        rows = re.findall(r"^B(\d)     ([0-9A-F]{6})h +\d+ KB   ([0-9A-F]{8})  (blank|data)$", result.output, re.M)
        self.assertEqual(len(rows), len(FLASH_BLOCKS), result.output)
        for (block, start, crc, contents), (first, size) in zip(rows, FLASH_BLOCKS):
            data = flash[first:first + size]
            self.assertEqual(int(start, 16), first)
            self.assertEqual(int(crc, 16), zlib.crc32(data), f"B{block}")
            self.assertEqual(contents == "blank", data == b"\xff" * size, f"B{block}")
        record = identity_record("M", 2, 0, 5)
        self.assertEqual(flash[MAIN_IDENTITY:MAIN_IDENTITY + len(record)], record)

    def test_the_flash_library_programs_an_ecu_through_its_bootstrap_pin(self):
        with self.ecusim(3, "--entry", "bootstrap-pin", "--flash-out", self.path("flash.bin")):
            result = self.run_program("flash_drive", ["COM3", "main.hex"])
        self.assertExitStatus(result, 0)
        self.assertIn("; ROM loader, ROMS1 1, watchdog off", result.output)
        self.assertFlashHoldsTheImage(self.flash())


if __name__ == "__main__":
    unittest.main()
