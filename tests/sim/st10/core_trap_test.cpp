// The core's class-B traps (undefined opcode, protection fault, odd word
// access, odd branch target), the protected system instructions, stopping
// on a refused fetch, and the trace text of the next instruction.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/sim/st10/core_ram_bus.h"
#include "sim/st10/disasm.h"

namespace sim::st10 {
namespace {

// PSW flags set before a step. N | C is 0003h, which differs from the PSW of 0 after a reset, so
// the copy on the stack and the flags kept in the new PSW can both be recognised.
constexpr uint16_t N = 0x01, C = 0x02;
constexpr uint16_t kPsw = 0xFF10, kSp = 0xFE12;
// Class-B flags of TFR. ExpectClassB compares the whole register with one of them, so a second
// flag raised by the same instruction fails as well.
constexpr uint16_t kUndopc = 0x0080, kPrtflt = 0x0008, kIllopa = 0x0004, kIllina = 0x0002;
constexpr uint32_t kCode = 0x1000;

// Runs `code` at 1000h for one step and expects a class-B trap with `flag`
// whose entry (the next step) saves `resume` as the return address.
void ExpectClassB(const std::vector<uint8_t>& code, uint16_t flag, uint16_t resume, const std::string& what) {
  CoreRig rig;
  // An odd pointer for the cases that address or branch through R1. It is set after the CoreRig
  // constructor has reset the core.
  rig.core.SetGpr(1, 0x2001);
  rig.core.SetGpr(2, 0x3001);
  rig.core.WriteSfr(kPsw, N | C);
  rig.Program(kCode, code);
  // The faulting step takes 2 states and only raises the flag. The entry is a step of its own with
  // 4 states, so TFR is read between the two.
  EXPECT_EQ(rig.core.Step(), 2) << what;
  EXPECT_EQ(rig.Tfr(), flag) << what;
  EXPECT_EQ(rig.core.Step(), 4) << what;
  EXPECT_EQ(rig.core.CodeAddress(), 0x28u) << what;
  // SP is FC00h after a reset, so the entry pushes to FBFEh, FBFCh and FBFAh, PSW first and IP
  // last. An instruction that pushed something before it trapped would move the PSW away from
  // FBFEh.
  EXPECT_EQ(rig.bus.Word(0xFBFE), N | C) << what;  // PSW
  EXPECT_EQ(rig.bus.Word(0xFBFA), resume) << what;
  // The entry raises the level in the top four bits to 15 and leaves N and C as they were.
  EXPECT_EQ(rig.Psw(), 0xF000 | N | C) << what;
  EXPECT_TRUE(rig.bus.systemOps.empty()) << what;
  // RamBus::Word makes the same contract check as the core's accesses, so the reads above must
  // stay on even addresses or they would set this flag themselves.
  EXPECT_FALSE(rig.bus.oddWordAccess) << what;
}

TEST(CoreTrapTest, UndefinedOpcodesTrapWithTheirLength) {
  const uint8_t undefined[] = {0x3B, 0x44, 0x45, 0x83, 0x85, 0x8B, 0x8C, 0x93, 0x95, 0xA3,
                               0xB3, 0xC1, 0xC3, 0xC7, 0xD3, 0xE3, 0xE5, 0xF5, 0xF8, 0xF9};
  for (uint8_t op : undefined) {
    // The return address lies behind the undefined instruction: 1002h for 3Bh with its 2 bytes,
    // 1004h for 44h with its 4 bytes.
    const uint16_t length = static_cast<uint16_t>(InstructionLength(op));
    ExpectClassB({op, 0x00, 0x00, 0x00}, kUndopc, static_cast<uint16_t>(kCode + length),
                 "opcode " + std::to_string(op));
  }
}

TEST(CoreTrapTest, MalformedEncodingsTrapAsUndefined) {
  const struct {
    const char* what;
    std::vector<uint8_t> code;
  } cases[] = {
      {"RET 01h", {0xCB, 0x01}},           {"RETI 00h", {0xFB, 0x00}},
      {"NOP 01h", {0xCC, 0x01}},           {"DIV R2/R1", {0x4B, 0x21}},
      {"NEG low nibble", {0x81, 0x71}},    {"TRAP odd", {0x9B, 0x43}},
      {"JMPA low nibble", {0xEA, 0x01, 0x00, 0x20}}, {"CMPI1 high nibble", {0x86, 0xE3, 0x00, 0x20}},
      {"MOV [Rn], mem high nibble", {0x84, 0x14, 0x00, 0x20}}, {"JB low nibble", {0x8A, 0xF0, 0x10, 0x41}},
      {"D1 selector 01", {0xD1, 0x40}},    {"EXTS fourth byte", {0xD7, 0x00, 0x05, 0x01}},
      {"EXTP page past 10 bits", {0xD7, 0x40, 0x00, 0x04}},
  };
  for (const auto& c : cases) {
    // The size of each case doubles as the expected instruction length, so a case must hold
    // exactly the bytes of one instruction, without padding.
    ExpectClassB(c.code, kUndopc, static_cast<uint16_t>(kCode + c.code.size()), c.what);
  }
}

TEST(CoreTrapTest, ProtectedInstructionsCallTheChipOnlyInTheirExactForm) {
  const struct {
    uint8_t op;
    SystemOp system;
  } cases[] = {{0x87, SystemOp::kIdle},   {0x97, SystemOp::kPwrdn},  {0xA7, SystemOp::kSrvwdt},
               {0xA5, SystemOp::kDiswdt}, {0xB5, SystemOp::kEinit}};
  for (const auto& c : cases) {
    // The exact form is the opcode, its complement, then the opcode twice, for example 87h 78h 87h
    // 87h for IDLE.
    const uint8_t op = c.op, complement = static_cast<uint8_t>(~c.op);
    CoreRig rig;
    rig.core.WriteSfr(kPsw, N);
    rig.Program(kCode, {op, complement, op, op});
    EXPECT_EQ(rig.core.Step(), 2);
    // A fatal check, because the next line reads element 0 and the list may be empty.
    ASSERT_EQ(rig.bus.systemOps.size(), 1u) << int(op);
    EXPECT_EQ(rig.bus.systemOps[0], c.system);
    EXPECT_EQ(rig.core.Ip(), 0x1004);
    EXPECT_EQ(rig.Psw(), N);
    EXPECT_EQ(rig.Tfr(), 0);
    // Each form breaks one of the three bytes after the opcode, the last by a single bit. All
    // raise the protection fault, not the undefined opcode trap, and none may reach Bus::System.
    const std::vector<uint8_t> broken[] = {{op, op, op, op},
                                           {op, complement, complement, op},
                                           {op, complement, op, static_cast<uint8_t>(op ^ 1)}};
    for (const auto& code : broken) ExpectClassB(code, kPrtflt, 0x1004, "protected " + std::to_string(op));
  }
}

TEST(CoreTrapTest, SoftwareResetResetsTheCoreAndTellsTheChip) {
  CoreRig rig;
  // PSW, CP and DPP0 get values other than their reset values, so a register the reset leaves out
  // shows below.
  rig.core.WriteSfr(kPsw, 0x0803);
  rig.core.WriteSfr(0xFE10, 0xFA00);
  rig.core.WriteSfr(0xFE00, 0x0007);
  // The code runs in segment 2, so a code address of 0 afterwards proves that CSP was cleared
  // along with IP. SRST uses up one of the four instructions of the EXTS window, which would leave
  // three.
  rig.Program(0x21000, {0xD7, 0x30, 0x05, 0x00,   // EXTS #5, #4
                        0xB7, 0x48, 0xB7, 0xB7}); // SRST
  rig.Run(2);
  ASSERT_EQ(rig.bus.systemOps.size(), 1u);
  EXPECT_EQ(rig.bus.systemOps[0], SystemOp::kSrst);
  EXPECT_EQ(rig.core.CodeAddress(), 0u);
  EXPECT_EQ(rig.Psw(), 0);
  EXPECT_EQ(rig.Sfr(0xFE10), 0xFC00);
  EXPECT_EQ(rig.Sfr(0xFE00), 0x0000);
  EXPECT_EQ(rig.Sfr(kSp), 0xFC00);
  // No window survives the reset.
  rig.core.SetGpr(4, 0x0002);
  rig.bus.SetWord(0x0002, 0x1234);
  // The same offset holds 1234h in segment 0 and 5555h in segment 5. A window still open would
  // load 5555h through R4.
  rig.bus.SetWord(0x050002, 0x5555);
  rig.bus.Load(0x0000, {0xA8, 0x14});  // MOV R1, [R4]
  rig.Run(1);
  EXPECT_EQ(rig.core.Gpr(1), 0x1234);
}

TEST(CoreTrapTest, OddWordAccessesTrapWithoutTheAccess) {
  // R1 = 2001h, R2 = 3001h.
  ExpectClassB({0xA8, 0x31}, kIllopa, 0x1002, "MOV R3, [R1]");
  ExpectClassB({0xB8, 0x31}, kIllopa, 0x1002, "MOV [R1], R3");
  ExpectClassB({0xF2, 0xF3, 0x01, 0x20}, kIllopa, 0x1004, "MOV R3, 2001h");
  ExpectClassB({0x08, 0x39}, kIllopa, 0x1002, "ADD R3, [R1]");
  // 2001h + 1000h is 3001h: the sum is what must be even, not the offset alone.
  ExpectClassB({0xD4, 0x31, 0x00, 0x10}, kIllopa, 0x1004, "MOV R3, [R1+#1000h]");
  CoreRig rig;
  rig.core.SetGpr(1, 0x2001);
  rig.core.SetGpr(3, 0xBEEF);
  rig.Program(kCode, {0x88, 0x31});  // MOV [-R1], R3: nothing written, R1 kept
  rig.core.Step();
  EXPECT_EQ(rig.core.Gpr(1), 0x2001);
  // The decremented address would be 1FFFh. The words on both sides of it are checked, so a write
  // aligned down or up is noticed.
  EXPECT_EQ(rig.bus.Word(0x1FFE), 0x0000);
  EXPECT_EQ(rig.bus.Word(0x2000), 0x0000);
  // Byte accesses at odd addresses are fine.
  CoreRig bytes;
  bytes.core.SetGpr(1, 0x2001);
  bytes.core.SetGpr(2, 0x3001);
  bytes.bus.Load(0x2001, {0x5A});
  bytes.Program(kCode, {0xA9, 0x61, 0xB9, 0x62});  // MOVB RL3, [R1]; MOVB [R2], RL3
  bytes.Run(2);
  EXPECT_EQ(bytes.bus.Byte(0x3001), 0x5A);
  EXPECT_EQ(bytes.Tfr(), 0);
}

TEST(CoreTrapTest, OddBranchTargetsTrapBeforeTheBranch) {
  // R1 = 2001h.
  ExpectClassB({0xEA, 0x00, 0x01, 0x20}, kIllina, 0x1004, "JMPA cc_UC, 2001h");
  ExpectClassB({0x9C, 0x01}, kIllina, 0x1002, "JMPI cc_UC, [R1]");
  ExpectClassB({0xFA, 0x01, 0x01, 0x20}, kIllina, 0x1004, "JMPS 1, 2001h");
  // PCALL would push R1 before it jumps. The helper finds the PSW at FBFEh, so that push did not
  // happen.
  ExpectClassB({0xE2, 0xF1, 0x01, 0x20}, kIllina, 0x1004, "PCALL R1, 2001h");
  CoreRig rig;
  rig.core.SetGpr(1, 0x2001);
  rig.Program(kCode, {0xAB, 0x01});  // CALLI cc_UC, [R1]: nothing pushed
  rig.core.Step();
  EXPECT_EQ(rig.Tfr(), kIllina);
  EXPECT_EQ(rig.Sfr(kSp), 0xFC00);
  CoreRig outside;
  // Jump itself raises the flag, without a step, and the next Step is already the trap entry.
  outside.core.Jump(0, 0x1235);  // an odd IP set from outside the core
  EXPECT_EQ(outside.Tfr(), kIllina);
  EXPECT_EQ(outside.core.Step(), 4);
  EXPECT_EQ(outside.core.CodeAddress(), 0x28u);
}

TEST(CoreTrapTest, AClassBTrapEndsTheExtWindow) {
  CoreRig rig;
  rig.core.SetGpr(4, 0x0002);
  rig.bus.SetWord(0x050002, 0x5555);
  rig.bus.SetWord(0x000002, 0x0000);
  rig.Program(kCode, {
                         0xD7, 0x20, 0x05, 0x00,  // EXTS #5, #3
                         0x8C, 0x00,              // undefined
                         0xA8, 0x14,              // MOV R1, [R4]: after RETI, through DPP0
                     });
  rig.bus.Load(0x28, {0xFB, 0x88});  // RETI
  rig.Run(4);                        // EXTS, the fault, the entry, RETI
  // EXTS takes 1000h to 1003h and the undefined opcode 1004h to 1005h, so RETI comes back to the
  // MOV at 1006h.
  EXPECT_EQ(rig.core.Ip(), 0x1006);
  rig.Run(1);
  EXPECT_EQ(rig.core.Gpr(1), 0x0000);
}

TEST(CoreTrapTest, ExtDoesNotOverrideTheDppsWhileAClassBFlagIsSet) {
  CoreRig rig;
  rig.core.SetGpr(4, 0x0002);
  rig.bus.SetWord(0x050002, 0x5555);
  rig.bus.SetWord(0x000002, 0x1111);
  rig.core.WriteSfr(0xFFAC, kIllopa);
  rig.Program(kCode, {0xD7, 0x10, 0x05, 0x00,   // EXTS #5, #2
                      0xA8, 0x14,               // MOV R1, [R4]
                      0xE6, 0xD6, 0x00, 0x00,   // MOV TFR, #0
                      0xD7, 0x00, 0x05, 0x00,   // EXTS #5, #1
                      0xA8, 0x24});             // MOV R2, [R4]
  // Five steps for five instructions: the flag written by hand causes no trap entry. R1 is read
  // through DPP0 while the flag is set, and R2 through segment 5 once MOV TFR has cleared it.
  rig.Run(5);
  EXPECT_EQ(rig.core.Gpr(1), 0x1111);
  EXPECT_EQ(rig.core.Gpr(2), 0x5555);
}

TEST(CoreTrapTest, ARefusedFetchStopsTheCoreUntilReset) {
  CoreRig rig;
  // Only the word at 1004h is refused, the second one of the MOV at 1002h. The first word is
  // fetched, yet the instruction must leave no trace: IP stays at 1002h and R0 keeps 5555h.
  rig.bus.refuseFrom = 0x1004;
  rig.bus.refuseTo = 0x1006;
  rig.Program(kCode, {0xCC, 0x00,                // NOP
                      0xE6, 0xF0, 0x34, 0x12});  // MOV R0, #1234h: its second word is refused
  rig.core.SetGpr(0, 0x5555);
  EXPECT_EQ(rig.core.Step(), 2);
  EXPECT_FALSE(rig.core.Stopped());
  EXPECT_EQ(rig.core.Step(), 0);
  EXPECT_TRUE(rig.core.Stopped());
  EXPECT_EQ(rig.core.StopReason(), "fetch refused by the test bus");
  EXPECT_EQ(rig.core.Step(), 0);
  EXPECT_EQ(rig.core.Ip(), 0x1002);
  EXPECT_EQ(rig.core.Gpr(0), 0x5555);
  rig.core.Reset();
  EXPECT_FALSE(rig.core.Stopped());
  EXPECT_EQ(rig.core.StopReason(), "");
}

// InstructionNext tells the lines DisassembleNext gives an instruction.
TEST(CoreTrapTest, DisassembleNextReadsCodeOnlyByFetching) {
  CoreRig rig;
  rig.Program(0x2FA40, {0xD1, 0x80,               // EXTR #1
                        0xE6, 0x12, 0x0D, 0x00,   // MOV XPERCON, #0Dh
                        0x3B, 0x00});             // undefined
  uint32_t address = 0;
  // The bus counts ReadWord and ReadByte but not FetchWord, so an unchanged count shows that the
  // text was built from fetches alone.
  const uint64_t reads = rig.bus.dataReads;
  EXPECT_EQ(rig.core.DisassembleNext(&address), "EXTR #1");
  EXPECT_TRUE(rig.core.InstructionNext());
  EXPECT_EQ(address, 0x2FA40u);
  rig.core.Step();
  // The EXTR just executed makes reg 12h mean the ESFR XPERCON, so the text depends on the core's
  // open window and not only on the bytes.
  EXPECT_EQ(rig.core.DisassembleNext(&address), "DB 0E6h, 12h, 0Dh, 00h ; MOV XPERCON, #0Dh");
  EXPECT_EQ(address, 0x2FA42u);
  EXPECT_TRUE(rig.core.InstructionNext());
  EXPECT_EQ(rig.bus.dataReads, reads);
  rig.Run(2);
  // The undefined opcode has run and its trap is pending, so the next step is no instruction. The
  // address is already the one behind it: 2FA40h + 2 + 4 + 2.
  EXPECT_EQ(rig.core.DisassembleNext(&address), "; hardware trap entry");
  EXPECT_FALSE(rig.core.InstructionNext());
  EXPECT_EQ(address, 0x2FA48u);
  rig.Run(1);
  // Nothing was loaded at 28h, and the zero bytes there decode as ADD R0, R0.
  EXPECT_EQ(rig.core.DisassembleNext(&address), "ADD R0, R0");
  EXPECT_TRUE(rig.core.InstructionNext());
  EXPECT_EQ(address, 0x28u);
  rig.bus.refuseFrom = 0x28;
  rig.bus.refuseTo = 0x2A;
  EXPECT_EQ(rig.core.DisassembleNext(&address), "; no code: fetch refused by the test bus");
  EXPECT_FALSE(rig.core.InstructionNext());
  // Asking for the text meets the refused fetch without stopping the core; only a Step does that.
  EXPECT_FALSE(rig.core.Stopped());
}

// The core traps as undefined exactly what the disassembler cannot print
// as an instruction (a DB line without a comment), over every first byte
// and many second and following bytes.
TEST(CoreTrapTest, CoreAndDisassemblerAgreeOnWhatIsNotAnInstruction) {
  const uint8_t seconds[] = {0x00, 0x01, 0x0F, 0x10, 0x40, 0x48, 0x4A, 0x5A, 0x68, 0x78,
                             0x80, 0x81, 0x88, 0x8F, 0xC0, 0xF0, 0xF1, 0xFE, 0xFF};
  const uint16_t rests[] = {0x0000, 0x0001, 0x0010, 0x0400, 0x3FF0, 0xFFFF};
  CoreRig rig;
  for (int op = 0; op < 256; ++op) {
    for (uint8_t second : seconds) {
      for (uint16_t rest : rests) {
        for (int protectedForm = 0; protectedForm < 2; ++protectedForm) {
          uint8_t bytes[4] = {static_cast<uint8_t>(op), second, static_cast<uint8_t>(rest),
                              static_cast<uint8_t>(rest >> 8)};
          // The lists above never give the third and fourth bytes of a protected instruction, so
          // this pass builds its exact form for every opcode.
          if (protectedForm) {
            bytes[1] = static_cast<uint8_t>(~op);
            bytes[2] = bytes[3] = static_cast<uint8_t>(op);
          }
          int length = 0;
          const std::string text = Disassemble(bytes, 4, kCode, &length);
          // A DB line with a comment still names an instruction, such as MOV R0, #5 in its long
          // form, and counts as decoded.
          const bool printedAsBytes = text.rfind("DB", 0) == 0 && text.find(';') == std::string::npos;
          // One rig serves all 58,368 combinations. The reset clears TFR and any open window,
          // while RAM keeps what earlier instructions wrote.
          rig.core.Reset();
          rig.Program(kCode, {bytes[0], bytes[1], bytes[2], bytes[3]});
          rig.core.Step();
          // The mask leaves out the odd access and odd branch flags, since those come from the
          // operands of a valid instruction.
          const bool trapped = (rig.Tfr() & (kUndopc | kPrtflt)) != 0;
          ASSERT_EQ(trapped, printedAsBytes) << text;
        }
      }
    }
  }
  EXPECT_FALSE(rig.bus.oddWordAccess);
  EXPECT_FALSE(rig.bus.beyond24Bits);
}

}  // namespace
}  // namespace sim::st10
