// The flash's Erase/Program Controller seen through the bus while the
// bootstrap loader waits (so the test alone decides the time): command
// cycles, durations, the status word, errors, wrong sequences and faults.
#include <gtest/gtest.h>

#include "sim/st10/chip.h"
#include "tests/sim/st10/chip_test_host.h"

namespace sim::st10 {
namespace {

using testing::CyclePs;

// At 40 MHz: a word in 400 cycles, small blocks in 4000, B3 in 8000, 64 KB
// blocks in 12000, the erase window 40.
constexpr uint64_t kProgramCycles = 400, kSmallCycles = 4000, kMidCycles = 8000, kBigCycles = 12000,
                   kWindowCycles = 40;

class ChipFlashControllerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    options_.timing.programWordNs = 10'000;
    options_.timing.eraseSmallBlockNs = 100'000;
    options_.timing.erase32KbBlockNs = 200'000;
    options_.timing.erase64KbBlockNs = 300'000;
    options_.timing.eraseWindowNs = 1'000;
    Make();
  }
  void Make() {
    chip_ = std::make_unique<Chip>(flash_, options_);
    chip_->ResetIntoBootstrap(0);
    chip_->WriteWord(0xFF12, 0x1E00);  // ROMS1, as a monitor sets it
  }
  void W(uint32_t address, uint16_t data) { chip_->WriteWord(address, data); }
  uint16_t R(uint32_t address) { return chip_->ReadWord(address); }
  // The three unlock cycles ending with `code`, at 01'1554h/01'2AA8h.
  void Command(uint16_t code, uint32_t segment = 0x010000) {
    W(segment + 0x1554, 0x00A8);
    W(segment + 0x2AA8, 0x0054);
    W(segment + 0x1554, code);
  }
  void Program(uint32_t address, uint16_t data) {
    Command(0x00A0);
    W(address, data);
  }
  void EraseSetup() {
    Command(0x0080);
    W(0x011554, 0x00A8);
    W(0x012AA8, 0x0054);
  }
  void RunTo(uint64_t cycle) { chip_->RunUntil(CyclePs(cycle)); }
  bool Diagnosed(const std::string& words) const { return testing::HasDiagnostic(*chip_, words); }

  FlashArray flash_;
  ChipOptions options_;
  std::unique_ptr<Chip> chip_;
};

TEST_F(ChipFlashControllerTest, ProgramWordShowsStatusUntilItsLastCycle) {
  struct Case {
    uint32_t address;
    uint16_t data;
    uint16_t busyStatus;  // with FSB.6 clear
  };
  // FSB.7 is the complement of bit 7 of the data.
  for (const Case& c : {Case{0x020010, 0x1234, 0x0080}, Case{0x040FFE, 0x00AB, 0x0000}}) {
    const uint64_t start = chip_->Cycles();
    Program(c.address, c.data);
    const uint16_t first = R(c.address);
    const uint16_t second = R(0x018000);  // any flash address shows the status
    EXPECT_EQ(first & ~0x40, c.busyStatus);
    EXPECT_EQ(second & ~0x40, c.busyStatus);
    EXPECT_NE(first & 0x40, second & 0x40);  // FSB.6 toggles on every read
    RunTo(start + kProgramCycles - 1);
    EXPECT_EQ(R(c.address) & ~0x40, c.busyStatus);
    RunTo(start + kProgramCycles);
    EXPECT_EQ(R(c.address), c.data);
    EXPECT_EQ(R(c.address), c.data);
  }
  EXPECT_EQ(flash_.Count().bytesProgrammed, 4u);
  EXPECT_TRUE(chip_->Diagnostics().empty()) << chip_->Diagnostics()[0];
}

TEST_F(ChipFlashControllerTest, CommandCyclesWorkThroughAnySegmentThatMapsTheFlash) {
  Command(0x00A0, 0x020000);  // 02'1554h / 02'2AA8h, as AN1496-style code does
  W(0x030000, 0x5A5A);
  RunTo(chip_->Cycles() + kProgramCycles);
  EXPECT_EQ(R(0x030000), 0x5A5A);
  // With ROMS1 clear 01'1554h is the hole: nothing reaches the flash.
  W(0xFF12, 0x0E00);
  Program(0x030002, 0x0000);
  RunTo(chip_->Cycles() + kProgramCycles);
  EXPECT_EQ(R(0x030002), 0xFFFF);
  EXPECT_TRUE(Diagnosed("write of 01'1554h: nothing is mapped there"));
}

TEST_F(ChipFlashControllerTest, BlockEraseQueuesBlocksInItsWindowAndTakesTheirSum) {
  for (uint32_t start : {0x004000u, 0x018000u, 0x030000u, 0x040000u}) flash_.Store(start, {0x00, 0x00});
  EraseSetup();
  W(0x014000, 0x0030);  // block 1, through segment 1
  EXPECT_EQ(R(0x014000) & 0x88, 0x00);  // FSB.3: still in the window; FSB.7 0 while erasing
  RunTo(chip_->Cycles() + 10);
  W(0x03ABCE, 0x0030);  // block 5 restarts the window
  const uint64_t queued = chip_->Cycles();
  RunTo(queued + kWindowCycles);
  EXPECT_EQ(R(0x018000) & 0x88, 0x08);  // erasing now
  // FSB.2 toggles on reads inside an erasing block only.
  EXPECT_NE(R(0x030000) & 0x04, R(0x030000) & 0x04);
  EXPECT_EQ(R(0x018000) & 0x04, R(0x018000) & 0x04);

  const uint64_t done = queued + kWindowCycles + kSmallCycles + kBigCycles;
  RunTo(done - 1);
  EXPECT_EQ(R(0x014000) & 0xFF00, 0x0000);
  RunTo(done);
  EXPECT_EQ(R(0x014000), 0xFFFF);
  EXPECT_EQ(R(0x030000), 0xFFFF);
  EXPECT_EQ(R(0x018000), 0x0000);  // blocks 3 and 6 untouched
  EXPECT_EQ(R(0x040000), 0x0000);
  EXPECT_EQ(flash_.Count().erases, 2);
  EXPECT_TRUE(chip_->Diagnostics().empty()) << chip_->Diagnostics()[0];
}

TEST_F(ChipFlashControllerTest, ChipEraseTakesEveryBlockAtOnce) {
  for (const FlashBlock& block : kFlashBlocks) flash_.Store(block.start + block.size - 2, {0x12, 0x34});
  EraseSetup();
  W(0x011554, 0x0010);
  const uint64_t start = chip_->Cycles();
  EXPECT_EQ(R(0x010000) & 0x08, 0x08);  // no window: erasing at once
  const uint64_t done = start + 3 * kSmallCycles + kMidCycles + 3 * kBigCycles;
  RunTo(done - 1);
  EXPECT_NE(R(0x04FFFE), 0x3412);
  RunTo(done);
  for (const FlashBlock& block : kFlashBlocks) EXPECT_EQ(flash_.At(block.start + block.size - 1), 0xFF);
  EXPECT_EQ(flash_.Count().erases, kFlashBlockCount);
}

TEST_F(ChipFlashControllerTest, ProgrammingAZeroBackToOneEndsWithTheErrorBitUntilReadReset) {
  flash_.Store(0x020000, {0xFF, 0x00});  // the word 00FFh
  Program(0x020000, 0xFF00);
  RunTo(chip_->Cycles() + 10 * kProgramCycles);
  const uint16_t first = R(0x020000);
  const uint16_t second = R(0x020000);
  EXPECT_EQ(first & 0x20, 0x20);  // FSB.5
  EXPECT_EQ(second & 0x20, 0x20);
  EXPECT_NE(first & 0x40, second & 0x40);  // and FSB.6 keeps toggling
  W(0x020000, 0x0012);  // anything but F0h is ignored now
  EXPECT_EQ(R(0x020000) & 0x20, 0x20);
  W(0x04FFFE, 0x00F0);  // Read/Reset, anywhere in the flash
  EXPECT_EQ(R(0x020000), 0x0000);  // what could be programmed was
  EXPECT_TRUE(Diagnosed("reports an error"));
}

TEST_F(ChipFlashControllerTest, AWriteOutOfSequenceReturnsToReadMode) {
  struct Step {
    uint32_t address;
    uint16_t data;
  };
  const std::vector<std::vector<Step>> sequences = {
      {{0x011554, 0xA8}, {0x012AA8, 0x54}, {0x012AA8, 0xA0}},  // third cycle at 2AA8h
      {{0x011554, 0xA8}, {0x012AA8, 0x55}},                    // AMD-style data
      {{0x011554, 0xAA}},
      {{0x011554, 0xA8}, {0x012AA8, 0x54}, {0x011554, 0x80}, {0x011554, 0xA8}, {0x011554, 0x54}},
      {{0x011554, 0xA8}, {0x012AA8, 0x54}, {0x011554, 0xF0}},  // Read/Reset in the middle
  };
  for (const std::vector<Step>& sequence : sequences) {
    for (const Step& step : sequence) W(step.address, step.data);
    W(0x020000, 0x0000);  // would be the word to program, or the block to erase
    EXPECT_EQ(R(0x020000), 0xFFFF);
    RunTo(chip_->Cycles() + 20 * kBigCycles);
    EXPECT_EQ(R(0x020000), 0xFFFF);
  }
  EXPECT_TRUE(Diagnosed("abandoned by 0055h at 01'2AA8h"));
  EXPECT_TRUE(Diagnosed("is no command cycle"));
  EXPECT_EQ(flash_.Count().bytesProgrammed, 0u);
  EXPECT_EQ(flash_.Count().erases, 0);
}

TEST_F(ChipFlashControllerTest, ByteWritesAndWritesWhileBusyAreNotCommands) {
  W(0x011554, 0x00A8);
  chip_->WriteByte(0x012AA8, 0x54);
  W(0x011554, 0x00A0);
  W(0x020000, 0x0000);
  EXPECT_EQ(R(0x020000), 0xFFFF);
  EXPECT_TRUE(Diagnosed("byte write of 54h to 01'2AA8h is not a valid command cycle"));

  Program(0x020000, 0x1234);
  W(0x020002, 0x0000);  // while programming: ignored
  RunTo(chip_->Cycles() + kProgramCycles);
  EXPECT_EQ(R(0x020000), 0x1234);
  EXPECT_EQ(R(0x020002), 0xFFFF);
  EXPECT_TRUE(Diagnosed("while the controller is busy"));

  // In the erase window anything but 30h abandons the erase.
  flash_.Store(0x030000, {0x00});
  EraseSetup();
  W(0x030000, 0x0030);
  W(0x011554, 0x00B0);
  EXPECT_EQ(R(0x030000), 0xFF00);
  RunTo(chip_->Cycles() + kWindowCycles + kBigCycles);
  EXPECT_EQ(R(0x030000), 0xFF00);
  EXPECT_TRUE(Diagnosed("abandons the erase"));
}

TEST_F(ChipFlashControllerTest, FaultsLeaveTheArrayAsItWas) {
  flash_.Store(0x020000, {0x00, 0x00});
  options_.programFails = true;
  Make();
  Program(0x020010, 0x1234);
  RunTo(chip_->Cycles() + kProgramCycles);
  EXPECT_EQ(R(0x020010) & 0x20, 0x20);
  W(0x020010, 0x00F0);
  EXPECT_EQ(R(0x020010), 0xFFFF);
  EXPECT_EQ(flash_.Count().bytesProgrammed, 0u);

  options_.programFails = false;
  options_.eraseFails = true;
  Make();
  EraseSetup();
  W(0x020000, 0x0030);
  RunTo(chip_->Cycles() + kWindowCycles + kBigCycles);
  EXPECT_EQ(R(0x020000) & 0x28, 0x28);  // erase had started, then failed
  W(0x020000, 0x00F0);
  EXPECT_EQ(R(0x020000), 0x0000);
  EXPECT_EQ(flash_.Count().erases, 0);

  options_.eraseFails = false;
  options_.eraseNeverEnds = true;
  Make();
  EraseSetup();
  W(0x020000, 0x0030);
  RunTo(chip_->Cycles() + 100 * kBigCycles);
  const uint16_t first = R(0x020000);
  EXPECT_EQ(first & 0x28, 0x08);  // erasing, no error
  EXPECT_NE(first & 0x40, R(0x020000) & 0x40);
  // Only a reset ends it; the block keeps its data.
  chip_->ResetIntoBootstrap(chip_->NowPs());
  chip_->WriteWord(0xFF12, 0x1E00);
  EXPECT_EQ(R(0x020000), 0x0000);
  EXPECT_EQ(flash_.Count().erases, 0);
}

TEST_F(ChipFlashControllerTest, DefaultDurations) {
  options_ = ChipOptions{};
  Make();
  Program(0x020000, 0x0000);
  const uint64_t start = chip_->Cycles();
  RunTo(start + 599);  // 15 us at 40 MHz
  EXPECT_EQ(R(0x020000) & 0xFF00, 0);
  EXPECT_NE(R(0x020000) & 0x80, 0);
  RunTo(start + 600);
  EXPECT_EQ(R(0x020000), 0x0000);

  EraseSetup();
  W(0x014000, 0x0030);
  W(0x018000, 0x0030);
  const uint64_t queued = chip_->Cycles();
  const uint64_t done = queued + 3'200 + 40'000'000 / 2 + 40'000'000;  // 80 us, 0.5 s, 1 s
  RunTo(done - 1);
  EXPECT_EQ(R(0x014000) & 0xFF08, 0x0008);
  RunTo(done);
  EXPECT_EQ(R(0x014000), 0xFFFF);
}

}  // namespace
}  // namespace sim::st10
