// The chip's class-B trap ILLBUS: each kind of access that nothing answers
// on a single-chip ECU, by data and by code, with its TFR flag, its vector
// and what the trap entry saved.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "sim/st10/chip.h"
#include "tests/sim/st10/chip_test_host.h"

namespace sim::st10 {
namespace {

using testing::kMs;

constexpr uint16_t kTfr = 0xFFAC, kSyscon = 0xFF12, kXpercon = 0xF024;
constexpr uint16_t kIllbus = 0x0001;

class ChipIllbusTest : public testing::RunningChipTest {
 protected:
  void SetUp() override { Boot(); }
  // Runs `code` from internal RAM at F600h until the core stops.
  void RunCode(const std::vector<uint8_t>& code) {
    for (size_t i = 0; i < code.size(); ++i) chip_->WriteByte(0xF600 + static_cast<uint32_t>(i), code[i]);
    chip_->Cpu().Jump(0, 0xF600);
    Run(kMs);
  }
};

TEST_F(ChipIllbusTest, AccessesNothingAnswersTrapToTheClassBVector) {
  const struct {
    const char* what;
    uint16_t syscon;   // 0E00h: the loader's; 1000h ROMS1, 0004h XPEN
    uint16_t xpercon;  // written before SYSCON
    std::vector<uint8_t> code;
    uint16_t resume;   // the IP saved: the instruction after the access
    const char* diagnostic;
  } cases[] = {
      {"the ROMS1 hole in segment 0", 0x0E00, 0x0005,
       {0xF2, 0xF1, 0x00, 0x80},  // MOV R1, 8000h (DPP2 = 2)
       0xF604, "ILLBUS: read of 00'8000h"},
      {"the ROMS1 hole in segment 1", 0x0E00, 0x0005,
       {0xD7, 0x00, 0x01, 0x00,   // EXTS #1, #1
        0xA8, 0x12},              // MOV R1, [R2]  (R2 = 0)
       0xF606, "ILLBUS: read of 01'0000h"},
      {"XRAM1 before XPEN", 0x0E00, 0x0005,
       {0xF6, 0xF1, 0x00, 0xE0},  // MOV E000h, R1
       0xF604, "ILLBUS: write of 00'E000h"},
      {"XRAM2 with XPEN but outside XPERCON", 0x0E04, 0x0005,
       {0xF3, 0xF1, 0x00, 0xC0},  // MOVB RL1, C000h
       0xF604, "ILLBUS: read of 00'C000h"},
      {"external space", 0x1E04, 0x000D,
       {0xD7, 0x00, 0x05, 0x00,   // EXTS #5, #1
        0xB8, 0x12},              // MOV [R2], R1
       0xF606, "ILLBUS: write of 05'0000h"},
  };
  for (const auto& c : cases) {
    SetUp();
    chip_->WriteWord(kXpercon, c.xpercon);
    chip_->WriteWord(kSyscon, c.syscon);
    chip_->Cpu().SetGpr(2, 0);
    chip_->Cpu().SetGpr(1, 0x4321);
    RunCode(c.code);
    EXPECT_EQ(chip_->ReadWord(kTfr), kIllbus) << c.what;
    EXPECT_TRUE(Diagnosed(c.diagnostic)) << c.what;
    // The loader's SYSCON has SGTDIS: PSW and IP saved, no CSP; the
    // vector 00'0028h is the boot ROM in bootstrap mode, where the core
    // cannot fetch.
    EXPECT_EQ(chip_->ReadWord(0xFE12), 0xFA3C) << c.what;  // SP
    EXPECT_EQ(chip_->ReadWord(0xFA3C), c.resume) << c.what;
    EXPECT_EQ(chip_->Cpu().CodeAddress(), 0x000028u) << c.what;
    EXPECT_EQ(chip_->CurrentMode(), Chip::Mode::kStopped) << c.what;
    EXPECT_NE(chip_->StopReason().find("00'0028h"), std::string::npos) << c.what << ": " << chip_->StopReason();
    EXPECT_EQ(chip_->Cpu().Gpr(1), 0x4321) << c.what;  // the read was abandoned
  }
}

TEST_F(ChipIllbusTest, ACodeFetchNothingAnswersTrapsWithTheUnfetchedAddressSaved) {
  chip_->WriteWord(kSyscon, 0x0600);  // segmentation on: CSP is saved too
  RunCode({0xFA, 0x05, 0x34, 0x12});  // JMPS 5, 1234h
  EXPECT_EQ(chip_->ReadWord(kTfr), kIllbus);
  EXPECT_TRUE(Diagnosed("ILLBUS: code fetch from 05'1234h: nothing is mapped there"));
  EXPECT_EQ(chip_->ReadWord(0xFA3E), 0x0000);  // PSW
  EXPECT_EQ(chip_->ReadWord(0xFA3C), 0x0005);  // CSP
  EXPECT_EQ(chip_->ReadWord(0xFA3A), 0x1234);  // IP
  EXPECT_EQ(chip_->Cpu().CodeAddress(), 0x000028u);
}

TEST_F(ChipIllbusTest, TheSameAccessByATestOrDebuggerIsOnlyDiagnosed) {
  EXPECT_EQ(chip_->ReadWord(0x008000), 0x0000);
  EXPECT_EQ(chip_->ReadWord(kTfr), 0x0000);
  EXPECT_TRUE(Diagnosed("read of 00'8000h: nothing is mapped there"));
  EXPECT_FALSE(Diagnosed("ILLBUS"));
  EXPECT_EQ(chip_->CurrentMode(), Chip::Mode::kRunning);
}

}  // namespace
}  // namespace sim::st10
