// The C166 core: one switch on the first byte of each instruction; the GPRs
// and all memory are reached through the Bus, the core's own SFRs are held
// here. Class-B faults abort the instruction by throwing ClassBTrap, caught
// in Step(); nothing else on the hot path allocates or throws.
//
// Timing (CPU states, one state = one CPU clock period) follows the minimum
// state times of the Infineon instruction set manual for code in internal
// program memory (docs/c166-isa.md §6): 2 states for most instructions of
// either length; 4 for a taken JMPR/JMPA/JMPI/JB/JNB/JBC/JNBS/CALLA/CALLI
// (2 when not taken); 4 for JMPS, CALLR, CALLS, PCALL, TRAP, RET, RETS,
// RETP, RETI and MOV[B] Rn, [Rm+#data16]; 10 for MUL/MULU; 20 for the
// divisions. Not modelled: the extra states of code fetched from internal
// RAM or XRAM, of reads from the flash, of jumps to unaligned double-word
// targets and of pipeline conflicts (PSW/SP/SFR written just before). A
// hardware trap entry is counted like TRAP (4 states); a faulting
// instruction that a class-B trap aborts takes 2.
#include "sim/st10/core.h"

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>

#include "sim/st10/disasm.h"

// The hot accessors are small and called from one large switch, where GCC
// would otherwise leave many of them as calls.
#if defined(__GNUC__)
#define ST10_HOT __attribute__((always_inline)) inline
#define ST10_COLD __attribute__((noinline, cold))
#else
#define ST10_HOT inline
#define ST10_COLD
#endif

namespace sim::st10 {
namespace {

// PSW bits.
constexpr uint16_t kN = 0x0001;
constexpr uint16_t kC = 0x0002;
constexpr uint16_t kV = 0x0004;
constexpr uint16_t kZ = 0x0008;
constexpr uint16_t kE = 0x0010;
constexpr uint16_t kFlags = 0x001F;
constexpr uint16_t kIen = 0x0800;

// TFR bits.
constexpr uint16_t kStkof = 0x4000;
constexpr uint16_t kStkuf = 0x2000;
constexpr uint16_t kUndopc = 0x0080;
constexpr uint16_t kPrtflt = 0x0008;
constexpr uint16_t kIllopa = 0x0004;
constexpr uint16_t kIllina = 0x0002;
constexpr uint16_t kIllbus = 0x0001;
constexpr uint16_t kClassBFlags = 0x008F;  // UNDOPC, PRTFLT, ILLOPA, ILLINA, ILLBUS

constexpr uint16_t kMdriu = 0x0010;  // MDC.4
constexpr uint32_t kSysconAddress = 0xFF12;
constexpr uint16_t kSgtdis = 0x0800;  // SYSCON.11

// The core's SFRs.
constexpr uint32_t kDpp0 = 0xFE00, kDpp3 = 0xFE06, kCsp = 0xFE08, kMdh = 0xFE0C, kMdl = 0xFE0E, kCpAddr = 0xFE10,
                   kSpAddr = 0xFE12, kStkovAddr = 0xFE14, kStkunAddr = 0xFE16, kMdc = 0xFF0E, kPswAddr = 0xFF10,
                   kZeros = 0xFF1C, kOnes = 0xFF1E, kTfrAddr = 0xFFAC;

// Trap numbers of the hardware traps.
constexpr int kStkofTrap = 0x04;
constexpr int kStkufTrap = 0x06;
constexpr int kClassBTrapNumber = 0x0A;

constexpr int kHardwareTrapStates = 4;
constexpr int kAbortStates = 2;

struct ClassBTrap {
  uint16_t flag;
};

// CP, SP, STKOV and STKUN: bits 15-12 read as 1 and bit 0 as 0
// (docs/c166-isa.md §1.7).
constexpr uint16_t InternalRamWord(uint16_t v) { return static_cast<uint16_t>((v & 0xFFFE) | 0xF000); }

// Whether each condition code holds, by the five flag bits (E Z V C N).
constexpr std::array<uint32_t, 16> MakeConditionTable() {
  std::array<uint32_t, 16> table{};
  for (uint32_t flags = 0; flags < 32; ++flags) {
    const bool n = flags & kN, c = flags & kC, v = flags & kV, z = flags & kZ, e = flags & kE;
    const bool holds[16] = {true,  !z && !e,       z,      !z,     v,      !v,     n,       !n,
                            c,     !c,             !z && n == v, z || n != v, n != v, n == v, !c && !z, c || z};
    for (int cc = 0; cc < 16; ++cc) {
      if (holds[cc]) table[cc] |= 1u << flags;
    }
  }
  return table;
}
constexpr std::array<uint32_t, 16> kConditionTable = MakeConditionTable();

constexpr bool IsLong(uint8_t opcode) {
  const int low = opcode & 15;
  return (low >= 2 && low <= 7) || low == 0xA;
}

enum ShiftKind { kRol, kRor, kShl, kShr, kAshr };

}  // namespace

struct Core::State {
  // The texts DisassembleNext made lately, by address: a trace asks for the
  // same few instructions over and over. An entry holds only for the same
  // code words in the same window.
  struct Text {
    uint32_t address = 0xFFFFFFFFu;
    uint16_t words[2] = {0, 0};
    bool esfr = false;
    std::string text;
  };
  std::array<Text, 1024> texts;

  explicit State(Bus& b) : bus(b) {}

  Bus& bus;

  // Registers.
  uint16_t ip = 0;
  uint16_t nextIp = 0;  // the instruction after the one executing
  uint8_t csp = 0;
  uint16_t dpp[4] = {0, 1, 2, 3};
  uint16_t mdh = 0, mdl = 0, cp = 0xFC00, sp = 0xFC00, stkov = 0xFA00, stkun = 0xFC00, mdc = 0, psw = 0, tfr = 0;

  // The ATOMIC/EXT window: instructions left, and what it changes.
  int windowLeft = 0;
  bool windowReloaded = false;  // an ATOMIC/EXT ran in this step
  bool esfr = false;            // reg and bitoff name the ESFRs
  bool pageOverride = false;    // mem and indirect addresses use overrideBase
  uint32_t overrideBase = 0;
  uint16_t overrideMask = 0x3FFF;

  // Hardware traps raised and not yet entered.
  uint16_t pendingClassA = 0;  // TFR bits
  bool pendingClassB = false;
  bool trapEntry = false;  // a hardware trap entry pushes: no limit checks
  bool vectorFetch = false;  // the next fetch is the first of a trap or interrupt routine
  // The interrupt request from the chip: its level (0: none) and trap number.
  int irqLevel = 0;
  int irqNumber = 0;
  int spArithmetic = 0;    // an ADD (1) or SUB (2) is writing its result

  bool stopped = false;
  std::string stopReason;

  void Reset() {
    ip = nextIp = 0;
    csp = 0;
    dpp[0] = 0, dpp[1] = 1, dpp[2] = 2, dpp[3] = 3;
    mdh = mdl = mdc = psw = tfr = 0;
    cp = 0xFC00, sp = 0xFC00, stkov = 0xFA00, stkun = 0xFC00;
    CloseWindow();
    pendingClassA = 0;
    pendingClassB = false;
    trapEntry = false;
    vectorFetch = false;
    spArithmetic = 0;
    stopped = false;
    stopReason.clear();
  }

  void CloseWindow() {
    windowLeft = 0;
    esfr = false;
    pageOverride = false;
  }

  bool TrapDue() const { return pendingClassB || (pendingClassA != 0 && windowLeft == 0); }

  // ---- Core SFRs -------------------------------------------------------

  // The value of a core SFR at an even address; false if the core has none
  // there. `read` applies the side effect of a data read (MDL clears MDRIU).
  ST10_COLD bool CoreSfr(uint32_t a, uint16_t* v, bool read) {
    switch (a) {
      case kDpp0: case kDpp0 + 2: case kDpp0 + 4: case kDpp3: *v = dpp[(a - kDpp0) >> 1]; return true;
      case kCsp: *v = csp; return true;
      case kMdh: *v = mdh; return true;
      case kMdl:
        *v = mdl;
        if (read) mdc &= ~kMdriu;
        return true;
      case kCpAddr: *v = cp; return true;
      case kSpAddr: *v = sp; return true;
      case kStkovAddr: *v = stkov; return true;
      case kStkunAddr: *v = stkun; return true;
      case kMdc: *v = mdc; return true;
      case kPswAddr: *v = psw; return true;
      case kZeros: *v = 0x0000; return true;
      case kOnes: *v = 0xFFFF; return true;
      case kTfrAddr: *v = tfr; return true;
      default: return false;
    }
  }

  // A data write to a core SFR; false if the core has none there. CSP is
  // not written by data operations (the safe reading of the C167 manuals:
  // only jumps, calls, returns and traps change it; docs/c166-isa.md §1.7).
  ST10_COLD bool WriteCoreSfr(uint32_t a, uint16_t v) {
    switch (a) {
      case kDpp0: case kDpp0 + 2: case kDpp0 + 4: case kDpp3: dpp[(a - kDpp0) >> 1] = v & 0x3FF; return true;
      case kCsp: return true;
      case kMdh: mdh = v; mdc |= kMdriu; return true;
      case kMdl: mdl = v; mdc |= kMdriu; return true;
      case kCpAddr: cp = InternalRamWord(v); return true;
      case kSpAddr:
        sp = InternalRamWord(v);
        // ADD/SUB on SP are checked against the limits like pops and pushes;
        // a MOV to SP is not.
        if (spArithmetic == 1) CheckUnderflow();
        if (spArithmetic == 2) CheckOverflow();
        return true;
      case kStkovAddr: stkov = InternalRamWord(v); return true;
      case kStkunAddr: stkun = InternalRamWord(v); return true;
      case kMdc: mdc = v; return true;
      case kPswAddr: psw = v; return true;
      case kZeros: case kOnes: return true;
      case kTfrAddr: tfr = v; return true;
      default: return false;
    }
  }

  // ---- Physical data accesses (24-bit addresses) -----------------------

  static bool InSfrArea(uint32_t a) { return (a & 0xFFFE00) == 0xFE00; }

  ST10_HOT uint16_t PhysWord(uint32_t a) {
    uint16_t v;
    if (InSfrArea(a) && CoreSfr(a, &v, true)) return v;
    return bus.ReadWord(a);
  }
  ST10_HOT void SetPhysWord(uint32_t a, uint16_t v) {
    if (InSfrArea(a) && WriteCoreSfr(a, v)) return;
    bus.WriteWord(a, v);
  }
  ST10_HOT uint8_t PhysByte(uint32_t a) {
    uint16_t v;
    if (InSfrArea(a) && CoreSfr(a & ~1u, &v, true)) return static_cast<uint8_t>(a & 1 ? v >> 8 : v);
    return bus.ReadByte(a);
  }
  ST10_HOT void SetPhysByte(uint32_t a, uint8_t v) {
    uint16_t old;
    if (InSfrArea(a) && CoreSfr(a & ~1u, &old, false)) {
      if ((a & ~1u) == kPswAddr) {
        // A byte written to the PSW replaces that byte and clears the other.
        psw = static_cast<uint16_t>(a & 1 ? v << 8 : v);
      } else {
        WriteCoreSfr(a & ~1u, static_cast<uint16_t>(a & 1 ? (old & 0x00FF) | (v << 8) : (old & 0xFF00) | v));
      }
      return;
    }
    bus.WriteByte(a, v);
  }

  // ---- GPRs, reg, mem, bitoff -------------------------------------------

  ST10_HOT uint16_t Gpr(int n) { return PhysWord(static_cast<uint16_t>(cp + 2 * n)); }
  ST10_HOT void SetGpr(int n, uint16_t v) { SetPhysWord(static_cast<uint16_t>(cp + 2 * n), v); }
  ST10_HOT uint8_t GprByte(int n) { return PhysByte(static_cast<uint16_t>(cp + n)); }
  ST10_HOT void SetGprByte(int n, uint8_t v) { SetPhysByte(static_cast<uint16_t>(cp + n), v); }

  template <bool kByte>
  ST10_HOT uint16_t Gp(int n) {
    if constexpr (kByte) return GprByte(n);
    return Gpr(n);
  }
  template <bool kByte>
  ST10_HOT void SetGp(int n, uint16_t v) {
    if constexpr (kByte) {
      SetGprByte(n, static_cast<uint8_t>(v));
    } else {
      SetGpr(n, v);
    }
  }

  // The word an 8-bit reg field names below F0h (SFR or, in an EXTR
  // window, ESFR); byte instructions reach its low byte.
  ST10_HOT uint32_t RegAddress(uint8_t rr) const { return (esfr ? 0xF000u : 0xFE00u) + 2u * rr; }

  template <bool kByte>
  ST10_HOT uint16_t Reg(uint8_t rr) {
    if (rr >= 0xF0) return Gp<kByte>(rr & 15);
    if constexpr (kByte) return PhysByte(RegAddress(rr));
    return PhysWord(RegAddress(rr));
  }
  template <bool kByte>
  ST10_HOT void SetReg(uint8_t rr, uint16_t v) {
    if (rr >= 0xF0) return SetGp<kByte>(rr & 15, v);
    if constexpr (kByte) {
      SetPhysByte(RegAddress(rr), static_cast<uint8_t>(v));
    } else {
      SetPhysWord(RegAddress(rr), v);
    }
  }

  // A 16-bit data address (mem, [Rw], [Rw+#data16]) to its physical
  // address, through the DPPs or the window's page/segment.
  ST10_HOT uint32_t Translate(uint16_t a) const {
    if (pageOverride) return overrideBase | (a & overrideMask);
    return (static_cast<uint32_t>(dpp[a >> 14]) << 14) | (a & 0x3FFF);
  }
  // A word store checks its address before the instruction changes any
  // flag: a faulting instruction leaves the PSW as it was.
  ST10_HOT static void CheckWord(uint16_t a) {
    if (a & 1) throw ClassBTrap{kIllopa};
  }
  template <bool kByte>
  ST10_HOT uint16_t Mem(uint16_t a) {
    if constexpr (kByte) {
      return PhysByte(Translate(a));
    } else {
      if (a & 1) throw ClassBTrap{kIllopa};
      return PhysWord(Translate(a));
    }
  }
  template <bool kByte>
  ST10_HOT void SetMem(uint16_t a, uint16_t v) {
    if constexpr (kByte) {
      SetPhysByte(Translate(a), static_cast<uint8_t>(v));
    } else {
      if (a & 1) throw ClassBTrap{kIllopa};
      SetPhysWord(Translate(a), v);
    }
  }

  uint32_t BitWordAddress(uint8_t q) const {
    if (q < 0x80) return 0xFD00u + 2u * q;
    if (q < 0xF0) return (esfr ? 0xF100u : 0xFF00u) + 2u * (q & 0x7F);
    return static_cast<uint16_t>(cp + 2 * (q & 15));
  }
  // A bit or bit-field write: to the PSW only the named bits go, and the
  // other bits keep their state from before the instruction (its own flag
  // update is lost); elsewhere the whole word is written.
  void WriteBits(uint32_t a, uint16_t value, uint16_t changed, uint16_t pswBefore) {
    if (a == kPswAddr) {
      psw = static_cast<uint16_t>((pswBefore & ~changed) | (value & changed));
    } else {
      SetPhysWord(a, value);
    }
  }

  // ---- Flags ------------------------------------------------------------

  ST10_HOT void SetFlags(uint16_t f) { psw = static_cast<uint16_t>((psw & ~kFlags) | f); }

  template <bool kByte>
  static uint16_t MoveFlags(uint16_t v) {
    constexpr uint16_t sign = kByte ? 0x80 : 0x8000;
    uint16_t f = 0;
    if (v == sign) f |= kE;
    if (v == 0) f |= kZ;
    if (v & sign) f |= kN;
    return f;
  }
  // MOV-style update: E, Z, N from the value; V and C kept.
  template <bool kByte>
  ST10_HOT void MoveFlagsOf(uint16_t v) {
    psw = static_cast<uint16_t>((psw & ~(kE | kZ | kN)) | MoveFlags<kByte>(v));
  }

  // The eight operations of the arithmetic and logic group (X = high
  // nibble of the opcode), with their flags.
  template <int X, bool kByte>
  ST10_HOT uint16_t Alu(uint32_t a, uint32_t b) {
    constexpr uint32_t mask = kByte ? 0xFF : 0xFFFF;
    constexpr uint32_t sign = kByte ? 0x80 : 0x8000;
    const uint32_t carry = (psw & kC) ? 1 : 0;
    uint32_t r = 0;
    uint16_t f = b == sign ? kE : 0;
    if constexpr (X == 0 || X == 1) {
      r = a + b + (X == 1 ? carry : 0);
      if (r > mask) f |= kC;
      if ((a ^ r) & (b ^ r) & sign) f |= kV;
    } else if constexpr (X == 2 || X == 3 || X == 4) {
      const uint32_t subtrahend = b + (X == 3 ? carry : 0);
      r = a - subtrahend;
      if (a < subtrahend) f |= kC;
      if ((a ^ b) & (a ^ r) & sign) f |= kV;
    } else if constexpr (X == 5) {
      r = a ^ b;
    } else if constexpr (X == 6) {
      r = a & b;
    } else {
      r = a | b;
    }
    r &= mask;
    if (r == 0) {
      // ADDC/SUBC: zero only if the whole multi-word result is.
      if constexpr (X == 1 || X == 3) {
        f |= psw & kZ;
      } else {
        f |= kZ;
      }
    }
    if (r & sign) f |= kN;
    SetFlags(f);
    return static_cast<uint16_t>(r);
  }

  template <int X>
  void MarkSpArithmetic() {
    if constexpr (X <= 1) spArithmetic = 1;
    if constexpr (X == 2 || X == 3) spArithmetic = 2;
  }

  // ---- Stack and traps ----------------------------------------------------

  void CheckOverflow() {
    if (sp < stkov && !trapEntry) {
      tfr |= kStkof;
      pendingClassA |= kStkof;
    }
  }
  void CheckUnderflow() {
    if (sp > stkun && !trapEntry) {
      tfr |= kStkuf;
      pendingClassA |= kStkuf;
    }
  }
  ST10_HOT void Push(uint16_t v) {
    sp = InternalRamWord(static_cast<uint16_t>(sp - 2));
    SetPhysWord(sp, v);
    CheckOverflow();
  }
  ST10_HOT uint16_t Pop() {
    const uint16_t v = PhysWord(sp);
    sp = InternalRamWord(static_cast<uint16_t>(sp + 2));
    CheckUnderflow();
    return v;
  }

  bool Segmented() { return (bus.ReadWord(kSysconAddress) & kSgtdis) == 0; }

  // PSW, CSP (with segmentation), IP onto the stack; continue at the vector
  // in segment 0 (docs/c166-isa.md §1.11, §5.1). A hardware trap also raises
  // ILVL to 15, as the C16x user manuals describe (docs/c166-isa.md gives no
  // ILVL rule for hardware traps; TRAP keeps it). Its own pushes are not
  // checked against STKOV, so a stack overflow trap cannot retrigger itself
  // before its routine runs.
  void EnterTrap(int number, bool hardware) {
    const uint16_t saved = psw;
    trapEntry = hardware;
    Push(saved);
    if (Segmented()) Push(csp);
    Push(ip);
    trapEntry = false;
    csp = 0;
    ip = static_cast<uint16_t>(number * 4);
    vectorFetch = true;
    if (hardware) psw = static_cast<uint16_t>(psw | 0xF000);
  }

  // An interrupt: the chip clears its request flag, then PSW, CSP (with
  // segmentation) and IP are pushed and the routine starts at 4·n in
  // segment 0, as for TRAP (docs/c166-isa.md §1.11, §5.1 [M]). ILVL takes
  // the request's level [M]; IEN stays set, the new ILVL alone holding off
  // requests of the same or lower level (the docs name no other change; a
  // cleared IEN would hide nesting, so this is also the reading that is
  // harder on the code) [L]. The pushes are checked against STKOV like any.
  int EnterInterrupt() {
    const int number = irqNumber;
    const int level = irqLevel;
    bus.InterruptTaken(number);
    EnterTrap(number, false);
    psw = static_cast<uint16_t>((psw & 0x0FFF) | level << 12);
    return kHardwareTrapStates;
  }

  int EnterDueTrap() {
    int number;
    if (pendingClassA != 0 && windowLeft == 0) {
      const uint16_t flag = (pendingClassA & kStkof) ? kStkof : kStkuf;
      pendingClassA &= ~flag;
      number = flag == kStkof ? kStkofTrap : kStkufTrap;
    } else {
      pendingClassB = false;
      number = kClassBTrapNumber;
    }
    EnterTrap(number, true);
    return kHardwareTrapStates;
  }

  // ---- Branches ---------------------------------------------------------

  ST10_HOT bool Condition(int cc) const { return (kConditionTable[cc] >> (psw & kFlags)) & 1; }

  void JumpTo(uint16_t target) {
    if (target & 1) throw ClassBTrap{kIllina};
    ip = target;
  }
  ST10_HOT uint16_t Relative(uint8_t rel) const {
    return static_cast<uint16_t>(nextIp + 2 * static_cast<int8_t>(rel));
  }

  // ---- Instruction groups -------------------------------------------------

  template <int X, bool kByte>
  void AluRegisters(uint8_t b1) {
    const uint16_t r = Alu<X, kByte>(Gp<kByte>(b1 >> 4), Gp<kByte>(b1 & 15));
    if constexpr (X != 4) SetGp<kByte>(b1 >> 4, r);
  }
  template <int X, bool kByte>
  void AluShort(uint8_t b1) {
    const int n = b1 >> 4, mode = b1 & 15;
    const uint16_t a = Gp<kByte>(n);
    uint16_t b;
    if (mode < 8) {
      b = static_cast<uint16_t>(mode);
    } else {
      const int i = mode & 3;
      const uint16_t pointer = Gpr(i);
      b = Mem<kByte>(pointer);
      if (mode >= 12) SetGpr(i, static_cast<uint16_t>(pointer + (kByte ? 1 : 2)));
    }
    const uint16_t r = Alu<X, kByte>(a, b);
    if constexpr (X != 4) SetGp<kByte>(n, r);
  }
  template <int X, bool kByte>
  void AluRegValue(uint8_t rr, uint16_t b) {
    const uint16_t r = Alu<X, kByte>(Reg<kByte>(rr), b);
    if constexpr (X != 4) {
      MarkSpArithmetic<X>();
      SetReg<kByte>(rr, r);
      spArithmetic = 0;
    }
  }
  template <int X, bool kByte>
  void AluRegMem(uint8_t rr, uint16_t mem) {
    const uint16_t a = Reg<kByte>(rr);
    const uint16_t r = Alu<X, kByte>(a, Mem<kByte>(mem));
    if constexpr (X != 4) {
      MarkSpArithmetic<X>();
      SetReg<kByte>(rr, r);
      spArithmetic = 0;
    }
  }
  template <int X, bool kByte>
  void AluMemReg(uint8_t rr, uint16_t mem) {
    const uint16_t a = Mem<kByte>(mem);
    const uint16_t r = Alu<X, kByte>(a, Reg<kByte>(rr));
    MarkSpArithmetic<X>();
    SetMem<kByte>(mem, r);
    spArithmetic = 0;
  }

  // CMPI1/CMPI2/CMPD1/CMPD2 (k = 0..3): compare, then step the register.
  void CompareStep(int k, int n, uint16_t b) {
    const uint16_t a = Gpr(n);
    Alu<4, false>(a, b);
    static constexpr int kStep[4] = {1, 2, -1, -2};
    SetGpr(n, static_cast<uint16_t>(a + kStep[k]));
  }

  template <bool kByte>
  void Negate(int n) {
    SetGp<kByte>(n, Alu<2, kByte>(0, Gp<kByte>(n)));
  }
  template <bool kByte>
  void Complement(int n) {
    constexpr uint16_t mask = kByte ? 0xFF : 0xFFFF;
    constexpr uint16_t sign = kByte ? 0x80 : 0x8000;
    const uint16_t v = Gp<kByte>(n);
    const uint16_t r = static_cast<uint16_t>(~v & mask);
    uint16_t f = v == sign ? kE : 0;
    if (r == 0) f |= kZ;
    if (r & sign) f |= kN;
    SetFlags(f);
    SetGp<kByte>(n, r);
  }

  void Multiply(int n, int m, bool is_signed) {
    const uint16_t a = Gpr(n), b = Gpr(m);
    mdc |= kMdriu;
    uint32_t product;
    bool fits;
    if (is_signed) {
      const int32_t p = static_cast<int16_t>(a) * static_cast<int16_t>(b);
      product = static_cast<uint32_t>(p);
      fits = p >= -32768 && p <= 32767;
    } else {
      product = static_cast<uint32_t>(a) * b;
      fits = product <= 0xFFFF;
    }
    mdh = static_cast<uint16_t>(product >> 16);
    mdl = static_cast<uint16_t>(product);
    uint16_t f = 0;
    if (product == 0) f |= kZ;
    if (product & 0x80000000u) f |= kN;
    if (!fits) f |= kV;
    SetFlags(f);
  }

  // DIV/DIVU (16/16) and DIVL/DIVLU (32/16), docs/c166-isa.md §2.6 and §7.
  // A zero divisor, or a quotient that does not fit 16 bits in DIVL/DIVLU,
  // sets V, clears Z and N and leaves MD as it was (the manual only calls
  // the result invalid). Signed quotients truncate toward zero, the
  // remainder takes the dividend's sign (the manual does not say; this is
  // what C and most cores do).
  void Divide(int n, bool is_long, bool is_signed) {
    const uint16_t divisor = Gpr(n);
    mdc |= kMdriu;
    bool valid = divisor != 0;
    if (valid) {
      int64_t quotient, remainder;
      if (is_signed) {
        const int64_t dividend = is_long ? static_cast<int32_t>((static_cast<uint32_t>(mdh) << 16) | mdl)
                                         : static_cast<int16_t>(mdl);
        const int64_t d = static_cast<int16_t>(divisor);
        quotient = dividend / d;
        remainder = dividend % d;
        if (is_long && (quotient < -32768 || quotient > 32767)) valid = false;
      } else {
        const int64_t dividend = is_long ? ((static_cast<uint32_t>(mdh) << 16) | mdl) : mdl;
        quotient = dividend / divisor;
        remainder = dividend % divisor;
        if (quotient > 0xFFFF) valid = false;
      }
      if (valid) {
        mdl = static_cast<uint16_t>(quotient);
        mdh = static_cast<uint16_t>(remainder);
      }
    }
    if (!valid) {
      SetFlags(kV);
      return;
    }
    SetFlags(static_cast<uint16_t>((mdl == 0 ? kZ : 0) | (mdl & 0x8000 ? kN : 0)));
  }

  void Prior(int n, int m) {
    uint16_t v = Gpr(m);
    uint16_t count = 0;
    if (v != 0) {
      while ((v & 0x8000) == 0) {
        v = static_cast<uint16_t>(v << 1);
        ++count;
      }
    }
    SetFlags(count == 0 && v == 0 ? kZ : 0);
    SetGpr(n, count);
  }

  void Shift(ShiftKind kind, int n, unsigned count) {
    const uint16_t v = Gpr(n);
    uint16_t r = v;
    uint16_t f = 0;
    if (count != 0) {
      switch (kind) {
        case kRol:
          r = static_cast<uint16_t>((v << count) | (v >> (16 - count)));
          if (r & 1) f |= kC;
          break;
        case kShl:
          r = static_cast<uint16_t>(v << count);
          if ((v >> (16 - count)) & 1) f |= kC;
          break;
        case kRor:
        case kShr:
        case kAshr:
          if (kind == kRor) {
            r = static_cast<uint16_t>((v >> count) | (v << (16 - count)));
          } else {
            r = static_cast<uint16_t>(v >> count);
            if (kind == kAshr && (v & 0x8000)) r = static_cast<uint16_t>(r | ~(0xFFFFu >> count));
          }
          // C: the last bit out; V: any 1 shifted out before it.
          if ((v >> (count - 1)) & 1) f |= kC;
          if (v & ((1u << (count - 1)) - 1)) f |= kV;
          break;
      }
    }
    if (r == 0) f |= kZ;
    if (r & 0x8000) f |= kN;
    SetFlags(f);
    SetGpr(n, r);
  }

  // BSET/BCLR, with the flags of the bit's old value.
  void SetBit(uint8_t q, int bit, bool value) {
    const uint16_t before = psw;
    const uint32_t a = BitWordAddress(q);
    const uint16_t word = PhysWord(a);
    const bool old = (word >> bit) & 1;
    SetFlags(old ? kN : kZ);
    const uint16_t mask = static_cast<uint16_t>(1u << bit);
    WriteBits(a, static_cast<uint16_t>(value ? word | mask : word & ~mask), mask, before);
  }

  // BCMP, BMOVN, BMOV, BOR, BAND, BXOR (x = 2..7 of opcode x:A).
  void BitToBit(int x, uint8_t source, uint8_t target, uint8_t positions) {
    const uint16_t before = psw;
    const int q = positions >> 4, z = positions & 15;
    const bool b = (PhysWord(BitWordAddress(source)) >> q) & 1;
    const uint32_t a = BitWordAddress(target);
    const uint16_t word = PhysWord(a);
    const bool d = (word >> z) & 1;
    bool result;
    if (x == 3 || x == 4) {
      SetFlags(b ? kN : kZ);
      result = x == 4 ? b : !b;
    } else {
      uint16_t f = 0;
      if (!(d || b)) f |= kZ;
      if (d || b) f |= kV;
      if (d && b) f |= kC;
      if (d != b) f |= kN;
      SetFlags(f);
      if (x == 2) return;
      result = x == 5 ? (d || b) : x == 6 ? (d && b) : (d != b);
    }
    const uint16_t mask = static_cast<uint16_t>(1u << z);
    WriteBits(a, static_cast<uint16_t>(result ? word | mask : word & ~mask), mask, before);
  }

  void BitField(uint8_t q, uint8_t mask, uint8_t data, int shift) {
    const uint16_t before = psw;
    const uint32_t a = BitWordAddress(q);
    const uint16_t word = PhysWord(a);
    const uint16_t m = static_cast<uint16_t>(mask << shift);
    const uint16_t r = static_cast<uint16_t>((word & ~m) | (data << shift));
    SetFlags(static_cast<uint16_t>((r == 0 ? kZ : 0) | (r & 0x8000 ? kN : 0)));
    WriteBits(a, r, m, before);
  }

  // JB, JNB, JBC, JNBS (k = 0..3 of opcode 8A..BA).
  int BitJump(int k, uint8_t q, uint8_t rel, uint8_t position) {
    if (position & 15) throw ClassBTrap{kUndopc};
    const uint16_t before = psw;
    const int bit = position >> 4;
    const uint32_t a = BitWordAddress(q);
    const uint16_t word = PhysWord(a);
    const bool value = (word >> bit) & 1;
    const bool jump = (k == 0 || k == 2) ? value : !value;
    if (k >= 2) SetFlags(value ? kN : kZ);
    if (!jump) return 2;
    const uint16_t target = Relative(rel);
    if (k >= 2) {
      const uint16_t mask = static_cast<uint16_t>(1u << bit);
      WriteBits(a, static_cast<uint16_t>(k == 2 ? word & ~mask : word | mask), mask, before);
    }
    JumpTo(target);
    return 4;
  }

  // ATOMIC and the EXT instructions: selector bit 0 = page/segment
  // override, bit 1 = ESFRs (EXTR/EXTPR/EXTSR); `count` instructions
  // (docs/c166-isa.md §2.10, §5.2).
  void OpenWindow(int count, bool registers, bool overridePage, bool segment, uint16_t value) {
    windowLeft = count;
    windowReloaded = true;
    if (registers) esfr = true;
    // Inside a trap routine the DPPs are not overridden while a class-B
    // trap flag is set.
    if (overridePage && (tfr & kClassBFlags) == 0) {
      pageOverride = true;
      if (segment) {
        overrideBase = static_cast<uint32_t>(value & 0xFF) << 16;
        overrideMask = 0xFFFF;
      } else {
        overrideBase = static_cast<uint32_t>(value & 0x3FF) << 14;
        overrideMask = 0x3FFF;
      }
    }
  }

  int Protected(uint8_t op, uint8_t b1, uint16_t w1, SystemOp system) {
    if (b1 != static_cast<uint8_t>(~op) || w1 != (op | (op << 8))) throw ClassBTrap{kPrtflt};
    if (system == SystemOp::kSrst) {
      Reset();
    } else {
      ip = nextIp;
    }
    // The chip may reset or redirect the core from here: nothing after.
    bus.System(system);
    return 2;
  }

  void Stop() {
    stopped = true;
    stopReason = bus.FetchRefusal();
  }

  int Step();
  int Abort(uint16_t flag);
  template <typename F>
  int Enter(F entry);
  int FetchFault();
  ST10_HOT int Execute(uint8_t op, uint8_t b1, uint16_t w1);
};

int Core::State::Step() {
  if (stopped) return 0;
  if (TrapDue()) return Enter([this] { return EnterDueTrap(); });
  // Requests wait while a window is open (docs/c166-isa.md §5.2).
  if (irqLevel > (psw >> 12) && (psw & kIen) && windowLeft == 0) return Enter([this] { return EnterInterrupt(); });
  const uint32_t segment = static_cast<uint32_t>(csp) << 16;
  uint16_t w0;
  uint16_t w1 = 0;
  try {
    if (!bus.FetchWord(segment | ip, &w0)) {
      Stop();
      return 0;
    }
    if (IsLong(static_cast<uint8_t>(w0))) {
      if (!bus.FetchWord(segment | static_cast<uint16_t>(ip + 2), &w1)) {
        Stop();
        return 0;
      }
      nextIp = static_cast<uint16_t>(ip + 4);
    } else {
      nextIp = static_cast<uint16_t>(ip + 2);
    }
  } catch (const BusFault&) {
    return FetchFault();
  }
  vectorFetch = false;
  const uint8_t op = static_cast<uint8_t>(w0);
  const bool inWindow = windowLeft != 0;
  windowReloaded = false;
  int states;
  try {
    ip = nextIp;
    states = Execute(op, static_cast<uint8_t>(w0 >> 8), w1);
  } catch (const ClassBTrap& trap) {
    return Abort(trap.flag);
  } catch (const BusFault&) {
    return Abort(kIllbus);
  }
  if (inWindow && !windowReloaded && windowLeft > 0 && --windowLeft == 0) CloseWindow();
  return states;
}

// The instruction is abandoned (what it already wrote stays); the trap
// ends any ATOMIC/EXT window and is entered next. The saved IP is that of
// the following instruction.
int Core::State::Abort(uint16_t flag) {
  spArithmetic = 0;
  trapEntry = false;
  ip = nextIp;
  tfr |= flag;
  pendingClassB = true;
  CloseWindow();
  return kAbortStates;
}

// A trap or interrupt entry whose pushes nothing answers (SP in a range
// of segment 0 without memory) cannot save anything: the core stops.
template <typename F>
int Core::State::Enter(F entry) {
  try {
    return entry();
  } catch (const BusFault&) {
    stopped = true;
    char text[80];
    std::snprintf(text, sizeof text, "a trap or interrupt entry pushed to 00'%04Xh, where nothing answers", sp);
    stopReason = text;
    return 0;
  }
}

// Nothing answered a code fetch. The first fetch of a trap or interrupt
// routine stops the core: ILLBUS would vector to a place that faults the
// same way (vectors are in segment 0, docs/c166-isa.md §1.11), and what the
// chip does then is not described; stopping keeps it visible. Any other
// fetch raises ILLBUS with the IP of the word that could not be fetched
// saved, since no following instruction is known (a choice, [L]).
int Core::State::FetchFault() {
  if (vectorFetch) {
    stopped = true;
    stopReason = bus.FetchRefusal() + " (the first fetch of a trap or interrupt routine)";
    return 0;
  }
  nextIp = ip;
  return Abort(kIllbus);
}

#define ST10_ALU_ROW(X)                                                        \
  case X * 16 + 0x0: AluRegisters<X, false>(b1); return 2;                     \
  case X * 16 + 0x1: AluRegisters<X, true>(b1); return 2;                      \
  case X * 16 + 0x2: AluRegMem<X, false>(b1, w1); return 2;                    \
  case X * 16 + 0x3: AluRegMem<X, true>(b1, w1); return 2;                     \
  case X * 16 + 0x6: AluRegValue<X, false>(b1, w1); return 2;                  \
  case X * 16 + 0x7: AluRegValue<X, true>(b1, w1 & 0xFF); return 2;            \
  case X * 16 + 0x8: AluShort<X, false>(b1); return 2;                         \
  case X * 16 + 0x9: AluShort<X, true>(b1); return 2;
#define ST10_ALU_MEM_REG(X)                                                    \
  case X * 16 + 0x4: AluMemReg<X, false>(b1, w1); return 2;                    \
  case X * 16 + 0x5: AluMemReg<X, true>(b1, w1); return 2;
#define ST10_COLUMN(low)                                                                            \
  case 0x00 + low: case 0x10 + low: case 0x20 + low: case 0x30 + low: case 0x40 + low:              \
  case 0x50 + low: case 0x60 + low: case 0x70 + low: case 0x80 + low: case 0x90 + low:              \
  case 0xA0 + low: case 0xB0 + low: case 0xC0 + low: case 0xD0 + low: case 0xE0 + low: case 0xF0 + low

int Core::State::Execute(uint8_t op, uint8_t b1, uint16_t w1) {
  const int n = b1 >> 4, m = b1 & 15;
  const uint8_t b2 = static_cast<uint8_t>(w1), b3 = static_cast<uint8_t>(w1 >> 8);
  switch (op) {
    ST10_ALU_ROW(0)
    ST10_ALU_ROW(1)
    ST10_ALU_ROW(2)
    ST10_ALU_ROW(3)
    ST10_ALU_ROW(4)
    ST10_ALU_ROW(5)
    ST10_ALU_ROW(6)
    ST10_ALU_ROW(7)
    ST10_ALU_MEM_REG(0)
    ST10_ALU_MEM_REG(1)
    ST10_ALU_MEM_REG(2)
    ST10_ALU_MEM_REG(3)
    ST10_ALU_MEM_REG(5)
    ST10_ALU_MEM_REG(6)
    ST10_ALU_MEM_REG(7)

    // Bit fields and bit-to-bit operations.
    case 0x0A: BitField(b1, b2, b3, 0); return 2;  // BFLDL bitoff, #mask, #data
    case 0x1A: BitField(b1, b3, b2, 8); return 2;  // BFLDH: data byte first, then mask (docs/c166-isa.md §2.8)
    case 0x2A: case 0x3A: case 0x4A: case 0x5A: case 0x6A: case 0x7A:
      BitToBit(op >> 4, b1, b2, b3);
      return 2;
    ST10_COLUMN(0xE): SetBit(b1, op >> 4, false); return 2;
    ST10_COLUMN(0xF): SetBit(b1, op >> 4, true); return 2;

    // Multiply, divide, prioritize.
    case 0x0B: Multiply(n, m, true); return 10;
    case 0x1B: Multiply(n, m, false); return 10;
    case 0x2B: Prior(n, m); return 2;
    case 0x4B: case 0x5B: case 0x6B: case 0x7B:
      if (n != m) throw ClassBTrap{kUndopc};
      Divide(n, op >= 0x6B, (op & 0x10) == 0);
      return 20;

    // Shifts and rotates.
    case 0x0C: Shift(kRol, n, Gpr(m) & 15); return 2;
    case 0x1C: Shift(kRol, m, n); return 2;
    case 0x2C: Shift(kRor, n, Gpr(m) & 15); return 2;
    case 0x3C: Shift(kRor, m, n); return 2;
    case 0x4C: Shift(kShl, n, Gpr(m) & 15); return 2;
    case 0x5C: Shift(kShl, m, n); return 2;
    case 0x6C: Shift(kShr, n, Gpr(m) & 15); return 2;
    case 0x7C: Shift(kShr, m, n); return 2;
    case 0xAC: Shift(kAshr, n, Gpr(m) & 15); return 2;
    case 0xBC: Shift(kAshr, m, n); return 2;

    // Compare and step, negate, complement.
    case 0x80: case 0x90: case 0xA0: case 0xB0: CompareStep((op >> 4) - 8, m, static_cast<uint16_t>(n)); return 2;
    case 0x86: case 0x96: case 0xA6: case 0xB6:
      if (n != 0xF) throw ClassBTrap{kUndopc};
      CompareStep((op >> 4) - 8, m, w1);
      return 2;
    case 0x82: case 0x92: case 0xA2: case 0xB2:
      if (n != 0xF) throw ClassBTrap{kUndopc};
      CompareStep((op >> 4) - 8, m, Mem<false>(w1));
      return 2;
    case 0x81: case 0x91: case 0xA1: case 0xB1:
      if (m != 0) throw ClassBTrap{kUndopc};
      if (op == 0x81) Negate<false>(n);
      if (op == 0x91) Complement<false>(n);
      if (op == 0xA1) Negate<true>(n);
      if (op == 0xB1) Complement<true>(n);
      return 2;

    // Moves.
    case 0xF0: {  // MOV Rn, Rm
      const uint16_t v = Gpr(m);
      MoveFlagsOf<false>(v);
      SetGpr(n, v);
      return 2;
    }
    case 0xE0:  // MOV Rn, #data4 (data high, register low)
      MoveFlagsOf<false>(static_cast<uint16_t>(n));
      SetGpr(m, static_cast<uint16_t>(n));
      return 2;
    case 0xF1: {  // MOVB Rbn, Rbm
      const uint8_t v = GprByte(m);
      MoveFlagsOf<true>(v);
      SetGprByte(n, v);
      return 2;
    }
    case 0xE1:
      MoveFlagsOf<true>(static_cast<uint16_t>(n));
      SetGprByte(m, static_cast<uint8_t>(n));
      return 2;
    case 0xE6:  // MOV reg, #data16
      MoveFlagsOf<false>(w1);
      SetReg<false>(b1, w1);
      return 2;
    case 0xE7:  // MOVB reg, #data8 (fourth byte ignored)
      MoveFlagsOf<true>(b2);
      SetReg<true>(b1, b2);
      return 2;
    case 0xF2: {  // MOV reg, mem
      const uint16_t v = Mem<false>(w1);
      MoveFlagsOf<false>(v);
      SetReg<false>(b1, v);
      return 2;
    }
    case 0xF3: {
      const uint16_t v = Mem<true>(w1);
      MoveFlagsOf<true>(v);
      SetReg<true>(b1, v);
      return 2;
    }
    case 0xF6: {  // MOV mem, reg
      const uint16_t v = Reg<false>(b1);
      CheckWord(w1);
      MoveFlagsOf<false>(v);
      SetMem<false>(w1, v);
      return 2;
    }
    case 0xF7: {
      const uint16_t v = Reg<true>(b1);
      MoveFlagsOf<true>(v);
      SetMem<true>(w1, v);
      return 2;
    }
    case 0x84: case 0xA4: {  // MOV[B] [Rn], mem
      if (n != 0) throw ClassBTrap{kUndopc};
      const bool byte = op == 0xA4;
      const uint16_t v = byte ? Mem<true>(w1) : Mem<false>(w1);
      const uint16_t target = Gpr(m);
      if (byte) {
        MoveFlagsOf<true>(v);
        SetMem<true>(target, v);
      } else {
        CheckWord(target);
        MoveFlagsOf<false>(v);
        SetMem<false>(target, v);
      }
      return 2;
    }
    case 0x94: case 0xB4: {  // MOV[B] mem, [Rn]
      if (n != 0) throw ClassBTrap{kUndopc};
      const bool byte = op == 0xB4;
      const uint16_t v = byte ? Mem<true>(Gpr(m)) : Mem<false>(Gpr(m));
      if (byte) {
        MoveFlagsOf<true>(v);
        SetMem<true>(w1, v);
      } else {
        CheckWord(w1);
        MoveFlagsOf<false>(v);
        SetMem<false>(w1, v);
      }
      return 2;
    }
    case 0xD4: {  // MOV Rn, [Rm+#data16]
      const uint16_t v = Mem<false>(static_cast<uint16_t>(Gpr(m) + w1));
      MoveFlagsOf<false>(v);
      SetGpr(n, v);
      return 4;
    }
    case 0xF4: {
      const uint16_t v = Mem<true>(static_cast<uint16_t>(Gpr(m) + w1));
      MoveFlagsOf<true>(v);
      SetGprByte(n, static_cast<uint8_t>(v));
      return 4;
    }
    case 0xC4: {  // MOV [Rm+#data16], Rn
      const uint16_t v = Gpr(n);
      const uint16_t target = static_cast<uint16_t>(Gpr(m) + w1);
      CheckWord(target);
      MoveFlagsOf<false>(v);
      SetMem<false>(target, v);
      return 2;
    }
    case 0xE4: {
      const uint8_t v = GprByte(n);
      MoveFlagsOf<true>(v);
      SetMem<true>(static_cast<uint16_t>(Gpr(m) + w1), v);
      return 2;
    }
    case 0xA8: case 0x98: {  // MOV Rn, [Rm] / [Rm+]
      const uint16_t pointer = Gpr(m);
      const uint16_t v = Mem<false>(pointer);
      MoveFlagsOf<false>(v);
      if (op == 0x98) SetGpr(m, static_cast<uint16_t>(pointer + 2));
      SetGpr(n, v);
      return 2;
    }
    case 0xA9: case 0x99: {
      const uint16_t pointer = Gpr(m);
      const uint16_t v = Mem<true>(pointer);
      MoveFlagsOf<true>(v);
      if (op == 0x99) SetGpr(m, static_cast<uint16_t>(pointer + 1));
      SetGprByte(n, static_cast<uint8_t>(v));
      return 2;
    }
    case 0xB8: case 0x88: {  // MOV [Rm], Rn / [-Rm], Rn
      const uint16_t v = Gpr(n);
      const uint16_t pointer = static_cast<uint16_t>(Gpr(m) - (op == 0x88 ? 2 : 0));
      CheckWord(pointer);
      MoveFlagsOf<false>(v);
      SetMem<false>(pointer, v);
      if (op == 0x88) SetGpr(m, pointer);
      return 2;
    }
    case 0xB9: case 0x89: {
      const uint8_t v = GprByte(n);
      const uint16_t pointer = static_cast<uint16_t>(Gpr(m) - (op == 0x89 ? 1 : 0));
      MoveFlagsOf<true>(v);
      SetMem<true>(pointer, v);
      if (op == 0x89) SetGpr(m, pointer);
      return 2;
    }
    case 0xC8: case 0xD8: case 0xE8: {  // MOV [Rn], [Rm] / [Rn+], [Rm] / [Rn], [Rm+]
      const uint16_t source = Gpr(m);
      const uint16_t v = Mem<false>(source);
      const uint16_t target = Gpr(n);
      CheckWord(target);
      MoveFlagsOf<false>(v);
      SetMem<false>(target, v);
      if (op == 0xD8) SetGpr(n, static_cast<uint16_t>(target + 2));
      if (op == 0xE8) SetGpr(m, static_cast<uint16_t>(source + 2));
      return 2;
    }
    case 0xC9: case 0xD9: case 0xE9: {
      const uint16_t source = Gpr(m);
      const uint16_t v = Mem<true>(source);
      const uint16_t target = Gpr(n);
      MoveFlagsOf<true>(v);
      SetMem<true>(target, v);
      if (op == 0xD9) SetGpr(n, static_cast<uint16_t>(target + 1));
      if (op == 0xE9) SetGpr(m, static_cast<uint16_t>(source + 1));
      return 2;
    }
    case 0xC0: case 0xD0: {  // MOVBZ / MOVBS Rn, Rbm (byte register high, word register low)
      const uint8_t v = GprByte(n);
      const bool sign = op == 0xD0;
      SetFlags(static_cast<uint16_t>((psw & (kV | kC)) | (v == 0 ? kZ : 0) | (sign && (v & 0x80) ? kN : 0)));
      SetGpr(m, static_cast<uint16_t>(sign ? static_cast<int8_t>(v) : v));
      return 2;
    }
    case 0xC2: case 0xD2: {  // MOVBZ / MOVBS reg, mem (word reg)
      const uint8_t v = static_cast<uint8_t>(Mem<true>(w1));
      const bool sign = op == 0xD2;
      SetFlags(static_cast<uint16_t>((psw & (kV | kC)) | (v == 0 ? kZ : 0) | (sign && (v & 0x80) ? kN : 0)));
      SetReg<false>(b1, static_cast<uint16_t>(sign ? static_cast<int8_t>(v) : v));
      return 2;
    }
    case 0xC5: case 0xD5: {  // MOVBZ / MOVBS mem, reg (byte reg, word mem)
      const uint8_t v = static_cast<uint8_t>(Reg<true>(b1));
      const bool sign = op == 0xD5;
      CheckWord(w1);
      SetFlags(static_cast<uint16_t>((psw & (kV | kC)) | (v == 0 ? kZ : 0) | (sign && (v & 0x80) ? kN : 0)));
      SetMem<false>(w1, static_cast<uint16_t>(sign ? static_cast<int8_t>(v) : v));
      return 2;
    }

    // Jumps.
    ST10_COLUMN(0xD):  // JMPR cc, rel
      if (!Condition(op >> 4)) return 2;
      ip = Relative(b1);
      return 4;
    case 0xEA:  // JMPA cc, caddr
      if (m != 0) throw ClassBTrap{kUndopc};
      if (!Condition(n)) return 2;
      JumpTo(w1);
      return 4;
    case 0x9C:  // JMPI cc, [Rn]
      if (!Condition(n)) return 2;
      JumpTo(Gpr(m));
      return 4;
    case 0xFA:  // JMPS seg, caddr
      if (w1 & 1) throw ClassBTrap{kIllina};
      csp = b1;
      ip = w1;
      return 4;
    case 0x8A: case 0x9A: case 0xAA: case 0xBA:
      return BitJump((op >> 4) - 8, b1, b2, b3);

    // Calls and returns.
    case 0xCA:  // CALLA cc, caddr
      if (m != 0) throw ClassBTrap{kUndopc};
      if (!Condition(n)) return 2;
      if (w1 & 1) throw ClassBTrap{kIllina};
      Push(nextIp);
      ip = w1;
      return 4;
    case 0xAB: {  // CALLI cc, [Rn]
      if (!Condition(n)) return 2;
      const uint16_t target = Gpr(m);
      if (target & 1) throw ClassBTrap{kIllina};
      Push(nextIp);
      ip = target;
      return 4;
    }
    case 0xBB:  // CALLR rel
      Push(nextIp);
      ip = Relative(b1);
      return 4;
    case 0xDA:  // CALLS seg, caddr
      if (w1 & 1) throw ClassBTrap{kIllina};
      Push(csp);
      Push(nextIp);
      csp = b1;
      ip = w1;
      return 4;
    case 0xE2: {  // PCALL reg, caddr
      if (w1 & 1) throw ClassBTrap{kIllina};
      const uint16_t v = Reg<false>(b1);
      MoveFlagsOf<false>(v);
      Push(v);
      Push(nextIp);
      ip = w1;
      return 4;
    }
    case 0x9B:  // TRAP #trap7
      if (b1 & 1) throw ClassBTrap{kUndopc};
      EnterTrap(b1 >> 1, false);
      return 4;
    case 0xCB:  // RET
      if (b1 != 0) throw ClassBTrap{kUndopc};
      JumpTo(Pop());
      return 4;
    case 0xDB: {  // RETS
      if (b1 != 0) throw ClassBTrap{kUndopc};
      const uint16_t target = Pop();
      csp = static_cast<uint8_t>(Pop());
      JumpTo(target);
      return 4;
    }
    case 0xEB: {  // RETP reg
      const uint16_t target = Pop();
      const uint16_t v = Pop();
      MoveFlagsOf<false>(v);
      SetReg<false>(b1, v);
      JumpTo(target);
      return 4;
    }
    case 0xFB: {  // RETI
      if (b1 != 0x88) throw ClassBTrap{kUndopc};
      const uint16_t target = Pop();
      if (Segmented()) csp = static_cast<uint8_t>(Pop());
      psw = Pop();
      JumpTo(target);
      return 4;
    }

    // System stack and context.
    case 0xEC: {  // PUSH reg
      const uint16_t v = Reg<false>(b1);
      MoveFlagsOf<false>(v);
      Push(v);
      return 2;
    }
    case 0xFC: {  // POP reg
      const uint16_t v = Pop();
      MoveFlagsOf<false>(v);
      SetReg<false>(b1, v);
      return 2;
    }
    case 0xC6:  // SCXT reg, #data16
      Push(Reg<false>(b1));
      SetReg<false>(b1, w1);
      return 2;
    case 0xD6:  // SCXT reg, mem
      Push(Reg<false>(b1));
      SetReg<false>(b1, Mem<false>(w1));
      return 2;

    // ATOMIC and EXT.
    case 0xD1: {
      const int selector = b1 >> 6;
      if (m != 0 || selector == 1 || selector == 3) throw ClassBTrap{kUndopc};
      OpenWindow(((b1 >> 4) & 3) + 1, selector == 2, false, false, 0);
      return 2;
    }
    case 0xDC: {
      const int selector = b1 >> 6;
      OpenWindow(((b1 >> 4) & 3) + 1, selector >= 2, true, (selector & 1) == 0, Gpr(m));
      return 2;
    }
    case 0xD7: {
      const int selector = b1 >> 6;
      const bool segment = (selector & 1) == 0;
      if (m != 0 || (segment && b3 != 0) || (!segment && w1 > 0x3FF)) throw ClassBTrap{kUndopc};
      OpenWindow(((b1 >> 4) & 3) + 1, selector >= 2, true, segment, segment ? b2 : w1);
      return 2;
    }

    // System control.
    case 0xCC:  // NOP
      if (b1 != 0) throw ClassBTrap{kUndopc};
      return 2;
    case 0xB7: return Protected(op, b1, w1, SystemOp::kSrst);
    case 0x87: return Protected(op, b1, w1, SystemOp::kIdle);
    case 0x97: return Protected(op, b1, w1, SystemOp::kPwrdn);
    case 0xA7: return Protected(op, b1, w1, SystemOp::kSrvwdt);
    case 0xA5: return Protected(op, b1, w1, SystemOp::kDiswdt);
    case 0xB5: return Protected(op, b1, w1, SystemOp::kEinit);

    default:  // 3B 44 45 83 85 8B 8C 93 95 A3 B3 C1 C3 C7 D3 E3 E5 F5 F8 F9 (docs/c166-isa.md §2.3)
      throw ClassBTrap{kUndopc};
  }
}

#undef ST10_HOT
#undef ST10_COLD
#undef ST10_ALU_ROW
#undef ST10_ALU_MEM_REG
#undef ST10_COLUMN

Core::Core(Bus& bus) : state_(new State(bus)) {}

Core::~Core() { delete state_; }

void Core::Reset() { state_->Reset(); }

int Core::Step() { return state_->Step(); }

bool Core::Stopped() const { return state_->stopped; }

const std::string& Core::StopReason() const { return state_->stopReason; }

// Reads the code with FetchWord only, never ReadWord: a fetch must leave the
// chip as it was (it starts no read cycle of an SFR or of the flash status
// machine), and the Step after this fetches the same words again.
std::string Core::DisassembleNext(uint32_t* address) {
  State& s = *state_;
  *address = CodeAddress();
  if (s.stopped) return "; stopped: " + s.stopReason;
  if (s.TrapDue()) return "; hardware trap entry";
  if (s.irqLevel > (s.psw >> 12) && (s.psw & kIen) && s.windowLeft == 0) return "; interrupt entry";
  const uint32_t segment = static_cast<uint32_t>(s.csp) << 16;
  uint16_t words[2] = {0, 0};
  if (!s.bus.FetchWord(segment | s.ip, &words[0])) return "; no code: " + s.bus.FetchRefusal();
  size_t available = 2;
  if (IsLong(static_cast<uint8_t>(words[0]))) {
    if (!s.bus.FetchWord(segment | static_cast<uint16_t>(s.ip + 2), &words[1])) {
      return "; no code: " + s.bus.FetchRefusal();
    }
    available = 4;
  }
  const bool esfr = s.esfr && s.windowLeft > 0;
  State::Text& known = s.texts[(*address >> 1) % s.texts.size()];
  if (known.address == *address && known.words[0] == words[0] && known.words[1] == words[1] && known.esfr == esfr) {
    return known.text;
  }
  const uint8_t bytes[4] = {static_cast<uint8_t>(words[0]), static_cast<uint8_t>(words[0] >> 8),
                            static_cast<uint8_t>(words[1]), static_cast<uint8_t>(words[1] >> 8)};
  int length = 0;
  known.address = *address;
  known.words[0] = words[0];
  known.words[1] = words[1];
  known.esfr = esfr;
  known.text = Disassemble(bytes, available, *address, &length, esfr);
  return known.text;
}

bool Core::InstructionNext() {
  State& s = *state_;
  if (s.stopped || s.TrapDue()) return false;
  if (s.irqLevel > (s.psw >> 12) && (s.psw & kIen) && s.windowLeft == 0) return false;
  const uint32_t segment = static_cast<uint32_t>(s.csp) << 16;
  uint16_t word = 0;
  if (!s.bus.FetchWord(segment | s.ip, &word)) return false;
  return !IsLong(static_cast<uint8_t>(word)) || s.bus.FetchWord(segment | static_cast<uint16_t>(s.ip + 2), &word);
}

void Core::RequestInterrupt(int ilvl, int number) {
  state_->irqLevel = ilvl;
  state_->irqNumber = number;
}

uint32_t Core::CodeAddress() const { return (static_cast<uint32_t>(state_->csp) << 16) | state_->ip; }

uint16_t Core::Ip() const { return state_->ip; }

uint8_t Core::Csp() const { return state_->csp; }

void Core::Jump(uint8_t csp, uint16_t ip) {
  state_->csp = csp;
  if (ip & 1) {
    // An odd code address cannot be fetched: the ILLINA trap is entered
    // from here.
    state_->ip = ip;
    state_->tfr |= kIllina;
    state_->pendingClassB = true;
    return;
  }
  state_->ip = ip;
}

uint16_t Core::Gpr(int n) { return state_->Gpr(n & 15); }

void Core::SetGpr(int n, uint16_t value) { state_->SetGpr(n & 15, value); }

bool Core::ReadSfr(uint16_t address, uint16_t* value) const { return state_->CoreSfr(address, value, false); }

bool Core::WriteSfr(uint16_t address, uint16_t value) {
  if (address == kCsp) {
    state_->csp = static_cast<uint8_t>(value);
    return true;
  }
  return state_->WriteCoreSfr(address, value);
}

}  // namespace sim::st10
