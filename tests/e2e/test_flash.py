"""ST10Flasher as the program loads it, against ecusim over a
pseudo-terminal: natively libST10Flasher.so, under Wine ST10Flasher.dll.
flash_drive makes the fourteen calls in the order of the update."""
import os
import pty
import re
import select
import shutil
import subprocess
import unittest

from harness import (BIN, BOOT_IDENTITY, FLASH_BLOCKS, MAIN_IDENTITY, WINDOWS, WorkdirTest, identity_record,
                     program, read_intel_hex, tfmtool, touched_blocks)

FUNCTIONS = {"SetCom", "InitMonitor", "SetComSpeed", "LoadFile", "AutoROMS1", "GetError", "GetNbBlock",
             "GetBlockDescription", "BlankCheck", "GetBlockMaskDescription", "BlockNbToErase", "EraseFlash",
             "ProgramFlash", "CloseCom"}


class FlashTest(WorkdirTest):
    def make_image(self, *args):
        result = tfmtool(["hex", *args, self.path("image.hex")])
        self.assertEqual(result.returncode, 0, result.stderr)
        with open(self.path("image.hex"), "rb") as f:
            return read_intel_hex(f.read())

    def flash_dump(self):
        with open(self.path("flash.bin"), "rb") as f:
            return f.read()

    def test_the_fourteen_calls_program_the_flash_byte_for_byte(self):
        image = self.make_image("--major", "3", "--minor", "1", "--build", "4", "--size", "40000")
        with self.ecusim(3, "--mode", "boot", "--flash-out", self.path("flash.bin")):
            result = self.run_program("flash_drive", ["COM3", "image.hex"])
        self.assertExitStatus(result, 0)
        self.assertEqual(result.output,
                         "SetCom done\n"
                         "InitMonitor done: ST10F269, 256 KB flash in 7 blocks (bootstrap loader D5h, monitor 3.0); "
                         "boot code, ROMS1 0, watchdog 00h, interrupts on\n"
                         "SetComSpeed done\n"
                         "LoadFile done: 40016\n"
                         "AutoROMS1: 0, GetError: 0 \"\"\n"
                         "GetNbBlock: 7\n"
                         "Block 0: B0: 16 KB at 000000h-003FFFh\n"
                         "Block 1: B1: 8 KB at 004000h-005FFFh\n"
                         "Block 2: B2: 8 KB at 006000h-007FFFh\n"
                         "Block 3: B3: 32 KB at 018000h-01FFFFh\n"
                         "Block 4: B4: 64 KB at 020000h-02FFFFh\n"
                         "Block 5: B5: 64 KB at 030000h-03FFFFh\n"
                         "Block 6: B6: 64 KB at 040000h-04FFFFh\n"
                         "BlankCheck: 3A, bank 1, bank 3, bank 4, bank 5\n"
                         "BlockNbToErase: 4B, bank 0, bank 1, bank 3, bank 6\n"
                         "EraseFlash done\n"
                         "ProgramFlash done\n"
                         "CloseCom done\n",
                         "standard output is no terminal: the library prints nothing of its own")
        flash = self.flash_dump()
        self.assertEqual(len(flash), 0x50000)
        wrong = [address for address, byte in image.items() if flash[address] != byte]
        self.assertEqual(wrong, [], "bytes the flash does not hold")
        self.assertEqual(flash[MAIN_IDENTITY:MAIN_IDENTITY + 16], identity_record("M", 3, 1, 4))
        self.assertEqual(flash[BOOT_IDENTITY:BOOT_IDENTITY + 16], identity_record("B", 1, 4),
                         "the boot code's block was left alone")
        erased = [address for block in (0x000000, 0x004000, 0x018000, 0x040000)
                  for address in range(block, block + 0x2000) if address not in image and flash[address] != 0xFF]
        self.assertEqual(erased, [], "the touched blocks were erased before programming")

    def test_a_chip_that_answers_another_identification_stops_the_calls(self):
        self.make_image("--major", "1", "--minor", "0", "--build", "0")
        with self.ecusim(3, "--mode", "boot", "--bsl-id", "A5"):
            result = self.run_program("flash_drive", ["COM3", "image.hex"])
        self.assertExitStatus(result, 1)
        self.assertEqual(result.output,
                         "SetCom done\n"
                         "InitMonitor failed: The chip's bootstrap loader answered A5h, not D5h: this is no ST10 "
                         "with identification registers such as the ST10F269, or the serial line changed it. Nothing "
                         "was erased: check the cable, cycle the ECU's power and try again\n")

    @unittest.skipIf(WINDOWS, "a terminal for standard output is a Linux test")
    def test_on_a_terminal_erasing_and_programming_show_progress(self):
        self.make_image("--major", "1", "--minor", "0", "--build", "0", "--size", "20000")
        with self.ecusim(3, "--mode", "boot"):
            master, slave = pty.openpty()
            proc = subprocess.Popen(program("flash_drive") + ["COM3", "image.hex"], cwd=self.workdir,
                                    stdin=subprocess.DEVNULL, stdout=slave, stderr=subprocess.DEVNULL)
            os.close(slave)
            output = b""
            while True:
                ready, _, _ = select.select([master], [], [], 60)
                if not ready:
                    break
                try:
                    chunk = os.read(master, 4096)
                except OSError:  # the terminal's other side has gone
                    break
                if not chunk:
                    break
                output += chunk
            os.close(master)
            self.assertEqual(proc.wait(timeout=60), 0, output)
        text = output.decode("latin-1").replace("\r\n", "\n")
        self.assertIn("\r Erasing flash 100%  3 of 3 blocks", text)
        self.assertRegex(text, r"\r Programming flash 100%  (\d+) of \1 bytes, verified *\n")
        self.assertLess(text.index("Erasing flash"), text.index("EraseFlash done"))

    @unittest.skipIf(WINDOWS, "the chip's faults run natively")
    def test_the_chips_faults_reach_the_caller_as_texts_with_nothing_erased_that_should_not_be(self):
        image = self.make_image("--major", "1", "--minor", "2", "--build", "3", "--size", "4096")
        touched = touched_blocks(image)
        first_block = touched[0]
        block_text = (f"B{FLASH_BLOCKS.index(first_block)}: Erasing the flash at "
                      f"{first_block[0]:06X}h-{first_block[0] + first_block[1] - 1:06X}h failed")
        cases = [
            # (ecusim's fault, the last line flash_drive prints, whether the image's blocks were erased,
            #  whether the image is in the flash)
            (["--cpu-mhz", "20"], "SetComSpeed failed: The chip cannot run its line at 115200 baud: no rate its "
             "clock makes is within 2.5 % of it", False, False),
            (["--erase-fails"], f"EraseFlash failed: {block_text}", False, False),
            (["--erase-never-ends"], f"EraseFlash failed: {block_text}", False, False),
            (["--program-fails"], f"ProgramFlash failed: Programming the flash failed at {min(image):06X}h: the "
             "byte would not program (is its block erased?)", True, False),
            (["--watchdog-running"], "CloseCom done", True, True),
            (["--garble-chunk", "2"], "CloseCom done", True, True),
        ]
        with self.ecusim(3, "--mode", "boot", "--flash-out", self.path("before.bin")):
            pass
        with open(self.path("before.bin"), "rb") as f:
            old = f.read()
        for fault, last, erased, programmed in cases:
            with self.subTest(fault=fault):
                with self.ecusim(3, "--mode", "boot", "--flash-out", self.path("flash.bin"), *fault):
                    result = self.run_program("flash_drive", ["COM3", "image.hex"])
                self.assertEqual(result.output.splitlines()[-1], last, result.output)
                self.assertExitStatus(result, 0 if last == "CloseCom done" else 1)
                flash = self.flash_dump()
                inside = set()
                for start, size in touched:
                    inside.update(range(start, start + size))
                changed = [a for a in range(len(flash)) if a not in inside and flash[a] != old[a]]
                self.assertEqual(changed, [], "bytes changed outside the image's blocks")
                for start, size in touched:
                    if programmed:
                        expected = bytes(image.get(a, 0xFF) for a in range(start, start + size))
                    elif erased:
                        expected = b"\xff" * size
                    else:
                        expected = old[start:start + size]
                    self.assertEqual(flash[start:start + size], expected, f"block at {start:06X}h")

    def test_the_library_exports_the_fourteen_functions_and_nothing_else(self):
        if WINDOWS:
            dump = subprocess.run(["x86_64-w64-mingw32-objdump", "-p", os.path.join(BIN, "ST10Flasher.dll")],
                                  stdout=subprocess.PIPE, check=True).stdout.decode()
            table = dump[dump.index("[Ordinal/Name Pointer] Table"):]
            exported = set(re.findall(r"^\s*\[\s*\d+\]\s+(\w+)\s*$", table, re.M))
            imported = set(re.findall(r"DLL Name: (\S+)", dump))
            self.assertEqual(imported, {"KERNEL32.dll", "msvcrt.dll"})
        else:
            dump = subprocess.run(["nm", "-D", "--defined-only", os.path.join(BIN, "libST10Flasher.so")],
                                  stdout=subprocess.PIPE, check=True).stdout.decode()
            exported = {line.split()[-1] for line in dump.splitlines() if line.split()[1] in "TtWwDdBbRr"}
        self.assertEqual(exported, FUNCTIONS)


if __name__ == "__main__":
    unittest.main()
