"""The whole update against a chip that takes, one at a time, the other
plausible reading of a fact the chip reference is unsure of (ecusim
--doubt). Each must end either with the new firmware and the flash equal to
the image, or with a refusal before anything was erased that says why;
which one is asserted for each doubt. The flash times are fast but where
the doubt is about them, and the image is the small default one, to keep
the module short."""
import time
import unittest

from harness import MAIN_IDENTITY, WINDOWS, ImageUpdateTest, identity_record

ECU = ("--firmware", "2.0.5", "--bootcode", "1.3", "--auto-power-cycle", "300", "--pace")
NEW_FIRMWARE = "Your ECU now has firmware version  2.1.0"
NOT_ST10F269 = ("The chip's bootstrap loader answered C5h, not D5h: this is no ST10 with identification registers "
                "such as the ST10F269")

# (doubt, the flash times to run with, the refusal's text or None for a
# whole update). The doubt comes after --flash-times, so flash-worst-case
# overrides them with its own.
CASES = [
    ("flash-worst-case", "typical", None),
    ("program-one-silent", "fast", None),
    ("overrun-keeps-new", "fast", None),
    ("s0tir-late", "fast", None),
    # The flash library takes C5h for another chip and stops at the handshake,
    # before its first loader.
    ("bsl-id-c5", "fast", NOT_ST10F269),
    ("framing-drop", "fast", None),
    ("xram-wait-states", "fast", None),
]


@unittest.skipIf(WINDOWS, "the Windows build runs the main path in test_update")
class DoubtsTest(ImageUpdateTest):
    def test_each_doubt_ends_with_the_image_or_a_refusal_before_any_erase(self):
        for doubt, times, refusal in CASES:
            with self.subTest(doubt=doubt):
                options = ["--flash-times", times, "--doubt", doubt]
                with self.ecusim(1, *ECU, *options, "--flash-out", self.path("flash.bin")):
                    started = time.monotonic()
                    result = self.run_program("tavoupdate", ["/F"], keys=b"x")
                    took = time.monotonic() - started
                flash = self.flash()
                if refusal is None:
                    self.assertExitStatus(result, 0)
                    self.assertIn(NEW_FIRMWARE, result.output)
                    self.assertFlashHoldsTheImage(flash)
                    if doubt == "flash-worst-case":
                        # The identity record at 04FFF0h lies in a 64 KB block,
                        # which takes 8 s to erase at the worst case: proof
                        # that the times were the doubt's.
                        self.assertGreaterEqual(took, 8)
                else:
                    self.assertExitStatus(result, 1)
                    self.assertIn(refusal, result.output)
                    self.assertNotIn("Erasing", result.output)
                    # The old main code is still whole, identity record and all.
                    record = identity_record("M", 2, 0, 5)
                    self.assertEqual(flash[MAIN_IDENTITY:MAIN_IDENTITY + len(record)], record)


if __name__ == "__main__":
    unittest.main()
