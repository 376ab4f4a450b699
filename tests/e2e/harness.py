"""Runs the built programs for the end-to-end tests.

Environment (set by ctest):
  TAVO_BIN         the build's bin folder
  TAVO_RUNNER      "wine" when the programs are Windows programs, else empty
  TAVO_NATIVE_BIN  a native build's bin folder, for the helper programs that
                   a Windows build's tests run on the host (defaults to TAVO_BIN)
"""
import os
import shutil
import subprocess
import tempfile
import unittest

BIN = os.environ.get("TAVO_BIN", os.path.join(os.path.dirname(__file__), "..", "..", "build", "bin"))
RUNNER = os.environ.get("TAVO_RUNNER", "")
NATIVE_BIN = os.environ.get("TAVO_NATIVE_BIN") or BIN
WINDOWS = RUNNER == "wine"

TEST_KEY = "tavotestkey0123456789abc"


def program(name):
    """The command that starts one of the build's programs."""
    path = os.path.join(BIN, name + (".exe" if WINDOWS else ""))
    return ["wine", path] if WINDOWS else [path]


def native_program(name):
    return [os.path.join(NATIVE_BIN, name)]


class Result:
    def __init__(self, status, output):
        self.status = status
        self.output = output


class WorkdirTest(unittest.TestCase):
    """A test with its own working folder holding the settings file."""

    settings = {
        "PackageKey": TEST_KEY,
        "DealerWebAddress": "www.example.com/dealers",
        "SupportEmailAddress": "support@example.com",
        "SupportWebAddress": "www.example.com/support",
    }

    def setUp(self):
        self.workdir = tempfile.mkdtemp(prefix="tavo-e2e-")
        self.addCleanup(shutil.rmtree, self.workdir, ignore_errors=True)
        self.write_settings()

    def write_settings(self, extra=None):
        lines = ["# written by the end-to-end tests"]
        for name, value in {**self.settings, **(extra or {})}.items():
            lines.append(f"{name}={value}")
        with open(os.path.join(self.workdir, "TavoUpdate.ini"), "w") as f:
            f.write("\n".join(lines) + "\n")

    def path(self, name):
        return os.path.join(self.workdir, name)

    def run_program(self, name, args, keys=b"", timeout=120):
        """Runs a program in the working folder with `keys` as its standard
        input; the output comes back with Windows line breaks turned into \\n.

        Natively the keys come through a pipe. Under Wine they come from a
        file: Wine cannot tell whether a byte waits in a pipe that is
        standard input, while for a file the position tells."""
        if WINDOWS:
            with tempfile.TemporaryFile() as keyfile:
                keyfile.write(keys)
                keyfile.seek(0)
                proc = subprocess.run(program(name) + list(args), stdin=keyfile, cwd=self.workdir,
                                      stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=timeout)
        else:
            proc = subprocess.run(program(name) + list(args), input=keys, cwd=self.workdir,
                                  stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=timeout)
        output = proc.stdout.decode("latin-1")
        if WINDOWS:
            output = output.replace("\r\n", "\n")
        return Result(proc.returncode, output)
