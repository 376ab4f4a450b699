"""The simulated chip's trace of a whole update through the flash library,
with its loops folded. The chip must keep real time while it writes the
trace: at 40 MHz that takes some two thirds of a core, and a busy machine
(another test, or the disk writing back a build) left it seconds behind,
so the chip here runs at 22 MHz, which still makes 115200 baud (reload 5,
-0.5 %), and this module runs alone."""
import os
import re
import time
import unittest

from harness import WINDOWS, WorkdirTest, tfmtool

# A whole update's trace, folded, grows by some 80 lines for each byte the
# chip takes (between waits whose counts differ): 80 to 113 MB for a
# 40000-byte image in our runs, 12 MB for the 4000 bytes here. Unfolded,
# the bootstrap phase alone was 370 MB.
TRACE_BOUND = 20 * 1000 * 1000


class TraceTest(WorkdirTest):
    @unittest.skipIf(WINDOWS, "ecusim is a Linux program")
    def test_a_whole_update_runs_with_a_trace_that_folds_its_loops(self):
        # Unfolded, the chip falls behind the line in the bootstrap phase.
        made = tfmtool(["hex", "--major", "3", "--minor", "1", "--build", "4", "--size", "4000",
                        self.path("image.hex")])
        self.assertEqual(made.returncode, 0, made.stderr)
        trace = self.path("trace.txt")
        started = time.monotonic()
        with self.ecusim(3, "--mode", "boot", "--cpu-mhz", "22", "--trace", trace):
            result = self.run_program("flash_drive", ["COM3", "image.hex"])
        with open(self.path("ecu-com3.err")) as f:
            # ecusim tells there when its chip fell behind real time.
            lag = f.read()
        self.assertEqual(result.status, 0, f"exit status {result.status}\n{result.output}{lag}")
        self.assertTrue(result.output.endswith("ProgramFlash done\nCloseCom done\n"), result.output)
        size = os.path.getsize(trace)
        print(f"\n    the trace of a whole update: {size} bytes in {time.monotonic() - started:.1f} s")
        self.assertLess(size, TRACE_BOUND)
        with open(trace) as f:
            lines = f.read().split("\n")
        self.assertEqual(lines[-1], "", "the trace ends with a whole line")
        # The first loader, as it runs once its 32 bytes are in; its wait
        # for stage 2 is the first loop.
        self.assertEqual(lines[:6], ["00'FA40  BCLR IEN", "00'FA42  SCXT CP, #0FA00h", "00'FA46  BCLR S0RIR",
                                     "00'FA48  MOV R1, #0FA60h", "00'FA4C  SRVWDT", "00'FA50  JNB S0RIR, 0FA4Ch"])
        self.assertRegex(lines[6], r"^  \.\.\. the 2 instructions above \d+ times more$")
        fold = re.compile(r"^  \.\.\. the (?:instruction|line|(\d+) instructions|(\d+) lines) above (\d+) times more$")
        plain = re.compile(r"^[0-9A-F]{2}'[0-9A-F]{4}  \S")
        executed = 0
        for number, line in enumerate(lines[:-1]):
            m = fold.match(line)
            if m:
                # At least one instruction a line.
                executed += int(m.group(1) or m.group(2) or 1) * int(m.group(3))
            else:
                self.assertRegex(line, plain, f"line {number + 1}")
                executed += 1
        # Unfolded, a line an instruction; folded, some 7 instructions a line
        # at 22 MHz (more at 40 MHz, whose waits run more passes).
        self.assertGreater(executed, 5 * len(lines), "the loops are folded")
        self.assertIn("lines above", "".join(lines), "a loop around a loop is folded")


if __name__ == "__main__":
    unittest.main()
