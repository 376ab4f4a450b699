#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/ecusim_options.h"

namespace {

using sim::EcusimOptions;

bool Parse(const std::vector<std::string>& words, EcusimOptions& options, std::string* error = nullptr) {
  std::string message;
  bool ok = sim::ParseEcusimOptions(words, options, message);
  if (error) *error = message;
  return ok;
}

TEST(EcusimOptionsTest, StateOptionsSetTheEcu) {
  EcusimOptions o;
  ASSERT_TRUE(Parse({"--link", "/tmp/x", "--mode", "boot", "--firmware", "4.10.255", "--bootcode", "2.0", "--serial",
                     "65535", "--type", "7", "--hwrev", "0", "--log", "frames.txt", "--pace"},
                    o));
  EXPECT_EQ(o.link, "/tmp/x");
  EXPECT_EQ(o.logPath, "frames.txt");
  EXPECT_EQ(o.setup.state.powerUpCode, sim::CodeKind::kBoot);
  EXPECT_EQ(o.setup.state.firmwareMajor, 4);
  EXPECT_EQ(o.setup.state.firmwareMinor, 10);
  EXPECT_EQ(o.setup.state.firmwareBuild, 255);
  EXPECT_EQ(o.setup.state.bootMajor, 2);
  EXPECT_EQ(o.setup.state.bootMinor, 0);
  EXPECT_EQ(o.setup.state.serialNumber, 65535);
  EXPECT_EQ(o.setup.state.ecuType, 7);
  EXPECT_EQ(o.setup.state.hardwareRevision, 0);
  EXPECT_TRUE(o.setup.pace);
}

TEST(EcusimOptionsTest, FaultOptionsSetTheFaults) {
  EcusimOptions o;
  ASSERT_TRUE(Parse({"--link", "x", "--silent", "--every-second-wakeup", "--wakeup-length", "2", "--mode-byte", "0",
                     "--late", "150", "--garbage", "3f 02:AA"},
                    o));
  EXPECT_TRUE(o.setup.faults.silent);
  EXPECT_TRUE(o.setup.faults.everySecondWakeup);
  EXPECT_EQ(o.setup.faults.wakeupLength, 2);
  EXPECT_EQ(o.setup.faults.modeByte, 0);
  EXPECT_EQ(o.setup.faults.lateMs, 150u);
  EXPECT_EQ(o.setup.faults.garbage, (std::vector<uint8_t>{0x3F, 0x02, 0xAA}));
}

TEST(EcusimOptionsTest, ChipOptionsSetTheChipsFaultsAndTheFlashFile) {
  EcusimOptions o;
  ASSERT_TRUE(Parse({"--link", "x", "--bsl-silent", "--bsl-id", "a5", "--erase-fails", "--program-fails",
                     "--garble-chunk", "3", "--power-cut-after", "4096", "--flash-out", "flash.bin"},
                    o));
  const sim::ChipFaults& chip = o.setup.faults.chip;
  EXPECT_TRUE(chip.bootstrapSilent);
  EXPECT_EQ(chip.identification, 0xA5);
  EXPECT_TRUE(chip.eraseFails);
  EXPECT_TRUE(chip.programFails);
  EXPECT_EQ(chip.garbleChunk, 3);
  EXPECT_EQ(chip.garbleTimes, 1);
  EXPECT_EQ(chip.powerCutAfterBytes, 4096u);
  EXPECT_EQ(o.flashOutPath, "flash.bin");

  EcusimOptions plain;
  ASSERT_TRUE(Parse({"--link", "x"}, plain));
  EXPECT_EQ(plain.setup.faults.chip.identification, 0xD5);
  EXPECT_FALSE(plain.setup.faults.chip.eraseFails);
  EXPECT_EQ(plain.setup.faults.chip.garbleChunk, 0);
  EXPECT_EQ(plain.setup.faults.chip.powerCutAfterBytes, 0u);
  EXPECT_EQ(plain.flashOutPath, "");
}

TEST(EcusimOptionsTest, DefaultsAreAPlainUnpacedEcuInNormalMode) {
  EcusimOptions o;
  ASSERT_TRUE(Parse({"--link", "x"}, o));
  EXPECT_FALSE(o.setup.pace);
  EXPECT_EQ(o.setup.state.powerUpCode, sim::CodeKind::kMain);
  EXPECT_FALSE(o.setup.faults.silent);
  EXPECT_EQ(o.setup.faults.wakeupLength, 3);
  EXPECT_EQ(o.setup.faults.modeByte, -1);
}

TEST(EcusimOptionsTest, WrongWordsAreRefusedWithAReason) {
  struct Case {
    std::vector<std::string> words;
    const char* error;
  } cases[] = {
      {{}, "--link PATH is required"},
      {{"--mode", "normal"}, "--link PATH is required"},
      {{"--link"}, "--link needs PATH"},
      {{"--link", "x", "--bogus"}, "unknown option --bogus"},
      {{"--link", "x", "--mode", "fast"}, "--mode: bad value fast"},
      {{"--link", "x", "--firmware", "1.2"}, "--firmware: bad value 1.2"},
      {{"--link", "x", "--firmware", "1.2.3.4"}, "--firmware: bad value 1.2.3.4"},
      {{"--link", "x", "--firmware", "1.256.3"}, "--firmware: bad value 1.256.3"},
      {{"--link", "x", "--bootcode", "1..2"}, "--bootcode: bad value 1..2"},
      {{"--link", "x", "--serial", "65536"}, "--serial: bad value 65536"},
      {{"--link", "x", "--serial", "-1"}, "--serial: bad value -1"},
      {{"--link", "x", "--type", "12a"}, "--type: bad value 12a"},
      {{"--link", "x", "--late", ""}, "--late: bad value "},
      {{"--link", "x", "--garbage", "3F0"}, "--garbage: bad value 3F0"},
      {{"--link", "x", "--garbage", "zz"}, "--garbage: bad value zz"},
      {{"--link", "x", "--wakeup-length", "17"}, "--wakeup-length: bad value 17"},
      {{"--link", "x", "--bsl-id", "D5D5"}, "--bsl-id: bad value D5D5"},
      {{"--link", "x", "--bsl-id", "5"}, "--bsl-id: bad value 5"},
      {{"--link", "x", "--garble-chunk", "0"}, "--garble-chunk: bad value 0"},
      {{"--link", "x", "--power-cut-after", "0"}, "--power-cut-after: bad value 0"},
      {{"--link", "x", "--flash-out"}, "--flash-out needs FILE"},
  };
  for (const Case& c : cases) {
    EcusimOptions o;
    std::string error;
    EXPECT_FALSE(Parse(c.words, o, &error)) << c.error;
    EXPECT_EQ(error, c.error);
  }
}

TEST(EcusimOptionsTest, HelpNeedsNoLinkAndNamesEveryOption) {
  EcusimOptions o;
  ASSERT_TRUE(Parse({"--help"}, o));
  EXPECT_TRUE(o.help);
  const std::string usage = sim::EcusimUsage();
  for (const char* name : {"--link PATH", "--mode normal|safe|boot", "--firmware MAJOR.MINOR.BUILD",
                           "--bootcode MAJOR.MINOR", "--serial N", "--type N", "--hwrev N", "--silent",
                           "--every-second-wakeup", "--wakeup-length N", "--mode-byte N", "--late MS", "--garbage HEX",
                           "--log FILE", "--pace", "--help", "--bsl-silent", "--bsl-id HEX", "--erase-fails",
                           "--program-fails", "--garble-chunk N", "--power-cut-after BYTES", "--flash-out FILE"}) {
    EXPECT_NE(usage.find(name), std::string::npos) << name;
  }
}

}  // namespace
