// The other readings of uncertain chip facts (ChipDoubts, ecusim --doubt):
// each case runs the chip once with the default reading and once with the
// doubt, through the bus: ASC0 while a spinning loader runs, the flash
// while the bootstrap loader waits (so the test alone decides the time).
#include <gtest/gtest.h>

#include "sim/st10/chip.h"
#include "tests/sim/st10/chip_test_host.h"

namespace sim::st10 {
namespace {

using testing::CyclePs;
using testing::kMs;

constexpr uint32_t kS0Tbuf = 0xFEB0, kS0Rbuf = 0xFEB2, kS0Con = 0xFFB0;
constexpr uint32_t kS0Tic = 0xFF6C, kS0Ric = 0xFF6E, kS0Eic = 0xFF70;
// After autobaud at 9600 Bd and 40 MHz S0BRL = 81h: a bit is 16·2·130 cycles.
constexpr uint64_t kBitCycles = 4160;
constexpr double kChipBaud = 40e6 / kBitCycles;

class ChipDoubtsTest : public testing::RunningChipTest {
 protected:
  void Boot(const ChipDoubts& doubts) {
    options_.doubts = doubts;
    RunningChipTest::Boot();
  }
  // A chip whose bootstrap loader waits, with ROMS1 set as a monitor sets it.
  void Waiting(const ChipOptions& options) {
    options_ = options;
    chip_ = std::make_unique<Chip>(flash_, options_);
    chip_->ResetIntoBootstrap(0);
    W(0xFF12, 0x1E00);
  }
  void RunTo(uint64_t cycle) { chip_->RunUntil(CyclePs(cycle)); }
  uint16_t R(uint32_t address) { return chip_->ReadWord(address); }
  void W(uint32_t address, uint16_t value) { chip_->WriteWord(address, value); }
  // The host sends `value` at `baud` in 1 ms, and waits 1 ms more.
  void HostByte(uint8_t value, double baud = kChipBaud) {
    testing::HostSend(*chip_, {value}, baud, chip_->NowPs() + kMs);
    Run(2 * kMs);
  }
};

TEST_F(ChipDoubtsTest, AnOverrunKeepsTheUnreadByteOrUnderTheDoubtTheNewOne) {
  struct Case {
    bool keepsNew;
    uint8_t kept;
    const char* diagnostic;
  } cases[] = {
      {false, 0x11, "the new byte is lost"},
      {true, 0x22, "the unread byte is lost (overrun-keeps-new)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keepsNew);
    ChipDoubts doubts;
    doubts.overrunKeepsNew = c.keepsNew;
    Boot(doubts);
    W(kS0Con, R(kS0Con) | 0x0080);  // S0OEN: the overrun is flagged either way
    HostByte(0x11);
    HostByte(0x22);
    EXPECT_EQ(R(kS0Rbuf), c.kept);
    EXPECT_EQ(R(kS0Ric) & 0x80, 0x80);
    EXPECT_EQ(R(kS0Con) & 0x0400, 0x0400);  // S0OE
    EXPECT_EQ(R(kS0Eic) & 0x80, 0x80);
    EXPECT_TRUE(Diagnosed(c.diagnostic));
    // A byte read in time is taken as always.
    W(kS0Ric, 0);
    HostByte(0x33);
    EXPECT_EQ(R(kS0Rbuf), 0x33);
  }
}

TEST_F(ChipDoubtsTest, AFramingErrorDeliversTheByteOrUnderTheDoubtDropsIt) {
  struct Case {
    bool drop;
    uint16_t rbuf;  // after 41h read, then 55h 6 % slow (sampled D5h, stop bit 0)
    uint16_t rir;
  } cases[] = {
      {false, 0xD5, 0x80},
      {true, 0x41, 0x00},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.drop);
    ChipDoubts doubts;
    doubts.framingDrop = c.drop;
    Boot(doubts);
    HostByte(0x41);
    ASSERT_EQ(R(kS0Rbuf), 0x41);
    W(kS0Ric, 0);
    W(kS0Con, R(kS0Con) | 0x0040);  // S0FEN: the error is flagged either way
    HostByte(0x55, kChipBaud * 0.94);
    EXPECT_EQ(R(kS0Rbuf), c.rbuf);
    EXPECT_EQ(R(kS0Ric) & 0x80, c.rir);
    EXPECT_EQ(R(kS0Con) & 0x0200, 0x0200);  // S0FE
    EXPECT_EQ(Diagnosed("received with a framing error is dropped"), c.drop);
    // A good frame after it is delivered.
    W(kS0Ric, 0);
    HostByte(0x66);
    EXPECT_EQ(R(kS0Rbuf), 0x66);
    EXPECT_EQ(R(kS0Ric) & 0x80, 0x80);
  }
}

TEST_F(ChipDoubtsTest, S0tirComesBeforeTheStopBitOrUnderTheDoubtAtItsEnd) {
  struct Case {
    bool late;
    uint64_t tirBits;  // from the start bit
  } cases[] = {
      {false, 9},
      {true, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.late);
    ChipDoubts doubts;
    doubts.s0tirLate = c.late;
    Boot(doubts);
    options_.doubts.s0tirLate = !c.late;  // the chip keeps the options it was made with
    W(kS0Tic, 0);
    const uint64_t start = chip_->Cycles();
    W(kS0Tbuf, 0x5A);
    W(kS0Tbuf, 0xA5);  // waits in S0TBUF
    RunTo(start + c.tirBits * kBitCycles - 8);
    EXPECT_EQ(R(kS0Tic) & 0x80, 0);
    RunTo(start + c.tirBits * kBitCycles + 8);
    EXPECT_EQ(R(kS0Tic) & 0x80, 0x80);
    // The frames keep their places on the line.
    W(kS0Tic, 0);
    RunTo(start + (10 + c.tirBits) * kBitCycles + 8);
    EXPECT_EQ(R(kS0Tic) & 0x80, 0x80);
    const std::vector<SentFrame> sent = chip_->TakeSent();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].startPs, CyclePs(start));
    EXPECT_EQ(sent[1].startPs, CyclePs(start + 10 * kBitCycles));
  }
}

TEST_F(ChipDoubtsTest, AOneOverAZeroEndsWithTheErrorBitOrUnderTheDoubtSilently) {
  struct Case {
    bool silent;
    uint16_t statusError;  // FSB.5 once done
  } cases[] = {
      {false, 0x20},
      {true, 0x00},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.silent);
    flash_.Store(0x020000, {0xFF, 0x00});  // the word 00FFh
    ChipOptions options;
    options.doubts.programOneSilent = c.silent;
    Waiting(options);
    W(0x011554, 0x00A8);
    W(0x012AA8, 0x0054);
    W(0x011554, 0x00A0);
    W(0x020000, 0xFF00);
    Run(kMs);
    EXPECT_EQ(R(0x020000) & 0x20, c.statusError);
    W(0x020000, 0x00F0);  // Read/Reset
    EXPECT_EQ(R(0x020000), 0x0000);  // the 0 stays either way
    EXPECT_EQ(Diagnosed("no error is reported (program-one-silent)"), c.silent);
    // A word that needs no 1 over a 0 programs without error.
    W(0x011554, 0x00A8);
    W(0x012AA8, 0x0054);
    W(0x011554, 0x00A0);
    W(0x020002, 0x1234);
    Run(kMs);
    EXPECT_EQ(R(0x020002), 0x1234);
  }
}

TEST_F(ChipDoubtsTest, WorstCaseFlashTimes) {
  // At 40 MHz: 300 us a word; 3 s for B0 (16 KB), 5 s for B3 (32 KB), 8 s
  // for B4 (64 KB), each after the 80 us erase window.
  struct Case {
    uint32_t address;
    bool erase;
    uint64_t cycles;
  } cases[] = {
      {0x020000, false, 12'000},
      {0x010000, true, 3'200 + 120'000'000},
      {0x018000, true, 3'200 + 200'000'000},
      {0x020000, true, 3'200 + 320'000'000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    ChipOptions options;
    options.timing = FlashTiming::WorstCase();
    Waiting(options);
    W(0x011554, 0x00A8);
    W(0x012AA8, 0x0054);
    if (c.erase) {
      W(0x011554, 0x0080);
      W(0x011554, 0x00A8);
      W(0x012AA8, 0x0054);
      W(c.address, 0x0030);
    } else {
      W(0x011554, 0x00A0);
      W(c.address, 0x0000);
    }
    const uint64_t start = chip_->Cycles();
    RunTo(start + c.cycles - 1);
    EXPECT_NE(R(c.address) & 0x40, R(c.address) & 0x40);  // still busy: FSB.6 toggles
    RunTo(start + c.cycles);
    EXPECT_EQ(R(c.address), c.erase ? 0xFFFF : 0x0000);
  }
}

TEST_F(ChipDoubtsTest, CodeInXramTakesItsWaitStatesPerFetchedWordAndInternalRamNone) {
  // The same one-word spin (JMPR cc_UC, $) in XRAM1 and in internal RAM;
  // a spin's states from the instructions run in 40000 cycles.
  struct Case {
    int waitStates;
    uint16_t at;
    int extra;  // states added to each spin
  } cases[] = {
      {0, 0xE000, 0},
      {2, 0xE000, 2},
      {2, 0xFA40, 0},
  };
  uint64_t plain = 0;  // a spin's states without wait states
  for (const Case& c : cases) {
    SCOPED_TRACE(c.at);
    SCOPED_TRACE(c.waitStates);
    ChipDoubts doubts;
    doubts.xramWaitStates = c.waitStates;
    Boot(doubts);
    W(0xFF12, R(0xFF12) | 0x0004);  // XPEN: XRAM1 at 00'E000h
    W(0xE000, 0xFF0D);
    uint64_t spins = 0;
    chip_->OnInstruction([&](uint32_t, const std::string&) { ++spins; });
    chip_->Cpu().Jump(0, c.at);
    const uint64_t start = chip_->Cycles();
    RunTo(start + 40'000);
    const uint64_t states = (chip_->Cycles() - start) / spins;
    if (plain == 0) plain = states;
    EXPECT_EQ(states, plain + c.extra);
    EXPECT_EQ((chip_->Cycles() - start) % spins, 0u);
  }
}

}  // namespace
}  // namespace sim::st10
