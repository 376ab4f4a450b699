// The core's bit instructions: single bits, bit-to-bit operations, bit
// fields and the bit jumps, on GPRs, bit-addressable RAM and SFRs.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "tests/sim/st10/core_ram_bus.h"

namespace sim::st10 {
namespace {

// Runs the bit instructions and compares each result with a worked value. The table tests build a
// fresh CoreRig for each case, set the operand and a starting PSW, load machine code at kCode and
// take one step. They then compare the operand word or the PSW, usually both, so a wrong bit and a
// wrong flag show up separately.
constexpr uint16_t N = 0x01, C = 0x02, V = 0x04, Z = 0x08, E = 0x10;
constexpr uint16_t kPsw = 0xFF10;
constexpr uint32_t kCode = 0x1000;
constexpr uint32_t kBank = 0xFC00;  // R0 after reset

TEST(CoreBitTest, SetAndClearReportTheOldBit) {
  const struct {
    const char* what;
    // The opcode's high nibble is the bit number. A bitoff up to 7Fh names the RAM word FD00h + 2
    // * bitoff, so 0Eh is FD1Ch. From 80h it names the SFR at FF00h + 2 * (bitoff - 80h), so E2h
    // is FFC4h. FBh and F1h name R11 and R1.
    uint8_t opcode, bitoff;
    uint32_t word;
    uint16_t before, after, flags;
  } cases[] = {
      {"BSET R11.9", 0x9F, 0xFB, kBank + 22, 0x0000, 0x0200, Z},
      {"BCLR 0FD1Ch.9", 0x9E, 0x0E, 0xFD1C, 0xFFFF, 0xFDFF, N},
      {"BSET P3.5", 0x5F, 0xE2, 0xFFC4, 0x0001, 0x0021, Z},
      {"BCLR S0RIR", 0x7E, 0xB7, 0xFF6E, 0x00C0, 0x0040, N},
      {"BCLR R1.15", 0xFE, 0xF1, kBank + 2, 0x8000, 0x0000, N},
      {"BSET 0FDFEh.0 (last RAM word)", 0x0F, 0x7F, 0xFDFE, 0x0001, 0x0001, N},
  };
  for (const auto& c : cases) {
    CoreRig rig;
    rig.bus.SetWord(c.word, c.before);
    // With all five flags set beforehand, the exact comparison also proves that E, V and C are
    // cleared and that just one of N and Z survives.
    rig.core.WriteSfr(kPsw, E | V | C | N | Z);
    rig.Program(kCode, {c.opcode, c.bitoff});
    EXPECT_EQ(rig.core.Step(), 2) << c.what;
    EXPECT_EQ(rig.bus.Word(c.word), c.after) << c.what;
    EXPECT_EQ(rig.Psw(), c.flags) << c.what;
  }
}

TEST(CoreBitTest, BitToBitOperationsOverTheirTruthTable) {
  // "op R3.4, R13.12" is opcode, FDh, F3h, C4h (docs/c166-isa.md §2.8): the
  // source (R13.12) in the second byte and high nibble, the target (R3.4)
  // in the third byte and low nibble. Rows: (target, source) = 00, 01, 10, 11.
  const uint16_t logicFlags[4] = {Z, V | N, V | N, V | C};
  // The logic operations report both operand bits whatever they store: Z is their NOR, V their OR,
  // C their AND and N their XOR. The moves report the source bit alone, even BMOVN: with source 1
  // it stores 0 but still sets N.
  const uint16_t moveFlags[4] = {Z, N, Z, N};
  const struct {
    const char* what;
    uint8_t opcode;
    int result[4];
    const uint16_t* flags;
  } cases[] = {
      {"BCMP", 0x2A, {0, 0, 1, 1}, logicFlags}, {"BMOVN", 0x3A, {1, 0, 1, 0}, moveFlags},
      {"BMOV", 0x4A, {0, 1, 0, 1}, moveFlags},  {"BOR", 0x5A, {0, 1, 1, 1}, logicFlags},
      {"BAND", 0x6A, {0, 0, 0, 1}, logicFlags}, {"BXOR", 0x7A, {0, 1, 1, 0}, logicFlags},
  };
  for (const auto& c : cases) {
    for (int row = 0; row < 4; ++row) {
      const int target = row >> 1, source = row & 1;
      CoreRig rig;
      // The pattern around the tested bit must come back unchanged, which catches an instruction
      // that writes more than its one bit.
      rig.core.SetGpr(3, static_cast<uint16_t>(0xA5A5 & ~0x0010) | (target << 4));
      rig.core.SetGpr(13, static_cast<uint16_t>(0x5A5A & ~0x1000) | (source << 12));
      rig.core.WriteSfr(kPsw, E | C);
      rig.Program(kCode, {c.opcode, 0xFD, 0xF3, 0xC4});
      EXPECT_EQ(rig.core.Step(), 2);
      EXPECT_EQ(rig.core.Gpr(3), static_cast<uint16_t>(0xA5A5 & ~0x0010) | (c.result[row] << 4))
          << c.what << " row " << row;
      EXPECT_EQ(rig.core.Gpr(13), static_cast<uint16_t>(0x5A5A & ~0x1000) | (source << 12)) << c.what;
      EXPECT_EQ(rig.Psw(), c.flags[row]) << c.what << " row " << row;
    }
  }
}

TEST(CoreBitTest, BitMoveReadsTheSfrBitIntoTheTarget) {
  CoreRig rig;
  rig.core.WriteSfr(kPsw, 0x8000);
  // Bitoff 88h is the PSW at FF10h. The last byte holds source bit 15 in its high nibble and
  // target bit 3 in its low one.
  rig.Program(kCode, {0x4A, 0x88, 0xF5, 0xF3});  // BMOV R5.3, PSW.15
  rig.core.Step();
  EXPECT_EQ(rig.core.Gpr(5), 0x0008);
  EXPECT_EQ(rig.Psw(), 0x8000 | N);
}

TEST(CoreBitTest, BitFieldsReplaceTheMaskedBitsOfOneByte) {
  const struct {
    const char* what;
    // The two forms order their last bytes differently: BFLDL has the mask then the data, BFLDH
    // the data then the mask. For R12 the high byte becomes (FFh & ~4Fh) | 44h = F4h.
    std::vector<uint8_t> code;
    uint32_t word;
    // N is bit 15 of the whole word, not bit 7 of the changed byte: R14 ends as 00FEh with N
    // clear.
    uint16_t before, after, flags;
  } cases[] = {
      {"BFLDH R12, #4Fh, #44h", {0x1A, 0xFC, 0x44, 0x4F}, kBank + 24, 0xFFFF, 0xF4FF, N},
      {"BFLDL R14, #0A3h, #0A2h", {0x0A, 0xFE, 0xA3, 0xA2}, kBank + 28, 0x00FF, 0x00FE, 0},
      {"BFLDL R9, #3Ch, #0", {0x0A, 0xF9, 0x3C, 0x00}, kBank + 18, 0x003C, 0x0000, Z},
      {"BFLDH SYSCON, #2Fh, #25h", {0x1A, 0x89, 0x25, 0x2F}, 0xFF12, 0x0000, 0x2500, 0},
      {"BFLDL 0FD48h, #0FFh, #81h", {0x0A, 0x24, 0xFF, 0x81}, 0xFD48, 0x8000, 0x8081, N},
  };
  for (const auto& c : cases) {
    CoreRig rig;
    rig.bus.SetWord(c.word, c.before);
    rig.core.WriteSfr(kPsw, E | V | C);
    rig.Program(kCode, c.code);
    rig.core.Step();
    EXPECT_EQ(rig.bus.Word(c.word), c.after) << c.what;
    EXPECT_EQ(rig.Psw(), c.flags) << c.what;
  }
}

TEST(CoreBitTest, BitWritesToThePswChangeOnlyTheNamedBits) {
  const struct {
    const char* what;
    std::vector<uint8_t> code;
    // BFLDL turns the low byte 0Eh into (0Eh & ~14h) | 10h = 1Ah. BCMP stores no bit, so its flags
    // do arrive: both operands are 1, V and C replace Z and N, and 0800h stays.
    uint16_t before, after;
  } cases[] = {
      // The instruction's own flag update is lost; other flags keep their
      // state from before it.
      {"BCLR PSW.3", {0x3E, 0x88}, 0x080E, 0x0806},
      {"BSET USR0", {0x6F, 0x88}, 0x0001, 0x0041},
      {"BFLDL PSW, #14h, #10h", {0x0A, 0x88, 0x14, 0x10}, 0x080E, 0x081A},
      {"BMOV PSW.2, R1.0", {0x4A, 0xF1, 0x88, 0x02}, 0x0009, 0x000D},
      {"BCMP PSW.0, R1.0 writes no PSW bit", {0x2A, 0xF1, 0x88, 0x00}, 0x0809, 0x0806},
  };
  for (const auto& c : cases) {
    CoreRig rig;
    rig.core.SetGpr(1, 0x0001);
    rig.core.WriteSfr(kPsw, c.before);
    rig.Program(kCode, c.code);
    rig.core.Step();
    EXPECT_EQ(rig.Psw(), c.after) << c.what;
  }
}

TEST(CoreBitTest, BitJumpsTestAndChangeTheBit) {
  // "op R0.4, $+24h" is opcode, F0h, 10h, 40h at 1000h: target 1024h.
  const struct {
    const char* what;
    uint8_t opcode;
    int bit;
    bool jumps;
    int bitAfter;
    // JB and JNB leave the flags alone. JBC and JNBS set N or Z from the old bit, and change the
    // bit only when they jump.
    uint16_t flags;  // with C|V set before
  } cases[] = {
      {"JB set", 0x8A, 1, true, 1, C | V},       {"JB clear", 0x8A, 0, false, 0, C | V},
      {"JNB clear", 0x9A, 0, true, 0, C | V},    {"JNB set", 0x9A, 1, false, 1, C | V},
      {"JBC set", 0xAA, 1, true, 0, N},          {"JBC clear", 0xAA, 0, false, 0, Z},
      {"JNBS clear", 0xBA, 0, true, 1, Z},       {"JNBS set", 0xBA, 1, false, 1, N},
  };
  for (const auto& c : cases) {
    CoreRig rig;
    rig.core.SetGpr(0, static_cast<uint16_t>(0x0101 | (c.bit << 4)));
    rig.core.WriteSfr(kPsw, C | V);
    rig.Program(kCode, {c.opcode, 0xF0, 0x10, 0x40});
    EXPECT_EQ(rig.core.Step(), c.jumps ? 4 : 2) << c.what;
    // The displacement 10h counts words from the next instruction: 1004h + 2 * 10h = 1024h.
    EXPECT_EQ(rig.core.Ip(), c.jumps ? 0x1024 : 0x1004) << c.what;
    EXPECT_EQ(rig.core.Gpr(0), static_cast<uint16_t>(0x0101 | (c.bitAfter << 4))) << c.what;
    EXPECT_EQ(rig.Psw(), c.flags) << c.what;
  }
}

TEST(CoreBitTest, WaitingOnAFlagBranchesToItself) {
  CoreRig rig;
  // Displacement FEh is -2 words, so FA44h - 4 leads back to FA40h.
  rig.Program(0xFA40, {0x9A, 0xB7, 0xFE, 0x70});  // JNB S0RIR, $
  EXPECT_EQ(rig.Run(3), 12);
  EXPECT_EQ(rig.core.Ip(), 0xFA40);
  // Setting bit 7 between steps must end the loop, so the jump has to read the word afresh each
  // time.
  rig.bus.SetWord(0xFF6E, 0x0080);
  EXPECT_EQ(rig.Run(1), 2);
  EXPECT_EQ(rig.core.Ip(), 0xFA44);
}

}  // namespace
}  // namespace sim::st10
