// The core's program flow: condition codes, jumps, calls and returns, the
// system stack with its limit traps, TRAP and RETI.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "tests/sim/st10/core_ram_bus.h"

namespace sim::st10 {
namespace {

// Runs branches, calls, returns and traps, and checks where execution goes and what lands on the
// stack. SP starts at FC00h and the stack grows down, so the first pushed word is at FBFEh. Table
// tests use a fresh CoreRig for each case. The others step one rig through a longer program, so
// each Run continues from the IP, SP and PSW the previous one left, and their order matters.
constexpr uint16_t N = 0x01, C = 0x02, V = 0x04, Z = 0x08, E = 0x10;
constexpr uint16_t kPsw = 0xFF10, kSp = 0xFE12, kStkov = 0xFE14, kStkun = 0xFE16;
constexpr uint32_t kCode = 0x1000;

// Every condition row runs through all five branch forms, so they must agree on the decision. The
// signed conditions compare N with V: 0xD is taken when they are equal, and 0xA also needs Z
// clear.
TEST(CoreFlowTest, ConditionCodesDecideEveryConditionalBranchForm) {
  const struct {
    int cc;
    uint16_t flags;
    bool taken;
  } cases[] = {
      {0x0, 0, true},          {0x0, E | Z | V | C | N, true},
      {0x1, 0, true},          {0x1, Z, false},        {0x1, E, false},     // cc_NET
      {0x2, Z, true},          {0x2, N | C, false},                         // cc_Z
      {0x3, N | C, true},      {0x3, Z, false},                             // cc_NZ
      {0x4, V, true},          {0x4, Z, false},                             // cc_V
      {0x5, Z, true},          {0x5, V, false},                             // cc_NV
      {0x6, N, true},          {0x6, V, false},                             // cc_N
      {0x7, V, true},          {0x7, N, false},                             // cc_NN
      {0x8, C, true},          {0x8, Z, false},                             // cc_C / cc_ULT
      {0x9, Z, true},          {0x9, C, false},                             // cc_NC / cc_UGE
      {0xA, 0, true},          {0xA, N | V, true},     {0xA, Z, false},     // cc_SGT
      {0xA, N, false},         {0xA, V, false},        {0xA, Z | N | V, false},
      {0xB, 0, false},         {0xB, N | V, false},    {0xB, Z, true},      // cc_SLE
      {0xB, N, true},          {0xB, V, true},
      {0xC, N, true},          {0xC, V, true},         {0xC, N | V, false}, // cc_SLT
      {0xC, Z, false},
      {0xD, 0, true},          {0xD, N | V, true},     {0xD, N, false},     // cc_SGE
      {0xD, V | Z, false},
      {0xE, 0, true},          {0xE, N | V | E, true}, {0xE, C, false},     // cc_UGT
      {0xE, Z, false},
      {0xF, 0, false},         {0xF, C, true},         {0xF, Z, true},      // cc_ULE
      {0xF, N | V | E, false},
  };
  for (const auto& c : cases) {
    const uint8_t cc = static_cast<uint8_t>(c.cc);
    const struct {
      const char* form;
      std::vector<uint8_t> code;
      // JMPR is relative: 1002h + 2 * 8 = 1012h. The other forms reach 3000h, from an address
      // stored low byte first or from R1.
      uint16_t target;
      bool call;
    } forms[] = {
        {"JMPR", {static_cast<uint8_t>(cc << 4 | 0x0D), 0x08}, 0x1012, false},
        {"JMPA", {0xEA, static_cast<uint8_t>(cc << 4), 0x00, 0x30}, 0x3000, false},
        {"JMPI", {0x9C, static_cast<uint8_t>(cc << 4 | 1)}, 0x3000, false},
        {"CALLA", {0xCA, static_cast<uint8_t>(cc << 4), 0x00, 0x30}, 0x3000, true},
        {"CALLI", {0xAB, static_cast<uint8_t>(cc << 4 | 1)}, 0x3000, true},
    };
    for (const auto& f : forms) {
      CoreRig rig;
      rig.core.SetGpr(1, 0x3000);
      rig.core.WriteSfr(kPsw, c.flags);
      rig.Program(kCode, f.code);
      // The address after the instruction, 1002h or 1004h by its length, is both where an untaken
      // branch continues and what a taken call pushes.
      const uint16_t next = static_cast<uint16_t>(kCode + f.code.size());
      EXPECT_EQ(rig.core.Step(), c.taken ? 4 : 2) << f.form << " cc " << c.cc << " flags " << c.flags;
      EXPECT_EQ(rig.core.Ip(), c.taken ? f.target : next) << f.form << " cc " << c.cc << " flags " << c.flags;
      const bool pushed = c.taken && f.call;
      // A call whose condition fails must not touch the stack.
      EXPECT_EQ(rig.Sfr(kSp), pushed ? 0xFBFE : 0xFC00) << f.form;
      if (pushed) {
        EXPECT_EQ(rig.bus.Word(0xFBFE), next) << f.form;
      }
      EXPECT_EQ(rig.Psw(), c.flags) << f.form;  // branches change no flags
    }
  }
}

TEST(CoreFlowTest, RelativeBranchesCountWordsFromTheNextInstruction) {
  CoreRig rig;
  // The displacement byte is signed: 2002h - 2 * 128 = 1F02h.
  rig.Program(0x2000, {0x0D, 0x80});  // JMPR cc_UC, 1F02h (-128 words)
  rig.core.Step();
  EXPECT_EQ(rig.core.Ip(), 0x1F02);
  // The largest forward jump: 1F04h + 2 * 127 = 2002h.
  rig.Program(0x1F02, {0x0D, 0x7F});  // JMPR cc_UC, 2002h (+127 words)
  rig.core.Step();
  EXPECT_EQ(rig.core.Ip(), 0x2002);
  // IP arithmetic stays within 16 bits and does not carry into CSP. The next instruction is at
  // offset 0000h of segment 3, and one word further is 0002h.
  rig.Program(0x3FFFE, {0xBB, 0x01});  // CALLR in segment 3: wraps to 3'0002h
  rig.core.Step();
  EXPECT_EQ(rig.core.CodeAddress(), 0x30002u);
  EXPECT_EQ(rig.bus.Word(0xFBFE), 0x0000);  // IP of the next instruction, wrapped
}

TEST(CoreFlowTest, CallsAndReturnsKeepTheStackInStep) {
  CoreRig rig;
  rig.Program(kCode, {
                         0xCA, 0x00, 0x00, 0x20,  // 1000: CALLA cc_UC, 2000h
                         0xDA, 0x01, 0x00, 0x02,  // 1004: CALLS 1, 0200h
                         0xE2, 0xFE, 0x24, 0x23,  // 1008: PCALL R14, 2324h
                         0xCC, 0x00,              // 100C: NOP
                     });
  rig.bus.Load(0x2000, {
                           0xBB, 0x02,  // 2000: CALLR 2006h
                           0xCB, 0x00,  // 2002: RET
                           0xCC, 0x00,  // 2004: NOP
                           0xCB, 0x00,  // 2006: RET
                       });
  rig.bus.Load(0x10200, {0xDB, 0x00});  // 1'0200: RETS
  rig.bus.Load(0x2324, {0xEB, 0xF5});   // 2324: RETP R5
  // 8000h makes PCALL and RETP set both E and N, and it is easy to recognise when R5 receives it.
  rig.core.SetGpr(14, 0x8000);

  EXPECT_EQ(rig.Run(1), 4);  // CALLA
  EXPECT_EQ(rig.core.Ip(), 0x2000);
  EXPECT_EQ(rig.bus.Word(0xFBFE), 0x1004);
  EXPECT_EQ(rig.Run(1), 4);  // CALLR
  EXPECT_EQ(rig.core.Ip(), 0x2006);
  EXPECT_EQ(rig.bus.Word(0xFBFC), 0x2002);
  // The first RET, at 2006h, pops 2002h. The second, found there, pops 1004h, so the NOP at 2004h
  // is skipped.
  EXPECT_EQ(rig.Run(2), 8);  // RET, RET
  EXPECT_EQ(rig.core.Ip(), 0x1004);
  EXPECT_EQ(rig.Sfr(kSp), 0xFC00);

  EXPECT_EQ(rig.Run(1), 4);  // CALLS: CSP pushed first, then IP
  EXPECT_EQ(rig.core.CodeAddress(), 0x10200u);
  EXPECT_EQ(rig.bus.Word(0xFBFE), 0x0000);
  EXPECT_EQ(rig.bus.Word(0xFBFC), 0x1008);
  // RETS pops in the reverse order of CALLS, IP and then CSP. Swapping them would give segment
  // 1008h and offset 0.
  EXPECT_EQ(rig.Run(1), 4);  // RETS
  EXPECT_EQ(rig.core.CodeAddress(), 0x1008u);
  EXPECT_EQ(rig.Sfr(kSp), 0xFC00);

  // V and C are set first to show that PCALL keeps them while it updates E and N.
  rig.core.WriteSfr(kPsw, V | C);
  EXPECT_EQ(rig.Run(1), 4);  // PCALL: the register, then IP; flags of the register
  EXPECT_EQ(rig.core.Ip(), 0x2324);
  EXPECT_EQ(rig.bus.Word(0xFBFE), 0x8000);
  EXPECT_EQ(rig.bus.Word(0xFBFC), 0x100C);
  EXPECT_EQ(rig.Psw(), E | N | V | C);
  rig.core.WriteSfr(kPsw, Z);
  // IP comes off first, from FBFCh, and then R5 takes the word PCALL saved at FBFEh.
  EXPECT_EQ(rig.Run(1), 4);  // RETP R5
  EXPECT_EQ(rig.core.Ip(), 0x100C);
  EXPECT_EQ(rig.core.Gpr(5), 0x8000);
  EXPECT_EQ(rig.Psw(), E | N);
  EXPECT_EQ(rig.Sfr(kSp), 0xFC00);
}

TEST(CoreFlowTest, SegmentJumpAndIndirectJumpStayWhereTheySay) {
  CoreRig rig;
  rig.Program(kCode, {0xFA, 0x03, 0x70, 0x9A});  // JMPS 3, 9A70h
  EXPECT_EQ(rig.Run(1), 4);
  EXPECT_EQ(rig.core.CodeAddress(), 0x39A70u);
  rig.core.SetGpr(2, 0x0100);
  rig.bus.Load(0x39A70, {0x9C, 0x02});  // JMPI cc_UC, [R2]: same segment, no DPP
  // DPP0 is set to a page that would show up if the target were translated like a data address:
  // 123h * 4000h + 0100h is 48C100h. R2 must instead be taken as an offset in segment 3.
  rig.core.WriteSfr(0xFE00, 0x0123);
  EXPECT_EQ(rig.Run(1), 4);
  EXPECT_EQ(rig.core.CodeAddress(), 0x30100u);
}

TEST(CoreFlowTest, PushPopAndContextSwitch) {
  CoreRig rig;
  rig.core.SetGpr(7, 0x8000);
  rig.core.SetGpr(3, 0x1111);
  rig.bus.SetWord(0x2000, 0x2222);
  rig.core.SetGpr(5, 0x5555);
  rig.Program(kCode, {
                         0xEC, 0xF7,              // PUSH R7
                         0xFC, 0xFA,              // POP R10
                         0xC6, 0xF3, 0xEB, 0x46,  // SCXT R3, #46EBh
                         0xD6, 0xF5, 0x00, 0x20,  // SCXT R5, 2000h
                         0xEC, 0x88,              // PUSH PSW
                         0xFC, 0x88,              // POP PSW
                     });
  // C is set to show that PUSH leaves it alone while R7 = 8000h sets E and N.
  rig.core.WriteSfr(kPsw, C);
  rig.Run(1);
  EXPECT_EQ(rig.bus.Word(0xFBFE), 0x8000);
  EXPECT_EQ(rig.Psw(), E | N | C);
  rig.core.WriteSfr(kPsw, 0);
  rig.Run(1);
  EXPECT_EQ(rig.core.Gpr(10), 0x8000);
  EXPECT_EQ(rig.Psw(), E | N);
  EXPECT_EQ(rig.Sfr(kSp), 0xFC00);
  rig.core.WriteSfr(kPsw, Z);
  // Each SCXT pushes the old register value before loading the new one, so 1111h and 5555h end up
  // on the stack, in that order.
  rig.Run(2);
  EXPECT_EQ(rig.core.Gpr(3), 0x46EB);
  EXPECT_EQ(rig.core.Gpr(5), 0x2222);
  EXPECT_EQ(rig.bus.Word(0xFBFE), 0x1111);
  EXPECT_EQ(rig.bus.Word(0xFBFC), 0x5555);
  EXPECT_EQ(rig.Psw(), Z);  // SCXT changes no flags
  rig.core.WriteSfr(kPsw, 0x0800 | V);
  rig.Run(1);
  // SP is FBFCh after the two SCXTs, so PUSH PSW wrote to FBFAh. The replacement has bit 15 set
  // and N clear, so a flag update made after the pop would be visible as N.
  rig.bus.SetWord(0xFBFA, 0xF000);  // change the pushed PSW
  rig.Run(1);
  EXPECT_EQ(rig.Psw(), 0xF000);  // the popped value wins over POP's flags
}

TEST(CoreFlowTest, TrapAndRetiSaveAndRestoreTheContext) {
  const struct {
    const char* what;
    uint16_t syscon;
    uint8_t csp;
    // The order is PSW, then CSP when segmentation is on, then IP. The return address is 1002h
    // because TRAP is two bytes long.
    std::vector<uint16_t> stack;  // from FBFEh down
  } cases[] = {
      {"segmented", 0x0000, 2, {0x2A03, 0x0002, 0x1002}},
      {"SGTDIS set: no CSP", 0x0800, 0, {0x2A03, 0x1002}},
  };
  for (const auto& c : cases) {
    CoreRig rig;
    rig.bus.SetWord(0xFF12, c.syscon);  // SYSCON
    // The second byte is the trap number shifted left by one, and each vector takes four bytes:
    // 21h * 4 = 84h. The vector is in segment 0 even when TRAP runs in segment 2.
    rig.Program((c.csp << 16) | kCode, {0x9B, 0x42});  // TRAP #21h
    rig.bus.Load(0x0084, {0xFB, 0x88});                // RETI
    rig.core.WriteSfr(kPsw, 0x2A03);                   // ILVL 2, IEN, C, N
    EXPECT_EQ(rig.Run(1), 4) << c.what;
    EXPECT_EQ(rig.core.CodeAddress(), 0x0084u) << c.what;
    EXPECT_EQ(rig.Psw(), 0x2A03) << c.what;  // TRAP keeps ILVL
    for (size_t i = 0; i < c.stack.size(); ++i) {
      EXPECT_EQ(rig.bus.Word(0xFBFE - 2 * static_cast<uint32_t>(i)), c.stack[i]) << c.what << " " << i;
    }
    EXPECT_EQ(rig.Sfr(kSp), 0xFC00 - 2 * c.stack.size()) << c.what;
    // Clearing the PSW makes sure that the value checked after RETI came from the stack.
    rig.core.WriteSfr(kPsw, 0);
    EXPECT_EQ(rig.Run(1), 4) << c.what;
    EXPECT_EQ(rig.core.CodeAddress(), static_cast<uint32_t>((c.csp << 16) | 0x1002)) << c.what;
    EXPECT_EQ(rig.Psw(), 0x2A03) << c.what;
    EXPECT_EQ(rig.Sfr(kSp), 0xFC00) << c.what;
  }
}

TEST(CoreFlowTest, StackLimitsRaiseTheirTrapsAfterTheInstruction) {
  const struct {
    const char* what;
    std::vector<uint8_t> code;
    // SP starts at FC00h. A push to FBFEh is below a STKOV of FC00h, and a pop to FC02h is above a
    // STKUN of FC00h. The underflow rows lower STKOV to FA00h, so the trap entry's own pushes stay
    // clear of the other limit.
    uint16_t stkov, stkun, tfr;
    uint16_t vector;
  } cases[] = {
      {"PUSH below STKOV", {0xEC, 0xF1}, 0xFC00, 0xFC00, 0x4000, 0x10},
      {"SUB SP below STKOV", {0x26, 0x09, 0x02, 0x00}, 0xFC00, 0xFC00, 0x4000, 0x10},
      {"POP above STKUN", {0xFC, 0xF1}, 0xFA00, 0xFC00, 0x2000, 0x18},
      {"ADD SP above STKUN", {0x06, 0x09, 0x02, 0x00}, 0xFA00, 0xFC00, 0x2000, 0x18},
      {"CALLA below STKOV", {0xCA, 0x00, 0x00, 0x30}, 0xFC00, 0xFC00, 0x4000, 0x10},
  };
  for (const auto& c : cases) {
    CoreRig rig;
    rig.core.WriteSfr(kStkov, c.stkov);
    rig.core.WriteSfr(kStkun, c.stkun);
    rig.Program(kCode, c.code);
    // This step only records the request in TFR. SP and IP are read before the trap entry changes
    // them; for CALLA, the IP to resume at is the call target 3000h.
    rig.core.Step();
    const uint16_t resume = rig.core.Ip();  // the instruction completed
    const uint16_t sp = rig.Sfr(kSp);
    EXPECT_EQ(rig.Tfr(), c.tfr) << c.what;
    EXPECT_EQ(rig.core.Step(), 4) << c.what;  // the trap entry is a step of its own
    EXPECT_EQ(rig.core.CodeAddress(), c.vector) << c.what;
    // The entry pushes PSW, CSP and IP, so the return address is the third word below the old SP.
    EXPECT_EQ(rig.bus.Word(sp - 6u), resume) << c.what;
    EXPECT_EQ(rig.Psw() & 0xF000, 0xF000) << c.what;  // a hardware trap raises ILVL to 15
    EXPECT_EQ(rig.Tfr(), c.tfr) << c.what;             // TFR is cleared by software
  }
}

TEST(CoreFlowTest, MovToSpIsNotCheckedAgainstTheLimits) {
  CoreRig rig;
  // F800h lies below the usual reset value of STKOV, FA00h, and FE00h above that of STKUN, FC00h.
  // The test writes neither limit.
  rig.Program(kCode, {0xE6, 0x09, 0x00, 0xF8,   // MOV SP, #0F800h
                      0xE6, 0x09, 0x00, 0xFE}); // MOV SP, #0FE00h
  rig.Run(2);
  EXPECT_EQ(rig.Tfr(), 0);
  // A trap after the first MOV would have used up the second step and left execution at a vector.
  EXPECT_EQ(rig.core.CodeAddress(), 0x1008u);
  EXPECT_EQ(rig.Sfr(kSp), 0xFE00);
}

TEST(CoreFlowTest, AtomicHoldsOffTheStackTrapUntilItsWindowEnds) {
  CoreRig rig;
  // With STKOV equal to the starting SP, a single PUSH is enough to cross the limit.
  rig.core.WriteSfr(kStkov, 0xFC00);
  rig.Program(kCode, {
                         0xD1, 0x10,  // ATOMIC #2
                         0xEC, 0xF1,  // PUSH R1
                         0xCC, 0x00,  // NOP
                         0xCC, 0x00,  // NOP
                     });
  // The steps are ATOMIC, PUSH and the first NOP. PUSH sets the TFR bit at once, but the entry
  // waits; without the window the third step would have gone to the vector.
  rig.Run(3);
  EXPECT_EQ(rig.Tfr(), 0x4000);
  EXPECT_EQ(rig.core.CodeAddress(), 0x1006u);  // both window instructions ran
  rig.Run(1);
  EXPECT_EQ(rig.core.CodeAddress(), 0x0010u);
  // PUSH left SP at FBFEh, and the three words of the entry reach down to FBF8h. The saved IP is
  // that of the second NOP, which has not run.
  EXPECT_EQ(rig.bus.Word(0xFBF8), 0x1006);
}

}  // namespace
}  // namespace sim::st10
