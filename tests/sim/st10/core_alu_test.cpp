// The core's arithmetic, logic, shift, multiply and divide instructions and
// their flags, each case one instruction at 1000h on a RAM bus.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "tests/sim/st10/core_ram_bus.h"

namespace sim::st10 {
namespace {

// Runs single instructions on a simulated core and compares registers, flags, memory and state
// counts with values fixed in advance. Most tests walk a table of cases: each case gets a fresh
// CoreRig, has its registers and starting flags loaded, executes one step and is then compared, so
// no state leaks between rows. Three tests keep one rig for a whole sequence, where later steps
// use registers or flags left by earlier ones. The five flag constants are the low bits of PSW and
// are combined with OR into both the starting and the expected values.
constexpr uint16_t N = 0x01, C = 0x02, V = 0x04, Z = 0x08, E = 0x10;
constexpr uint16_t kPsw = 0xFF10;
constexpr uint32_t kCode = 0x1000;

// Runs one instruction from `code` with the flags `flags` set before.
void RunOne(CoreRig& rig, std::initializer_list<uint8_t> code, uint16_t flags = 0) {
  // This writes the whole PSW, so all its bits above the five flags become 0 as well. It has to
  // come before Step, because ADDC, SUBC and the sticky Z read the old flags.
  rig.core.WriteSfr(kPsw, flags);
  // The moves test calls this repeatedly on one rig, so it relies on Program making the core start
  // at kCode again each time.
  rig.Program(kCode, code);
  rig.core.Step();
}

// ADDC and SUBC can keep Z or clear it but not set it, so after a multiword chain Z tells whether
// the whole number is zero: FFFFh + 0 + C gives 0000h, with Z only if it was set before. E reports
// a source operand of 8000h, not such a result. SUB of 8000h from 0 sets E for the source, C for
// the borrow, V because +32768 does not fit, and N for the result 8000h.
TEST(CoreAluTest, WordOperationsSetTheFlagsOfTheirResult) {
  const struct {
    const char* what;
    uint8_t opcode;  // "op R1, R2" is opcode, 12h
    // For CMP the expected result is simply `a` again, since the difference is dropped.
    uint16_t a, b, flagsIn, result, flags;
  } cases[] = {
      {"ADD", 0x00, 0x0001, 0x0001, 0, 0x0002, 0},
      {"ADD carry out to zero", 0x00, 0xFFFF, 0x0001, 0, 0x0000, Z | C},
      {"ADD signed overflow", 0x00, 0x7FFF, 0x0001, 0, 0x8000, V | N},
      {"ADD of the source 8000h", 0x00, 0x8000, 0x8000, 0, 0x0000, E | Z | V | C},
      {"ADD: E only from the source", 0x00, 0x8000, 0x1234, 0, 0x9234, N},
      {"ADD replaces all five flags", 0x00, 0x0000, 0x0000, E | V | C | N, 0x0000, Z},
      {"ADDC adds C", 0x10, 0x0001, 0x0001, C, 0x0003, 0},
      {"ADDC zero keeps a set Z", 0x10, 0xFFFF, 0x0000, C | Z, 0x0000, Z | C},
      {"ADDC zero with Z clear", 0x10, 0xFFFF, 0x0000, C, 0x0000, C},
      {"ADDC overflow by the carry", 0x10, 0x7FFF, 0x0000, C, 0x8000, V | N},
      {"SUB", 0x20, 0x0005, 0x0003, 0, 0x0002, 0},
      {"SUB borrow", 0x20, 0x0003, 0x0005, 0, 0xFFFE, C | N},
      {"SUB signed overflow", 0x20, 0x8000, 0x0001, 0, 0x7FFF, V},
      {"SUB to zero clears C", 0x20, 0x0005, 0x0005, C, 0x0000, Z},
      {"SUB of 8000h from 0", 0x20, 0x0000, 0x8000, 0, 0x8000, E | V | C | N},
      {"SUBC subtracts C", 0x30, 0x0005, 0x0003, C, 0x0001, 0},
      {"SUBC borrow by C alone", 0x30, 0x0000, 0x0000, C, 0xFFFF, C | N},
      {"SUBC zero keeps a set Z", 0x30, 0x0001, 0x0000, C | Z, 0x0000, Z},
      {"SUBC zero with Z clear", 0x30, 0x0001, 0x0000, C, 0x0000, 0},
      {"SUBC overflow by the borrow", 0x30, 0x8000, 0x0000, C, 0x7FFF, V},
      {"CMP writes only flags", 0x40, 0x0003, 0x0005, 0, 0x0003, C | N},
      {"CMP equal", 0x40, 0x1234, 0x1234, C | V, 0x1234, Z},
      {"XOR clears V and C", 0x50, 0x1234, 0x1234, V | C, 0x0000, Z},
      {"AND with the source 8000h", 0x60, 0xFFFF, 0x8000, V | C, 0x8000, E | N},
      {"OR", 0x70, 0x00F0, 0x0F00, N | Z, 0x0FF0, 0},
  };
  for (const auto& c : cases) {
    CoreRig rig;
    rig.core.SetGpr(1, c.a);
    rig.core.SetGpr(2, c.b);
    // The operand byte 12h holds the destination R1 in its high nibble and the source R2 in its
    // low one.
    RunOne(rig, {c.opcode, 0x12}, c.flagsIn);
    EXPECT_EQ(rig.core.Gpr(1), c.result) << c.what;
    EXPECT_EQ(rig.core.Gpr(2), c.b) << c.what;
    EXPECT_EQ(rig.Psw(), c.flags) << c.what;
  }
}

// Byte registers are numbered RL0, RH0, RL1, RH1 and so on, so in the operand byte 23h the 2 is
// RL1 and the 3 is RH1. Both operands therefore sit in the same word register.
TEST(CoreAluTest, ByteOperationsUseBitSevenAndKeepTheOtherByte) {
  const struct {
    const char* what;
    uint8_t opcode;  // "opB RL1, RH1" is opcode, 23h
    uint8_t a, b;
    uint16_t flagsIn;
    uint8_t result;
    uint16_t flags;
  } cases[] = {
      {"ADDB signed overflow", 0x01, 0x7F, 0x01, 0, 0x80, V | N},
      {"ADDB carry out", 0x01, 0xFF, 0x01, 0, 0x00, Z | C},
      {"ADDB of the source 80h", 0x01, 0x80, 0x80, 0, 0x00, E | Z | V | C},
      {"ADDCB keeps a set Z", 0x11, 0xFF, 0x00, C | Z, 0x00, Z | C},
      {"SUBB of 80h from 0", 0x21, 0x00, 0x80, 0, 0x80, E | V | C | N},
      {"SUBB borrow", 0x21, 0x10, 0x20, 0, 0xF0, C | N},
      {"SUBCB borrow by C alone", 0x31, 0x00, 0x00, C, 0xFF, C | N},
      {"CMPB overflow, no result", 0x41, 0x80, 0x7F, 0, 0x80, V},
      {"XORB with the source 80h", 0x51, 0xFF, 0x80, 0, 0x7F, E},
      {"ANDB", 0x61, 0x0F, 0xF0, N, 0x00, Z},
  };
  for (const auto& c : cases) {
    CoreRig rig;
    rig.core.SetGpr(1, static_cast<uint16_t>(c.b << 8 | c.a));
    RunOne(rig, {c.opcode, 0x23}, c.flagsIn);
    // Comparing the full word catches a carry that leaks out of bit 7: FFh + 01h in RL1 with RH1 =
    // 01h must leave 0100h, not 0200h.
    EXPECT_EQ(rig.core.Gpr(1), static_cast<uint16_t>(c.b << 8 | c.result)) << c.what;
    EXPECT_EQ(rig.Psw(), c.flags) << c.what;
  }
}

// Ten instructions run in sequence on one rig, so their order matters: R5 collects three results,
// and the ADDB into RH3 builds the address that the last CMP reads through R3.
TEST(CoreAluTest, AddressingFormsReachTheirOperands) {
  CoreRig rig;
  RamBus& bus = rig.bus;
  rig.core.SetGpr(0, 0x2000);
  // The address is odd on purpose: a byte access may use it, and its post-increment is 1 instead
  // of 2.
  rig.core.SetGpr(1, 0x2011);
  rig.core.SetGpr(4, 0x0100);
  rig.core.SetGpr(5, 0x0001);
  rig.core.SetGpr(6, 0x0004);
  rig.core.SetGpr(12, 0x1000);
  bus.SetWord(0x2000, 0x0010);
  bus.SetWord(0x2002, 0x0020);
  bus.Load(0x2011, {0x05});
  bus.SetWord(0x3E0A, 0x0100);
  // S0CON is preset on the bus and later checked there, so the register form of ADDB has to reach
  // the bus for this register.
  bus.SetWord(0xFFB0, 0x1201);  // S0CON
  bus.SetWord(0xF024, 0x0005);  // XPERCON
  rig.Program(kCode, {
                         0x08, 0x5C,              // ADD R5, [R0+]
                         0x08, 0x58,              // ADD R5, [R0]
                         0x28, 0x53,              // SUB R5, #3
                         0x09, 0x7D,              // ADDB RH3, [R1+]
                         0x06, 0xFC, 0x16, 0x21,  // ADD R12, #2116h
                         0x04, 0x0A, 0x0A, 0x3E,  // ADD 3E0Ah, STKOV
                         0x07, 0xD8, 0xBD, 0x00,  // ADDB S0CON, #0BDh
                         0x02, 0xF4, 0x24, 0xF0,  // ADD R4, XPERCON
                         0x48, 0x64,              // CMP R6, #4
                         0x48, 0x0F,              // CMP R0, [R3+]
                     });
  // Each of the ten instructions takes 2 states, whatever its addressing form.
  EXPECT_EQ(rig.Run(10), 20);
  EXPECT_EQ(rig.core.Gpr(0), 0x2002);  // post-incremented by 2
  EXPECT_EQ(rig.core.Gpr(5), 0x002E);  // 1 + 10h + 20h - 3
  EXPECT_EQ(rig.core.Gpr(1), 0x2012);  // post-incremented by 1
  // ADDB makes R3 0500h, an even address, and the word-sized post-increment adds 2 even though CMP
  // stores no result.
  EXPECT_EQ(rig.core.Gpr(3), 0x0502);  // RH3 = 5, then CMP's [R3+] stepped it
  EXPECT_EQ(rig.core.Gpr(12), 0x3116);
  EXPECT_EQ(bus.Word(0x3E0A), 0xFB00);  // 100h + FA00h, the result went to memory
  // 01h + BDh = BEh in the low byte, while the high byte 12h must survive a byte write to a word
  // register.
  EXPECT_EQ(bus.Word(0xFFB0), 0x12BE);  // low byte only
  EXPECT_EQ(rig.core.Gpr(4), 0x0105);
  EXPECT_EQ(rig.core.Gpr(6), 0x0004);  // CMP writes nothing
  EXPECT_EQ(rig.Sfr(0xFE14), 0xFA00);  // STKOV was only read
  EXPECT_FALSE(bus.oddWordAccess);
}

// The compare-and-step forms take their flags from the comparison with the old value, not from the
// step. CMPD1 with R10 = 9 against 000Ah gives a borrow and a negative difference, so C and N, and
// only then does R10 become 8.
TEST(CoreAluTest, NegateComplementAndCompareAndStep) {
  const struct {
    const char* what;
    std::vector<uint8_t> code;
    // The word register to load and check, also for the byte forms: RL3 is the low half of R3 and
    // RH7 the high half of R7, and the other half must stay as it was.
    int reg;
    uint16_t before, after, flags;
  } cases[] = {
      {"NEG R7", {0x81, 0x70}, 7, 0x0001, 0xFFFF, C | N},
      {"NEG R7 of 8000h", {0x81, 0x70}, 7, 0x8000, 0x8000, E | V | C | N},
      {"NEG R7 of 0", {0x81, 0x70}, 7, 0x0000, 0x0000, Z},
      {"NEGB RL3", {0xA1, 0x60}, 3, 0x1201, 0x12FF, C | N},
      {"CPL R5 of 8000h", {0x91, 0x50}, 5, 0x8000, 0x7FFF, E},
      {"CPL R5 of FFFFh", {0x91, 0x50}, 5, 0xFFFF, 0x0000, Z},
      {"CPLB RH7", {0xB1, 0xF0}, 7, 0x0F00, 0xF000, N},
      {"CMPI1 R2, #0Bh", {0x80, 0xB2}, 2, 0x000B, 0x000C, Z},
      {"CMPD2 R8, #0", {0xB0, 0x08}, 8, 0x0000, 0xFFFE, Z},
      {"CMPI2 R4, #804Ah", {0x96, 0xF4, 0x4A, 0x80}, 4, 0x0000, 0x0002, C},
      {"CMPD1 R10, S0TBUF", {0xA2, 0xFA, 0xB0, 0xFE}, 10, 0x0009, 0x0008, N | C},
  };
  for (const auto& c : cases) {
    CoreRig rig;
    // Only the CMPD1 row reads this, as its memory operand.
    rig.bus.SetWord(0xFEB0, 0x000A);  // S0TBUF
    rig.core.SetGpr(c.reg, c.before);
    // All five flags start set, so each one absent from the expected value must have been cleared
    // by the instruction.
    rig.core.WriteSfr(kPsw, V | C | N | Z | E);
    rig.Program(kCode, c.code);
    rig.core.Step();
    EXPECT_EQ(rig.core.Gpr(c.reg), c.after) << c.what;
    EXPECT_EQ(rig.Psw(), c.flags) << c.what;
  }
}

// Registers carry over from one move to the next, but RunOne replaces the flags each time. V and C
// must come through as given, while E, Z and N follow the moved data.
TEST(CoreAluTest, MovesSetEZNAndKeepVC) {
  CoreRig rig;
  rig.core.SetGpr(2, 0x8000);
  rig.core.SetGpr(3, 0x0080);
  rig.core.SetGpr(0, 0x1234);
  RunOne(rig, {0xE0, 0x01}, V | C | N);  // MOV R1, #0
  EXPECT_EQ(rig.core.Gpr(1), 0x0000);
  EXPECT_EQ(rig.Psw(), Z | V | C);
  RunOne(rig, {0xE6, 0xFA, 0x00, 0x80}, Z);  // MOV R10, #8000h
  EXPECT_EQ(rig.core.Gpr(10), 0x8000);
  EXPECT_EQ(rig.Psw(), E | N);
  RunOne(rig, {0xE7, 0xF0, 0x80, 0x00}, C);  // MOVB RL0, #80h
  EXPECT_EQ(rig.core.Gpr(0), 0x1280);
  EXPECT_EQ(rig.Psw(), E | N | C);
  // The source byte register is in the high nibble here: 6 is RL3, and 4 is the destination R4.
  // Zero extension leaves N clear, and E stays clear although the source byte is 80h.
  RunOne(rig, {0xC0, 0x64}, E | Z | N | V);  // MOVBZ R4, RL3
  EXPECT_EQ(rig.core.Gpr(4), 0x0080);
  EXPECT_EQ(rig.Psw(), V);
  RunOne(rig, {0xD0, 0x57}, E | Z);  // MOVBS R7, RH2
  EXPECT_EQ(rig.core.Gpr(7), 0xFF80);
  EXPECT_EQ(rig.Psw(), N);
  // RH2 is 00h and RL2 is FFh, so extending the wrong half would give FFFFh instead of 0.
  rig.core.SetGpr(2, 0x00FF);
  RunOne(rig, {0xD0, 0x57}, C | N);  // MOVBS R7, RH2 of 00h
  EXPECT_EQ(rig.core.Gpr(7), 0x0000);
  EXPECT_EQ(rig.Psw(), Z | C);
}

// C takes the last bit shifted out. For right shifts and rotates V tells whether any earlier bit
// shifted out was 1, which is what rounding needs. SHR of 0005h by 2 drops a 1 and then a 0, so V
// is set and C clear; 0006h drops a 0 and then a 1, so the reverse. A count of 0 clears both.
TEST(CoreAluTest, ShiftsAndRotatesSetCarryAndRounding) {
  const struct {
    const char* what;
    uint8_t opcode;  // "op R4, R10" is opcode, 4Ah
    uint16_t value, count, flagsIn, result, flags;
  } cases[] = {
      {"ROL by 1", 0x0C, 0x8001, 1, 0, 0x0003, C},
      {"ROL by 4", 0x0C, 0x1234, 4, 0, 0x2341, C},
      {"ROL by 0 clears C", 0x0C, 0x1234, 0, C | V, 0x1234, 0},
      {"ROR by 1", 0x2C, 0x0003, 1, 0, 0x8001, C | N},
      {"ROR by 2 with rounding", 0x2C, 0x0007, 2, 0, 0xC001, C | V | N},
      {"SHL out of bit 15", 0x4C, 0x8000, 1, 0, 0x0000, C | Z},
      {"SHL by 2", 0x4C, 0x4000, 2, 0, 0x0000, C | Z},
      {"SHL by 15", 0x4C, 0x0001, 15, C, 0x8000, N},
      {"SHR last bit out", 0x6C, 0x0006, 2, 0, 0x0001, C},
      {"SHR rounding bit", 0x6C, 0x0005, 2, 0, 0x0001, V},
      {"SHR both", 0x6C, 0x00FF, 4, 0, 0x000F, C | V},
      {"SHR count from bits 3-0", 0x6C, 0x0002, 0x0011, 0, 0x0001, 0},
      {"SHR by 0 clears C and V", 0x6C, 0x8000, 0, C | V | Z, 0x8000, N},
      {"ASHR keeps the sign", 0xAC, 0x8000, 15, 0, 0xFFFF, N},
      {"ASHR rounding", 0xAC, 0xFFF1, 4, 0, 0xFFFF, V | N},
      {"ASHR positive", 0xAC, 0x7FF8, 3, C | V, 0x0FFF, 0},
  };
  for (const auto& c : cases) {
    CoreRig rig;
    rig.core.SetGpr(4, c.value);
    // Only bits 3-0 of the register count: 0011h shifts by 1.
    rig.core.SetGpr(10, c.count);
    RunOne(rig, {c.opcode, 0x4A}, c.flagsIn);
    EXPECT_EQ(rig.core.Gpr(4), c.result) << c.what;
    EXPECT_EQ(rig.Psw(), c.flags) << c.what;
  }
  // The immediate forms: count in the high nibble, register in the low one.
  const struct {
    const char* what;
    uint8_t opcode, operand;
    int reg;
    uint16_t value, result, flags;
  } immediate[] = {
      {"SHL R3, #4", 0x5C, 0x43, 3, 0x1234, 0x2340, C},
      {"ROR R11, #8", 0x3C, 0x8B, 11, 0x1234, 0x3412, V},
      {"ASHR R6, #6", 0xBC, 0x66, 6, 0x8000, 0xFE00, N},
      {"ROL R2, #4", 0x1C, 0x42, 2, 0xF000, 0x000F, C},
      {"SHR R12, #11", 0x7C, 0xBC, 12, 0xFFFF, 0x001F, C | V},
  };
  for (const auto& c : immediate) {
    CoreRig rig;
    rig.core.SetGpr(c.reg, c.value);
    // ROR of 1234h by 8 drops 34h, lowest bit first; its last bit out is 0 and earlier ones were
    // 1, so V is set without C.
    RunOne(rig, {c.opcode, c.operand});
    EXPECT_EQ(rig.core.Gpr(c.reg), c.result) << c.what;
    EXPECT_EQ(rig.Psw(), c.flags) << c.what;
  }
}

// Divisions leave the quotient in MDL and the remainder in MDH: -7 / 2 gives FFFDh (-3) and FFFFh
// (-1), so MD reads FFFFFFFDh. V after a multiply means the product needs more than 16 bits. After
// a divide it means a zero divisor or a quotient that does not fit, and MD then keeps its old
// value: 10000h / 2 = 8000h is too large for DIVL, whereas DIVLU accepts 8000h.
TEST(CoreAluTest, MultiplyAndDivideThroughMd) {
  const struct {
    const char* what;
    uint8_t opcode, operand;
    // A division names its divisor in both nibbles of the operand byte, 33h for R3 and AAh for
    // R10; the register a row does not use is left 0.
    uint16_t r3, r10;  // MUL R3, R10 (0B 3A) and the divisions by R3 or R10
    uint32_t mdIn, mdOut;
    uint16_t flags;
    int states;
  } cases[] = {
      {"MUL -1 * 2", 0x0B, 0x3A, 0xFFFF, 0x0002, 0, 0xFFFFFFFE, N, 10},
      {"MUL past 16 bits", 0x0B, 0x3A, 0x0100, 0x0100, 0, 0x00010000, V, 10},
      {"MUL -32768 * 1 fits", 0x0B, 0x3A, 0x8000, 0x0001, 0, 0xFFFF8000, N, 10},
      {"MUL -32768 * -1", 0x0B, 0x3A, 0x8000, 0xFFFF, 0, 0x00008000, V, 10},
      {"MUL by zero", 0x0B, 0x3A, 0x0000, 0x1234, 0x12345678, 0, Z, 10},
      {"MULU", 0x1B, 0x3A, 0xFFFF, 0xFFFF, 0, 0xFFFE0001, V | N, 10},
      {"MULU fits", 0x1B, 0x3A, 0x00FF, 0x0101, 0, 0x0000FFFF, 0, 10},
      {"DIV -7 / 2", 0x4B, 0x33, 0x0002, 0, 0x0000FFF9, 0xFFFFFFFD, N, 20},
      {"DIV exact", 0x4B, 0x33, 0x0003, 0, 0x00000009, 0x00000003, 0, 20},
      {"DIV zero quotient", 0x4B, 0x33, 0x0007, 0, 0x00000005, 0x00050000, Z, 20},
      {"DIV by zero", 0x4B, 0x33, 0x0000, 0, 0x12345678, 0x12345678, V, 20},
      {"DIVU", 0x5B, 0xAA, 0, 0x0002, 0x0000FFF9, 0x00017FFC, 0, 20},
      {"DIVL -7 / 2", 0x6B, 0x33, 0x0002, 0, 0xFFFFFFF9, 0xFFFFFFFD, N, 20},
      {"DIVL 32 bits", 0x6B, 0x33, 0x0100, 0, 0x00123456, 0x00561234, 0, 20},
      {"DIVL quotient too large", 0x6B, 0x33, 0x0002, 0, 0x00010000, 0x00010000, V, 20},
      {"DIVLU", 0x7B, 0xAA, 0, 0x0002, 0x00010001, 0x00018000, N, 20},
      {"DIVLU quotient too large", 0x7B, 0xAA, 0, 0x0002, 0x00020000, 0x00020000, V, 20},
      {"DIVLU by zero", 0x7B, 0xAA, 0, 0x0000, 0x00000010, 0x00000010, V, 20},
  };
  for (const auto& c : cases) {
    CoreRig rig;
    rig.core.SetGpr(3, c.r3);
    rig.core.SetGpr(10, c.r10);
    rig.core.WriteSfr(0xFE0C, static_cast<uint16_t>(c.mdIn >> 16));
    rig.core.WriteSfr(0xFE0E, static_cast<uint16_t>(c.mdIn));
    // MDC is cleared after MD is loaded, because writing MD can itself set MDRIU. In this order
    // the bit found at the end comes from the instruction under test.
    rig.core.WriteSfr(0xFF0E, 0);
    // No row expects E or C, so every multiply and divide has to clear both.
    rig.core.WriteSfr(kPsw, E | C);
    rig.Program(kCode, {c.opcode, c.operand});
    // A division that ends with V still takes the full 20 states.
    EXPECT_EQ(rig.core.Step(), c.states) << c.what;
    EXPECT_EQ(rig.Sfr(0xFE0C), static_cast<uint16_t>(c.mdOut >> 16)) << c.what;
    EXPECT_EQ(rig.Sfr(0xFE0E), static_cast<uint16_t>(c.mdOut)) << c.what;
    EXPECT_EQ(rig.Psw(), c.flags) << c.what;
    EXPECT_EQ(rig.Sfr(0xFF0E), 0x0010) << c.what;  // MDRIU
  }
}

// The flag is followed through four instructions: reading MDH leaves it set, reading MDL clears
// it, writing MDL sets it again, and PUSH clears it because it also reads MDL.
TEST(CoreAluTest, MdriuIsSetByWritesToMdAndClearedByReadingMdl) {
  CoreRig rig;
  rig.core.SetGpr(1, 0x1234);
  rig.Program(kCode, {
                         0xF2, 0xF2, 0x0C, 0xFE,  // MOV R2, MDH
                         0xF2, 0xF2, 0x0E, 0xFE,  // MOV R2, MDL
                         0xF6, 0xF1, 0x0E, 0xFE,  // MOV MDL, R1
                         0xEC, 0x07,              // PUSH MDL
                     });
  // Set by hand so that the first read has a flag to preserve.
  rig.core.WriteSfr(0xFF0E, 0x0010);
  rig.Run(1);
  EXPECT_EQ(rig.Sfr(0xFF0E), 0x0010);
  rig.Run(1);
  EXPECT_EQ(rig.Sfr(0xFF0E), 0x0000);
  rig.Run(1);
  EXPECT_EQ(rig.Sfr(0xFF0E), 0x0010);
  EXPECT_EQ(rig.Sfr(0xFE0E), 0x1234);
  rig.Run(1);
  EXPECT_EQ(rig.Sfr(0xFF0E), 0x0000);
}

// The count is 15 minus the position of the highest set bit: 0010h has bit 4 on top, giving 11.
// Sources 8000h and 0000h both give 0, and only Z, which follows the source and not the count,
// tells them apart.
TEST(CoreAluTest, PriorCountsTheShiftsToTheTopBit) {
  const struct {
    uint16_t source, count, flags;
  } cases[] = {{0x0010, 11, 0}, {0x0001, 15, 0}, {0x8000, 0, 0}, {0x0000, 0, Z}};
  for (const auto& c : cases) {
    CoreRig rig;
    rig.core.SetGpr(0, c.source);
    // A nonzero start value shows that a count of 0 is really written to R1.
    rig.core.SetGpr(1, 0xFFFF);
    RunOne(rig, {0x2B, 0x10}, N | C | V | E);  // PRIOR R1, R0
    EXPECT_EQ(rig.core.Gpr(1), c.count) << c.source;
    EXPECT_EQ(rig.Psw(), c.flags) << c.source;
  }
}

}  // namespace
}  // namespace sim::st10
