// The bootstrap loader: autobaud from the zero byte, the identification
// byte at the new rate, 32 bytes through ASC0 at the chip's rate, and the
// state the loaded code starts in.
#include <gtest/gtest.h>

#include <cmath>

#include "sim/st10/chip.h"
#include "tests/sim/st10/chip_test_host.h"

namespace sim::st10 {
namespace {

using testing::BootLoader;
using testing::HostSend;
using testing::kMs;
using testing::kUs;
using testing::SpinningLoader;

bool Mentions(const Chip& chip, const std::string& words) {
  for (const std::string& line : chip.Diagnostics()) {
    if (line.find(words) != std::string::npos) return true;
  }
  return false;
}

struct AutobaudCase {
  uint32_t hz;
  double baud;
  int reload;  // S0BRL from docs/st10f269.md §4.4; -1: no answer
};

TEST(BootstrapTest, AutobaudGivesTheReloadValuesOfTheRateTable) {
  const AutobaudCase cases[] = {
      {20'000'000, 1200, 0x208},  {20'000'000, 2400, 0x103},  {20'000'000, 9600, 0x40},
      {20'000'000, 19200, 0x20},  {20'000'000, 57600, 0x0A},  {20'000'000, 115200, 0x04},
      {32'000'000, 1200, 0x340},  {32'000'000, 4800, 0xCF},   {32'000'000, 9600, 0x67},
      {32'000'000, 38400, 0x19},  {32'000'000, 57600, 0x10},  {32'000'000, 115200, 0x08},
      {40'000'000, 1200, -1},     {40'000'000, 2400, 0x208},  {40'000'000, 4800, 0x103},
      {40'000'000, 9600, 0x81},   {40'000'000, 19200, 0x40},  {40'000'000, 38400, 0x20},
      {40'000'000, 57600, 0x15},  {40'000'000, 115200, 0x0A},
  };
  for (const AutobaudCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.hz) + " Hz, " + std::to_string(c.baud) + " Bd");
    FlashArray flash;
    ChipOptions options;
    options.cpuHz = c.hz;
    Chip chip(flash, options);
    chip.ResetIntoBootstrap(0);
    const uint64_t end = HostSend(chip, {0x00}, c.baud, kMs);
    chip.RunUntil(end + 20 * kMs);
    const std::vector<SentFrame> sent = chip.TakeSent();
    if (c.reload < 0) {
      EXPECT_TRUE(sent.empty());
      EXPECT_EQ(chip.CurrentMode(), Chip::Mode::kBootstrapWait);
      EXPECT_TRUE(Mentions(chip, "too slow to measure"));
      continue;
    }
    EXPECT_EQ(chip.S0Reload(), c.reload);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].value, 0xD5);
    EXPECT_DOUBLE_EQ(sent[0].baud, c.hz / (32.0 * (c.reload + 1)));
    // The answer starts when the zero byte's stop bit ends.
    EXPECT_NEAR(static_cast<double>(sent[0].startPs), static_cast<double>(end), 1e12 / c.hz);
    EXPECT_EQ(chip.CurrentMode(), Chip::Mode::kBootstrapLoading);
  }
}

TEST(BootstrapTest, LoadsExactly32BytesAtFA40hAndStartsThemInTheDocumentedState) {
  FlashArray flash;
  Chip chip(flash, ChipOptions{});
  std::vector<uint8_t> loader = SpinningLoader();
  // Bytes after the spinning first instruction are never executed.
  for (size_t i = 2; i < loader.size(); ++i) loader[i] = static_cast<uint8_t>(i * 7 + 3);
  const std::vector<SentFrame> sent = BootLoader(chip, loader);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].value, 0xD5);
  ASSERT_EQ(chip.CurrentMode(), Chip::Mode::kRunning);
  for (uint32_t i = 0; i < 32; ++i) EXPECT_EQ(chip.ReadByte(0xFA40 + i), loader[i]) << i;
  EXPECT_EQ(chip.ReadWord(0xFA60), 0x0000);
  EXPECT_EQ(chip.Cpu().CodeAddress(), 0x00FA40u);  // spinning on its first instruction

  Core& core = chip.Cpu();
  const std::pair<uint16_t, uint16_t> registers[] = {
      {0xFE10, 0xFA00}, {0xFE12, 0xFA40}, {0xFE16, 0xFA40}, {0xFE14, 0xFA0C}, {0xFE00, 0},
      {0xFE02, 1},      {0xFE04, 2},      {0xFE06, 3},      {0xFF10, 0x0000},
  };
  for (const auto& [address, value] : registers) {
    uint16_t got = 0;
    ASSERT_TRUE(core.ReadSfr(address, &got)) << std::hex << address;
    EXPECT_EQ(got, value) << std::hex << address;
  }
  EXPECT_EQ(chip.ReadWord(0xFE10), 0xFA00);          // the core's CP, through the bus too
  EXPECT_EQ(chip.ReadWord(0xFFB0), 0x8011);          // S0CON
  EXPECT_EQ(chip.S0Reload(), 0x81);                  // S0BRL at 9600 Bd, 40 MHz
  EXPECT_EQ(chip.ReadWord(0xFF6E) & 0x80, 0);        // S0RIR cleared
  EXPECT_EQ(chip.ReadWord(0xFF6C) & 0x80, 0x80);     // S0TIR set
  EXPECT_EQ(chip.ReadWord(0xFFC4) & 0x400, 0x400);   // P3.10
  EXPECT_EQ(chip.ReadWord(0xFFC6) & 0x400, 0x400);   // DP3.10
  EXPECT_EQ(chip.ReadWord(0xFF12), 0x0E00);          // SYSCON
  // The watchdog is off: its counter does not move, and no reset comes.
  chip.RunUntil(chip.NowPs() + 50 * kMs);
  EXPECT_EQ(chip.ReadWord(0xFEAE), 0x0000);
  EXPECT_EQ(chip.CurrentMode(), Chip::Mode::kRunning);
  // EINIT was not executed: SYSCON is still writable.
  chip.WriteWord(0xFF12, 0x1E04);
  EXPECT_EQ(chip.ReadWord(0xFF12), 0x1E04);
  EXPECT_TRUE(chip.Diagnostics().empty()) << chip.Diagnostics()[0];
}

TEST(BootstrapTest, TheIdentificationByteAndSilence) {
  FlashArray flash;
  ChipOptions options;
  options.identification = 0xC5;
  Chip chip(flash, options);
  std::vector<SentFrame> sent = BootLoader(chip, SpinningLoader());
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].value, 0xC5);

  options.bootstrapSilent = true;
  Chip silent(flash, options);
  sent = BootLoader(silent, SpinningLoader());
  EXPECT_TRUE(sent.empty());
  EXPECT_EQ(silent.CurrentMode(), Chip::Mode::kRunning);  // it still takes the loader
}

TEST(BootstrapTest, AHostAtTheWrongRateGarblesTheLoader) {
  // The chip autobauds on a zero byte at 9600 Bd (9615 Bd actual); the
  // loader then comes 1.4 % or 6 % fast.
  for (double off : {0.014, 0.06}) {
    FlashArray flash;
    Chip chip(flash, ChipOptions{});
    chip.ResetIntoBootstrap(0);
    const std::vector<uint8_t> loader = SpinningLoader();
    uint64_t at = HostSend(chip, {0x00}, 9600, kMs);
    at = HostSend(chip, loader, 9600 * (1 + off), at + 100 * kUs);
    chip.RunUntil(at + kMs);
    bool intact = chip.CurrentMode() == Chip::Mode::kRunning;
    for (uint32_t i = 0; i < 32; ++i) intact = intact && chip.ReadByte(0xFA40 + i) == loader[i];
    EXPECT_EQ(intact, off < 0.025) << off;
  }
}

TEST(BootstrapTest, OnlyAMeasurableZeroByteGetsAnAnswer) {
  FlashArray flash;
  Chip chip(flash, ChipOptions{});
  chip.ResetIntoBootstrap(0);
  // Other bytes first, then a zero byte too slow for T6 at 40 MHz, then one
  // at 19200 Bd.
  uint64_t at = HostSend(chip, {0x55, 0x80}, 9600, kMs);
  at = HostSend(chip, {0x00}, 1200, at + kMs);
  chip.RunUntil(at + kMs);
  EXPECT_TRUE(chip.TakeSent().empty());
  EXPECT_EQ(chip.CurrentMode(), Chip::Mode::kBootstrapWait);
  EXPECT_TRUE(Mentions(chip, "55h ignored"));
  EXPECT_TRUE(Mentions(chip, "too slow to measure"));

  at = HostSend(chip, {0x00}, 19200, at + kMs);
  chip.RunUntil(at + kMs);
  const std::vector<SentFrame> sent = chip.TakeSent();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(chip.S0Reload(), 0x40);
  EXPECT_DOUBLE_EQ(sent[0].baud, 40e6 / (32 * 65));
}

TEST(BootstrapTest, FramesBeforeTheResetAreNotSeen) {
  FlashArray flash;
  Chip chip(flash, ChipOptions{});
  HostSend(chip, {0x00}, 9600, kMs);
  chip.RunUntil(3 * kMs);
  EXPECT_EQ(chip.CurrentMode(), Chip::Mode::kReset);  // a new chip waits for its reset
  chip.ResetIntoBootstrap(3 * kMs);
  chip.RunUntil(10 * kMs);
  EXPECT_TRUE(chip.TakeSent().empty());
  EXPECT_EQ(chip.CurrentMode(), Chip::Mode::kBootstrapWait);
}

}  // namespace
}  // namespace sim::st10
