// How the core reaches data: GPRs through CP, reg and bitoff fields, DPP
// translation, the EXT windows with their counts and the ESFR views, the
// core's own SFRs, and the PSW as a destination.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "tests/sim/st10/core_ram_bus.h"

namespace sim::st10 {
namespace {

constexpr uint16_t N = 0x01, C = 0x02, Z = 0x08, E = 0x10;
constexpr uint16_t kPsw = 0xFF10;
constexpr uint32_t kCode = 0x1000;

TEST(CoreMemoryTest, GprsAreTheWordsAtCp) {
  CoreRig rig;
  rig.core.SetGpr(0, 0xFB08);
  rig.core.SetGpr(1, 0x4321);
  rig.Program(kCode, {
                         0xE6, 0x08, 0x00, 0xFB,  // MOV CP, #0FB00h
                         0xE0, 0x53,              // MOV R3, #5
                         0xE1, 0x73,              // MOVB RH1, #7
                         0xF2, 0xF2, 0x10, 0xFE,  // MOV R2, CP
                     });
  rig.Run(4);
  EXPECT_EQ(rig.bus.Word(0xFB06), 0x0005);
  EXPECT_EQ(rig.bus.Byte(0xFB03), 0x07);
  EXPECT_EQ(rig.core.Gpr(2), 0xFB00);
  EXPECT_EQ(rig.bus.Word(0xFC06), 0x0000);  // the old bank is untouched
  EXPECT_EQ(rig.bus.Word(0xFE10), 0x0000);  // CP is the core's, not on the bus
  // A memory write into the bank is a register write.
  rig.bus.SetWord(0xFB00, 0xFB08);
  rig.bus.SetWord(0xFB02, 0xBEEF);
  rig.Program(kCode, {0xB8, 0x10});  // MOV [R0], R1
  rig.Run(1);
  EXPECT_EQ(rig.core.Gpr(4), 0xBEEF);
}

TEST(CoreMemoryTest, CoreSfrsHoldTheirFixedBits) {
  CoreRig rig;
  rig.Program(kCode, {
                         0xE6, 0x08, 0x23, 0x01,  // MOV CP, #0123h
                         0xE6, 0x01, 0xFF, 0xFF,  // MOV DPP1, #0FFFFh
                         0xE6, 0x04, 0x05, 0x00,  // MOV CSP, #5 (data writes do not reach CSP)
                         0xE6, 0x0A, 0x01, 0x00,  // MOV STKOV, #1
                         0xF6, 0xF0, 0x1E, 0xFF,  // MOV ONES, R0
                         0xF2, 0xF1, 0x1E, 0xFF,  // MOV R1, ONES
                         0xF2, 0xF2, 0x1C, 0xFF,  // MOV R2, ZEROS
                     });
  rig.Run(5);
  EXPECT_EQ(rig.Sfr(0xFE10), 0xF122);
  EXPECT_EQ(rig.Sfr(0xFE02), 0x03FF);
  EXPECT_EQ(rig.core.Csp(), 0);
  EXPECT_EQ(rig.Sfr(0xFE14), 0xF000);
  rig.core.WriteSfr(0xFE10, 0xFC00);
  rig.core.SetGpr(2, 0x1234);
  rig.Run(2);
  EXPECT_EQ(rig.core.Gpr(1), 0xFFFF);
  EXPECT_EQ(rig.core.Gpr(2), 0x0000);
}

TEST(CoreMemoryTest, LongAndIndirectAddressesGoThroughTheDpps) {
  CoreRig rig;
  rig.bus.SetWord(0x15F28, 0x1111);
  rig.bus.SetWord(0x100002, 0x2222);
  rig.core.SetGpr(2, 0x4002);
  rig.core.SetGpr(3, 0x3333);
  rig.core.SetGpr(4, 0xBFFE);
  rig.Program(kCode, {
                         0xE6, 0x00, 0x05, 0x00,  // MOV DPP0, #5
                         0xE6, 0x01, 0x40, 0x00,  // MOV DPP1, #40h
                         0xE6, 0x02, 0xFF, 0x03,  // MOV DPP2, #3FFh
                         0xF2, 0xFB, 0x28, 0x1F,  // MOV R11, 1F28h      -> page 5
                         0xA8, 0x12,              // MOV R1, [R2]        -> page 40h
                         0xB8, 0x34,              // MOV [R4], R3        -> page 3FFh
                     });
  rig.Run(6);
  EXPECT_EQ(rig.core.Gpr(11), 0x1111);  // 5 * 4000h + 1F28h
  EXPECT_EQ(rig.core.Gpr(1), 0x2222);   // 40h * 4000h + 0002h
  EXPECT_EQ(rig.bus.Word(0xFFFFFE), 0x3333);
  EXPECT_FALSE(rig.bus.beyond24Bits);
}

// A value that tells the test which address a word was read from.
uint16_t Tag(uint32_t address) { return static_cast<uint16_t>((address >> 4) ^ 0x5A5A); }

TEST(CoreMemoryTest, ExtendedPageAndSegmentWindowsCountTheirInstructions) {
  const struct {
    const char* what;
    std::vector<uint8_t> ext;
    uint32_t reads[3];  // where three MOV R1, [R4] after it read (R4 = 8002h)
  } cases[] = {
      {"EXTP #3FFh, #2", {0xD7, 0x50, 0xFF, 0x03}, {0xFFC002, 0xFFC002, 0x8002}},
      {"EXTS #5, #2", {0xD7, 0x10, 0x05, 0x00}, {0x058002, 0x058002, 0x8002}},
      {"EXTS #5, #1", {0xD7, 0x00, 0x05, 0x00}, {0x058002, 0x8002, 0x8002}},
      {"EXTS R8, #2 (segment from bits 7-0)", {0xDC, 0x18}, {0x028002, 0x028002, 0x8002}},
      {"EXTP R10, #3 (page from bits 9-0)", {0xDC, 0x6A}, {0x010002, 0x010002, 0x010002}},
      {"EXTSR #1, #2", {0xD7, 0x90, 0x01, 0x00}, {0x018002, 0x018002, 0x8002}},
      {"EXTPR #4, #2", {0xD7, 0xD0, 0x04, 0x00}, {0x010002, 0x010002, 0x8002}},
  };
  for (const auto& c : cases) {
    CoreRig rig;
    rig.core.SetGpr(4, 0x8002);
    rig.core.SetGpr(8, 0x0302);
    rig.core.SetGpr(10, 0x0C04);
    std::vector<uint8_t> code = c.ext;
    for (int i = 0; i < 3; ++i) code.insert(code.end(), {0xA8, 0x14});  // MOV R1, [R4]
    rig.Program(kCode, code);
    for (uint32_t a : {0x8002u, 0xFFC002u, 0x058002u, 0x028002u, 0x010002u, 0x018002u}) rig.bus.SetWord(a, Tag(a));
    EXPECT_EQ(rig.core.Step(), 2) << c.what;
    for (int i = 0; i < 3; ++i) {
      rig.core.Step();
      EXPECT_EQ(rig.core.Gpr(1), Tag(c.reads[i])) << c.what << ", read " << i + 1;
    }
  }
}

TEST(CoreMemoryTest, AnExtInsideAWindowReloadsTheCount) {
  CoreRig rig;
  rig.core.SetGpr(4, 0x0002);
  rig.bus.SetWord(0x010002, 0x1111);
  rig.bus.SetWord(0x020002, 0x2222);
  rig.bus.SetWord(0x000002, 0x3333);
  rig.Program(kCode, {
                         0xD7, 0x10, 0x01, 0x00,  // EXTS #1, #2
                         0xA8, 0x14,              // MOV R1, [R4]   segment 1
                         0xD7, 0x10, 0x02, 0x00,  // EXTS #2, #2    (second of the window)
                         0xA8, 0x24,              // MOV R2, [R4]   segment 2
                         0x0D, 0x00,              // JMPR cc_UC, $+2 (counts too)
                         0xA8, 0x34,              // MOV R3, [R4]   DPP0 again
                     });
  rig.Run(6);
  EXPECT_EQ(rig.core.Gpr(1), 0x1111);
  EXPECT_EQ(rig.core.Gpr(2), 0x2222);
  EXPECT_EQ(rig.core.Gpr(3), 0x3333);
}

TEST(CoreMemoryTest, WindowsLeaveGprsStackAndShortAddressesAlone) {
  CoreRig rig;
  rig.core.SetGpr(2, 0x1234);
  rig.Program(kCode, {
                         0xD7, 0x30, 0x01, 0x00,  // EXTS #1, #4
                         0xF0, 0x32,              // MOV R3, R2
                         0xEC, 0xF3,              // PUSH R3
                         0x0F, 0x24,              // BSET 0FD48h.0
                         0xE6, 0x0C, 0x55, 0x00,  // MOV ADDRSEL1 (FE18h), #55h
                     });
  rig.Run(5);
  EXPECT_EQ(rig.core.Gpr(3), 0x1234);
  EXPECT_EQ(rig.bus.Word(0xFBFE), 0x1234);  // segment 0
  EXPECT_EQ(rig.bus.Word(0xFD48), 0x0001);
  EXPECT_EQ(rig.bus.Word(0xFE18), 0x0055);
  EXPECT_EQ(rig.bus.Word(0x01FBFE), 0x0000);
  EXPECT_EQ(rig.bus.Word(0x01FD48), 0x0000);
}

TEST(CoreMemoryTest, ExtrMakesRegAndBitoffNameTheEsfrs) {
  CoreRig rig;
  rig.Program(kCode, {
                         0xD1, 0x90,              // EXTR #2
                         0xE6, 0x12, 0x0D, 0x00,  // MOV XPERCON, #0Dh  (reg 12h)
                         0x7F, 0xCE,              // BSET S0TBIC.7     (bitoff CEh)
                         0xE6, 0x12, 0x0D, 0x00,  // outside: the SFR at FE24h
                         0x7F, 0xCE,              // outside: FF9Ch.7
                         0xE6, 0xF1, 0x0D, 0x00,  // MOV R1, #0Dh is a GPR either way
                     });
  rig.Run(6);
  EXPECT_EQ(rig.bus.Word(0xF024), 0x000D);
  EXPECT_EQ(rig.bus.Word(0xF19C), 0x0080);
  EXPECT_EQ(rig.bus.Word(0xFE24), 0x000D);
  EXPECT_EQ(rig.bus.Word(0xFF9C), 0x0080);
  EXPECT_EQ(rig.core.Gpr(1), 0x000D);
}

TEST(CoreMemoryTest, ThePswAsDestinationTakesTheWrittenValue) {
  const struct {
    const char* what;
    std::vector<uint8_t> code;
    uint16_t before, after;
  } cases[] = {
      {"ADD PSW, #1: word result", {0x06, 0x88, 0x01, 0x00}, 0x0800, 0x0801},
      {"ADDB PSW, #1: low byte, high byte cleared", {0x07, 0x88, 0x01, 0x00}, 0x0802, 0x0003},
      {"MOVB 0FF11h, RL0: high byte, low byte cleared", {0xF7, 0xF0, 0x11, 0xFF}, 0x00FF, 0x0F00},
      {"MOV PSW, #0: no Z from the move", {0xE6, 0x88, 0x00, 0x00}, 0x0801, 0x0000},
      {"CMP PSW, #0800h writes only flags", {0x46, 0x88, 0x00, 0x08}, 0x0800, 0x0800 | Z},
  };
  for (const auto& c : cases) {
    CoreRig rig;
    rig.core.SetGpr(0, 0x000F);
    rig.core.WriteSfr(kPsw, c.before);
    rig.Program(kCode, c.code);
    rig.core.Step();
    EXPECT_EQ(rig.Psw(), c.after) << c.what;
  }
}

TEST(CoreMemoryTest, ByteRegAccessReachesTheLowByteOfAnSfr) {
  CoreRig rig;
  rig.bus.SetWord(0xFEB0, 0x1234);  // S0TBUF
  rig.Program(kCode, {
                         0x27, 0x0B, 0xE2, 0x00,  // SUBB STKUN, #0E2h
                         0xE7, 0x58, 0x41, 0x00,  // MOVB S0TBUF, #41h
                         0xF3, 0xF3, 0x11, 0xFF,  // MOVB RH1, 0FF11h (PSW high byte by mem)
                     });
  rig.core.WriteSfr(kPsw, 0xAB00);
  rig.Run(2);
  EXPECT_EQ(rig.Sfr(0xFE16), 0xFC1E);
  EXPECT_EQ(rig.bus.Word(0xFEB0), 0x1241);
  rig.core.WriteSfr(kPsw, 0xAB00);
  rig.Run(1);
  EXPECT_EQ(rig.core.Gpr(1) >> 8, 0xAB);
}

TEST(CoreMemoryTest, IndirectMoveForms) {
  const struct {
    const char* what;
    std::vector<uint8_t> code;
    std::vector<std::pair<int, uint16_t>> regsAfter;
    std::vector<std::pair<uint32_t, uint16_t>> wordsAfter;
    uint16_t flags;
    int states;
  } cases[] = {
      {"MOV [-R0], R7", {0x88, 0x70}, {{0, 0x2002}}, {{0x2002, 0x8000}}, E | N, 2},
      {"MOV R3, [R8+]", {0x98, 0x38}, {{3, 0x0000}, {8, 0x2006}}, {}, Z, 2},
      {"MOV [R4], [R15]", {0xC8, 0x4F}, {{4, 0x2010}, {15, 0x4400}}, {{0x2010, 0x1357}}, 0, 2},
      {"MOV [R0+], [R12]", {0xD8, 0x0C}, {{0, 0x2006}, {12, 0x2000}}, {{0x2004, 0xAAAA}}, N, 2},
      {"MOV [R12], [R6+]", {0xE8, 0xC6}, {{6, 0x2012}, {12, 0x2000}}, {{0x2000, 0x9234}}, N, 2},
      {"MOV R13, [R15 + #0BC2Eh] wraps", {0xD4, 0xDF, 0x2E, 0xBC}, {{13, 0x5678}}, {}, 0, 4},
      {"MOV [R3+#55672], R6", {0xC4, 0x63, 0x78, 0xD9}, {}, {{0xD988, 0x2010}}, 0, 2},
      {"MOVB [-R13], RL2", {0x89, 0x4D}, {{13, 0x2000}}, {{0x2000, 0xAA04}}, 0, 2},
      {"MOVB RL7, [R1+]", {0x99, 0xE1}, {{1, 0x2012}, {7, 0x8092}}, {}, N, 2},
      {"MOV [R2], S0BG", {0x84, 0x02, 0xB4, 0xFE}, {}, {{0x2004, 0x0099}}, 0, 2},
      {"MOV IDCHIP, [R7]", {0x94, 0x07, 0x7C, 0xF0}, {}, {{0xF07C, 0x0F69}}, 0, 2},
      {"MOVB [R1], SYSCON", {0xA4, 0x01, 0x12, 0xFF}, {}, {{0x2010, 0x8134}}, N, 2},
      {"MOVBZ 4524h, DP3", {0xC5, 0xE3, 0x24, 0x45}, {}, {{0x4524, 0x00F0}}, 0, 2},
      {"MOVBS SYSCON, 2011h", {0xD2, 0x89, 0x11, 0x20}, {}, {{0xFF12, 0xFF92}}, N, 2},
      {"MOVB RH2, [R8+#0CB2Dh]", {0xF4, 0x58, 0x2D, 0xCB}, {{2, 0x3404}}, {}, 0, 4},
  };
  for (const auto& c : cases) {
    CoreRig rig;
    rig.core.SetGpr(0, 0x2004);
    rig.core.SetGpr(1, 0x2011);
    rig.core.SetGpr(2, 0x2004);
    rig.core.SetGpr(3, 0x0010);
    rig.core.SetGpr(4, 0x2010);
    rig.core.SetGpr(6, 0x2010);
    rig.core.SetGpr(7, 0x8000);
    rig.core.SetGpr(8, 0x2004);
    rig.core.SetGpr(12, 0x2000);
    rig.core.SetGpr(13, 0x2001);
    rig.core.SetGpr(15, 0x4400);
    rig.bus.SetWord(0x2000, 0xAAAA);
    rig.bus.SetWord(0x2010, 0x1234);
    rig.bus.SetWord(0x002E, 0x5678);
    rig.bus.SetWord(0xFEB4, 0x0099);  // S0BG
    rig.bus.SetWord(0xFF12, 0x0081);  // SYSCON
    rig.bus.SetWord(0xFFC6, 0x00F0);  // DP3
    rig.bus.Load(0x2011, {0x92});     // the word at 2010h is 9234h
    rig.bus.SetWord(0x4400, 0x1357);
    rig.bus.SetWord(0x8000, 0x0F69);
    rig.bus.Load(0xEB31, {0x34});     // R8 + 0CB2Dh
    rig.core.WriteSfr(kPsw, C);
    rig.Program(kCode, c.code);
    EXPECT_EQ(rig.core.Step(), c.states) << c.what;
    for (const auto& [reg, value] : c.regsAfter) EXPECT_EQ(rig.core.Gpr(reg), value) << c.what << " R" << reg;
    for (const auto& [address, value] : c.wordsAfter) EXPECT_EQ(rig.bus.Word(address), value) << c.what;
    EXPECT_EQ(rig.Psw(), c.flags | C) << c.what;
    EXPECT_FALSE(rig.bus.oddWordAccess) << c.what;
  }
}

}  // namespace
}  // namespace sim::st10
