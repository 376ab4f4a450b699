// The chip's class-B trap ILLBUS: each kind of access that nothing answers
// on a single-chip ECU, by data and by code, with its TFR flag, its vector
// and what the trap entry saved; interrupts in normal mode: arbitration,
// nesting, entry and RETI, what holds them off, T3's overflow at its cycle,
// and a vector fetched while the flash is busy.
#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "sim/st10/chip.h"
#include "tests/sim/st10/chip_test_host.h"

namespace sim::st10 {
namespace {

using testing::HasDiagnostic;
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

// A chip reset in normal mode: the reset vector in the flash jumps to
// `main` in internal RAM at F600h (which must start with DISWDT, the
// watchdog runs from reset), and each handler, at F700h + 40h·i in
// internal RAM, has a JMPS to it in its vector slot at 4·n in the flash.
// Records the handlers' entries in order.
class NormalModeChipTest : public ::testing::Test {
 protected:
  struct Handler {
    int number;
    std::vector<uint8_t> code;
  };
  void Start(const std::vector<uint8_t>& main, const std::vector<Handler>& handlers) {
    flash_.Store(0x0000, {0xFA, 0x00, 0x00, 0xF6});  // JMPS 0, F600h
    chip_ = std::make_unique<Chip>(flash_, ChipOptions{});
    entries_.clear();
    entered_.clear();
    Load(0xF600, main);
    for (size_t i = 0; i < handlers.size(); ++i) {
      const uint16_t at = static_cast<uint16_t>(0xF700 + 0x40 * i);
      Load(at, handlers[i].code);
      flash_.Store(static_cast<uint32_t>(4 * handlers[i].number),
                   {0xFA, 0x00, static_cast<uint8_t>(at), static_cast<uint8_t>(at >> 8)});
      entries_[at] = handlers[i].number;
    }
    chip_->OnInstruction([this](uint32_t address, const std::string&) {
      if (entries_.count(address)) entered_.push_back({entries_[address], chip_->Cycles()});
    });
    chip_->ResetNormal(0);
  }
  void Load(uint32_t at, const std::vector<uint8_t>& code) {
    for (size_t i = 0; i < code.size(); ++i) chip_->WriteByte(at + static_cast<uint32_t>(i), code[i]);
  }
  std::vector<int> Entered() const {
    std::vector<int> numbers;
    for (const auto& entry : entered_) numbers.push_back(entry.first);
    return numbers;
  }
  uint16_t Word(uint32_t address) { return chip_->ReadWord(address); }

  FlashArray flash_;
  std::unique_ptr<Chip> chip_;
  std::map<uint32_t, int> entries_;
  std::vector<std::pair<int, uint64_t>> entered_;  // trap number, cycle
};

constexpr uint8_t kDiswdt[] = {0xA5, 0x5A, 0xA5, 0xA5};
std::vector<uint8_t> Code(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> code(std::begin(kDiswdt), std::end(kDiswdt));
  for (const auto& part : parts) code.insert(code.end(), part.begin(), part.end());
  return code;
}

constexpr int kT3Int = 0x23, kS0TInt = 0x2A, kS0RInt = 0x2B, kS0EInt = 0x2C;

TEST_F(NormalModeChipTest, TheHighestLevelWinsThenTheGroupAndOnlyAHigherLevelNests) {
  Start(Code({
            {0xE6, 0xB1, 0xD6, 0x00},  // F604: MOV T3IC, #00D6h   ; IR IE, ILVL 5, GLVL 2
            {0xE6, 0xB7, 0xD4, 0x00},  // F608: MOV S0RIC, #00D4h  ; IR IE, ILVL 5, GLVL 0
            {0xE6, 0xB6, 0xCC, 0x00},  // F60C: MOV S0TIC, #00CCh  ; IR IE, ILVL 3
            {0xE6, 0x88, 0x00, 0x48},  // F610: MOV PSW, #4800h    ; IEN, ILVL 4
            {0xCC, 0x00},              // F614: NOP
            {0x0D, 0xFF},              // F616: JMPR cc_UC, $
        }),
        {{kT3Int,
          {0xF2, 0xF1, 0x10, 0xFF,    // F700: MOV R1, PSW
           0xE6, 0xB8, 0xDC, 0x00,    // F704: MOV S0EIC, #00DCh  ; IR IE, ILVL 7
           0xCC, 0x00,                // F708: NOP
           0xFB, 0x88}},              // F70A: RETI
         {kS0EInt, {0xF2, 0xF2, 0x12, 0xFE, 0xFB, 0x88}},   // F740: MOV R2, SP; RETI
         {kS0RInt, {0xF2, 0xF3, 0x10, 0xFF, 0xFB, 0x88}},   // F780: MOV R3, PSW; RETI
         {kS0TInt, {0xE6, 0xF4, 0x01, 0x00, 0xFB, 0x88}}});  // F7C0: MOV R4, #1; RETI
  chip_->RunUntil(kMs);
  ASSERT_EQ(chip_->CurrentMode(), Chip::Mode::kRunning) << chip_->StopReason();
  // T3 beats S0R by its group; S0E (level 7) nests in T3's routine (level
  // 5); S0R waits for the RETI; S0T (level 3) never comes above level 4.
  EXPECT_EQ(Entered(), (std::vector<int>{kT3Int, kS0EInt, kS0RInt}));
  EXPECT_EQ(chip_->Cpu().Gpr(1), 0x5800);           // ILVL 5, IEN kept
  EXPECT_EQ(chip_->Cpu().Gpr(3) & 0xF800, 0x5800);
  EXPECT_EQ(chip_->Cpu().Gpr(4), 0x0000);
  // Segmentation is on after a normal reset: PSW, CSP, IP at each entry.
  EXPECT_EQ(Word(0xFBFE), 0x4800);
  EXPECT_EQ(Word(0xFBFC), 0x0000);
  EXPECT_EQ(Word(0xFBFA), 0xF614);
  EXPECT_EQ(Word(0xFBF8) & 0xF800, 0x5800);
  EXPECT_EQ(Word(0xFBF4), 0xF708);
  EXPECT_EQ(chip_->Cpu().Gpr(2), 0xFBF4);
  // Every RETI came back: the main loop with its own PSW and stack; each
  // request taken lost its flag, S0TIR is still pending.
  EXPECT_EQ(chip_->Cpu().CodeAddress(), 0xF616u);
  EXPECT_EQ(Word(0xFF10) & 0xF800, 0x4800);
  EXPECT_EQ(Word(0xFE12), 0xFC00);
  EXPECT_EQ(Word(0xFF62) & 0x80, 0);
  EXPECT_EQ(Word(0xFF6E) & 0x80, 0);
  EXPECT_EQ(Word(0xFF70) & 0x80, 0);
  EXPECT_EQ(Word(0xFF6C) & 0x80, 0x80);
  EXPECT_TRUE(chip_->Diagnostics().empty()) << chip_->Diagnostics()[0];
}

TEST_F(NormalModeChipTest, ARequestWaitsForIenAndForAnAtomicWindowToClose) {
  Start(Code({
            {0xE6, 0xB7, 0xC4, 0x00},  // F604: MOV S0RIC, #00C4h  ; IR IE, ILVL 1
            {0xCC, 0x00},              // F608: NOP                ; IEN still 0
            {0xD1, 0x10},              // F60A: ATOMIC #2
            {0xBF, 0x88},              // F60C: BSET IEN
            {0xCC, 0x00},              // F60E: NOP
            {0xCC, 0x00},              // F610: NOP
            {0x0D, 0xFF},              // F612: JMPR cc_UC, $
        }),
        {{kS0RInt, {0xFB, 0x88}}});
  chip_->RunUntil(kMs);
  EXPECT_EQ(Entered(), std::vector<int>{kS0RInt});
  EXPECT_EQ(Word(0xFBFA), 0xF610);  // taken once the window had closed
}

TEST_F(NormalModeChipTest, T3OverflowInterruptsAtItsCycle) {
  Start(Code({
            {0xE6, 0x21, 0xF0, 0xFF},  // F604: MOV T3, #0FFF0h
            {0xE6, 0xB1, 0x44, 0x00},  // F608: MOV T3IC, #0044h   ; IE, ILVL 1
            {0xE6, 0x88, 0x00, 0x08},  // F60C: MOV PSW, #0800h    ; IEN
            {0xE6, 0xA1, 0x40, 0x00},  // F610: MOV T3CON, #0040h  ; T3R, fCPU/8, up
            {0x0D, 0xFF},              // F614: JMPR cc_UC, $
        }),
        {{kT3Int, {0x06, 0xF5, 0x01, 0x00, 0xFB, 0x88}}});  // ADD R5, #1; RETI
  uint64_t started = 0;
  chip_->OnInstruction([&](uint32_t address, const std::string&) {
    if (address == 0xF610) started = chip_->Cycles();
    if (address == 0xF700) entered_.push_back({kT3Int, chip_->Cycles()});
  });
  chip_->RunUntil(30 * kMs);
  // 16 counts, then 65536 per overflow: at 128, 524416 and 1048704 cycles.
  EXPECT_EQ(chip_->Cpu().Gpr(5), 3);
  ASSERT_EQ(entered_.size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    const uint64_t overflow = started + 128 + i * 524288;
    EXPECT_GE(entered_[i].second, overflow) << i;
    // The JMPR under way ends (up to 3 states), the entry (4) and the
    // vector's JMPS (4) come before the handler's first instruction.
    EXPECT_LE(entered_[i].second, overflow + 11) << i;
  }
}

TEST_F(NormalModeChipTest, CodeOrAVectorFetchedFromTheFlashWhileItIsBusyStopsTheCore) {
  // A word program started from internal RAM (ROMS1 = 0: cycles at
  // 00'1554h, 00'2AA8h), then code from the flash while it works.
  const std::vector<uint8_t> program = {
      0xE6, 0xF2, 0x54, 0x15,  // MOV R2, #1554h
      0xE6, 0xF3, 0xA8, 0x2A,  // MOV R3, #2AA8h
      0xE6, 0xF4, 0xA8, 0x00,  // MOV R4, #00A8h
      0xE6, 0xF5, 0x54, 0x00,  // MOV R5, #0054h
      0xE6, 0xF6, 0xA0, 0x00,  // MOV R6, #00A0h
      0xE6, 0xF7, 0x00, 0x40,  // MOV R7, #4000h
      0xE6, 0xF8, 0x34, 0x12,  // MOV R8, #1234h
      0xB8, 0x42, 0xB8, 0x53, 0xB8, 0x62,  // MOV [R2], R4; MOV [R3], R5; MOV [R2], R6
      0xB8, 0x87,              // MOV [R7], R8               ; 00'4000h <- 1234h
  };
  const struct {
    const char* what;
    std::vector<uint8_t> then;
    uint32_t stoppedAt;
  } cases[] = {
      {"an interrupt", {0xE6, 0xB7, 0xC4, 0x00, 0xBF, 0x88, 0x0D, 0xFF}, 0x0000AC},  // S0RIR; BSET IEN
      {"a jump", {0xFA, 0x00, 0x00, 0x01}, 0x000100},                                 // JMPS 0, 0100h
  };
  for (const auto& c : cases) {
    Start(Code({program, c.then}), {{kS0RInt, {0xFB, 0x88}}});
    chip_->RunUntil(kMs);
    EXPECT_EQ(chip_->CurrentMode(), Chip::Mode::kStopped) << c.what;
    EXPECT_NE(chip_->StopReason().find("code fetched from the flash while it was busy"), std::string::npos)
        << c.what << ": " << chip_->StopReason();
    EXPECT_TRUE(HasDiagnostic(*chip_, "code fetched from the flash while it was busy")) << c.what;
    EXPECT_EQ(chip_->Cpu().CodeAddress(), c.stoppedAt) << c.what;
    EXPECT_EQ(flash_.At(0x4000), 0x34) << c.what;  // the program itself went on
  }
}

TEST_F(NormalModeChipTest, IllbusVectorsIntoTheFlashOrStopsWhereRoms1LeavesNone) {
  // ROMS1 = 0: 00'8000h is the hole, the class-B vector is in block 0.
  Start(Code({{0xF2, 0xF1, 0x00, 0x80}, {0x0D, 0xFF}}),  // MOV R1, 8000h
        {{0x0A, {0xF2, 0xF9, 0xAC, 0xFF, 0x0D, 0xFF}}});  // MOV R9, TFR; JMPR $
  chip_->RunUntil(kMs);
  EXPECT_EQ(Entered(), std::vector<int>{0x0A});
  EXPECT_EQ(chip_->Cpu().Gpr(9), kIllbus);
  EXPECT_EQ(Word(0xFBFA), 0xF608);
  EXPECT_TRUE(HasDiagnostic(*chip_, "ILLBUS: read of 00'8000h"));

  // ROMS1 = 1: 00'0000h is the hole, and so is the vector.
  Start(Code({{0xCF, 0x89}, {0xF2, 0xF1, 0x00, 0x00}, {0x0D, 0xFF}}),  // BSET ROMS1; MOV R1, 0000h
        {{0x0A, {0x0D, 0xFF}}});
  chip_->RunUntil(kMs);
  EXPECT_EQ(chip_->ReadWord(kTfr), kIllbus);
  EXPECT_TRUE(HasDiagnostic(*chip_, "ILLBUS: read of 00'0000h"));
  EXPECT_EQ(chip_->CurrentMode(), Chip::Mode::kStopped);
  EXPECT_NE(chip_->StopReason().find("00'0028h: nothing is mapped there (the first fetch of a trap"),
            std::string::npos)
      << chip_->StopReason();
}

}  // namespace
}  // namespace sim::st10
