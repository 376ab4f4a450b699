/*
 * Checks the helpers that build test packages: the Intel HEX writer, the package text writer, the
 * date stamp check and the temporary working folder. The expected texts are spelled out by hand,
 * so a slip in a helper shows here before it misleads the tests that feed its output to the
 * loader.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "package/package.h"
#include "tests/testing/package_fixture.h"
#include "platform/testing/test_platform.h"

namespace {

// Other parts' tests and the flash library's stand-in read these texts as
// Intel HEX, so their record checksums and address records must be right.
TEST(IntelHexTest, RecordsWithChecksumsAndAddressPages) {
  // The last byte of a record makes its bytes add up to 0 modulo 256: 02+80+00+00+11+22 is B5, so
  // the first case ends in 4B.
  struct Case {
    uint32_t address;
    std::string bytes;
    std::string text;
  } cases[] = {
      {0x8000, "\x11\x22", ":0280000011224B\r\n:00000001FF\r\n"},
      {0x0000, "", ":00000001FF\r\n"},
      // Across the 64K boundary: one byte at FFFF, the page record, one at 0.
      {0xFFFF, "\x01\x02", ":01FFFF000100\r\n:020000040001F9\r\n:0100000002FD\r\n:00000001FF\r\n"},
      {0x10000, "\xAA", ":020000040001F9\r\n:01000000AA55\r\n:00000001FF\r\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(IntelHex(c.address, c.bytes), c.text) << c.address;
  // Sixteen bytes a record.
  std::string text = IntelHex(0, std::string(33, '\x01'));
  // 33 bytes split into 16, 16 and 1, at addresses 0000, 0010 and 0020; the address follows the
  // two length digits.
  EXPECT_EQ(text.substr(0, 9), ":10000000");
  EXPECT_NE(text.find(":10001000"), std::string::npos);
  EXPECT_NE(text.find(":01002000"), std::string::npos);
}

TEST(TestWorkdirTest, IsTheWorkingFolderWithTheSettingsAndGoesAway) {
  std::string folder;
  std::string before = std::filesystem::current_path().string();
  {
    // The inner block ends the folder's life, so the checks after it see what its destructor did.
    TestWorkdir workdir;
    folder = workdir.Folder();
    EXPECT_EQ(std::filesystem::current_path(), std::filesystem::path(folder));
    EXPECT_EQ(workdir.ReadFile("TavoUpdate.ini"), std::string("PackageKey=") + kTestPackageKey + "\n");
    TestPlatform platform;
    EXPECT_TRUE(LoadTestPackages());
    EXPECT_TRUE(workdir.Exists("Tavo.TFM"));
    EXPECT_TRUE(workdir.Exists("TavoBoot.TFM"));
    EXPECT_EQ(GetMainPackage().firmMajor, 2);
  }
  EXPECT_EQ(std::filesystem::current_path().string(), before);
  EXPECT_FALSE(std::filesystem::exists(folder));
}

}  // namespace

namespace {

TEST(MakePackageTextTest, LayoutTheLoaderReads) {
  PackageValues values;
  values.firmMajor = 2;
  values.firmMinor = 1;
  values.firmBuild = 9;
  values.dateStamp = "15/03/2024";
  const std::string header =
      "numbytes=%N;\r\nchecksum=%C;\r\nfirmMajor=2;\r\nfirmMinor=1;\r\nfirmBuild=9;\r\ndateStamp[]=15/03/2024;\r\n"
      "data[]={\r\n";
  // A checksum that is not set becomes 65536 minus the sum of the bytes: 65536 - 58 = 65478 for
  // 3A, and 65536 - 16 * 171 = 62800.
  struct Case {
    std::string data;
    const char* numbytes;
    const char* checksum;
    std::string array;
  } cases[] = {
      {"\x3A", "1", "65478", "0x3A};\r\n"},
      {std::string(16, '\xab'), "16", "62800",
       "0xAB,0xAB,0xAB,0xAB,0xAB,0xAB,0xAB,0xAB,0xAB,0xAB,0xAB,0xAB,0xAB,0xAB,0xAB,0xAB};\r\n"},
      {std::string(17, '\0'), "17", "65536",
       "0x00,0x00,0x00,0x00,0x00,0x00,0x00,0x00,0x00,0x00,0x00,0x00,0x00,0x00,0x00,0x00,\r\n0x00};\r\n"},
      {"", "0", "65536", "0x};\r\n"},
  };
  for (const Case& c : cases) {
    std::string expected = header;
    expected.replace(expected.find("%N"), 2, c.numbytes);
    expected.replace(expected.find("%C"), 2, c.checksum);
    EXPECT_EQ(MakePackageText(values, c.data), expected + c.array) << c.data.size();
  }
  // Values that are set go into the text as they are, even when they contradict the data.
  values.checksum = 7;
  values.numbytes = -1;
  EXPECT_EQ(MakePackageText(values, "\x3A").substr(0, 27), "numbytes=-1;\r\nchecksum=7;\r\n");
}

// A stamp of 39 characters still fits the loader's 40-character buffer with its terminator. A
// semicolon would end the value early, and the array's key inside a stamp would be found before
// the real array.
TEST(DateStampProblemTest, OnlyTextsThatComeBackUnchangedPass) {
  struct Case {
    std::string date;
    bool fine;
  } cases[] = {
      {"", true},
      {"15/03/2024", true},
      {"\"Mar 15 2024 10:31:07\"", true},
      {std::string(39, '9'), true},
      {std::string(40, '9'), false},
      {"15;03", false},
      {"tab\there", false},
      {"caf\xe9", false},
      {"x data[]={", false},
  };
  for (const Case& c : cases) EXPECT_EQ(DateStampProblem(c.date).empty(), c.fine) << c.date;
}

}  // namespace
