/*
 * Turns the bytes of one C166 instruction into A166 assembler text. Disassemble takes the length
 * from the first byte, builds a Decoder for that one call and chooses between plain text, a DB
 * line of the bytes, and a DB line with the text as its comment. Inside the Decoder, Decode
 * handles some opcode rows itself and passes the others to Alu or Upper. Two signals travel back:
 * an empty string for an encoding that is not executed, and raw_, which the operand helpers and
 * some opcode cases set while the text is being built.
 */
#include "sim/st10/disasm.h"

#include <cstdio>
#include <initializer_list>
#include <string>

namespace sim::st10 {
namespace {

struct SfrName {
  uint16_t address;
  const char* name;
};

// The SFRs and ESFRs a trace names, those of tests/data/c166_vectors.tsv
// (docs/c166-isa.md §4.4); any other address is printed as a number.
constexpr SfrName kSfrNames[] = {
    {0xFE00, "DPP0"},    {0xFE02, "DPP1"},   {0xFE04, "DPP2"},    {0xFE06, "DPP3"},  {0xFE0C, "MDH"},
    {0xFE0E, "MDL"},     {0xFE10, "CP"},     {0xFE12, "SP"},      {0xFE14, "STKOV"}, {0xFE16, "STKUN"},
    {0xFEB0, "S0TBUF"},  {0xFEB2, "S0RBUF"}, {0xFEB4, "S0BG"},    {0xFF0C, "BUSCON0"}, {0xFF0E, "MDC"},
    {0xFF10, "PSW"},     {0xFF12, "SYSCON"}, {0xFF6C, "S0TIC"},   {0xFF6E, "S0RIC"}, {0xFF70, "S0EIC"},
    {0xFFAC, "TFR"},     {0xFFAE, "WDTCON"}, {0xFFB0, "S0CON"},   {0xFFC4, "P3"},    {0xFFC6, "DP3"},
    {0xF024, "XPERCON"}, {0xF07C, "IDCHIP"}, {0xF07E, "IDMANUF"},
};

struct BitName {
  uint16_t address;
  int bit;
  const char* name;
};

// BitAddress searches this table only for words from FF00h up and outside the EXTR context, so an
// entry with any other word address would not be found. Example: bit word 88h is FF00h + 2 * 8 =
// FF10h, and its bit 11 prints as IEN.
constexpr BitName kBitNames[] = {
    {0xFF6E, 7, "S0RIR"}, {0xFF6C, 7, "S0TIR"}, {0xFF6E, 6, "S0RIE"}, {0xFF6C, 6, "S0TIE"},
    {0xFF70, 7, "S0EIR"}, {0xFFB0, 4, "S0REN"}, {0xFFB0, 15, "S0R"},  {0xFF10, 11, "IEN"},
    {0xFF10, 6, "USR0"},  {0xFF10, 5, "MULIP"}, {0xFF0E, 4, "MDRIU"},
};

// Indexed by the 4-bit condition code, so the order is the encoding. JMPR carries the code in the
// high digit of its opcode (3Dh gives cc_NZ); the other conditional jumps and calls carry it in
// the high digit of the second byte.
constexpr const char* kConditions[16] = {"cc_UC", "cc_NET", "cc_Z",   "cc_NZ",  "cc_V",   "cc_NV",
                                         "cc_N",  "cc_NN",  "cc_C",   "cc_NC",  "cc_SGT", "cc_SLE",
                                         "cc_SLT", "cc_SGE", "cc_UGT", "cc_ULE"};

// Byte register numbers alternate between the low and high halves of R0..R7: number 5 is RH2, not
// a part of R5.
constexpr const char* kByteRegisters[16] = {"RL0", "RH0", "RL1", "RH1", "RL2", "RH2", "RL3", "RH3",
                                            "RL4", "RH4", "RL5", "RH5", "RL6", "RH6", "RL7", "RH7"};

// Indexed by the high digit of an opcode below 80h; Alu appends the B of the byte forms.
constexpr const char* kAlu[8] = {"ADD", "ADDC", "SUB", "SUBC", "CMP", "XOR", "AND", "OR"};

// Returns null for an address without a name; callers then print the number, and RegWord also
// marks the text as raw.
const char* FindSfr(uint32_t address) {
  for (const SfrName& s : kSfrNames) {
    if (s.address == address) return s.name;
  }
  return nullptr;
}

// A166 hex: at least `digits` digits, a leading 0 before a letter, trailing h.
std::string Hex(uint32_t value, int digits) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%0*X", digits, static_cast<unsigned>(value));
  // Without the leading 0 an assembler would read a number such as FEh as a name; it becomes 0FEh.
  std::string text = buffer[0] >= 'A' ? std::string("0") + buffer : std::string(buffer);
  return text + "h";
}

// Small numbers in decimal, others in hex.
std::string Number(uint32_t value) { return value < 10 ? std::to_string(value) : Hex(value, 1); }

std::string Immediate(uint32_t value) { return "#" + Number(value); }

std::string Instruction(const char* mnemonic, std::initializer_list<std::string> operands) {
  std::string text = mnemonic;
  const char* separator = " ";
  for (const std::string& operand : operands) {
    text += separator;
    text += operand;
    separator = ", ";
  }
  return text;
}

std::string Word(int n) { return "R" + std::to_string(n); }
std::string Byte(int n) { return kByteRegisters[n & 15]; }

// Holds the fields of a single instruction. raw_ is set but not cleared again, so each instruction
// needs its own object.
class Decoder {
 public:
  // The caller must supply as many bytes as InstructionLength gives. For a two-byte instruction
  // the third and fourth are taken as 0 and not read, as they may lie past the end of the buffer.
  // The word operand is little-endian: bytes 34h 12h give 1234h.
  Decoder(const uint8_t* bytes, uint32_t address, bool esfr)
      : op_(bytes[0]),
        b1_(bytes[1]),
        b2_(InstructionLength(bytes[0]) == 4 ? bytes[2] : 0),
        b3_(InstructionLength(bytes[0]) == 4 ? bytes[3] : 0),
        w1_(static_cast<uint16_t>(b2_ | (b3_ << 8))),
        n_(b1_ >> 4),
        m_(b1_ & 15),
        address_(address),
        esfr_(esfr) {}

  // The text, or "" for an encoding the CPU does not execute. `raw` is set
  // when the text would assemble to other bytes: a byte the CPU ignores is
  // not the 00h an assembler writes, or a long immediate form holds a value
  // for which an assembler takes the short form.
  std::string Run(bool* raw);

 private:
  std::string Decode() const;
  // A reg operand. An assembler knows an SFR in this place only by its
  // name: without one (or for an ESFR, which needs the EXTR context) the
  // text is kept as bytes.
  std::string RegWord(uint8_t rr) const {
    if (rr >= 0xF0) return Word(rr & 15);
    // The short address counts words from the base of its SFR area: 88h gives FE00h + 110h =
    // FF10h, which is PSW, but F110h in the EXTR context.
    const uint32_t address = (esfr_ ? 0xF000u : 0xFE00u) + 2u * rr;
    if (esfr_ || FindSfr(address) == nullptr) raw_ = true;
    return Sfr(address);
  }
  std::string RegByte(uint8_t rr) const { return rr >= 0xF0 ? Byte(rr & 15) : RegWord(rr); }
  static std::string Sfr(uint32_t address) {
    const char* name = FindSfr(address);
    return name != nullptr ? std::string(name) : Hex(address, 4);
  }
  // A mem operand; named only when the other operand cannot be taken for
  // it, i.e. when that one is a GPR or there is no reg operand.
  static std::string Mem(uint16_t address, bool named) {
    const char* name = named ? FindSfr(address) : nullptr;
    return name != nullptr ? std::string(name) : Hex(address, 4);
  }
  // Beside an SFR the address stays a number, because in the listing both operands could otherwise
  // be read as reg; beside a GPR (F0h and up) the name is unambiguous.
  std::string MemBeside(uint8_t rr) const { return Mem(w1_, rr >= 0xF0); }
  // A bitoff operand: a RAM word, an SFR (by name or address) or a GPR. An
  // ESFR bit word is no bit address outside the EXTR context: bytes.
  std::string BitWord(uint8_t q) const {
    // Bit words below 80h lie in RAM from FD00h: 10h is FD20h.
    if (q < 0x80) return Hex(0xFD00u + 2u * q, 4);
    if (q < 0xF0) {
      if (esfr_) raw_ = true;
      return Sfr((esfr_ ? 0xF100u : 0xFF00u) + 2u * (q & 0x7F));
    }
    return Word(q & 15);
  }
  std::string BitAddress(uint8_t q, int bit) const {
    if (!esfr_ && q >= 0x80 && q < 0xF0) {
      const uint32_t word = 0xFF00u + 2u * (q & 0x7F);
      for (const BitName& b : kBitNames) {
        if (b.address == word && b.bit == bit) return b.name;
      }
    }
    return BitWord(q) + "." + std::to_string(bit);
  }
  // A relative target; one that wraps around the segment cannot be
  // written as a target address.
  std::string Relative(uint8_t rel, int length) const {
    // The displacement is signed and counts words from the end of the instruction. A two-byte jump
    // at 1000h with FFh goes to 1002h - 2 = 1000h, itself; with FEh it goes to 0FFEh.
    const int64_t offset = static_cast<int64_t>(address_ & 0xFFFF) + length + 2 * static_cast<int8_t>(rel);
    if (offset < 0 || offset > 0xFFFF) raw_ = true;
    return Hex((address_ & 0xFF0000) | (offset & 0xFFFF), 4);
  }
  // An absolute code address; an odd one is not accepted by an assembler
  // (the CPU takes the ILLINA trap on it).
  std::string CodeAddress() const {
    if (w1_ & 1) raw_ = true;
    return Hex(w1_, 4);
  }
  std::string Indirect(int n) const { return "[" + Word(n) + "]"; }
  std::string Alu() const;
  std::string Upper() const;

  // Members are initialised in the order of declaration, not of the constructor's list: w1_ is
  // built from b2_ and b3_, and n_ and m_ from b1_, so these bytes must stay declared first.
  const uint8_t op_, b1_, b2_, b3_;
  const uint16_t w1_;
  const int n_, m_;
  const uint32_t address_;
  const bool esfr_;
  // Mutable because the const operand helpers set it as a side effect of producing their text.
  mutable bool raw_ = false;
};

std::string Decoder::Run(bool* raw) {
  // Decoding has to finish before raw_ is read, since the flag is raised along the way.
  const std::string text = Decode();
  *raw = raw_;
  return text;
}

std::string Decoder::Decode() const {
  const int low = op_ & 15;
  // Below 80h the low digits 0 to 9 are the regular arithmetic and logic block, where the high
  // digit picks the operation.
  if (op_ < 0x80 && low <= 9) return Alu();
  if (op_ < 0x80) {
    const int x = op_ >> 4;
    switch (low) {
      case 0xA: {
        if (op_ == 0x0A) return Instruction("BFLDL", {BitWord(b1_), Immediate(b2_), Immediate(b3_)});
        // BFLDH stores its two immediate bytes in the opposite order to BFLDL, so they are swapped
        // here to keep the mask first in the text.
        if (op_ == 0x1A) return Instruction("BFLDH", {BitWord(b1_), Immediate(b3_), Immediate(b2_)});
        static constexpr const char* kBit[8] = {"", "", "BCMP", "BMOVN", "BMOV", "BOR", "BAND", "BXOR"};
        // The operand written first is encoded last: its word is in the third byte and its bit in
        // the low half of the fourth. The second operand uses the second byte and the high half.
        // The empty table entries belong to 0Ah and 1Ah, already returned above.
        return Instruction(kBit[x], {BitAddress(b2_, b3_ & 15), BitAddress(b1_, b3_ >> 4)});
      }
      case 0xB: {
        static constexpr const char* kMulDiv[8] = {"MUL", "MULU", "PRIOR", "", "DIV", "DIVU", "DIVL", "DIVLU"};
        if (x == 3) return "";
        if (x < 3) return Instruction(kMulDiv[x], {Word(n_), Word(m_)});
        // The divide forms repeat their one register in both halves of the byte: 4Bh 33h is DIV
        // R3, while 4Bh 34h is rejected.
        if (n_ != m_) return "";
        return Instruction(kMulDiv[x], {Word(n_)});
      }
      case 0xC: {
        static constexpr const char* kShift[4] = {"ROL", "ROR", "SHL", "SHR"};
        // An odd high digit means a constant count, and the halves change roles: the register is
        // in the low one. 1Ch 42h is ROL R2, #4.
        if (x & 1) return Instruction(kShift[x >> 1], {Word(m_), Immediate(n_)});
        return Instruction(kShift[x >> 1], {Word(n_), Word(m_)});
      }
      default:
        // Low digits D, E and F mean the same in every row, above 80h too, so they go on to the
        // common tests below.
        break;
    }
  }
  if (low == 0xD) return Instruction("JMPR", {kConditions[op_ >> 4], Relative(b1_, 2)});
  // The bit number is the high digit of the opcode: BEh 88h is BCLR IEN, bit 11 of FF10h.
  if (low == 0xE) return Instruction("BCLR", {BitAddress(b1_, op_ >> 4)});
  if (low == 0xF) return Instruction("BSET", {BitAddress(b1_, op_ >> 4)});
  return Upper();
}

std::string Decoder::Alu() const {
  const int x = op_ >> 4;
  const bool byte = op_ & 1;
  const std::string mnemonic = std::string(kAlu[x]) + (byte ? "B" : "");
  // Points into mnemonic, which must therefore stay alive until the last Instruction call below.
  const char* name = mnemonic.c_str();
  auto reg = [&](uint8_t rr) { return byte ? RegByte(rr) : RegWord(rr); };
  auto gpr = [&](int n) { return byte ? Byte(n) : Word(n); };
  // Bit 0 only selects byte or word operands, already handled by the lambdas, so masking it off
  // lets one case serve both.
  switch (op_ & 0xE) {
    case 0x0:
      return Instruction(name, {gpr(n_), gpr(m_)});
    case 0x2:
      return Instruction(name, {reg(b1_), MemBeside(b1_)});
    case 0x4:
      // CMP writes no result, so its row has no form with memory as the destination: 44h and 45h
      // are rejected.
      if (x == 4) return "";
      return Instruction(name, {MemBeside(b1_), reg(b1_)});
    case 0x6:
      // #0..7 to a GPR has the short form x8/x9.
      if (byte) {
        // The byte immediate fills the third byte and leaves the fourth unused, so a nonzero value
        // there would be lost on reassembly.
        if (b3_ != 0 || (b1_ >= 0xF0 && b2_ <= 7)) raw_ = true;
        return Instruction(name, {reg(b1_), Immediate(b2_)});
      }
      if (b1_ >= 0xF0 && w1_ <= 7) raw_ = true;
      return Instruction(name, {reg(b1_), Immediate(w1_)});
    default:  // x8 / x9
      // The low half of the second byte selects the source: 0..7 is a constant, 8..11 is
      // [R0]..[R3], 12..15 the same pointers with post-increment. 08h 2Dh is ADD R2, [R1+].
      if (m_ < 8) return Instruction(name, {gpr(n_), Immediate(m_)});
      if (m_ < 12) return Instruction(name, {gpr(n_), Indirect(m_ & 3)});
      return Instruction(name, {gpr(n_), "[" + Word(m_ & 3) + "+]"});
  }
}

// Decodes the opcodes from 80h up whose low digit is not D, E or F. Here the rows are less
// regular, so each case states which half of the second byte holds which operand and rejects fixed
// bits that do not match.
std::string Decoder::Upper() const {
  static constexpr const char* kCompare[4] = {"CMPI1", "CMPI2", "CMPD1", "CMPD2"};
  static constexpr const char* kExtend[4] = {"EXTS", "EXTP", "EXTSR", "EXTPR"};
  auto pointer_plus = [&](int m) { return "[" + Word(m) + "+#" + Number(w1_) + "]"; };
  auto bit_jump = [&](const char* name) {
    // The fourth byte holds the bit number in its high half; the low half must be 0.
    if (b3_ & 15) return std::string();
    return Instruction(name, {BitAddress(b1_, b3_ >> 4), Relative(b2_, 4)});
  };
  auto protected_form = [&](const char* name) {
    // The second byte must be the complement of the opcode and the last two must repeat it: SRST
    // is B7h 48h B7h B7h. The cast matters because ~ works on an int, whose negative result would
    // not equal a byte.
    if (b1_ != static_cast<uint8_t>(~op_) || b2_ != op_ || b3_ != op_) return std::string();
    return std::string(name);
  };
  switch (op_) {
    case 0x80: case 0x90: case 0xA0: case 0xB0:
      return Instruction(kCompare[(op_ >> 4) - 8], {Word(m_), Immediate(n_)});
    case 0x86: case 0x96: case 0xA6: case 0xB6:
      // The second byte is Fn here, with the GPR number in its low half; other high digits are
      // rejected.
      if (n_ != 0xF) return "";
      if (w1_ <= 15) raw_ = true;  // the short form takes #0..15
      return Instruction(kCompare[(op_ >> 4) - 8], {Word(m_), Immediate(w1_)});
    case 0x82: case 0x92: case 0xA2: case 0xB2:
      if (n_ != 0xF) return "";
      return Instruction(kCompare[(op_ >> 4) - 8], {Word(m_), Mem(w1_, true)});
    case 0x81: case 0x91: case 0xA1: case 0xB1: {
      if (m_ != 0) return "";
      static constexpr const char* kUnary[4] = {"NEG", "CPL", "NEGB", "CPLB"};
      const int k = (op_ >> 4) - 8;
      return Instruction(kUnary[k], {k < 2 ? Word(n_) : Byte(n_)});
    }
    case 0xC0: return Instruction("MOVBZ", {Word(m_), Byte(n_)});
    case 0xD0: return Instruction("MOVBS", {Word(m_), Byte(n_)});
    case 0xE0: return Instruction("MOV", {Word(m_), Immediate(n_)});
    case 0xF0: return Instruction("MOV", {Word(n_), Word(m_)});
    case 0xE1: return Instruction("MOVB", {Byte(m_), Immediate(n_)});
    case 0xF1: return Instruction("MOVB", {Byte(n_), Byte(m_)});
    case 0xD1: {
      // The field holds the count less one, so 1..4 instructions can be covered: D1h 20h is ATOMIC
      // #3. Bits 7 and 6 tell ATOMIC from EXTR.
      const int count = ((b1_ >> 4) & 3) + 1;
      if (m_ != 0) return "";
      if ((b1_ >> 6) == 0) return Instruction("ATOMIC", {Immediate(count)});
      if ((b1_ >> 6) == 2) return Instruction("EXTR", {Immediate(count)});
      return "";
    }
    case 0xDC:
      return Instruction(kExtend[b1_ >> 6], {Word(m_), Immediate(((b1_ >> 4) & 3) + 1)});
    case 0xD7: {
      const int selector = b1_ >> 6;
      if (m_ != 0) return "";
      // Even selectors take an 8-bit segment and need the fourth byte to be 0. Odd ones take a
      // 10-bit page, 0 to 3FFh: D7h 40h 05h 00h is EXTP #5, #1.
      if ((selector & 1) == 0 && b3_ != 0) return "";
      if ((selector & 1) == 1 && w1_ > 0x3FF) return "";
      const uint32_t value = (selector & 1) ? w1_ : b2_;
      return Instruction(kExtend[selector], {Immediate(value), Immediate(((b1_ >> 4) & 3) + 1)});
    }
    case 0xC2: return Instruction("MOVBZ", {RegWord(b1_), MemBeside(b1_)});
    case 0xD2: return Instruction("MOVBS", {RegWord(b1_), MemBeside(b1_)});
    // In this direction reg is the byte source and memory receives the word, so GPR numbers use
    // the byte names: F2h is RL1 here but R2 under C2h.
    case 0xC5: return Instruction("MOVBZ", {MemBeside(b1_), RegByte(b1_)});
    case 0xD5: return Instruction("MOVBS", {MemBeside(b1_), RegByte(b1_)});
    case 0xE2: return Instruction("PCALL", {RegWord(b1_), CodeAddress()});
    case 0xF2: return Instruction("MOV", {RegWord(b1_), MemBeside(b1_)});
    case 0xF6: return Instruction("MOV", {MemBeside(b1_), RegWord(b1_)});
    case 0xF3: return Instruction("MOVB", {RegByte(b1_), MemBeside(b1_)});
    case 0xF7: return Instruction("MOVB", {MemBeside(b1_), RegByte(b1_)});
    case 0xE6:
      if (b1_ >= 0xF0 && w1_ <= 15) raw_ = true;  // MOV Rn, #0..15 is E0
      return Instruction("MOV", {RegWord(b1_), Immediate(w1_)});
    case 0xE7:
      if (b3_ != 0 || (b1_ >= 0xF0 && b2_ <= 15)) raw_ = true;
      return Instruction("MOVB", {RegByte(b1_), Immediate(b2_)});
    case 0xC6: return Instruction("SCXT", {RegWord(b1_), Immediate(w1_)});
    case 0xD6: return Instruction("SCXT", {RegWord(b1_), MemBeside(b1_)});
    case 0x84:
      if (n_ != 0) return "";
      return Instruction("MOV", {Indirect(m_), Mem(w1_, true)});
    case 0x94:
      if (n_ != 0) return "";
      return Instruction("MOV", {Mem(w1_, true), Indirect(m_)});
    case 0xA4:
      if (n_ != 0) return "";
      return Instruction("MOVB", {Indirect(m_), Mem(w1_, true)});
    case 0xB4:
      if (n_ != 0) return "";
      return Instruction("MOVB", {Mem(w1_, true), Indirect(m_)});
    case 0xC4: return Instruction("MOV", {pointer_plus(m_), Word(n_)});
    case 0xD4: return Instruction("MOV", {Word(n_), pointer_plus(m_)});
    case 0xE4: return Instruction("MOVB", {pointer_plus(m_), Byte(n_)});
    case 0xF4: return Instruction("MOVB", {Byte(n_), pointer_plus(m_)});
    case 0x88: return Instruction("MOV", {"[-" + Word(m_) + "]", Word(n_)});
    case 0x98: return Instruction("MOV", {Word(n_), "[" + Word(m_) + "+]"});
    case 0xA8: return Instruction("MOV", {Word(n_), Indirect(m_)});
    case 0xB8: return Instruction("MOV", {Indirect(m_), Word(n_)});
    case 0xC8: return Instruction("MOV", {Indirect(n_), Indirect(m_)});
    case 0xD8: return Instruction("MOV", {"[" + Word(n_) + "+]", Indirect(m_)});
    case 0xE8: return Instruction("MOV", {Indirect(n_), "[" + Word(m_) + "+]"});
    case 0x89: return Instruction("MOVB", {"[-" + Word(m_) + "]", Byte(n_)});
    case 0x99: return Instruction("MOVB", {Byte(n_), "[" + Word(m_) + "+]"});
    case 0xA9: return Instruction("MOVB", {Byte(n_), Indirect(m_)});
    case 0xB9: return Instruction("MOVB", {Indirect(m_), Byte(n_)});
    case 0xC9: return Instruction("MOVB", {Indirect(n_), Indirect(m_)});
    case 0xD9: return Instruction("MOVB", {"[" + Word(n_) + "+]", Indirect(m_)});
    case 0xE9: return Instruction("MOVB", {Indirect(n_), "[" + Word(m_) + "+]"});
    case 0x8A: return bit_jump("JB");
    case 0x9A: return bit_jump("JNB");
    case 0xAA: return bit_jump("JBC");
    case 0xBA: return bit_jump("JNBS");
    case 0xCA:
      if (m_ != 0) return "";
      return Instruction("CALLA", {kConditions[n_], CodeAddress()});
    case 0xEA:
      if (m_ != 0) return "";
      return Instruction("JMPA", {kConditions[n_], CodeAddress()});
    case 0xDA: return Instruction("CALLS", {Number(b1_), CodeAddress()});
    case 0xFA: return Instruction("JMPS", {Number(b1_), CodeAddress()});
    case 0x9C: return Instruction("JMPI", {kConditions[n_], Indirect(m_)});
    case 0xAB: return Instruction("CALLI", {kConditions[n_], Indirect(m_)});
    case 0xBB: return Instruction("CALLR", {Relative(b1_, 2)});
    case 0x9B:
      // The trap number fills the upper seven bits and bit 0 must be 0: 9Bh 14h is TRAP #0Ah.
      if (b1_ & 1) return "";
      return Instruction("TRAP", {Immediate(b1_ >> 1)});
    case 0xCB: return b1_ == 0 ? "RET" : "";
    case 0xDB: return b1_ == 0 ? "RETS" : "";
    case 0xFB: return b1_ == 0x88 ? "RETI" : "";
    case 0xCC: return b1_ == 0 ? "NOP" : "";
    case 0xEB: return Instruction("RETP", {RegWord(b1_)});
    case 0xEC: return Instruction("PUSH", {RegWord(b1_)});
    case 0xFC: return Instruction("POP", {RegWord(b1_)});
    case 0xAC: return Instruction("ASHR", {Word(n_), Word(m_)});
    case 0xBC: return Instruction("ASHR", {Word(m_), Immediate(n_)});
    case 0xB7: return protected_form("SRST");
    case 0x87: return protected_form("IDLE");
    case 0x97: return protected_form("PWRDN");
    case 0xA7: return protected_form("SRVWDT");
    case 0xA5: return protected_form("DISWDT");
    case 0xB5: return protected_form("EINIT");
    default:
      return "";  // the undefined first bytes
  }
}

// Keeps an encoding exact when no instruction text can: CCh 01h becomes DB 0CCh, 01h.
std::string DefineBytes(const uint8_t* bytes, size_t count) {
  std::string text = "DB ";
  for (size_t i = 0; i < count; ++i) {
    if (i != 0) text += ", ";
    text += Hex(bytes[i], 2);
  }
  return text;
}

}  // namespace

// Depends on the low digit alone: 2 to 7 and A take four bytes, the rest two, undefined opcodes
// included. The Decoder constructor and Disassemble both rely on it, so the bytes checked for and
// the bytes read stay in step.
int InstructionLength(uint8_t opcode) {
  const int low = opcode & 15;
  return (low >= 2 && low <= 7) || low == 0xA ? 4 : 2;
}

// Writes to length how many bytes the returned text covers, so a caller can advance by it; it is 0
// only when no bytes were given. The pointer must not be null.
std::string Disassemble(const uint8_t* bytes, size_t available, uint32_t address, int* length, bool esfr) {
  if (available == 0) {
    *length = 0;
    return "";
  }
  const int need = InstructionLength(bytes[0]);
  // An instruction cut off by the end of the data is not decoded; the one to three bytes left are
  // listed as data, and length covers just those.
  if (available < static_cast<size_t>(need)) {
    *length = static_cast<int>(available);
    return DefineBytes(bytes, available);
  }
  *length = need;
  bool raw = false;
  const std::string text = Decoder(bytes, address, esfr).Run(&raw);
  // The empty text must be tested before raw, which may also have been set while a rejected
  // encoding was being decoded or may not, and there is then nothing to put in the comment.
  if (text.empty()) return DefineBytes(bytes, need);
  // Text an assembler would encode differently: the bytes keep the
  // encoding exact, the comment says what runs.
  if (raw) return DefineBytes(bytes, need) + " ; " + text;
  return text;
}

}  // namespace sim::st10
