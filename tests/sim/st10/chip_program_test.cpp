// Hand-encoded programs on the core inside the chip: a polled echo loop
// loaded through the bootstrap loader, a word program with toggle polling
// that sees the flash finish at its exact cycle, a busy wait timed with
// GPT1's T3, and a jump into the flash that bootstrap mode refuses.
#include <gtest/gtest.h>

#include "sim/st10/chip.h"
#include "sim/st10/uart_frame.h"
#include "tests/sim/st10/chip_test_host.h"

namespace sim::st10 {
namespace {

using testing::HostSend;
using testing::kMs;

// The 32-byte loader: echo every byte received, by polling.
const std::vector<uint8_t> kEchoLoader = {
    0x9A, 0xB7, 0xFE, 0x70,  // FA40: JNB   S0RIC.7, $       ; wait for a byte
    0x7E, 0xB7,              // FA44: BCLR  S0RIC.7
    0xF3, 0xF0, 0xB2, 0xFE,  // FA46: MOVB  RL0, S0RBUF
    0x6E, 0xB6,              // FA4A: BCLR  S0TIC.7
    0xF7, 0xF0, 0xB0, 0xFE,  // FA4C: MOVB  S0TBUF, RL0
    0x9A, 0xB6, 0xFE, 0x70,  // FA50: JNB   S0TIC.7, $       ; until it is as good as sent
    0x0D, 0xF5,              // FA54: JMPR  cc_UC, 0FA40h
    0xCC, 0x00, 0xCC, 0x00, 0xCC, 0x00, 0xCC, 0x00, 0xCC, 0x00,  // NOPs up to FA5Fh
};

TEST(ChipProgramTest, PolledEchoLoopThroughAsc0) {
  FlashArray flash;
  Chip chip(flash, ChipOptions{});
  ASSERT_EQ(kEchoLoader.size(), 32u);
  testing::BootLoader(chip, kEchoLoader);
  ASSERT_EQ(chip.CurrentMode(), Chip::Mode::kRunning) << chip.StopReason();

  const std::vector<uint8_t> text = {'e', 'c', 'h', 'o', 0x00, 0xFF};
  const uint64_t first = chip.NowPs() + kMs;
  const uint64_t end = HostSend(chip, text, 9600, first);  // back to back
  chip.RunUntil(end + 5 * kMs);
  const std::vector<SentFrame> echoed = chip.TakeSent();
  ASSERT_EQ(echoed.size(), text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // The host listens at its own 9600 Bd to the chip's 9615 Bd.
    const SampledFrame heard = SampleFrame(echoed[i].value, echoed[i].baud, 9600, i + 1 < text.size());
    EXPECT_EQ(heard.value, text[i]);
    EXPECT_FALSE(heard.framingError);
    // Each echo leaves after its byte arrived, within a few instructions.
    const double arrived = static_cast<double>(first) + (static_cast<double>(i) * 10 + 9.5) * 1e12 / 9600;
    EXPECT_GT(static_cast<double>(echoed[i].startPs), arrived);
    EXPECT_LT(static_cast<double>(echoed[i].startPs), arrived + 1e12 / 9600);
  }
  EXPECT_TRUE(chip.Diagnostics().empty()) << chip.Diagnostics()[0];
}

// Puts `code` into internal RAM at `address` and starts the core there.
void RunFrom(Chip& chip, uint16_t address, const std::vector<uint8_t>& code) {
  for (size_t i = 0; i < code.size(); ++i) chip.WriteByte(address + static_cast<uint32_t>(i), code[i]);
  chip.Cpu().Jump(0, address);
}

TEST(ChipProgramTest, WordProgramWithTogglePollingEndsWhenTheControllerDoes) {
  FlashArray flash;
  Chip chip(flash, ChipOptions{});  // a word takes 15 us: 600 cycles at 40 MHz
  testing::BootLoader(chip, testing::SpinningLoader());
  const std::vector<uint8_t> code = {
      0xCF, 0x89,              // F600: BSET  SYSCON.12          ; ROMS1
      0xE6, 0xF2, 0x54, 0x15,  // F602: MOV   R2, #1554h
      0xE6, 0xF3, 0xA8, 0x2A,  // F606: MOV   R3, #2AA8h
      0xE6, 0xF4, 0xA8, 0x00,  // F60A: MOV   R4, #00A8h
      0xE6, 0xF5, 0x54, 0x00,  // F60E: MOV   R5, #0054h
      0xE6, 0xF6, 0xA0, 0x00,  // F612: MOV   R6, #00A0h
      0xE6, 0xF7, 0x00, 0x00,  // F616: MOV   R7, #0000h
      0xE6, 0xF8, 0x34, 0x12,  // F61A: MOV   R8, #1234h
      0xD7, 0x30, 0x01, 0x00,  // F61E: EXTS  #1, #4
      0xB8, 0x42,              // F622: MOV   [R2], R4           ; 01'1554h <- A8h
      0xB8, 0x53,              // F624: MOV   [R3], R5           ; 01'2AA8h <- 54h
      0xB8, 0x62,              // F626: MOV   [R2], R6           ; 01'1554h <- A0h
      0xCC, 0x00,              // F628: NOP
      0xD7, 0x00, 0x02, 0x00,  // F62A: EXTS  #2, #1
      0xB8, 0x87,              // F62E: MOV   [R7], R8           ; 02'0000h <- 1234h
      0xCC, 0x00,              // F630: NOP
      0xCC, 0x00,              // F632: NOP
      0xD7, 0x10, 0x02, 0x00,  // F634: EXTS  #2, #2
      0xA8, 0x97,              // F638: MOV   R9, [R7]
      0xA8, 0xA7,              // F63A: MOV   R10, [R7]
      0x50, 0x9A,              // F63C: XOR   R9, R10
      0x8A, 0xF9, 0xF9, 0x60,  // F63E: JB    R9.6, 0F634h       ; FSB.6 toggled: busy
      0x0D, 0xFF,              // F642: JMPR  cc_UC, $
  };
  uint64_t programmed = 0;  // when the data cycle was written
  uint64_t done = 0;        // when the loop saw the controller finished
  int polls = 0;
  chip.OnInstruction([&](uint32_t address, const std::string&) {
    if (address == 0xF62E) programmed = chip.Cycles();
    if (address == 0xF638) ++polls;
    if (address == 0xF642 && done == 0) done = chip.Cycles();
  });
  RunFrom(chip, 0xF600, code);
  chip.RunUntil(chip.NowPs() + kMs);
  ASSERT_EQ(chip.CurrentMode(), Chip::Mode::kRunning) << chip.StopReason();
  EXPECT_EQ(chip.ReadWord(0x020000), 0x1234);
  EXPECT_EQ(chip.Cpu().Gpr(10), 0x1234);  // the last read was data, not status
  EXPECT_EQ(flash.Count().bytesProgrammed, 2u);
  ASSERT_GT(programmed, 0u);
  // The loop (EXTS, two reads, XOR, JB: 10 states) left within one round
  // of the 600th cycle after the data cycle.
  EXPECT_GE(done, programmed + 600);
  EXPECT_LE(done, programmed + 600 + 2 * 10 + 8);
  EXPECT_GT(polls, 50);
  EXPECT_TRUE(chip.Diagnostics().empty()) << chip.Diagnostics()[0];
}

TEST(ChipProgramTest, ABusyWaitTimedWithT3) {
  struct Case {
    uint8_t t3i;
    uint64_t prescale;
  };
  for (const Case& c : {Case{0, 8}, Case{1, 16}}) {
    SCOPED_TRACE(static_cast<int>(c.t3i));
    FlashArray flash;
    Chip chip(flash, ChipOptions{});
    testing::BootLoader(chip, testing::SpinningLoader());
    const std::vector<uint8_t> code = {
        0xE6, 0xA1, c.t3i, 0x00,  // F600: MOV   T3CON, #T3I          ; timer mode, stopped
        0xE6, 0xF0, 0xE8, 0x03,   // F604: MOV   R0, #1000
        0x6F, 0xA1,               // F608: BSET  T3CON.6              ; T3R
        0xA0, 0x00,               // F60A: CMPD1 R0, #0
        0x3D, 0xFE,               // F60C: JMPR  cc_NE, 0F60Ah
        0x6E, 0xA1,               // F60E: BCLR  T3CON.6
        0xF2, 0xF1, 0x42, 0xFE,   // F610: MOV   R1, T3
        0x0D, 0xFF,               // F614: JMPR  cc_UC, $
    };
    uint64_t started = 0, stopped = 0;
    chip.OnInstruction([&](uint32_t address, const std::string&) {
      if (address == 0xF608) started = chip.Cycles();
      if (address == 0xF60E) stopped = chip.Cycles();
    });
    RunFrom(chip, 0xF600, code);
    chip.RunUntil(chip.NowPs() + kMs);
    ASSERT_EQ(chip.CurrentMode(), Chip::Mode::kRunning) << chip.StopReason();
    ASSERT_GT(stopped, started + 6000);  // 1001 rounds of CMPD1 and JMPR
    EXPECT_EQ(chip.Cpu().Gpr(1), (stopped - started) / c.prescale);
    EXPECT_EQ(chip.ReadWord(0xFE42), chip.Cpu().Gpr(1));  // stopped since
    EXPECT_TRUE(chip.Diagnostics().empty()) << chip.Diagnostics()[0];
  }
}

TEST(ChipProgramTest, AJumpIntoTheFlashStopsTheCoreInBootstrapMode) {
  FlashArray flash;
  Chip chip(flash, ChipOptions{});
  std::vector<uint8_t> loader = {0xFA, 0x02, 0x00, 0x00};  // JMPS 2, 0000h
  while (loader.size() < 32) loader.insert(loader.end(), {0xCC, 0x00});  // NOPs
  testing::BootLoader(chip, loader);
  EXPECT_EQ(chip.CurrentMode(), Chip::Mode::kStopped);
  EXPECT_NE(chip.StopReason().find("no code can be fetched from the flash in bootstrap mode"), std::string::npos)
      << chip.StopReason();
  // Time still runs for the peripherals.
  const uint64_t before = chip.NowPs();
  chip.WriteWord(0xFEB0, 0x42);
  chip.RunUntil(before + 5 * kMs);
  EXPECT_GE(chip.NowPs(), before + 5 * kMs);
  ASSERT_EQ(chip.TakeSent().size(), 1u);
}

}  // namespace
}  // namespace sim::st10
