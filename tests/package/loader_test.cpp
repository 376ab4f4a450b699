/*
 * Checks the package loader from its smallest step upwards: reading one header value, the whole
 * header, the data array, one enciphered file, and at last both packages together. The parsers are
 * given plain text directly; the file tests encipher their text with the test key first, so it
 * passes through the full chain of reading, deciphering, parsing and comparing checksums. Each
 * failure is judged by three things: the message it prints or leaves out, the fields it has
 * already changed, and whether the data is kept or released.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ecu/ecu.h"
#include "package/package.h"
#include "tests/testing/package_fixture.h"
#include "platform/platform.h"
#include "platform/testing/test_platform.h"

namespace {

// Failures print one of these three texts or nothing at all; callers see false either way.
const char kMissing[] = "Error: setup files are missing\n";
const char kOverrun[] = "Error: Buffer overrun in firmware block\n";
// The failure colour; the normal colour is set again after it (checked apart,
// since a change of colour with no text behind it leaves no mark).
const char kChecksumsMarked[] = "<1C>\nError: Checksums don't match\n";

// A record whose every field differs from what a parse would store, so that
// a test sees which fields a failed parse has touched.
void Mark(FirmwarePackage& package) {
  package.numbytes = package.checksum = package.firmMajor = package.firmMinor = package.firmBuild = -99;
  // The text needs 10 of the buffer's bytes, with its terminator.
  std::strcpy(package.dateStamp, "untouched");
}

// ---- Header ----

struct HeaderCase {
  // The fields after parsed are what the record must hold afterwards, also for a failed parse,
  // where -99 and "untouched" stand for fields never written.
  const char* name;
  std::string text;
  bool parsed;
  int32_t numbytes, checksum, firmMajor, firmMinor, firmBuild;
  const char* dateStamp;
};

// Each key is searched from the start of the text, so order does not matter and the first
// occurrence counts. The keys are still looked up in a fixed order, numbytes first and dateStamp[]
// last, and the first one missing ends the parse. Numbers wrap at 32 bits: 99999999999 - 23 *
// 4294967296 = 1215752191.
TEST(ParsePackageHeaderTest, Table) {
  const std::string wellFormed =
      "numbytes=58;\r\nchecksum=62655;\r\nfirmMajor=2;\r\nfirmMinor=1;\r\nfirmBuild=7;\r\ndateStamp[]=15/03/2024;\r\n";
  // Must outlive the table, which keeps a pointer into it.
  const std::string thirtyNine(39, 'd');
  // A value that has no leading digits counts as 0 and is no failure: "x7", "-", "+ 3" and the
  // empty text all give 0, and "0x10" stops at the x. A missing key or an overlong value is a
  // failure.
  const HeaderCase cases[] = {
      {"well formed", wellFormed, true, 58, 62655, 2, 1, 7, "15/03/2024"},
      {"other order, after the data",
       "data[]={\r\n0x3A};dateStamp[]=D;firmBuild=7;firmMinor=1;firmMajor=2;checksum=5;numbytes=9;", true, 9, 5, 2,
       1, 7, "D"},
      {"first occurrence counts", "numbytes=1;numbytes=2;checksum=3;checksum=4;firmMajor=5;firmMinor=6;firmBuild=7;"
       "firmMajor=8;dateStamp[]=a;dateStamp[]=b;", true, 1, 3, 5, 6, 7, "a"},
      {"empty values", "numbytes=;checksum=;firmMajor=;firmMinor=;firmBuild=;dateStamp[]=;", true, 0, 0, 0, 0, 0, ""},
      {"signs, blanks and trailing letters",
       "numbytes= 7x;checksum=65536;firmMajor=-5;firmMinor=+12;firmBuild=\t 42 ;dateStamp[]=\"Mar 15 2024\";", true, 7,
       65536, -5, 12, 42, "\"Mar 15 2024\""},
      {"no digits", "numbytes=x7;checksum=-;firmMajor=+ 3;firmMinor=0x10;firmBuild=;dateStamp[]= ;", true, 0, 0, 0, 0,
       0, " "},
      {"too many digits wrap around", "numbytes=99999999999;checksum=4294967297;firmMajor=0;firmMinor=0;"
       "firmBuild=-2147483648;dateStamp[]=;", true, 1215752191, 1, 0, 0, INT32_MIN, ""},
      {"last value runs to the end of the text", "numbytes=1;checksum=2;firmMajor=3;firmMinor=4;firmBuild=5;"
       "dateStamp[]=to the end", true, 1, 2, 3, 4, 5, "to the end"},
      {"39 characters fit", "numbytes=1;checksum=2;firmMajor=3;firmMinor=4;firmBuild=5;dateStamp[]=" + thirtyNine + ";",
       true, 1, 2, 3, 4, 5, thirtyNine.c_str()},
      // Failures: the fields before the failing key keep what they got.
      {"a missing key stops the parse", "numbytes=1;checksum=2;firmMinor=4;firmBuild=5;dateStamp[]=x;", false, 1, 2,
       -99, -99, -99, "untouched"},
      {"a doubled first character hides the key", "numbytes=1;checksum=2;ffirmMajor=3;firmMinor=4;firmBuild=5;"
       "dateStamp[]=x;", false, 1, 2, -99, -99, -99, "untouched"},
      {"40 characters are refused", "numbytes=1;checksum=2;firmMajor=3;firmMinor=4;firmBuild=5;dateStamp[]=" +
       thirtyNine + "d;", false, 1, 2, 3, 4, 5, "untouched"},
      {"a long number is refused", "numbytes=" + std::string(40, '0') + "1;checksum=2;firmMajor=3;firmMinor=4;"
       "firmBuild=5;dateStamp[]=x;", false, -99, -99, -99, -99, -99, "untouched"},
      {"a missing date stamp", "numbytes=1;checksum=2;firmMajor=3;firmMinor=4;firmBuild=5;dateStamp=x;", false, 1, 2,
       3, 4, 5, "untouched"},
      {"nothing", "", false, -99, -99, -99, -99, -99, "untouched"},
  };
  for (const HeaderCase& c : cases) {
    FirmwarePackage package;
    // A fresh marked record for each case keeps one case's values from passing for another's.
    Mark(package);
    EXPECT_EQ(ParsePackageHeader(c.text.c_str(), package), c.parsed) << c.name;
    EXPECT_EQ(package.numbytes, c.numbytes) << c.name;
    EXPECT_EQ(package.checksum, c.checksum) << c.name;
    EXPECT_EQ(package.firmMajor, c.firmMajor) << c.name;
    EXPECT_EQ(package.firmMinor, c.firmMinor) << c.name;
    EXPECT_EQ(package.firmBuild, c.firmBuild) << c.name;
    EXPECT_STREQ(package.dateStamp, c.dateStamp) << c.name;
  }
}

// A value ends at the terminator or at the end of the text, whichever comes first. 39 characters
// plus the closing zero fill the buffer; with 40 the value is refused and the buffer holds an
// empty text, just as when the key is missing.
TEST(ReadHeaderValueTest, StopsAtTheTerminatorOrTheEndAndFitsItsBuffer) {
  struct Case {
    std::string text;
    const char* key;
    bool found;
    std::string value;
  } cases[] = {
      {"a=1;b=2;", "b=", true, "2"},
      {"a=1;b=2", "b=", true, "2"},
      {"a=1;b=;", "b=", true, ""},
      {"a=1;", "b=", false, ""},
      {"b=" + std::string(39, '9'), "b=", true, std::string(39, '9')},
      {"b=" + std::string(40, '9'), "b=", false, ""},
      {"b=" + std::string(40, '9') + ";", "b=", false, ""},
  };
  for (const Case& c : cases) {
    // The function is not told the size of the buffer, so it must keep to kHeaderValueSize by
    // itself; the 8 extra bytes show whether it does.
    char value[kHeaderValueSize + 8];
    std::memset(value, '#', sizeof value);
    EXPECT_EQ(ReadHeaderValue(c.text.c_str(), c.key, ';', value), c.found) << c.text;
    EXPECT_EQ(std::string(value), c.value) << c.text;
    // Nothing is written past the 40-character buffer.
    for (size_t i = kHeaderValueSize; i < sizeof value; ++i) EXPECT_EQ(value[i], '#') << c.text;
  }
}

// ---- Data ----

struct DataCase {
  // A parse that fails must give a count of 0; overrunMessage then tells the loud failures from
  // the silent ones.
  const char* name;
  std::string text;
  std::string bytes;   // the bytes stored when the parse succeeds
  bool parsed;
  bool overrunMessage;
};

// The parser counts characters instead of looking for "0x". After the key it skips four, meant to
// be the line break and "0x", and reads two digits. So "{0x3A,0x31}" loses "0x3A", takes ",0" for
// the digits and meets x where a comma or brace should be. A lower-case letter goes in with its
// character code: 3a gives 3 * 16 + 0x61 = 0x91, and ff gives 0x6C6, cut to C6.
TEST(ParsePackageDataTest, Table) {
  const DataCase cases[] = {
      {"one line", "data[]={\r\n0x3A,0x31,0x30};\r\n", "\x3A\x31\x30", true, false},
      {"line breaks after some commas", "data[]={\r\n0x3A,\r\n0x31,0x30,\r\n0xFF};", "\x3A\x31\x30\xFF", true, false},
      {"one byte, nothing after the brace", "data[]={\r\n0x00}", std::string(1, '\0'), true, false},
      {"the prefix and the line break are not read", "data[]={abcd7F}", "\x7F", true, false},
      {"the text after the brace is not read", "data[]={\r\n0x3A}garbage, 0x", "\x3A", true, false},
      {"lower-case digits give wrong bytes", "data[]={\r\n0x3a,0xff}", "\x91\xC6", true, false},
      {"keys before the array", "numbytes=2;data[]={\r\n0x01,0x02};", "\x01\x02", true, false},
      // Failures.
      {"a lone line feed puts the parse out of step", "data[]={\r\n0x3A,\n0x31,0x30}", "", false, true},
      {"a blank after a comma", "data[]={\r\n0x3A, 0x31}", "", false, true},
      {"first literal on the key's line", "data[]={0x3A,0x31}", "", false, true},
      {"a comma before the brace", "data[]={\r\n0x3A,0x31,};\r\n", "", false, true},
      {"a bad separator", "data[]={\r\n0x3A;0x31}", "", false, true},
      {"a brace first", "data[]={\r\n0x}", "", false, false},
      {"no array", "numbytes=1;dat[]={\r\n0x3A}", "", false, false},
      {"cut off in a literal", "data[]={\r\n0x3A,0x3", "", false, true},
      {"cut off after a comma", "data[]={\r\n0x3A,", "", false, true},
      {"cut off before the first literal", "data[]={\r\n", "", false, true},
      {"cut off right after the key", "data[]={", "", false, true},
  };
  for (const DataCase& c : cases) {
    TestPlatform platform;
    FirmwarePackage package;
    // The length sets the size of the buffer; the text itself is read as a C string.
    int32_t count = ParsePackageData(c.text.c_str(), static_cast<int32_t>(c.text.size()), package);
    EXPECT_EQ(count > 0, c.parsed) << c.name;
    if (c.parsed) {
      // The count must match before the bytes are compared, as it is the length used to read them.
      ASSERT_EQ(count, static_cast<int32_t>(c.bytes.size())) << c.name;
      EXPECT_EQ(package.dataLength, count) << c.name;
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(package.data.get()), static_cast<size_t>(count)), c.bytes)
          << c.name;
    } else {
      // An empty array and a missing one also give 0, but without a message.
      EXPECT_EQ(count, 0) << c.name;
    }
    EXPECT_EQ(platform.Output(), c.overrunMessage ? kOverrun : "") << c.name;
  }
}

TEST(ParsePackageDataTest, ABadSeparatorFillsTheBufferOfFileLengthPlusOneAndNoFurther) {
  // The same literal is stored again and again until the count passes the
  // file's length; the buffer of length + 1 bytes is never overrun (the
  // sanitizer builds check the "no further").
  TestPlatform platform;
  // The lengths passed here have nothing to do with the 15 characters of the text, which shows
  // that the length alone bounds the filling.
  for (int32_t fileLength : {1, 2, 23, 500}) {
    FirmwarePackage package;
    // The parser returns 0 yet leaves the filled buffer in the record; releasing it is left to the
    // caller, as the LoadPackage tests below check.
    EXPECT_EQ(ParsePackageData("data[]={\r\n0x3A;", fileLength, package), 0) << fileLength;
    ASSERT_NE(package.data, nullptr);
    // The last index is fileLength itself, as the buffer is one byte longer than that.
    for (int32_t i = 0; i <= fileLength; ++i) ASSERT_EQ(package.data[static_cast<size_t>(i)], 0x3A) << i;
  }
}

// ---- Loading a file ----

class LoadPackageTest : public ::testing::Test {
 protected:
  TestPlatform platform;
  TestWorkdir workdir;

  void SetUp() override { SetSetting("PackageKey", kTestPackageKey); }
  void TearDown() override { ClearSettings(); }

  // A file enciphered with the test key whose plain text is `text`.
  void WritePlain(const std::string& name, const std::string& text) const {
    // Any text can be put in a file this way, also damaged ones that the package writer would not
    // make.
    workdir.WriteFile(name, CipherPackage(text, kTestPackageKey));
  }
};

TEST_F(LoadPackageTest, GoodPackageFillsTheRecord) {
  TestPackage main = DefaultMainPackage();
  // The record takes this 0 from the header, while dataLength comes from counting the literals, so
  // the two may differ.
  main.values.numbytes = 0;  // the header's count plays no part
  workdir.WritePackage("Tavo.TFM", main);
  FirmwarePackage package;
  ASSERT_TRUE(LoadPackage("Tavo.TFM", package));
  EXPECT_EQ(package.numbytes, 0);
  EXPECT_EQ(package.firmMajor, 2);
  EXPECT_EQ(package.firmMinor, 1);
  EXPECT_EQ(package.firmBuild, 0);
  EXPECT_STREQ(package.dateStamp, "15/03/2024");
  // The checksum in the header was worked out by the package writer; here it is compared with the
  // one the program itself computes.
  EXPECT_EQ(package.checksum, FrameChecksum(reinterpret_cast<const uint8_t*>(main.data.data()),
                                            static_cast<int32_t>(main.data.size())));
  ASSERT_EQ(package.dataLength, static_cast<int32_t>(main.data.size()));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(package.data.get()), main.data.size()), main.data);
  EXPECT_EQ(platform.Output(), "");
}

// An empty file is treated as a missing one. Both end before any parsing, so the record keeps its
// marked values.
TEST_F(LoadPackageTest, MissingOrEmptyFileIsToldAndLeavesTheRecordAlone) {
  workdir.WriteFile("empty.TFM", "");
  for (const char* name : {"absent.TFM", "empty.TFM"}) {
    platform.ClearOutput();
    FirmwarePackage package;
    Mark(package);
    EXPECT_FALSE(LoadPackage(name, package)) << name;
    EXPECT_EQ(platform.Marked(), kMissing) << name;
    EXPECT_EQ(package.firmMajor, -99) << name;
    EXPECT_STREQ(package.dateStamp, "untouched") << name;
  }
}

// The checksum is 65536 minus the sum of the bytes: "FW1" adds up to 70 + 87 + 49 = 206, giving
// 65330. Adding 65536 leaves the low 16 bits alone and must still be refused.
TEST_F(LoadPackageTest, ChecksumIsComparedAtFullWidth) {
  // Data of zero bytes only has the checksum 65536; its low 16 bits, 0, do
  // not match.
  struct Case {
    std::string data;
    int32_t checksum;
    bool loads;
  } cases[] = {
      {std::string(5, '\0'), 65536, true},
      {std::string(5, '\0'), 0, false},
      {"\x01", 65535, true},
      {"\x01", 65534, false},
      {"FW1", 65330, true},
      {"FW1", 65330 + 65536, false},
  };
  for (const Case& c : cases) {
    platform.ClearOutput();
    PackageValues values;
    values.checksum = c.checksum;
    values.dateStamp = "d";
    WritePlain("x.TFM", MakePackageText(values, c.data));
    FirmwarePackage package;
    EXPECT_EQ(LoadPackage("x.TFM", package), c.loads) << c.checksum;
    EXPECT_EQ(platform.Marked(), c.loads ? "" : kChecksumsMarked) << c.checksum;
    EXPECT_EQ(CurrentConsoleColour(), kColourNormal);
    // A mismatch keeps the header and the data.
    EXPECT_EQ(package.checksum, c.checksum);
    // LoadPackage returns false here with the data still in place, so a caller must go by the
    // result and not by whether there is data.
    EXPECT_EQ(package.dataLength, static_cast<int32_t>(c.data.size()));
  }
}

// Damage that removes a key or the array is silent, a broken array reports the overrun, and damage
// that still parses is caught by the checksum. A zero byte ends the text for the parsers, so what
// stands behind it counts as missing.
TEST_F(LoadPackageTest, DamagedTextsFailWithTheirMessageOrSilently) {
  const std::string good = MakePackageText(DefaultMainPackage().values, "\x3A\x30");
  struct Case {
    const char* name;
    std::string text;
    const char* output;
  } cases[] = {
      {"a header key missing", "numbytes=1;checksum=1;firmMajor=1;firmMinor=1;dateStamp[]=x;data[]={\r\n0x01}", ""},
      {"no data array", good.substr(0, good.find("data[]={")), ""},
      {"an empty array", good.substr(0, good.find("data[]={")) + "data[]={\r\n0x}", ""},
      {"a bad separator", good.substr(0, good.find("0x3A")) + "0x3A.0x30}", kOverrun},
      {"lower-case digits change the checksum", good.substr(0, good.find("0x3A")) + "0x3a,0x30}", kChecksumsMarked},
      {"a zero byte hides the data", good.substr(0, good.find("data[]={")) + std::string(1, '\0') +
       good.substr(good.find("data[]={")), ""},
      {"a zero byte hides a key", std::string(1, '\0') + good, ""},
      {"binary", std::string("\xff\xfe\x00\x01\x80 data", 10), ""},
  };
  for (const Case& c : cases) {
    platform.ClearOutput();
    WritePlain("x.TFM", c.text);
    FirmwarePackage package;
    EXPECT_FALSE(LoadPackage("x.TFM", package)) << c.name;
    EXPECT_EQ(platform.Marked(), c.output) << c.name;
    EXPECT_EQ(CurrentConsoleColour(), kColourNormal) << c.name;
    // The silent and the overrun failures must have released the data; only a checksum mismatch
    // keeps it, and that case is left out here.
    if (std::strlen(c.output) == 0 || c.output == std::string(kOverrun)) {
      EXPECT_EQ(package.data, nullptr) << c.name;
      EXPECT_EQ(package.dataLength, 0) << c.name;
    }
  }
}

// The text ends in a brace, a semicolon and a line break, so just the last four cuts hold the
// brace and load. The shortest cut is one byte, since an empty file is a different failure.
TEST_F(LoadPackageTest, EveryCutBeforeTheClosingBraceFails) {
  const std::string text = MakePackageText(DefaultMainPackage().values, "\x3A\x31\x30\x0D\x0A");
  // Searched from the end, where the brace that closes the array stands.
  const size_t brace = text.rfind('}');
  for (size_t cut = 1; cut <= text.size(); ++cut) {
    WritePlain("cut.TFM", text.substr(0, cut));
    FirmwarePackage package;
    bool complete = cut > brace;  // what follows the brace is never read
    EXPECT_EQ(LoadPackage("cut.TFM", package), complete) << cut;
  }
}

// A wrong key cannot be told from a damaged file: the deciphered bytes simply do not parse, and
// that failure is silent.
TEST_F(LoadPackageTest, WrongKeyFailsWithoutAnyMessage) {
  workdir.WritePackage("Tavo.TFM", DefaultMainPackage(), "anotherkey0123456789abcd");
  FirmwarePackage package;
  EXPECT_FALSE(LoadPackage("Tavo.TFM", package));
  EXPECT_EQ(platform.Output(), "");
}

// Without a key nothing loads, not even a readable text. The absent file is still reported, so the
// file is read before the key matters.
TEST_F(LoadPackageTest, WithoutAKeyTheFileIsReadButNotDeciphered) {
  ClearSettings();
  workdir.WritePackage("Tavo.TFM", DefaultMainPackage());
  FirmwarePackage package;
  EXPECT_FALSE(LoadPackage("Tavo.TFM", package));
  EXPECT_EQ(platform.Output(), "");
  // An unenciphered package is not taken for a good one either.
  workdir.WriteFile("plain.TFM", MakePackageText(DefaultMainPackage().values, DefaultMainPackage().data));
  EXPECT_FALSE(LoadPackage("plain.TFM", package));
  EXPECT_FALSE(LoadPackage("absent.TFM", package));
  // The output was not cleared in between, so this also shows that the two failures before it
  // printed nothing.
  EXPECT_EQ(platform.Output(), kMissing);
}

TEST_F(LoadPackageTest, LargePackageLoadsAndLargeGarbageFailsQuietly) {
  std::string data;
  // Gives the characters from 0 to Z, codes 48 to 90. As literals of five characters each they
  // make a text of more than 1.5 million characters.
  for (int i = 0; i < 300000; ++i) data += static_cast<char>('0' + i % 43);
  TestPackage big = DefaultMainPackage();
  big.data = data;
  workdir.WritePackage("big.TFM", big);
  FirmwarePackage package;
  ASSERT_TRUE(LoadPackage("big.TFM", package));
  EXPECT_EQ(package.dataLength, 300000);

  std::string garbage(8 << 20, '\0');
  // A fixed seed gives the same garbage in each run. The top byte is used because the low bits of
  // such a generator repeat after short periods.
  uint32_t state = 12345;
  for (char& c : garbage) {
    state = state * 1103515245u + 12345u;
    c = static_cast<char>(state >> 24);
  }
  workdir.WriteFile("garbage.TFM", garbage);
  platform.ClearOutput();
  // The record still holds the large package from above; the failed load must not leave that data
  // behind.
  EXPECT_FALSE(LoadPackage("garbage.TFM", package));
  EXPECT_EQ(package.dataLength, 0);
}

// ---- Both packages ----

class LoadPackagesTest : public LoadPackageTest {};

TEST_F(LoadPackagesTest, BothGoodFillBothRecords) {
  workdir.WritePackages();
  ASSERT_TRUE(LoadPackages());
  EXPECT_EQ(GetMainPackage().firmMajor, 2);
  EXPECT_EQ(GetMainPackage().firmMinor, 1);
  EXPECT_EQ(GetBootPackage().firmMajor, 1);
  EXPECT_EQ(GetBootPackage().firmMinor, 3);
  // The data is not zero-terminated text, so the length has to be given.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(GetBootPackage().data.get()),
                        static_cast<size_t>(GetBootPackage().dataLength)),
            DefaultBootPackage().data);
  EXPECT_EQ(platform.Output(), "");
}

// A failed main load does not stop the boot load, so with both files missing the same message
// comes twice.
TEST_F(LoadPackagesTest, MissingFilesAreToldInTheOrderOfTheLoads) {
  struct Case {
    bool main, boot;
    const char* output;
  } cases[] = {
      {false, true, "Error: setup files are missing\n"},
      {true, false, "Error: setup files are missing\n"},
      {false, false, "Error: setup files are missing\nError: setup files are missing\n"},
  };
  for (const Case& c : cases) {
    platform.ClearOutput();
    // Written anew in each round, to put back what the round before removed.
    workdir.WritePackages();
    if (!c.main) workdir.Remove("Tavo.TFM");
    if (!c.boot) workdir.Remove("TavoBoot.TFM");
    EXPECT_FALSE(LoadPackages());
    EXPECT_EQ(platform.Output(), c.output);
    // The boot file is read and verified even when the main file is missing.
    if (c.boot) {
      EXPECT_EQ(GetBootPackage().dataLength, static_cast<int32_t>(DefaultBootPackage().data.size()));
    }
  }
}

// The main package is loaded and good by the time the boot package fails, for want of its checksum
// key. Its data is released all the same, so no half of a pair can be programmed, but its header
// values remain readable.
TEST_F(LoadPackagesTest, DamagedBootPackageDiscardsTheMainDataToo) {
  workdir.WritePackages();
  WritePlain("TavoBoot.TFM", "numbytes=1;");
  EXPECT_FALSE(LoadPackages());
  EXPECT_EQ(GetMainPackage().firmMajor, 2);  // the header stays
  EXPECT_EQ(GetMainPackage().dataLength, 0);
  EXPECT_EQ(GetMainPackage().data, nullptr);
  EXPECT_EQ(GetBootPackage().dataLength, 0);
}

// After a release the pointers are null and the lengths 0, so neither record claims data it no
// longer has.
TEST_F(LoadPackagesTest, ReleaseGivesBackBothBuffers) {
  workdir.WritePackages();
  ASSERT_TRUE(LoadPackages());
  ReleasePackageData();
  EXPECT_EQ(GetMainPackage().data, nullptr);
  EXPECT_EQ(GetBootPackage().data, nullptr);
  EXPECT_EQ(GetMainPackage().dataLength + GetBootPackage().dataLength, 0);
}

}  // namespace
