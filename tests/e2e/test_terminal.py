"""On a terminal: keys are read raw and without echo, and the terminal is
given back as it was on every way out, Ctrl+C included (Linux only)."""
import fcntl
import os
import select
import subprocess
import termios
import time
import unittest

from harness import WINDOWS, WorkdirTest, program


def read_until(fd, text, timeout=10.0):
    seen = b""
    deadline = time.monotonic() + timeout
    while text not in seen:
        left = deadline - time.monotonic()
        if left <= 0:
            raise AssertionError(f"{text!r} not seen; got {seen!r}")
        ready, _, _ = select.select([fd], [], [], left)
        if ready:
            seen += os.read(fd, 4096)
    return seen


@unittest.skipIf(WINDOWS, "terminal modes are a POSIX matter")
class TerminalTest(WorkdirTest):
    def start_on_terminal(self, args):
        master, slave = os.openpty()
        self.addCleanup(os.close, master)
        self.addCleanup(os.close, slave)

        def become_terminal_owner():
            os.setsid()
            fcntl.ioctl(0, termios.TIOCSCTTY, 0)

        proc = subprocess.Popen(program("tavoupdate") + args, stdin=slave, stdout=slave, stderr=slave,
                                cwd=self.workdir, preexec_fn=become_terminal_owner)
        self.addCleanup(lambda: proc.poll() is None and proc.kill())
        return proc, master, slave

    def assert_cooked(self, slave):
        lflag = termios.tcgetattr(slave)[3]
        self.assertTrue(lflag & termios.ICANON and lflag & termios.ECHO, "terminal left raw")

    def test_key_wait_is_raw_and_the_terminal_is_restored_at_the_end(self):
        proc, master, slave = self.start_on_terminal(["/?"])
        read_until(master, b"Press key to exit")
        lflag = termios.tcgetattr(slave)[3]
        self.assertFalse(lflag & termios.ICANON)
        self.assertFalse(lflag & termios.ECHO)
        os.write(master, b"k")
        self.assertEqual(proc.wait(timeout=10), 0)
        rest = os.read(master, 4096) if select.select([master], [], [], 0.2)[0] else b""
        self.assertNotIn(b"k", rest)  # the key was not echoed
        self.assert_cooked(slave)

    def test_ctrl_c_gives_the_terminal_back(self):
        proc, master, slave = self.start_on_terminal(["/?"])
        read_until(master, b"Press key to exit")
        os.write(master, b"\x03")
        self.assertEqual(proc.wait(timeout=10), -2)  # ended by SIGINT
        self.assert_cooked(slave)


if __name__ == "__main__":
    unittest.main()
