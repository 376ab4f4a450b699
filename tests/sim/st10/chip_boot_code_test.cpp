// The other way in: after a normal reset the ECU's boot code emulates the
// bootstrap loader and hands over with its own state, locked by EINIT. Its
// answer and jump, each hand-over option's state and lock, its receive
// handler taking bytes from loaded code that leaves interrupts on, and its
// tick fetching a vector from the busy flash.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "sim/st10/chip.h"
#include "tests/sim/st10/chip_test_host.h"

namespace sim::st10 {
namespace {

using testing::HasDiagnostic;
using testing::HostSend;
using testing::kMs;
using testing::kUs;
using Xram = BootCodeState::Xram;

constexpr uint16_t kSyscon = 0xFF12, kXpercon = 0xF024, kWdt = 0xFEAE, kWdtcon = 0xFFAE, kPsw = 0xFF10;

std::vector<uint8_t> Padded(std::vector<uint8_t> code) {
  while (code.size() < 32) code.insert(code.end(), {0xCC, 0x00});  // NOPs
  return code;
}

// Resets `chip` into its boot code with `state`, sends the zero byte at
// 9600 Bd at 1 ms and `loader` 100 us after, runs until 20 us after its
// last stop bit. Returns the frames the chip sent.
std::vector<SentFrame> BootCodeLoad(Chip& chip, const BootCodeState& state, const std::vector<uint8_t>& loader) {
  chip.ResetIntoBootCode(0, state);
  uint64_t at = HostSend(chip, {0x00}, 9600, kMs);
  at = HostSend(chip, loader, 9600, at + 100 * kUs);
  chip.RunUntil(at + 20 * kUs);
  return chip.TakeSent();
}

TEST(ChipBootCodeTest, TheEmulationAnswersTakes32BytesToFa40hAndJumps) {
  for (uint8_t identification : {0xD5, 0xC5}) {
    FlashArray flash;
    ChipOptions options;
    options.identification = identification;
    Chip chip(flash, options);
    const std::vector<uint8_t> loader = testing::SpinningLoader();
    chip.ResetIntoBootCode(0, BootCodeState{});
    // Another byte first: the emulation waits on for the zero byte.
    uint64_t at = HostSend(chip, {0x55, 0x00}, 9600, kMs);
    at = HostSend(chip, loader, 9600, at + 100 * kUs);
    chip.RunUntil(at + 20 * kUs);
    const std::vector<SentFrame> sent = chip.TakeSent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].value, identification);
    EXPECT_NEAR(sent[0].baud, 9600, 9600 * 0.025);
    EXPECT_TRUE(HasDiagnostic(chip, "boot code: 55h ignored while waiting for the zero byte"));
    for (uint32_t i = 0; i < 32; ++i) EXPECT_EQ(chip.ReadByte(0xFA40 + i), loader[i]) << i;
    EXPECT_EQ(chip.CurrentMode(), Chip::Mode::kRunning) << chip.StopReason();
    EXPECT_EQ(chip.Cpu().CodeAddress(), 0xFA40u);
    // Normal mode: the flash is code, and the boot code's start-up state.
    uint16_t word = 0;
    EXPECT_TRUE(chip.FetchWord(0x018000, &word));
    EXPECT_EQ(chip.ReadWord(0xFE10), 0xFC00);  // CP
    EXPECT_EQ(chip.ReadWord(0xFE12), 0xFC00);  // SP
    EXPECT_EQ(chip.ReadWord(0xFE14), 0xFB00);  // STKOV
    EXPECT_EQ(chip.ReadWord(0xFE16), 0xFC00);  // STKUN
    EXPECT_EQ(chip.ReadWord(0xFE04), 0x0003);  // DPP2
    EXPECT_EQ(chip.ReadWord(0xFE06), 0x0003);  // DPP3
    EXPECT_EQ(chip.ReadWord(0xFFB0), 0x8011);  // S0CON
    EXPECT_EQ(chip.S0Reload(), 0x81);          // 9600 Bd at 40 MHz
  }
}

TEST(ChipBootCodeTest, EachHandOverOptionSetsItsStateAndEinitLocksIt) {
  // The loaded code tries to undo it all: ROMS1 and XPEN flipped, XPERCON
  // with every X-bus part, DISWDT.
  const std::vector<uint8_t> loader = Padded({
      0xF2, 0xF1, 0x12, 0xFF,  // FA40: MOV  R1, SYSCON
      0x56, 0xF1, 0x04, 0x10,  // FA44: XOR  R1, #1004h
      0xF6, 0xF1, 0x12, 0xFF,  // FA48: MOV  SYSCON, R1
      0xE6, 0xF2, 0x1F, 0x00,  // FA4C: MOV  R2, #001Fh
      0xF6, 0xF2, 0x24, 0xF0,  // FA50: MOV  XPERCON, R2
      0xA5, 0x5A, 0xA5, 0xA5,  // FA54: DISWDT
      0x0D, 0xFF,              // FA58: JMPR cc_UC, $
  });
  const struct {
    BootCodeState state;
    uint16_t syscon, xpercon, wdtcon, psw;
    bool xram1, xram2;
  } cases[] = {
      {{false, Xram::kOff, -1, false}, 0x0400, 0x0005, 0x0000, 0x0000, false, false},
      {{true, Xram::kXram1, 0xF0, false}, 0x1404, 0x0005, 0xF000, 0x0000, true, false},
      {{false, Xram::kAll, 0x00, true}, 0x0404, 0x000D, 0x0000, 0x0800, true, true},
  };
  for (const auto& c : cases) {
    const std::string what = "SYSCON " + std::to_string(c.syscon) + ", WDTREL " +
                             std::to_string(c.state.watchdogReload);
    FlashArray flash;
    Chip chip(flash, ChipOptions{});
    BootCodeLoad(chip, c.state, loader);
    ASSERT_EQ(chip.CurrentMode(), Chip::Mode::kRunning) << what << ": " << chip.StopReason();
    ASSERT_EQ(chip.Cpu().CodeAddress(), 0xFA58u) << what;
    EXPECT_EQ(chip.ReadWord(kSyscon), c.syscon) << what;
    EXPECT_TRUE(HasDiagnostic(chip, "SYSCON write of")) << what;
    EXPECT_EQ(chip.ReadWord(kWdtcon) & 0xFF01, c.wdtcon) << what;
    EXPECT_EQ(chip.ReadWord(kPsw) & 0xF800, c.psw) << what;
    EXPECT_TRUE(HasDiagnostic(chip, "DISWDT after EINIT or SRVWDT has no effect")) << what;
    if (c.syscon & 0x0004) {
      EXPECT_EQ(chip.ReadWord(kXpercon), c.xpercon) << what;
    }
    // XRAM as the boot code switched it on, no more.
    chip.WriteWord(0xE000, 0x1234);
    chip.WriteWord(0xC000, 0x5678);
    EXPECT_EQ(chip.ReadWord(0xE000), c.xram1 ? 0x1234 : 0x0000) << what;
    EXPECT_EQ(chip.ReadWord(0xC000), c.xram2 ? 0x5678 : 0x0000) << what;
    // The watchdog runs on or stays off whatever DISWDT tried.
    const uint16_t before = chip.ReadWord(kWdt);
    chip.RunUntil(chip.NowPs() + 10 * kUs);
    EXPECT_EQ(chip.ReadWord(kWdt) != before, c.state.watchdogReload >= 0) << what;
  }
  // WDTREL F0h gives 204.8 us at 40 MHz: the loop that never serves it is
  // reset, as DISWDT could not help.
  FlashArray flash;
  Chip chip(flash, ChipOptions{});
  BootCodeLoad(chip, {false, Xram::kXram1, 0xF0, false}, loader);
  chip.RunUntil(chip.NowPs() + 300 * kUs);
  EXPECT_EQ(chip.CurrentMode(), Chip::Mode::kReset);
  EXPECT_EQ(chip.StopReason(), "the watchdog expired");
}

TEST(ChipBootCodeTest, WithInterruptsOnTheBootCodesHandlerTakesBytesUnlessIenIsCleared) {
  // A polled echo, first clearing IEN or not.
  const auto echo = [](bool clearIen) {
    return Padded({
        clearIen ? uint8_t{0xBE} : uint8_t{0xCC}, clearIen ? uint8_t{0x88} : uint8_t{0x00},  // FA40: BCLR IEN | NOP
        0x9A, 0xB7, 0xFE, 0x70,  // FA42: JNB   S0RIC.7, $
        0x7E, 0xB7,              // FA46: BCLR  S0RIC.7
        0xF3, 0xF0, 0xB2, 0xFE,  // FA48: MOVB  RL0, S0RBUF
        0x6E, 0xB6,              // FA4C: BCLR  S0TIC.7
        0xF7, 0xF0, 0xB0, 0xFE,  // FA4E: MOVB  S0TBUF, RL0
        0x9A, 0xB6, 0xFE, 0x70,  // FA52: JNB   S0TIC.7, $
        0x0D, 0xF5,              // FA56: JMPR  cc_UC, 0FA42h
    });
  };
  for (bool clearIen : {false, true}) {
    FlashArray flash;
    Chip chip(flash, ChipOptions{});
    // The echo loop never serves the watchdog: with IEN cleared it must be
    // off, else the boot code's tick serves it.
    BootCodeLoad(chip, {false, Xram::kXram1, clearIen ? -1 : 0x00, true}, echo(clearIen));
    ASSERT_EQ(chip.CurrentMode(), Chip::Mode::kRunning) << chip.StopReason();
    const uint16_t received = chip.ReadWord(0xFC22);  // the handler's byte count: the 33 so far
    const uint16_t ticks = chip.ReadWord(0xFC20);
    const uint64_t end = HostSend(chip, {'A'}, 9600, chip.NowPs() + 100 * kUs);
    chip.RunUntil(end + 3 * kMs);
    ASSERT_EQ(chip.CurrentMode(), Chip::Mode::kRunning) << clearIen << ": " << chip.StopReason();
    const std::vector<SentFrame> sent = chip.TakeSent();
    if (clearIen) {
      ASSERT_EQ(sent.size(), 1u);
      EXPECT_EQ(sent[0].value, 'A');
      EXPECT_EQ(chip.ReadWord(0xFC22), received);
    } else {
      EXPECT_TRUE(sent.empty());
      EXPECT_EQ(chip.ReadWord(0xFC22), received + 1);
      EXPECT_EQ(chip.ReadByte(0xFC24 + received % 16), 'A');
      EXPECT_EQ(chip.ReadWord(0xFF6E) & 0x80, 0);  // S0RIR taken by the interrupt
    }
    EXPECT_EQ(received, 33);
    // The tick runs every 1 ms while IEN stays set, and served the watchdog
    // (3.3 ms) past 3 ms; it stops with IEN.
    if (clearIen) {
      EXPECT_EQ(chip.ReadWord(0xFC20), ticks);
    } else {
      EXPECT_GE(chip.ReadWord(0xFC20), ticks + 3);
    }
  }
}

TEST(ChipBootCodeTest, TheTickDuringAnEraseFetchesItsVectorFromTheBusyFlash) {
  // From internal RAM: erase block 1 (ROMS1 = 0: cycles at 00'1554h and
  // 00'2AA8h), then spin there.
  const std::vector<uint8_t> erase = {
      0xE6, 0xF2, 0x54, 0x15, 0xE6, 0xF3, 0xA8, 0x2A,  // MOV R2, #1554h; MOV R3, #2AA8h
      0xE6, 0xF4, 0xA8, 0x00, 0xE6, 0xF5, 0x54, 0x00,  // MOV R4, #00A8h; MOV R5, #0054h
      0xE6, 0xF6, 0x80, 0x00, 0xE6, 0xF7, 0x30, 0x00,  // MOV R6, #0080h; MOV R7, #0030h
      0xE6, 0xF8, 0x00, 0x40,                          // MOV R8, #4000h
      0xB8, 0x42, 0xB8, 0x53, 0xB8, 0x62,              // A8h, 54h, 80h
      0xB8, 0x42, 0xB8, 0x53, 0xB8, 0x78,              // A8h, 54h, 30h to 00'4000h
      0x0D, 0xFF,                                      // JMPR cc_UC, $
  };
  for (bool interrupts : {true, false}) {
    FlashArray flash;
    Chip chip(flash, ChipOptions{});
    for (size_t i = 0; i < erase.size(); ++i) chip.WriteByte(0xF600 + static_cast<uint32_t>(i), erase[i]);
    BootCodeLoad(chip, {false, Xram::kXram1, -1, interrupts}, Padded({0xFA, 0x00, 0x00, 0xF6}));  // JMPS 0, F600h
    chip.RunUntil(chip.NowPs() + 3 * kMs);
    EXPECT_EQ(chip.FlashBlocksErasing(), 0x02) << interrupts;
    if (interrupts) {
      EXPECT_EQ(chip.CurrentMode(), Chip::Mode::kStopped);
      EXPECT_EQ(chip.Cpu().CodeAddress(), 0x00008Cu);
      EXPECT_NE(chip.StopReason().find("code fetched from the flash while it was busy: 00'008Ch"), std::string::npos)
          << chip.StopReason();
      EXPECT_TRUE(HasDiagnostic(chip, "code fetched from the flash while it was busy"));
    } else {
      EXPECT_EQ(chip.CurrentMode(), Chip::Mode::kRunning) << chip.StopReason();
    }
  }
}

}  // namespace
}  // namespace sim::st10
