// ASC0, the watchdog and GPT1's T3 after the bootstrap loader, worked
// through the bus while the loaded code spins: receive timing, overrun and
// framing errors, send timing, the baud timer behind S0BG, the watchdog's
// period, servicing, DISWDT and EINIT rules, T3's count and overflow flag.
#include <gtest/gtest.h>

#include "sim/st10/chip.h"
#include "sim/st10/core.h"
#include "tests/sim/st10/chip_test_host.h"

namespace sim::st10 {
namespace {

using testing::CyclePs;
using testing::kMs;

constexpr uint32_t kS0Tbuf = 0xFEB0, kS0Rbuf = 0xFEB2, kS0Bg = 0xFEB4, kS0Con = 0xFFB0;
constexpr uint32_t kS0Tic = 0xFF6C, kS0Ric = 0xFF6E, kS0Eic = 0xFF70, kS0Tbic = 0xF19C;
constexpr uint32_t kWdt = 0xFEAE, kWdtCon = 0xFFAE;
constexpr uint32_t kT3 = 0xFE42, kT3Con = 0xFF42, kT3Ic = 0xFF62;
// After autobaud at 9600 Bd and 40 MHz S0BRL = 81h: a bit is 16·2·130 cycles.
constexpr uint64_t kBitCycles = 4160;
constexpr double kChipBaud = 40e6 / kBitCycles;

class ChipAsc0Test : public testing::RunningChipTest {
 protected:
  void SetUp() override { Boot(); }
  void RunTo(uint64_t cycle) { chip_->RunUntil(CyclePs(cycle)); }
  // The host sends `value` at `baud` in 1 ms, and waits 1 ms more.
  void HostByte(uint8_t value, double baud = kChipBaud) {
    testing::HostSend(*chip_, {value}, baud, chip_->NowPs() + kMs);
    Run(2 * kMs);
  }
};

TEST_F(ChipAsc0Test, AFrameIsReceivedAtItsStopBitSample) {
  const uint64_t start = chip_->Cycles() + 1000;
  testing::HostSend(*chip_, {0x41}, kChipBaud, CyclePs(start));
  // The receiver has the byte at the last sub-sample of the stop bit.
  const uint64_t done = start + kBitCycles * 9 + kBitCycles / 2 + kBitCycles / 16;
  RunTo(done - 8);
  EXPECT_EQ(chip_->ReadWord(kS0Ric) & 0x80, 0);
  RunTo(done + 8);
  EXPECT_EQ(chip_->ReadWord(kS0Ric) & 0x80, 0x80);
  EXPECT_EQ(chip_->ReadWord(kS0Rbuf), 0x41);
  EXPECT_TRUE(chip_->Diagnostics().empty());
}

TEST_F(ChipAsc0Test, AnUnreadByteIsKeptAndTheNewOneLostWithS0OeOnlyWhenEnabled) {
  HostByte(0x11);
  HostByte(0x22);
  EXPECT_EQ(chip_->ReadWord(kS0Rbuf), 0x11);
  EXPECT_EQ(chip_->ReadWord(kS0Con) & 0x0400, 0);  // S0OEN = 0 after the loader
  EXPECT_TRUE(Diagnosed("overrun, 22h received"));

  chip_->WriteWord(kS0Con, chip_->ReadWord(kS0Con) | 0x0080);  // S0OEN
  HostByte(0x33);
  EXPECT_EQ(chip_->ReadWord(kS0Rbuf), 0x11);
  EXPECT_EQ(chip_->ReadWord(kS0Con) & 0x0400, 0x0400);  // S0OE
  EXPECT_EQ(chip_->ReadWord(kS0Eic) & 0x80, 0x80);

  chip_->WriteWord(kS0Ric, 0);
  HostByte(0x44);
  EXPECT_EQ(chip_->ReadWord(kS0Rbuf), 0x44);
}

TEST_F(ChipAsc0Test, AHostTooSlowGivesAFramingErrorFlaggedOnlyWithS0Fen) {
  // 6 % slow: 55h arrives as D5h with its stop bit sampled 0.
  HostByte(0x55, kChipBaud * 0.94);
  EXPECT_EQ(chip_->ReadWord(kS0Rbuf), 0xD5);
  EXPECT_EQ(chip_->ReadWord(kS0Con) & 0x0200, 0);
  chip_->WriteWord(kS0Ric, 0);
  chip_->WriteWord(kS0Con, chip_->ReadWord(kS0Con) | 0x0040);  // S0FEN
  HostByte(0x55, kChipBaud * 0.94);
  EXPECT_EQ(chip_->ReadWord(kS0Rbuf), 0xD5);
  EXPECT_EQ(chip_->ReadWord(kS0Con) & 0x0200, 0x0200);  // S0FE
  EXPECT_EQ(chip_->ReadWord(kS0Eic) & 0x80, 0x80);
  EXPECT_EQ(chip_->ReadWord(kS0Ric) & 0x80, 0x80);  // the byte is still delivered
}

TEST_F(ChipAsc0Test, SendingStartsAtOnceAndTheBufferFollowsBackToBack) {
  chip_->WriteWord(kS0Tic, 0);
  chip_->WriteWord(kS0Tbic, 0);
  const uint64_t start = chip_->Cycles();
  chip_->WriteByte(kS0Tbuf, 0x5A);  // MOVB S0TBUF, RL0
  EXPECT_EQ(chip_->ReadWord(kS0Tbic) & 0x80, 0x80);  // straight into the shift register
  chip_->WriteWord(kS0Tbic, 0);
  chip_->WriteWord(kS0Tbuf, 0x00A5);
  EXPECT_EQ(chip_->ReadWord(kS0Tbic) & 0x80, 0);  // waits in S0TBUF
  RunTo(start + 9 * kBitCycles - 8);
  EXPECT_EQ(chip_->ReadWord(kS0Tic) & 0x80, 0);
  RunTo(start + 9 * kBitCycles + 8);
  EXPECT_EQ(chip_->ReadWord(kS0Tic) & 0x80, 0x80);  // before the stop bit
  RunTo(start + 10 * kBitCycles + 8);
  EXPECT_EQ(chip_->ReadWord(kS0Tbic) & 0x80, 0x80);

  const std::vector<SentFrame> sent = chip_->TakeSent();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].value, 0x5A);
  EXPECT_EQ(sent[0].startPs, CyclePs(start));
  EXPECT_EQ(sent[1].value, 0xA5);
  EXPECT_EQ(sent[1].startPs, CyclePs(start + 10 * kBitCycles));
  EXPECT_DOUBLE_EQ(sent[1].baud, kChipBaud);
}

TEST_F(ChipAsc0Test, NothingReachesTheLineWhileTxd0IsNoOutput) {
  chip_->WriteWord(0xFFC6, 0);  // DP3
  chip_->WriteWord(kS0Tbuf, 0x77);
  Run(2 * kMs);
  EXPECT_TRUE(chip_->TakeSent().empty());
  EXPECT_TRUE(Diagnosed("77h sent while TxD0 is not driven"));
}

TEST_F(ChipAsc0Test, S0bgReadsTheBaudTimerCountingDownFromTheReload) {
  // The timer counts at fCPU/(2 + S0BRS) from S0BRL down to 0 and reloads;
  // 16 of its periods make a bit.
  struct Case {
    uint16_t con;
    uint16_t written;
    uint16_t reload;
    uint64_t divider;
  };
  const Case cases[] = {
      {0x8011, 0x0081, 0x0081, 2},  // the loader's rate
      {0xA011, 0x0081, 0x0081, 3},  // S0BRS
      {0x8011, 0xFFFF, 0x1FFF, 2},  // S0BRL has 13 bits; 15:13 read 0
      {0x8011, 0x0000, 0x0000, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << std::hex << "S0CON " << c.con << ", S0BG " << c.written);
    chip_->WriteWord(kS0Con, c.con);
    chip_->WriteWord(kS0Bg, c.written);
    const uint64_t start = chip_->Cycles();
    const uint64_t period = c.divider * (c.reload + 1u);
    for (uint64_t at = start; at < start + 3 * period + 40; at += 37) {
      RunTo(at);
      const uint64_t counts = (chip_->Cycles() - start) / c.divider;
      ASSERT_EQ(chip_->ReadWord(kS0Bg), c.reload - counts % (c.reload + 1u)) << "cycle " << chip_->Cycles() - start;
    }
    // The transmitter runs at the rate written, not at anything read.
    chip_->WriteWord(kS0Tbuf, 0x5A);
    const std::vector<SentFrame> sent = chip_->TakeSent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_DOUBLE_EQ(sent[0].baud, 40e6 / (16.0 * static_cast<double>(period)));
    EXPECT_EQ(chip_->S0Reload(), c.reload);
    RunTo(chip_->Cycles() + 160 * period + 8);
  }
}

TEST_F(ChipAsc0Test, TheBaudTimerStandsWhileS0rIsClearAndStartsFromTheReload) {
  chip_->WriteWord(kS0Con, 0x0011);
  const uint16_t held = chip_->ReadWord(kS0Bg);
  EXPECT_LE(held, 0x81);
  chip_->WriteWord(kS0Bg, 0x0100);
  Run(kMs);
  EXPECT_EQ(chip_->ReadWord(kS0Bg), held);  // not counting, and not showing the new reload
  chip_->WriteWord(kS0Con, 0x8011);
  const uint64_t start = chip_->Cycles();
  EXPECT_EQ(chip_->ReadWord(kS0Bg), 0x0100);
  RunTo(start + 0x90);
  EXPECT_EQ(chip_->ReadWord(kS0Bg), 0x0100 - (chip_->Cycles() - start) / 2);
}

class ChipWatchdogTest : public testing::RunningChipTest {
 protected:
  void RunTo(uint64_t cycle) { chip_->RunUntil(CyclePs(cycle)); }
};

TEST_F(ChipWatchdogTest, OffAfterTheBootstrapLoaderAndSrvwdtDoesNotStartIt) {
  Boot();
  chip_->System(SystemOp::kSrvwdt);
  Run(50 * kMs);
  EXPECT_EQ(chip_->CurrentMode(), Chip::Mode::kRunning);
  EXPECT_EQ(chip_->ReadWord(kWdt), 0);
}

TEST_F(ChipWatchdogTest, WatchdogRunningResetsTheChipAfterTheResetPeriod) {
  options_.watchdogRunning = true;
  Boot();
  // The counter runs at fCPU/2 from 0000h since the loader started.
  const uint64_t started = chip_->Cycles() - 2 * chip_->ReadWord(kWdt);
  RunTo(started + 131072 - 8);
  EXPECT_EQ(chip_->CurrentMode(), Chip::Mode::kRunning);
  RunTo(started + 131072 + 8);
  EXPECT_EQ(chip_->CurrentMode(), Chip::Mode::kReset);
  EXPECT_NE(chip_->StopReason().find("watchdog"), std::string::npos);
  // A reset chip does nothing more.
  chip_->WriteWord(kS0Tbuf, 0x12);
  Run(10 * kMs);
  EXPECT_TRUE(chip_->TakeSent().empty());
}

TEST_F(ChipWatchdogTest, OnlySrvwdtKeepsARunningWatchdogAlive) {
  options_.watchdogRunning = true;
  Boot();
  chip_->System(SystemOp::kDiswdt);  // too late: EINIT counts as executed
  EXPECT_TRUE(Diagnosed("DISWDT after EINIT or SRVWDT has no effect"));
  for (int i = 0; i < 20; ++i) {
    chip_->System(SystemOp::kSrvwdt);
    Run(3 * kMs);  // under the 3.28 ms period
  }
  EXPECT_EQ(chip_->CurrentMode(), Chip::Mode::kRunning);
  Run(kMs);
  EXPECT_EQ(chip_->CurrentMode(), Chip::Mode::kReset);
}

TEST_F(ChipWatchdogTest, PeriodFollowsWdtinAndWdtrel) {
  struct Case {
    uint16_t wdtcon;
    uint64_t period;  // 2^(1 + 6·WDTIN) · (2^16 − WDTREL·2^8) cycles
  };
  for (const Case& c : {Case{0x0000, 131072}, Case{0x0001, 8388608}, Case{0xFF00, 512}, Case{0x8001, 4194304}}) {
    options_.watchdogRunning = true;
    Boot();
    chip_->WriteWord(kWdtCon, c.wdtcon);
    chip_->System(SystemOp::kSrvwdt);
    const uint64_t served = chip_->Cycles();
    EXPECT_EQ(chip_->ReadWord(kWdt), c.wdtcon & 0xFF00);
    RunTo(served + c.period - 8);
    EXPECT_EQ(chip_->CurrentMode(), Chip::Mode::kRunning) << std::hex << c.wdtcon;
    RunTo(served + c.period + 8);
    EXPECT_EQ(chip_->CurrentMode(), Chip::Mode::kReset) << std::hex << c.wdtcon;
    EXPECT_EQ(chip_->ReadWord(kWdtCon) & 0x02, 0x02);  // WDTR: the last reset was the watchdog's
  }
}

TEST_F(ChipWatchdogTest, DiswdtOnlyBeforeTheFirstEinitOrSrvwdt) {
  struct Case {
    std::vector<SystemOp> before;
    bool diswdtTooLate;
  };
  const Case cases[] = {
      {{}, false},
      {{SystemOp::kSrvwdt}, true},
      {{SystemOp::kEinit}, true},
  };
  for (const Case& c : cases) {
    Boot();
    for (SystemOp op : c.before) chip_->System(op);
    chip_->System(SystemOp::kDiswdt);
    EXPECT_EQ(Diagnosed("DISWDT after EINIT or SRVWDT has no effect"), c.diswdtTooLate) << c.before.size();
  }
}

TEST_F(ChipWatchdogTest, EinitLocksSyscon) {
  Boot();
  chip_->System(SystemOp::kEinit);
  chip_->WriteWord(0xFF12, 0x1E00);
  EXPECT_EQ(chip_->ReadWord(0xFF12), 0x0E00);
  EXPECT_TRUE(Diagnosed("SYSCON write of 1E00h after EINIT"));
}

TEST_F(ChipWatchdogTest, SrstResetsTheChip) {
  Boot();
  chip_->System(SystemOp::kSrst);
  EXPECT_EQ(chip_->CurrentMode(), Chip::Mode::kReset);
  EXPECT_EQ(chip_->StopReason(), "SRST");
}

class ChipGpt1Test : public testing::RunningChipTest {
 protected:
  void SetUp() override { Boot(); }
  void RunTo(uint64_t cycle) { chip_->RunUntil(CyclePs(cycle)); }
};

TEST_F(ChipGpt1Test, T3CountsCyclesOverItsPrescalerUpOrDownUntilT3rIsCleared) {
  struct Case {
    uint16_t t3con;  // T3R set
    int64_t step;    // +1 up, -1 down
    uint64_t prescale;
  };
  const Case cases[] = {
      {0x0040, 1, 8}, {0x0041, 1, 16}, {0x0043, 1, 64}, {0x00C0, -1, 8}, {0x00C1, -1, 16},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << std::hex << "T3CON " << c.t3con);
    chip_->WriteWord(kT3, 0x8000);
    chip_->WriteWord(kT3Con, c.t3con);
    const uint64_t started = chip_->Cycles();
    for (uint64_t span : {3u, 100u, 10007u, 100003u}) {
      RunTo(started + span);
      const int64_t counts = static_cast<int64_t>((chip_->Cycles() - started) / c.prescale);
      EXPECT_EQ(chip_->ReadWord(kT3), 0x8000 + c.step * counts) << "after " << chip_->Cycles() - started;
    }
    // Stopped, it keeps its count; started again, it goes on from there.
    chip_->WriteWord(kT3Con, c.t3con & ~0x0040);
    const uint16_t held = chip_->ReadWord(kT3);
    Run(kMs);
    EXPECT_EQ(chip_->ReadWord(kT3), held);
    chip_->WriteWord(kT3Con, c.t3con);
    const uint64_t restarted = chip_->Cycles();
    RunTo(restarted + 1000);
    EXPECT_EQ(chip_->ReadWord(kT3),
              static_cast<uint16_t>(held + c.step * static_cast<int64_t>((chip_->Cycles() - restarted) / c.prescale)));
    EXPECT_EQ(chip_->ReadWord(kT3Ic) & 0x80, 0);
    chip_->WriteWord(kT3Con, 0);
  }
  EXPECT_TRUE(chip_->Diagnostics().empty()) << chip_->Diagnostics()[0];
}

TEST_F(ChipGpt1Test, OverflowAndUnderflowSetT3irAtTheirCycle) {
  struct Case {
    uint16_t t3con;
    uint16_t from;
    int step;
  };
  for (const Case& c : {Case{0x0040, 0xFFFE, 1}, Case{0x00C0, 0x0001, -1}}) {
    SCOPED_TRACE(::testing::Message() << std::hex << "T3CON " << c.t3con);
    chip_->WriteWord(kT3Ic, 0);
    chip_->WriteWord(kT3, c.from);
    chip_->WriteWord(kT3Con, c.t3con);
    const uint64_t started = chip_->Cycles();
    // The second count (16 cycles at fCPU/8) wraps.
    for (uint64_t at = started; at < started + 40; at += 4) {
      RunTo(at);
      const uint64_t elapsed = chip_->Cycles() - started;
      EXPECT_EQ(chip_->ReadWord(kT3), static_cast<uint16_t>(c.from + c.step * static_cast<int>(elapsed / 8)));
      EXPECT_EQ(chip_->ReadWord(kT3Ic) & 0x80, elapsed >= 16 ? 0x80 : 0) << "after " << elapsed;
    }
    // Cleared, T3IR stays clear until the next wrap, 65536 counts on.
    chip_->WriteWord(kT3Ic, 0);
    RunTo(started + 16 + 8 * 0x10000 - 8);
    EXPECT_EQ(chip_->ReadWord(kT3Ic) & 0x80, 0);
    RunTo(started + 16 + 8 * 0x10000 + 4);
    EXPECT_EQ(chip_->ReadWord(kT3Ic) & 0x80, 0x80);
    chip_->WriteWord(kT3Con, 0);
  }
}

TEST_F(ChipGpt1Test, ModesOtherThanTheTimerAreDiagnosedAndDoNotCount) {
  struct Case {
    uint16_t t3con;
    const char* diagnostic;
    bool counts;
  };
  const Case cases[] = {
      {0x0048, "selects T3M = 1", false},  // counter mode
      {0x0060, "selects T3M = 4", false},  // reload mode bits
      {0x0140, "sets T3UDE", false},
      {0x0240, "T3OUT output is not modelled", true},  // the toggle output alone
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.diagnostic);
    chip_->WriteWord(kT3, 0x0100);
    chip_->WriteWord(kT3Con, c.t3con);
    Run(kMs);
    EXPECT_TRUE(Diagnosed(c.diagnostic));
    EXPECT_EQ(chip_->ReadWord(kT3Con), c.t3con);
    EXPECT_EQ(chip_->ReadWord(kT3) != 0x0100, c.counts);
    chip_->WriteWord(kT3Con, 0);
  }
}

}  // namespace
}  // namespace sim::st10
