"""tfmtool as the people who make packages use it: pack, info, unpack and
crypt, the key from the command line or from TavoUpdate.ini."""
import os
import stat
import unittest

from harness import (BOOT_IDENTITY, MAIN_IDENTITY, MAIN_PACKAGE, TEST_KEY, WorkdirTest, identity_record, intel_hex,
                     read_intel_hex, tfmtool)


def frame_checksum(data):
    """The frame checksum, worked out here independently of the program."""
    running = 0xFFFF
    for byte in data:
        running -= byte
        if running <= 1:
            running += 0xFFFF
    return running + 1


class TfmtoolTest(WorkdirTest):
    def setUp(self):
        super().setUp()
        self.hex = self.path("in.hex")
        with open(self.hex, "wb") as f:
            f.write(MAIN_PACKAGE["hex_bytes"])

    def run_tool(self, *args):
        return tfmtool(list(args), cwd=self.workdir)

    def pack(self, *extra, key=TEST_KEY, source=None, out="out.TFM"):
        return self.run_tool("pack", "--key", key, "--major", "2", "--minor", "1", "--build", "5",
                             "--date", "15/03/2024", *extra, source or self.hex, self.path(out))

    def read(self, name):
        with open(self.path(name), "rb") as f:
            return f.read()

    def test_pack_then_info_round_trip(self):
        self.assertEqual(self.pack().returncode, 0)
        info = self.run_tool("info", "--key", TEST_KEY, self.path("out.TFM"))
        self.assertEqual(info.returncode, 0, info.stdout)
        size = len(MAIN_PACKAGE["hex_bytes"])
        eof = MAIN_PACKAGE["hex_bytes"].find(b":00000001FF")
        for line in ["numbytes= %d" % size, "firmMajor= 2", "firmMinor= 1", "firmBuild= 5",
                     "dateStamp[]= 15/03/2024", "version: 2.1.5", "data: %d bytes" % size,
                     "end-of-file record: at data byte %d" % eof, "result: good"]:
            self.assertIn(line + "\n", info.stdout)
        self.assertRegex(info.stdout, r"data checksum: \d+, holds\n")

    def test_unpack_gives_back_the_hex_file_and_crypt_shows_the_layout(self):
        self.assertEqual(self.pack().returncode, 0)
        self.assertEqual(self.run_tool("unpack", "--key", TEST_KEY, self.path("out.TFM"), self.path("back.hex"))
                         .returncode, 0)
        self.assertEqual(self.read("back.hex"), MAIN_PACKAGE["hex_bytes"])
        self.assertEqual(self.run_tool("crypt", "--key=" + TEST_KEY, self.path("out.TFM"), self.path("plain"))
                         .returncode, 0)
        plain = self.read("plain")
        self.assertTrue(plain.startswith(b"numbytes=%d;\r\nchecksum=" % len(MAIN_PACKAGE["hex_bytes"])))
        self.assertIn(b"\r\nfirmMajor=2;\r\nfirmMinor=1;\r\nfirmBuild=5;\r\ndateStamp[]=15/03/2024;\r\n"
                      b"data[]={\r\n0x3A,0x31,0x30,", plain)
        self.assertTrue(plain.endswith(b",0x0A};\r\n"))
        # Nothing of the text stands in the clear in the package.
        self.assertNotIn(b"numbytes", self.read("out.TFM"))
        self.assertNotIn(b"0x3A", self.read("out.TFM"))

    @unittest.skipIf(os.name == "nt", "POSIX file modes")
    def test_outputs_are_private(self):
        self.assertEqual(self.pack().returncode, 0)
        self.run_tool("unpack", "--key", TEST_KEY, self.path("out.TFM"), self.path("back.hex"))
        for name in ("out.TFM", "back.hex"):
            self.assertEqual(stat.S_IMODE(os.stat(self.path(name)).st_mode), 0o600, name)

    def test_key_from_the_settings_file(self):
        self.assertEqual(self.run_tool("pack", "--major", "1", "--minor", "0", "--build", "0", "--date", "d",
                                       self.hex, self.path("out.TFM")).returncode, 0)
        self.assertEqual(self.run_tool("info", "--key", TEST_KEY, self.path("out.TFM")).returncode, 0)
        self.assertEqual(self.run_tool("info", self.path("out.TFM")).returncode, 0)
        os.remove(self.path("TavoUpdate.ini"))
        result = self.run_tool("info", self.path("out.TFM"))
        self.assertEqual(result.returncode, 2)
        self.assertIn("no key", result.stderr)

    def test_info_names_each_fault_and_fails(self):
        hex_bytes = MAIN_PACKAGE["hex_bytes"]
        with open(self.path("noeof.hex"), "wb") as f:
            f.write(hex_bytes.replace(b":00000001FF", b":00000001ff"))
        cases = [
            # name, pack options, lines info shows, whether unpack refuses it
            ("checksum", dict(extra=["--checksum", "65536"]),
             ["data checksum: %d, does not hold (checksum= says 65536)" % frame_checksum(hex_bytes),
              "result: damaged; tavoupdate refuses it", "fault: the checksum does not hold"], True),
            ("wrong key", dict(key="anotherkey0123456789abcd"),
             ["numbytes= (missing)", "result: damaged; tavoupdate refuses it",
              "fault: nothing of a package's text was found: a wrong key, or no package"], True),
            # tavoupdate loads it, but a full update with it would stop.
            ("no end-of-file record", dict(source=self.path("noeof.hex")),
             ["end-of-file record: none", "result: damaged",
              "fault: the data holds no end-of-file record :00000001FF"], False),
        ]
        for name, pack_args, lines, refused in cases:
            with self.subTest(name):
                packed = self.pack(*pack_args.get("extra", []), key=pack_args.get("key", TEST_KEY),
                                   source=pack_args.get("source"))
                self.assertEqual(packed.returncode, 0)
                self.assertEqual("warning" in packed.stderr, "source" in pack_args)
                info = self.run_tool("info", "--key", TEST_KEY, self.path("out.TFM"))
                self.assertEqual(info.returncode, 1, info.stdout)
                for line in lines:
                    self.assertIn(line + "\n", info.stdout)
                # A package that tavoupdate refuses is not unpacked unless forced.
                if os.path.exists(self.path("u.hex")):
                    os.remove(self.path("u.hex"))
                unpacked = self.run_tool("unpack", "--key", TEST_KEY, self.path("out.TFM"), self.path("u.hex"))
                self.assertEqual(unpacked.returncode, 1 if refused else 0)
                self.assertEqual(os.path.exists(self.path("u.hex")), not refused)

    def test_forced_unpack_writes_the_data_of_a_bad_checksum(self):
        self.assertEqual(self.pack("--checksum", "7").returncode, 0)
        self.assertEqual(self.run_tool("unpack", "--force", "--key", TEST_KEY, self.path("out.TFM"),
                                       self.path("u.hex")).returncode, 0)
        self.assertEqual(self.read("u.hex"), MAIN_PACKAGE["hex_bytes"])

    def test_info_on_missing_and_truncated_files(self):
        missing = self.run_tool("info", "--key", TEST_KEY, self.path("nothing.TFM"))
        self.assertEqual(missing.returncode, 1)
        self.assertIn("result: damaged", missing.stdout)
        self.assertEqual(self.pack().returncode, 0)
        data = self.read("out.TFM")
        with open(self.path("cut.TFM"), "wb") as f:
            f.write(data[:len(data) // 2])
        cut = self.run_tool("info", "--key", TEST_KEY, self.path("cut.TFM"))
        self.assertEqual(cut.returncode, 1)
        self.assertIn("Error: Buffer overrun in firmware block\n", cut.stdout)
        self.assertIn("fault: the data array overruns", cut.stdout)

    def test_usage_errors_exit_with_2_and_write_nothing(self):
        cases = [
            ("no command", []),
            ("unknown command", ["mangle"]),
            ("missing major", ["pack", "--key", TEST_KEY, "--minor", "1", "--build", "0", "--date", "d", "in.hex", "o"]),
            ("bad number", ["pack", "--key", TEST_KEY, "--major", "2x", "--minor", "1", "--build", "0", "--date", "d",
                            "in.hex", "o"]),
            ("date with ;", ["pack", "--key", TEST_KEY, "--major", "2", "--minor", "1", "--build", "0", "--date",
                             "1;2", "in.hex", "o"]),
            ("date too long", ["pack", "--key", TEST_KEY, "--major", "2", "--minor", "1", "--build", "0", "--date",
                               "x" * 40, "in.hex", "o"]),
            ("empty input", ["pack", "--key", TEST_KEY, "--major", "2", "--minor", "1", "--build", "0", "--date",
                             "d", "empty.hex", "o"]),
            ("unknown option", ["info", "--kee", TEST_KEY, "o"]),
            ("option twice", ["info", "--key", TEST_KEY, "--key", TEST_KEY, "o"]),
            ("value missing", ["info", "o", "--key"]),
            ("too many files", ["crypt", "--key", TEST_KEY, "a", "b", "c"]),
        ]
        open(self.path("empty.hex"), "wb").close()
        for name, args in cases:
            with self.subTest(name):
                result = self.run_tool(*args)
                self.assertEqual(result.returncode, 2, result.stderr)
                self.assertIn("tfmtool: ", result.stderr)
                self.assertFalse(os.path.exists(self.path("o")))

    def test_help_documents_every_command_and_option(self):
        result = self.run_tool("--help")
        self.assertEqual(result.returncode, 0)
        for word in ["pack", "info", "unpack", "crypt", "hex", "--key", "--major", "--minor", "--build", "--date",
                     "--checksum", "--numbytes", "--force", "--size", "--bootcode", "--boot-size", "--seed", "--blank",
                     "TavoUpdate.ini", "Exit status"]:
            self.assertIn(word, result.stdout)

    def test_large_package_round_trip(self):
        data = bytes(range(256)) * 4096
        with open(self.hex, "wb") as f:
            f.write(intel_hex(0x10000, data))
        self.assertEqual(self.pack().returncode, 0)
        self.assertEqual(self.run_tool("info", "--key", TEST_KEY, self.path("out.TFM")).returncode, 0)
        self.run_tool("unpack", "--key", TEST_KEY, self.path("out.TFM"), self.path("back.hex"))
        self.assertEqual(self.read("back.hex"), intel_hex(0x10000, data))


class TfmtoolHexTest(WorkdirTest):
    """Test firmware images: made-up code with the identity records."""

    def make(self, *args, out="image.hex"):
        result = tfmtool(["hex", *args, self.path(out)], cwd=self.workdir)
        image = None
        if result.returncode == 0:
            with open(self.path(out), "rb") as f:
                image = read_intel_hex(f.read())
        return result, image

    def test_main_and_boot_code_lie_where_they_belong_with_their_records(self):
        result, image = self.make("--major", "2", "--minor", "1", "--build", "7", "--size", "30000",
                                  "--bootcode", "1.3", "--boot-size", "100")
        self.assertEqual(result.returncode, 0, result.stderr)
        record = {MAIN_IDENTITY + i: byte for i, byte in enumerate(identity_record("M", 2, 1, 7))}
        record.update({BOOT_IDENTITY + i: byte for i, byte in enumerate(identity_record("B", 1, 3))})
        main = set(range(0x000000, 0x006000)) | set(range(0x018000, 0x018000 + 30000 - 0x6000))
        boot = set(range(0x006000, 0x006000 + 100))
        self.assertEqual(set(image), main | boot | set(record))
        for address, byte in record.items():
            self.assertEqual(image[address], byte, hex(address))

    def test_the_seed_makes_the_code(self):
        _, first = self.make("--major", "1", "--minor", "0", "--build", "0", "--seed", "5", out="a.hex")
        _, again = self.make("--major", "1", "--minor", "0", "--build", "0", "--seed", "5", out="b.hex")
        _, other = self.make("--major", "1", "--minor", "0", "--build", "0", "--seed", "6", out="c.hex")
        self.assertEqual(first, again)
        self.assertNotEqual(first, other)
        self.assertEqual(len(first), 4096 + 16)

    def test_blank_share_of_each_256_bytes_is_erased(self):
        _, image = self.make("--major", "1", "--minor", "0", "--build", "0", "--size", "1024", "--blank", "25")
        code = [image[a] for a in range(1024)]
        for piece in range(4):
            self.assertEqual(code[piece * 256 + 192:piece * 256 + 256], [0xFF] * 64)
        self.assertLess(code[:192].count(0xFF), 20)

    def test_a_whole_flash_image_fills_all_256_kb(self):
        result, image = self.make("--major", "9", "--minor", "9", "--build", "9", "--size", "253936",
                                  "--bootcode", "9.9", "--boot-size", "8176")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(len(image), 256 * 1024)

    def test_usage_errors(self):
        cases = [
            ("no code asked for", []),
            ("part of a version", ["--major", "1", "--minor", "2"]),
            ("version too high", ["--major", "256", "--minor", "0", "--build", "0"]),
            ("main code too large", ["--major", "1", "--minor", "0", "--build", "0", "--size", "253937"]),
            ("boot code too large", ["--bootcode", "1.0", "--boot-size", "8177"]),
            ("boot version", ["--bootcode", "1"]),
            ("size without main code", ["--bootcode", "1.0", "--size", "10"]),
            ("blank over 100", ["--bootcode", "1.0", "--blank", "101"]),
        ]
        for name, args in cases:
            with self.subTest(name):
                result, _ = self.make(*args, out="o.hex")
                self.assertEqual(result.returncode, 2, result.stderr)
                self.assertIn("tfmtool: ", result.stderr)
                self.assertFalse(os.path.exists(self.path("o.hex")))


if __name__ == "__main__":
    unittest.main()
