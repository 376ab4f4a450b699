"""The search for the ECU, against ecusim on a pseudo-terminal: natively
through a COMn= line of TavoUpdate.ini, under Wine through a comN link."""
import fcntl
import os
import struct
import termios
import time
import unittest

from harness import WINDOWS, WorkdirTest, run_ecusim

SEARCHING = "   Searching for ECU........"
SOLUTIONS = (
    " FAILED\n\n"
    " <<Update aborted. Could not connect to ECU>>\n"
    "\n"
    " Solutions : 1.Cycle power to ECU and try again.\n\n"
    "             2.Make sure ECU is powered up i.e. ignition key on\n\n"
    "             3.Serial connector is plugged into both PC and ECU\n\n"
    "             4.Make sure PCTavo is not connected or other programs currently \n\n"
    "                using the same comport\n\n"
    "             5. If using USB connection then make sure drivers are installed\n"
    "                 and are working correctly\n\n"
    "\n Press any key to exit\n\n"
)


def line_rate(device):
    """The output rate a pseudo-terminal is set to, read through Linux's
    termios2 (TCGETS2), which holds a rate without a termios constant too."""
    tcgets2 = 0x802C542A  # _IOR('T', 0x2A, struct termios2), 44 bytes
    fd = os.open(device, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
    try:
        line = fcntl.ioctl(fd, tcgets2, bytes(44))
    finally:
        os.close(fd)
    return struct.unpack_from("=I", line, 40)[0]  # c_ospeed


def failed_ports(first, last):
    return "".join(f"\nDetecting ECU on COM{n}......xx Failed" for n in range(first, last + 1))


class SearchTest(WorkdirTest):
    def search_line(self, output):
        at = output.find(SEARCHING)
        self.assertNotEqual(at, -1, output)
        return output[at:]

    def test_finds_the_ecu_on_com3_and_goes_on_to_the_dispatch(self):
        with self.ecusim(3) as ecu:
            result = self.run_program("tavoupdate", ["/GETINFO"])
            self.assertEqual(ecu.frames(), ["77", "46 57 31 32 FF"])
        self.assertTrue(self.search_line(result.output).startswith(
            SEARCHING + "(Found on COM3)  SUCCESS\n\n\n    Your ECU now has firmware version"), result.output)

    def test_without_an_ecu_the_solutions_are_shown_and_one_key_ends_it(self):
        result = self.run_program("tavoupdate", ["/GETINFO"], keys=b"k")
        self.assertEqual(self.search_line(result.output), SEARCHING + SOLUTIONS)
        self.assertExitStatus(result, 1)

    def test_debug_traces_each_port_up_to_the_ecu(self):
        with self.ecusim(3):
            result = self.run_program("tavoupdate", ["/debug"])
        self.assertIn(SEARCHING + failed_ports(1, 2) + "\nDetecting ECU on COM3......r(Found on COM3)  SUCCESS\n",
                      result.output)

    def test_ecu_on_com12_is_reached(self):
        # Windows opens COM10 and above only through the device namespace.
        with self.ecusim(12) as ecu:
            result = self.run_program("tavoupdate", ["/GETINFO"])
            self.assertEqual(ecu.frames()[:1], ["77"])
        self.assertIn(SEARCHING + "(Found on COM12)  SUCCESS\n", result.output)

    def test_ecu_answering_only_the_second_wakeup_is_found(self):
        with self.ecusim(2, "--every-second-wakeup") as ecu:
            result = self.run_program("tavoupdate", ["/GETINFO"])
            self.assertEqual(ecu.frames()[:2], ["77", "77"])
        self.assertIn(SEARCHING + "(Found on COM2)  SUCCESS\n", result.output)

    def test_wrong_answers_are_passed_over_for_the_ecu_behind_them(self):
        for fault in (["--mode-byte", "0"], ["--mode-byte", "4"], ["--wakeup-length", "1"], ["--silent"],
                      ["--garbage", "3F02"]):
            with self.subTest(fault=fault):
                with self.ecusim(1, *fault) as wrong, self.ecusim(4, "--mode", "boot") as ecu:
                    result = self.run_program("tavoupdate", ["/GETINFO"])
                    self.assertEqual(wrong.frames(), ["77", "77"])
                    self.assertEqual(ecu.frames()[:1], ["77"])
                self.assertIn(SEARCHING + "(Found on COM4)  SUCCESS\n", result.output)

    def test_paced_line_at_57600_baud(self):
        with self.ecusim(5, "--pace", "--wakeup-length", "12"):
            result = self.run_program("tavoupdate", ["/GETINFO"])
        self.assertIn(SEARCHING + "(Found on COM5)  SUCCESS\n", result.output)


class SerialDriverTest(WorkdirTest):
    def test_every_serial_call_works_on_the_pseudo_terminal(self):
        for com in (3, 12):
            with self.subTest(com=com), self.ecusim(com):
                result = self.run_program("serial_probe", [f"COM{com}"])
                self.assertEqual(result.output,
                                 "Open ok\nSetEventMask ok\nSetTimeouts ok\nSetLineSettings ok\n"
                                 "Write ok 1\nQueuedBytes ok 3\nRead ok 3 24 01 0D\nClose ok\n")

    def test_a_rate_the_driver_takes_is_the_rate_the_line_carries(self):
        # The chip's fast rates have no termios constant. Linux sets them as
        # rates of their own (termios2); Wine's serial layer takes them and
        # sets 38400 on a pseudo-terminal. A driver that says it took a rate
        # must carry it, or the flash library tries a rate the line cannot
        # carry, again and again, before it goes on at a slower one.
        for rate in (115200, 250000, 625000, 1250000):
            with self.subTest(rate=rate), self.ecusim(3) as ecu:
                result = self.run_program("serial_probe", ["COM3", str(rate)])
                took = f"SetLineSettings {rate} ok\n" in result.output
                self.assertTrue(took or f"SetLineSettings {rate} failed\n" in result.output, result.output)
                if took or rate == 115200 or not WINDOWS:
                    self.assertTrue(took, result.output)
                    self.assertEqual(line_rate(ecu.device()), rate)

    def test_unmapped_port_cannot_be_used(self):
        result = self.run_program("serial_probe", ["COM3"])
        if WINDOWS:
            # Wine gives a COM name without a link a placeholder device that
            # opens but takes no setting: the program's Open ends it (code 4).
            self.assertTrue(result.output.startswith(
                "Open ok\nSetEventMask failed\nSetTimeouts failed\nSetLineSettings failed\n"), result.output)
        else:
            self.assertEqual(result.output, "Open failed\n")
            self.assertExitStatus(result, 1)


class EcusimTest(WorkdirTest):
    def test_help_documents_the_options(self):
        result = run_ecusim(["--help"])
        self.assertEqual(result.returncode, 0)
        for option in ("--link", "--mode", "--firmware", "--bootcode", "--serial", "--type", "--hwrev", "--silent",
                       "--every-second-wakeup", "--wakeup-length", "--mode-byte", "--late", "--garbage", "--log",
                       "--pace"):
            self.assertIn(option, result.stdout.decode())

    def test_wrong_option_is_refused(self):
        result = run_ecusim(["--link", self.path("x"), "--mode", "turbo"])
        self.assertEqual(result.returncode, 2)
        self.assertIn("--mode: bad value turbo", result.stderr.decode())
        self.assertFalse(os.path.lexists(self.path("x")))

    def test_stopping_removes_the_link(self):
        sim = self.ecusim(6)
        self.assertTrue(os.path.islink(sim.link))
        sim.stop()
        self.assertFalse(os.path.lexists(sim.link))

    def open_raw(self, path):
        fd = os.open(path, os.O_RDWR | os.O_NOCTTY)
        attrs = termios.tcgetattr(fd)
        attrs[4] = attrs[5] = termios.B57600
        termios.tcsetattr(fd, termios.TCSANOW, attrs)
        return fd

    def test_frame_sent_just_before_the_port_closes_is_received(self):
        sim = self.ecusim(7)
        fd = self.open_raw(sim.link)
        os.write(fd, bytes.fromhex("46573231FF"))
        os.close(fd)
        deadline = time.monotonic() + 5
        while not sim.frames() and time.monotonic() < deadline:
            time.sleep(0.01)
        self.assertEqual(sim.frames(), ["46 57 32 31 FF"])

    def test_reply_sent_while_the_port_is_closed_is_lost(self):
        sim = self.ecusim(7, "--late", "50")
        fd = self.open_raw(sim.link)
        os.write(fd, b"w")
        os.close(fd)
        time.sleep(0.2)
        fd = self.open_raw(sim.link)
        time.sleep(0.1)
        waiting = fcntl.ioctl(fd, termios.FIONREAD, b"\0\0\0\0")
        os.close(fd)
        self.assertEqual(sim.frames(), ["77"])
        self.assertEqual(int.from_bytes(waiting, "little"), 0)

    def test_existing_path_is_not_replaced(self):
        with open(self.path("taken"), "w") as f:
            f.write("mine")
        result = run_ecusim(["--link", self.path("taken")])
        self.assertEqual(result.returncode, 1)
        with open(self.path("taken")) as f:
            self.assertEqual(f.read(), "mine")


if __name__ == "__main__":
    unittest.main()
