// Assembler for the classic C166/C167 core (ST10F269), after the instruction
// formats of the Infineon instruction set manual as tabulated in
// docs/c166-isa.md §2. The source is parsed once; then passes over the
// statements assign addresses until no label and no instruction length
// changes, and a last pass encodes and reports.
//
// Lengths only grow from pass to pass: an instruction that once needed its
// 4-byte form keeps it, which makes the passes settle. Forward references
// start out as "value not known yet" and get the short form until a pass
// knows better.
#include "tools/c166asm/assembler.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <optional>
#include <utility>

namespace c166asm {
namespace {

// Applied after the errors are sorted by line, so it is the errors furthest down the source that
// are cut.
constexpr int kMaxErrors = 100;
constexpr int kMaxPasses = 40;
// The limit itself is outside the space: an ORG must lie below it, while a statement may end
// exactly on it.
constexpr int64_t kAddressLimit = 0x1000000;  // 24-bit physical address space

// Thrown by Fail and caught in two places, per line in Parse and per statement in Pass. A fault
// therefore costs one statement, and the rest of the source is still checked in the same run.
struct Fault {
  std::string message;
};

// Being noreturn, it can close a function that returns a value, as in PointerRegister, without a
// dummy return after it.
[[noreturn]] void Fail(std::string message) { throw Fault{std::move(message)}; }

std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\f' || c == '\v'; }

std::string Trim(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && IsBlank(s[b])) ++b;
  while (e > b && IsBlank(s[e - 1])) --e;
  return s.substr(b, e - b);
}

// '.' and '$' are left out on purpose of the grammar: the dot separates word and bit in R5.2, and
// a lone $ is the current address.
bool IsIdentStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_' || c == '?' || c == '@'; }
bool IsIdentChar(char c) { return IsIdentStart(c) || std::isdigit(static_cast<unsigned char>(c)); }

// Upper-case hex digits of v, at least `width` of them.
std::string HexDigits(uint64_t v, size_t width) {
  // The loop runs at least once, so 0 gives "0" and not an empty string. HexDigits(0x1F, 4) builds
  // "1F" and is then filled up to "001F".
  std::string s;
  do {
    s.insert(s.begin(), "0123456789ABCDEF"[v & 0xF]);
    v >>= 4;
  } while (v != 0);
  if (s.size() < width) s.insert(0, width - s.size(), '0');
  return s;
}

// A number as A166 writes it: 0C000h; values below 10 in decimal.
std::string Num(int64_t v) {
  // Negative values also take this branch and come out in decimal, such as -32768. From 10 up the
  // text is hex, and a leading letter gets a 0 in front, since Ah would read back as a name and
  // 0Ah as a number.
  if (v < 10) return std::to_string(v);
  std::string s = HexDigits(static_cast<uint64_t>(v), 1) + "h";
  return std::isalpha(static_cast<unsigned char>(s[0])) ? "0" + s : s;
}

// ---------------------------------------------------------------------------
// Names known to the assembler (docs/c166-isa.md §1.7 and §4.4, docs/st10f269.md §8).

struct NamedAddress {
  const char* name;
  uint32_t address;
};

// SFRs in FE00h..FFDEh: usable as "reg" (short number (address - FE00h)/2) or as "mem".
const NamedAddress kSfrs[] = {
    {"DPP0", 0xFE00},   {"DPP1", 0xFE02},   {"DPP2", 0xFE04},  {"DPP3", 0xFE06},   {"CSP", 0xFE08},
    {"MDH", 0xFE0C},    {"MDL", 0xFE0E},    {"CP", 0xFE10},    {"SP", 0xFE12},     {"STKOV", 0xFE14},
    {"STKUN", 0xFE16},  {"ADDRSEL1", 0xFE18}, {"WDT", 0xFEAE}, {"S0TBUF", 0xFEB0}, {"S0RBUF", 0xFEB2},
    {"S0BG", 0xFEB4},   {"BUSCON0", 0xFF0C}, {"MDC", 0xFF0E},  {"PSW", 0xFF10},    {"SYSCON", 0xFF12},
    {"ZEROS", 0xFF1C},  {"ONES", 0xFF1E},   {"S0TIC", 0xFF6C}, {"S0RIC", 0xFF6E},  {"S0EIC", 0xFF70},
    {"TFR", 0xFFAC},    {"WDTCON", 0xFFAE}, {"S0CON", 0xFFB0}, {"P3", 0xFFC4},     {"DP3", 0xFFC6},
    {"T3", 0xFE42},     {"T3CON", 0xFF42},  {"T3IC", 0xFF62},
};

// Extended SFRs (F000h..F1FFh): their "reg" and bit forms need an EXTR window,
// which this assembler does not track, so they stand only as "mem" operands.
const NamedAddress kEsfrs[] = {
    {"XPERCON", 0xF024}, {"IDPROG", 0xF078}, {"IDMEM", 0xF07A}, {"IDCHIP", 0xF07C},
    {"IDMANUF", 0xF07E}, {"S0TBIC", 0xF19C}, {"ODP3", 0xF1C6},
};

// The address is that of the word holding the bit. ParseOperand turns it into a bitoff: ROMS1 at
// FF12h becomes 80h + 12h / 2 = 89h, with bit 12. An entry outside the ranges of BitoffOfAddress
// would fail at its first use.
struct NamedBit {
  const char* name;
  uint32_t address;
  int bit;
};

const NamedBit kBits[] = {
    {"S0RIR", 0xFF6E, 7}, {"S0RIE", 0xFF6E, 6}, {"S0TIR", 0xFF6C, 7}, {"S0TIE", 0xFF6C, 6},
    {"S0EIR", 0xFF70, 7}, {"S0REN", 0xFFB0, 4}, {"S0R", 0xFFB0, 15},  {"N", 0xFF10, 0},
    {"C", 0xFF10, 1},     {"V", 0xFF10, 2},     {"Z", 0xFF10, 3},     {"E", 0xFF10, 4},
    {"MULIP", 0xFF10, 5}, {"USR0", 0xFF10, 6},  {"HLDEN", 0xFF10, 10}, {"IEN", 0xFF10, 11},
    {"MDRIU", 0xFF0E, 4}, {"XPEN", 0xFF12, 2},  {"ROMEN", 0xFF12, 10}, {"SGTDIS", 0xFF12, 11},
    {"ROMS1", 0xFF12, 12},
};

// Several names may share a code, as CC_Z and CC_EQ both give 2. The encoder puts the code into
// the high nibble of an instruction byte.
struct NamedCond {
  const char* name;
  int code;
};

const NamedCond kConds[] = {
    {"CC_UC", 0x0},  {"CC_NET", 0x1}, {"CC_Z", 0x2},   {"CC_EQ", 0x2},  {"CC_NZ", 0x3},  {"CC_NE", 0x3},
    {"CC_V", 0x4},   {"CC_NV", 0x5},  {"CC_N", 0x6},   {"CC_NN", 0x7},  {"CC_C", 0x8},   {"CC_ULT", 0x8},
    {"CC_NC", 0x9},  {"CC_UGE", 0x9}, {"CC_SGT", 0xA}, {"CC_SLE", 0xB}, {"CC_SLT", 0xC}, {"CC_SGE", 0xD},
    {"CC_UGT", 0xE}, {"CC_ULE", 0xF},
};

// The comparison is exact, so the caller has to pass the name in upper case. The result points
// into the static table and stays valid; null means the name is not in it.
template <typename T, size_t N>
const T* Find(const T (&table)[N], const std::string& upperName) {
  for (const T& entry : table)
    if (upperName == entry.name) return &entry;
  return nullptr;
}

// R0..R15 -> 0..15
bool WordRegister(const std::string& u, int* n) {
  // The length limit keeps the stoi below to two digits at most, so it cannot overflow. *n is
  // written only on success, and callers must not read it after a false result.
  if (u.size() < 2 || u.size() > 3 || u[0] != 'R') return false;
  for (size_t i = 1; i < u.size(); ++i)
    if (!std::isdigit(static_cast<unsigned char>(u[i]))) return false;
  // A leading zero makes the word an ordinary name: R01 is no register, while R0 and R10 are.
  if (u.size() == 3 && u[1] == '0') return false;
  int v = std::stoi(u.substr(1));
  if (v > 15) return false;
  *n = v;
  return true;
}

// RL0..RH7 -> byte register number 0..15 (RLn = 2n, RHn = 2n+1)
bool ByteRegister(const std::string& u, int* n) {
  // RL3 gives 3 * 2 = 6 and RH3 gives 7. R10 also has three characters but fails the L/H test, so
  // word and byte registers cannot be confused.
  if (u.size() != 3 || u[0] != 'R' || (u[1] != 'L' && u[1] != 'H') || u[2] < '0' || u[2] > '7') return false;
  *n = (u[2] - '0') * 2 + (u[1] == 'H' ? 1 : 0);
  return true;
}

// ParseOperand and ExprParser::Name look these names up before the symbol table, so a label with
// such a name could not be reached. Define refuses them for that reason. Mnemonics and the
// operators SEG to LOW are not in the test and remain usable as labels.
bool IsReservedName(const std::string& u) {
  int n;
  return WordRegister(u, &n) || ByteRegister(u, &n) || Find(kSfrs, u) || Find(kEsfrs, u) || Find(kBits, u) ||
         Find(kConds, u);
}

// ---------------------------------------------------------------------------
// Expressions

struct Val {
  // While known is false this number is a placeholder. Range checks are skipped for it, and the
  // encoder still returns bytes, so that the statement has a length for the address count.
  int64_t v = 0;
  bool known = true;  // false: a symbol without a value yet (only before the last pass)
};

// Define creates the entry during parsing; Pass fills in the value later through SetSymbol. Values
// stay from one pass to the next, and that is how a forward reference gets the address its label
// had in the pass before.
struct Symbol {
  // SetSymbol compares this line with that of the statement, so a second definition cannot
  // overwrite the value of the first.
  int line = 0;  // where it is defined
  bool hasValue = false;
  int64_t value = 0;
};

struct Env {
  std::map<std::string, Symbol>* symbols = nullptr;
  int64_t here = 0;     // $: the address of the current statement
  bool final = false;   // the last pass: every symbol must have its value
};

// Recursive descent that computes while it reads: a method handles one level of precedence and
// calls the next tighter one for its operands. From loosest to tightest the levels are |, ^, &,
// shifts, + and -, then * / %, then the unary signs. In 2+3*4 Add takes 2, gets 12 from Mul and
// returns 14. The object keeps references to text and environment, so both must outlive the call
// of Parse.
class ExprParser {
 public:
  ExprParser(const std::string& text, const Env& env) : s_(text), env_(env) {}

  Val Parse() {
    Skip();
    if (pos_ >= s_.size()) Fail("missing expression");
    Val v = Or();
    Skip();
    // Anything left after a complete expression is an error; without this test "5 6" would quietly
    // count as 5.
    if (pos_ < s_.size()) Fail("unexpected '" + s_.substr(pos_) + "' in expression");
    return v;
  }

 private:
  void Skip() {
    while (pos_ < s_.size() && IsBlank(s_[pos_])) ++pos_;
  }
  // Consumes the operator only when it matches. On a mismatch nothing but blanks is skipped, so
  // the caller can go on to try another operator at the same place.
  bool Eat(const char* op) {
    Skip();
    size_t n = std::char_traits<char>::length(op);
    if (s_.compare(pos_, n, op) != 0) return false;
    // keep "<<" from matching "<" and the like
    if (n == 1 && pos_ + 1 < s_.size() && (op[0] == '<' || op[0] == '>') && s_[pos_ + 1] == op[0]) return false;
    pos_ += n;
    return true;
  }
  // The result of an operation is known only if both sides are, so one unresolved symbol makes the
  // whole expression unresolved.
  static Val Both(Val a, Val b, int64_t v) { return Val{v, a.known && b.known}; }

  Val Or() {
    Val a = Xor();
    while (Eat("|")) {
      Val b = Xor();
      a = Both(a, b, a.v | b.v);
    }
    return a;
  }
  Val Xor() {
    Val a = And();
    while (Eat("^")) {
      Val b = And();
      a = Both(a, b, a.v ^ b.v);
    }
    return a;
  }
  Val And() {
    Val a = Shift();
    while (Eat("&")) {
      Val b = Shift();
      a = Both(a, b, a.v & b.v);
    }
    return a;
  }
  Val Shift() {
    Val a = Add();
    for (;;) {
      bool left = Eat("<<");
      if (!left && !Eat(">>")) return a;
      Val b = Add();
      // C++ leaves a shift of a 64-bit value by 64 or more undefined, hence the limit of 63. A
      // count not known yet is replaced by 0, so the placeholder is not used as a shift count.
      if (b.known && (b.v < 0 || b.v > 63)) Fail("shift count " + std::to_string(b.v) + " out of range");
      int count = b.known ? static_cast<int>(b.v) : 0;
      // The left shift goes through the unsigned type so that bits may leave at the top, or a
      // negative value be shifted, without signed overflow.
      int64_t r = left ? static_cast<int64_t>(static_cast<uint64_t>(a.v) << count) : (a.v >> count);
      a = Both(a, b, r);
    }
  }
  // The loop groups from the left: 10-3-2 is (10-3)-2 = 5. A recursive call for the right side
  // would give 9.
  Val Add() {
    Val a = Mul();
    for (;;) {
      if (Eat("+")) {
        Val b = Mul();
        a = Both(a, b, a.v + b.v);
      } else if (Eat("-")) {
        Val b = Mul();
        a = Both(a, b, a.v - b.v);
      } else {
        return a;
      }
    }
  }
  Val Mul() {
    Val a = Unary();
    for (;;) {
      char op = 0;
      if (Eat("*")) op = '*';
      else if (Eat("/")) op = '/';
      else if (Eat("%")) op = '%';
      else return a;
      Val b = Unary();
      if (op == '*') {
        a = Both(a, b, a.v * b.v);
      } else if (b.known && b.v == 0) {
        // A zero divisor is reported only once the dividend is known too; until then the result is
        // an unknown 0. In the last pass unresolved symbols fail by themselves, so a real division
        // by zero does get reported.
        if (a.known) Fail("division by zero");
        a = Both(a, b, 0);
      } else if (!b.known || !a.known) {
        // An unknown divisor holds a placeholder that may be 0, so no division is carried out with
        // it.
        a = Both(a, b, 0);
      } else {
        a = Both(a, b, op == '/' ? a.v / b.v : a.v % b.v);
      }
    }
  }
  // Signs may be stacked, since the method calls itself: --5 is 5, and -~0 is -(-1) = 1.
  Val Unary() {
    if (Eat("-")) {
      Val a = Unary();
      return Val{-a.v, a.known};
    }
    if (Eat("+")) return Unary();
    if (Eat("~")) {
      Val a = Unary();
      return Val{~a.v, a.known};
    }
    return Primary();
  }
  Val Primary() {
    Skip();
    if (pos_ >= s_.size()) Fail("missing operand in expression");
    char c = s_[pos_];
    if (c == '(') {
      ++pos_;
      Val v = Or();
      if (!Eat(")")) Fail("missing ')' in expression");
      return v;
    }
    // $ is the address at which the statement begins, not that of the item it stands in: in DW 1,$
    // at 200h the second word is 0200h. A $ directly followed by a name character does not count
    // and ends in the error below.
    if (c == '$' && !(pos_ + 1 < s_.size() && IsIdentChar(s_[pos_ + 1]))) {
      ++pos_;
      return Val{env_.here, true};
    }
    // The first character decides. A hex number that begins with a letter needs a leading 0,
    // because FFh goes to Name while 0FFh comes here.
    if (std::isdigit(static_cast<unsigned char>(c))) return Number();
    if (c == '\'' || c == '"') return Character();
    if (IsIdentStart(c)) return Name();
    Fail(std::string("unexpected '") + c + "' in expression");
  }
  Val Number() {
    size_t start = pos_;
    while (pos_ < s_.size() && std::isalnum(static_cast<unsigned char>(s_[pos_]))) ++pos_;
    std::string tok = Upper(s_.substr(start, pos_ - start));
    std::string digits = tok;
    int base = 10;
    // The order of these tests settles the doubtful cases. The 0x prefix wins first, so 0x10B is
    // hex. H is tested before B, so 0B1h is B1h. A final B means binary only when the other
    // characters are 0, 1 or B: 101B is 5, while 12B stays decimal and fails on its B.
    if (tok.size() > 2 && tok[0] == '0' && tok[1] == 'X') {
      base = 16;
      digits = tok.substr(2);
    } else if (tok.back() == 'H') {
      base = 16;
      digits = tok.substr(0, tok.size() - 1);
    } else if (tok.size() > 1 && tok.back() == 'B' && tok.find_first_not_of("01B") == std::string::npos) {
      base = 2;
      digits = tok.substr(0, tok.size() - 1);
    }
    if (digits.empty()) Fail("bad number '" + s_.substr(start, pos_ - start) + "'");
    uint64_t v = 0;
    for (char d : digits) {
      int dv = std::isdigit(static_cast<unsigned char>(d)) ? d - '0' : (d >= 'A' && d <= 'F' ? d - 'A' + 10 : 99);
      if (dv >= base) Fail("bad number '" + s_.substr(start, pos_ - start) + "'");
      v = v * static_cast<uint64_t>(base) + static_cast<uint64_t>(dv);
      // Checked after every digit, so v is at most 32 bits wide when it is multiplied by 16 at
      // most, and the 64-bit product cannot wrap round.
      if (v > 0xFFFFFFFFull) Fail("number '" + s_.substr(start, pos_ - start) + "' too large");
    }
    return Val{static_cast<int64_t>(v), true};
  }
  // A doubled quote stands for the quote itself, so '''' is the value 27h. Exactly one character
  // must remain; longer strings are accepted only by Data, for DB.
  Val Character() {
    char q = s_[pos_++];
    std::string text;
    for (;;) {
      if (pos_ >= s_.size()) Fail("unterminated character constant");
      if (s_[pos_] == q) {
        if (pos_ + 1 < s_.size() && s_[pos_ + 1] == q) {
          text += q;
          pos_ += 2;
          continue;
        }
        ++pos_;
        break;
      }
      text += s_[pos_++];
    }
    if (text.size() != 1) Fail("a character constant holds one character");
    // The cast to unsigned char keeps characters from 80h up positive where char is signed.
    return Val{static_cast<unsigned char>(text[0]), true};
  }
  Val Name() {
    size_t start = pos_;
    while (pos_ < s_.size() && IsIdentChar(s_[pos_])) ++pos_;
    std::string name = s_.substr(start, pos_ - start);
    std::string u = Upper(name);
    Skip();
    // The operators count only when a parenthesis follows, so LOW alone is still looked up as a
    // symbol. For the address 1C123h SEG gives 1, SOF 0C123h, PAG 7 and POF 123h; HIGH(0C123h) is
    // 0C1h and LOW(0C123h) is 23h.
    if (pos_ < s_.size() && s_[pos_] == '(') {
      // address operators: segment/offset and page/offset of an address, bytes of a word
      static const char* const kFunctions[] = {"SEG", "SOF", "PAG", "POF", "HIGH", "LOW"};
      for (const char* f : kFunctions) {
        if (u != f) continue;
        ++pos_;
        Val a = Or();
        if (!Eat(")")) Fail("missing ')' in expression");
        int64_t v = u == "SEG" ? a.v >> 16 : u == "SOF" ? a.v & 0xFFFF : u == "PAG" ? a.v >> 14
                  : u == "POF" ? a.v & 0x3FFF : u == "HIGH" ? (a.v >> 8) & 0xFF : a.v & 0xFF;
        return Val{v, a.known};
      }
    }
    // An SFR inside an expression stands for its address, so CP+2 is 0FE12h. Registers, bits and
    // condition codes have no such value and are refused below.
    if (const NamedAddress* sfr = Find(kSfrs, u)) return Val{sfr->address, true};
    if (const NamedAddress* esfr = Find(kEsfrs, u)) return Val{esfr->address, true};
    int n;
    if (WordRegister(u, &n) || ByteRegister(u, &n)) Fail("register " + u + " in an expression");
    if (Find(kBits, u)) Fail("bit name " + u + " in an expression");
    if (Find(kConds, u)) Fail("condition code " + name + " in an expression");
    auto it = env_.symbols->find(u);
    if (it == env_.symbols->end()) {
      // Earlier passes let an undefined name through as unknown and only the last one fails, which
      // gives one message instead of one for each pass.
      if (env_.final) Fail("undefined symbol '" + name + "'");
      return Val{0, false};
    }
    if (!it->second.hasValue) {
      if (env_.final) Fail("symbol '" + name + "' has no value (its EQU refers to itself)");
      return Val{0, false};
    }
    return Val{it->second.value, true};
  }

  const std::string& s_;
  const Env& env_;
  size_t pos_ = 0;
};

Val Evaluate(const std::string& text, const Env& env) { return ExprParser(text, env).Parse(); }

// ---------------------------------------------------------------------------
// Operands

enum class Kind { Gpr, GprByte, Sfr, Mem, Imm, Ind, IndPost, IndPre, IndDisp, Cond, Bit };

// Which fields count depends on kind. The tests in ParseOperand set only those that belong to the
// kind found, and the encoder has to check the kind before it reads them.
struct Operand {
  Kind kind = Kind::Mem;
  int reg = 0;     // GPR number, pointer GPR, condition code
  Val val;         // immediate, mem address, displacement, SFR address
  int bitoff = 0;  // Bit: the 8-bit bitoff
  int bit = 0;     // Bit: position 0..15
  std::string text;
};

// Used to find the start of a comment and the dot of a bit operand. A doubled quote closes and at
// once reopens the string, so it needs no case of its own. After an unclosed quote nothing more is
// found.
size_t FindOutsideQuotes(const std::string& s, char what) {
  char quote = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '\'' || c == '"') {
      quote = c;
    } else if (c == what) {
      return i;
    }
  }
  return std::string::npos;
}

// bitoff of a bit-addressable word (docs/c166-isa.md §1.6): RAM FD00h..FDFEh, SFRs FF00h..FFDEh.
int BitoffOfAddress(const Val& a, const std::string& text) {
  // An unknown address gives 0 for the time being; the instruction has the same length either way.
  // With a known one FD10h becomes 10h / 2 = 8, and PSW at FF10h becomes 80h + 8 = 88h. GPRs have
  // no address here: the callers form F0h + n themselves.
  if (!a.known) return 0;
  if (a.v >= 0xFD00 && a.v <= 0xFDFE && a.v % 2 == 0) return static_cast<int>((a.v - 0xFD00) / 2);
  if (a.v >= 0xFF00 && a.v <= 0xFFDE && a.v % 2 == 0) return static_cast<int>(0x80 + (a.v - 0xFF00) / 2);
  Fail("'" + text + "' (" + Num(a.v) + ") is not a bit-addressable word (FD00h..FDFEh, FF00h..FFDEh, R0..R15)");
}

int PointerRegister(const std::string& text) {
  std::string u = Upper(Trim(text));
  int n;
  if (WordRegister(u, &n)) return n;
  Fail("'" + Trim(text) + "' is not a word register (R0..R15) usable as a pointer");
}

// Classifies one operand by its form, and the order of the tests matters. Marks such as # and [
// come first, then names that fill the whole operand, then word.bit and DPPn:, and what is left is
// a memory expression. So CP alone is an SFR that can go into a reg field, whereas CP+2 is a plain
// memory address. ESFR names reach the last case as well.
Operand ParseOperand(const std::string& raw, const Env& env) {
  Operand op;
  op.text = Trim(raw);
  const std::string& t = op.text;
  if (t.empty()) Fail("missing operand");
  if (t[0] == '#') {
    op.kind = Kind::Imm;
    op.val = Evaluate(t.substr(1), env);
    return op;
  }
  if (t[0] == '[') {
    if (t.back() != ']') Fail("missing ']' in '" + t + "'");
    std::string in = Trim(t.substr(1, t.size() - 2));
    // Inside the brackets a leading minus means pre-decrement, [-R1]. Otherwise the first sign
    // ends the register name: nothing after a plus is post-increment, [R1+], and a # after the
    // sign is a displacement, [R1+#4] or [R1-#4].
    if (!in.empty() && in[0] == '-') {
      op.kind = Kind::IndPre;
      op.reg = PointerRegister(in.substr(1));
      return op;
    }
    size_t sign = in.find_first_of("+-");
    if (sign == std::string::npos) {
      op.kind = Kind::Ind;
      op.reg = PointerRegister(in);
      return op;
    }
    op.reg = PointerRegister(in.substr(0, sign));
    std::string rest = Trim(in.substr(sign + 1));
    if (rest.empty() && in[sign] == '+') {
      op.kind = Kind::IndPost;
      return op;
    }
    if (rest.empty() || rest[0] != '#') Fail("bad indirect operand '" + t + "'");
    op.kind = Kind::IndDisp;
    op.val = Evaluate(rest.substr(1), env);
    // [R1-#4] is kept as displacement -4, which Disp later stores as 0FFFCh.
    if (in[sign] == '-') op.val.v = -op.val.v;
    return op;
  }
  std::string u = Upper(t);
  if (WordRegister(u, &op.reg)) {
    op.kind = Kind::Gpr;
    return op;
  }
  if (ByteRegister(u, &op.reg)) {
    op.kind = Kind::GprByte;
    return op;
  }
  // The prefix alone is enough: a misspelt condition is reported here and not taken for a label
  // that nobody defined.
  if (u.compare(0, 3, "CC_") == 0) {
    const NamedCond* cc = Find(kConds, u);
    if (!cc) Fail("unknown condition code '" + t + "'");
    op.kind = Kind::Cond;
    op.reg = cc->code;
    return op;
  }
  // Tested before the symbol and dot cases, so that single letters such as C or Z as a whole
  // operand mean the PSW flags.
  if (const NamedBit* b = Find(kBits, u)) {
    op.kind = Kind::Bit;
    op.bitoff = BitoffOfAddress(Val{b->address, true}, t);
    op.bit = b->bit;
    return op;
  }
  if (const NamedAddress* sfr = Find(kSfrs, u)) {
    op.kind = Kind::Sfr;
    op.val = Val{sfr->address, true};
    return op;
  }
  // PSW.3 gives bitoff 88h and bit 3, R5.2 gives bitoff F5h and bit 2. The part before the dot may
  // be any expression that yields a bit-addressable address.
  size_t dot = FindOutsideQuotes(t, '.');
  if (dot != std::string::npos) {
    op.kind = Kind::Bit;
    std::string word = Trim(t.substr(0, dot));
    std::string wu = Upper(word);
    int n;
    if (WordRegister(wu, &n)) {
      op.bitoff = 0xF0 + n;
    } else if (ByteRegister(wu, &n)) {
      Fail("bit of byte register " + wu + ": name the word register");
    } else {
      op.bitoff = BitoffOfAddress(Evaluate(word, env), word);
    }
    Val b = Evaluate(t.substr(dot + 1), env);
    if (b.known && (b.v < 0 || b.v > 15)) Fail("bit position " + std::to_string(b.v) + " out of range (0..15)");
    op.bit = b.known ? static_cast<int>(b.v) : 0;
    return op;
  }
  op.kind = Kind::Mem;
  // DPPn:address selects the data page pointer: the 16-bit address is n·4000h
  // plus the offset of the address within its page.
  if (u.size() > 5 && u.compare(0, 3, "DPP") == 0 && u[3] >= '0' && u[3] <= '3' && Trim(u.substr(4))[0] == ':') {
    std::string rest = Trim(t.substr(4));
    Val a = Evaluate(rest.substr(1), env);
    // DPP1:0C123h keeps the page offset 123h and puts 1 into bits 14 and 15, which gives 4123h.
    op.val = Val{((u[3] - '0') << 14) | (a.v & 0x3FFF), a.known};
    return op;
  }
  // Jump and call targets also come through here as Mem; Target in the encoder accepts no other
  // kind.
  op.val = Evaluate(t, env);
  return op;
}

// ---------------------------------------------------------------------------
// Statements

struct Stmt {
  int line = 0;
  std::string source;              // the line as written
  // Several labels may precede one instruction, and they receive the same address.
  std::vector<std::string> labels;  // upper case
  std::string op;                  // mnemonic or directive, upper case; empty for none
  std::string opWritten;           // as written, for messages
  std::string equName;             // upper case, for EQU
  std::string operandText;
  std::vector<std::string> operands;
  bool bad = false;     // a parse error: skipped in every pass
  // This is the memory from pass to pass: Pass hands "size >= 4" to the encoder, and a statement
  // with a fault keeps the room it had before.
  int size = 0;         // bytes of the last pass; instruction lengths only grow
  int64_t address = 0;  // of the last pass
  int64_t equValue = 0;
  bool equKnown = false;
  std::vector<uint8_t> bytes;  // of the last pass
  bool hasError = false;       // of the last pass
};

// Commas inside quotes, parentheses or brackets do not split. Blank text gives no operands at all,
// but "R1," gives two, the second empty, so that ParseOperand can report the missing one.
std::vector<std::string> SplitOperands(const std::string& text) {
  std::vector<std::string> out;
  if (Trim(text).empty()) return out;
  std::string cur;
  char quote = 0;
  int depth = 0;
  for (char c : text) {
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '\'' || c == '"') {
      quote = c;
    } else if (c == '(' || c == '[') {
      ++depth;
    } else if (c == ')' || c == ']') {
      --depth;
    } else if (c == ',' && depth == 0) {
      out.push_back(Trim(cur));
      cur.clear();
      continue;
    }
    cur += c;
  }
  out.push_back(Trim(cur));
  return out;
}

// Mnemonics with the same operand patterns share a form, and Encoder::Encode chooses its branch by
// it. A new form needs a branch there as well as its entries in the table.
enum class Form { Alu, Mov, MovExt, CmpIncDec, NegCpl, MulPrior, Div, Shift, BitSet, BitBit, Bfld, Jmpr, Jmpa,
                  Jmpi, Jmps, Jbit, Calla, Calli, Callr, Calls, Pcall, Jmp, Call, Trap, Fixed, RegOnly, Scxt,
                  AtomicExtr, Ext };

// For Alu the code is only a base, to which the encoder adds low bits for operand form and byte
// width. Mov, Jmp, Call, Scxt and Ext carry 0 because their opcode depends on the operands.
struct Mnemonic {
  const char* name;
  Form form;
  int code;   // opcode, or the operation's high nibble
  bool byte;  // byte operation
  int extra;  // second byte(s) for fixed instructions, selector for EXT*
};

const Mnemonic kMnemonics[] = {
    {"ADD", Form::Alu, 0x00, false, 0},   {"ADDB", Form::Alu, 0x00, true, 0},
    {"ADDC", Form::Alu, 0x10, false, 0},  {"ADDCB", Form::Alu, 0x10, true, 0},
    {"SUB", Form::Alu, 0x20, false, 0},   {"SUBB", Form::Alu, 0x20, true, 0},
    {"SUBC", Form::Alu, 0x30, false, 0},  {"SUBCB", Form::Alu, 0x30, true, 0},
    {"CMP", Form::Alu, 0x40, false, 0},   {"CMPB", Form::Alu, 0x40, true, 0},
    {"XOR", Form::Alu, 0x50, false, 0},   {"XORB", Form::Alu, 0x50, true, 0},
    {"AND", Form::Alu, 0x60, false, 0},   {"ANDB", Form::Alu, 0x60, true, 0},
    {"OR", Form::Alu, 0x70, false, 0},    {"ORB", Form::Alu, 0x70, true, 0},
    {"MOV", Form::Mov, 0, false, 0},      {"MOVB", Form::Mov, 0, true, 0},
    {"MOVBZ", Form::MovExt, 0xC0, false, 0}, {"MOVBS", Form::MovExt, 0xD0, false, 0},
    {"CMPI1", Form::CmpIncDec, 0x80, false, 0}, {"CMPI2", Form::CmpIncDec, 0x90, false, 0},
    {"CMPD1", Form::CmpIncDec, 0xA0, false, 0}, {"CMPD2", Form::CmpIncDec, 0xB0, false, 0},
    {"NEG", Form::NegCpl, 0x81, false, 0}, {"CPL", Form::NegCpl, 0x91, false, 0},
    {"NEGB", Form::NegCpl, 0xA1, true, 0}, {"CPLB", Form::NegCpl, 0xB1, true, 0},
    {"MUL", Form::MulPrior, 0x0B, false, 0}, {"MULU", Form::MulPrior, 0x1B, false, 0},
    {"PRIOR", Form::MulPrior, 0x2B, false, 0},
    {"DIV", Form::Div, 0x4B, false, 0},   {"DIVU", Form::Div, 0x5B, false, 0},
    {"DIVL", Form::Div, 0x6B, false, 0},  {"DIVLU", Form::Div, 0x7B, false, 0},
    {"ROL", Form::Shift, 0x0C, false, 0}, {"ROR", Form::Shift, 0x2C, false, 0},
    {"SHL", Form::Shift, 0x4C, false, 0}, {"SHR", Form::Shift, 0x6C, false, 0},
    {"ASHR", Form::Shift, 0xAC, false, 0},
    {"BCLR", Form::BitSet, 0x0E, false, 0}, {"BSET", Form::BitSet, 0x0F, false, 0},
    {"BMOV", Form::BitBit, 0x4A, false, 0}, {"BMOVN", Form::BitBit, 0x3A, false, 0},
    {"BAND", Form::BitBit, 0x6A, false, 0}, {"BOR", Form::BitBit, 0x5A, false, 0},
    {"BXOR", Form::BitBit, 0x7A, false, 0}, {"BCMP", Form::BitBit, 0x2A, false, 0},
    {"BFLDL", Form::Bfld, 0x0A, false, 0}, {"BFLDH", Form::Bfld, 0x1A, false, 0},
    {"JMPR", Form::Jmpr, 0x0D, false, 0}, {"JMPA", Form::Jmpa, 0xEA, false, 0},
    {"JMPI", Form::Jmpi, 0x9C, false, 0}, {"JMPS", Form::Jmps, 0xFA, false, 0},
    {"JB", Form::Jbit, 0x8A, false, 0},   {"JNB", Form::Jbit, 0x9A, false, 0},
    {"JBC", Form::Jbit, 0xAA, false, 0},  {"JNBS", Form::Jbit, 0xBA, false, 0},
    {"CALLA", Form::Calla, 0xCA, false, 0}, {"CALLI", Form::Calli, 0xAB, false, 0},
    {"CALLR", Form::Callr, 0xBB, false, 0}, {"CALLS", Form::Calls, 0xDA, false, 0},
    {"PCALL", Form::Pcall, 0xE2, false, 0},
    {"JMP", Form::Jmp, 0, false, 0},      {"CALL", Form::Call, 0, false, 0},
    {"TRAP", Form::Trap, 0x9B, false, 0},
    {"RET", Form::Fixed, 0xCB, false, 0x00}, {"RETS", Form::Fixed, 0xDB, false, 0x00},
    {"RETI", Form::Fixed, 0xFB, false, 0x88}, {"NOP", Form::Fixed, 0xCC, false, 0x00},
    // protected instructions: opcode, its complement, opcode, opcode (docs/c166-isa.md §2.11)
    {"SRST", Form::Fixed, 0xB7, false, -1}, {"IDLE", Form::Fixed, 0x87, false, -1},
    {"PWRDN", Form::Fixed, 0x97, false, -1}, {"SRVWDT", Form::Fixed, 0xA7, false, -1},
    {"DISWDT", Form::Fixed, 0xA5, false, -1}, {"EINIT", Form::Fixed, 0xB5, false, -1},
    {"RETP", Form::RegOnly, 0xEB, false, 0}, {"PUSH", Form::RegOnly, 0xEC, false, 0},
    {"POP", Form::RegOnly, 0xFC, false, 0},
    {"SCXT", Form::Scxt, 0, false, 0},
    {"ATOMIC", Form::AtomicExtr, 0xD1, false, 0x00}, {"EXTR", Form::AtomicExtr, 0xD1, false, 0x80},
    {"EXTS", Form::Ext, 0, false, 0}, {"EXTP", Form::Ext, 0, false, 1},
    {"EXTSR", Form::Ext, 0, false, 2}, {"EXTPR", Form::Ext, 0, false, 3},
};

// ParseLine rejects a name for which this returns null, and Pass relies on that when it
// dereferences the result without a test.
const Mnemonic* FindMnemonic(const std::string& u) {
  for (const Mnemonic& m : kMnemonics)
    if (u == m.name) return &m;
  return nullptr;
}

bool IsDirective(const std::string& u) {
  return u == "ORG" || u == "EQU" || u == "DB" || u == "DW" || u == "DS" || u == "EVEN" || u == "END";
}

// ---------------------------------------------------------------------------
// Encoding

using Bytes = std::vector<uint8_t>;

// Turns one parsed statement into bytes for one pass. Encode first classifies the operands, then a
// branch per form checks their number and kinds and builds the bytes. Unknown values count as 0
// and choose the short form unless forceLong is set, so the length can be determined before the
// labels are. The object keeps references and is meant to live for a single call.
class Encoder {
 public:
  Encoder(const Stmt& st, const Mnemonic& m, const Env& env, int64_t address, bool forceLong)
      : st_(st), m_(m), env_(env), addr_(address), long_(forceLong) {}

  Bytes Encode() {
    // Operands are parsed again in each pass, since symbol values and $ may have moved since the
    // last one.
    for (const std::string& text : st_.operands) ops_.push_back(ParseOperand(text, env_));
    switch (m_.form) {
      case Form::Alu: return Alu();
      case Form::Mov: return Mov();
      case Form::MovExt: return MovExt();
      case Form::CmpIncDec: return CmpIncDec();
      case Form::NegCpl: {
        Count(1);
        return {U8(m_.code), U8(Gpr(0, m_.byte) << 4)};
      }
      case Form::MulPrior: {
        Count(2);
        return {U8(m_.code), U8(Gpr(0, false) << 4 | Gpr(1, false))};
      }
      case Form::Div: {
        Count(1);
        int n = Gpr(0, false);
        // The register number fills both nibbles: DIV R4 is 4B 44.
        return {U8(m_.code), U8(n << 4 | n)};
      }
      case Form::Shift: return Shift();
      case Form::BitSet: {
        Count(1);
        const Operand& b = BitOp(0);
        // The bit number shares the opcode byte: BSET R1.3 is 3F F1.
        return {U8(b.bit << 4 | m_.code), U8(b.bitoff)};
      }
      case Form::BitBit: {
        Count(2);
        const Operand& z = BitOp(0);  // destination, written first
        const Operand& q = BitOp(1);
        // The source goes first in the code although it is written second: BMOV R1.2,R3.4 is 4A F3
        // F1 42.
        return {U8(m_.code), U8(q.bitoff), U8(z.bitoff), U8(q.bit << 4 | z.bit)};
      }
      case Form::Bfld: return Bfld();
      case Form::Jmpr: {
        size_t t = CondPrefix(1);
        return {U8(cond_ << 4 | 0x0D), Rel(t, 2)};
      }
      case Form::Jmpa:
      case Form::Calla: {
        size_t t = CondPrefix(1);
        uint16_t target = CodeAddress(Target(t));
        return {U8(m_.code), U8(cond_ << 4), Lo(target), Hi(target)};
      }
      case Form::Jmpi:
      case Form::Calli: {
        size_t t = CondPrefix(1);
        if (ops_[t].kind != Kind::Ind) NotAllowed();
        return {U8(m_.code), U8(cond_ << 4 | ops_[t].reg)};
      }
      case Form::Jmps:
      case Form::Calls: return Segmented();
      case Form::Jbit: {
        Count(2);
        const Operand& b = BitOp(0);
        // The instruction is 4 bytes long, so its distance counts from address + 4 and not from +
        // 2 as with JMPR.
        return {U8(m_.code), U8(b.bitoff), Rel(1, 4), U8(b.bit << 4)};
      }
      case Form::Callr:
        Count(1);
        return {0xBB, Rel(0, 2)};
      case Form::Pcall: {
        Count(2);
        uint16_t target = CodeAddress(Target(1));
        return {0xE2, Reg(0, false), Lo(target), Hi(target)};
      }
      case Form::Jmp: return Jmp();
      case Form::Call: return Call();
      case Form::Trap: {
        Count(1);
        int64_t n = Imm(0, 0, 0x7F, "trap number");
        // The number sits in bits 1 to 7: TRAP #5 is 9B 0A.
        return {0x9B, U8(n << 1)};
      }
      case Form::Fixed:
        Count(0);
        // An extra of -1 marks a protected instruction, which repeats its opcode as a check: SRST
        // becomes B7 48 B7 B7, 48h being the complement of B7h.
        if (m_.extra < 0) return {U8(m_.code), U8(~m_.code), U8(m_.code), U8(m_.code)};
        return {U8(m_.code), U8(m_.extra)};
      case Form::RegOnly:
        Count(1);
        return {U8(m_.code), Reg(0, false)};
      case Form::Scxt: {
        Count(2);
        uint8_t rr = Reg(0, false);
        if (ops_[1].kind == Kind::Imm) {
          uint16_t v = Imm16(1);
          return {0xC6, rr, Lo(v), Hi(v)};
        }
        uint16_t a = MemAddr(1);
        return {0xD6, rr, Lo(a), Hi(a)};
      }
      case Form::AtomicExtr:
        Count(1);
        // The count 1..4 is stored as 0..3 in bits 4 and 5: ATOMIC #4 is D1 30, EXTR #2 is D1 90.
        return {U8(m_.code), U8(m_.extra | Count14(0) << 4)};
      case Form::Ext: return Ext();
    }
    NotAllowed();
  }

 private:
  static uint8_t U8(int64_t v) { return static_cast<uint8_t>(v & 0xFF); }
  static uint8_t Lo(uint16_t v) { return static_cast<uint8_t>(v & 0xFF); }
  static uint8_t Hi(uint16_t v) { return static_cast<uint8_t>(v >> 8); }

  [[noreturn]] void NotAllowed() const {
    Fail("operands '" + st_.operandText + "' not allowed for " + m_.name);
  }

  // Has to run before operands are reached by index, because Is and the tests built on it do not
  // check the bounds of ops_.
  void Count(size_t n) const {
    if (ops_.size() != n)
      Fail(std::string(m_.name) + " takes " + std::to_string(n) + " operand" + (n == 1 ? "" : "s") + ", not " +
           std::to_string(ops_.size()));
  }

  bool Is(size_t i, Kind k) const { return ops_[i].kind == k; }
  bool IsGpr(size_t i, bool byte) const { return Is(i, byte ? Kind::GprByte : Kind::Gpr); }
  bool IsReg(size_t i, bool byte) const { return IsGpr(i, byte) || Is(i, Kind::Sfr); }
  // An SFR operand carries its address in val, so it can serve as a 16-bit memory operand as well
  // as in a reg field.
  bool IsMem(size_t i) const { return Is(i, Kind::Mem) || Is(i, Kind::Sfr); }

  int Gpr(size_t i, bool byte) const {
    if (i >= ops_.size()) NotAllowed();
    if (!IsGpr(i, byte)) {
      if (IsGpr(i, !byte))
        Fail(std::string(m_.name) + " needs a " + (byte ? "byte" : "word") + " register, not " + ops_[i].text);
      NotAllowed();
    }
    return ops_[i].reg;
  }

  // The 8-bit "reg" field: F0h + GPR number, or the SFR's short number (docs/c166-isa.md §1.5).
  uint8_t Reg(size_t i, bool byte) const {
    // R5 gives F5h. An SFR gives its word index from FE00h: DPP1 at FE02h is 1 and PSW at FF10h is
    // 88h. SFRs pass for byte and word instructions alike, GPRs only in the width asked for.
    if (IsGpr(i, byte)) return U8(0xF0 + ops_[i].reg);
    if (Is(i, Kind::Sfr)) return U8((ops_[i].val.v - 0xFE00) / 2);
    if (IsGpr(i, !byte))
      Fail(std::string(m_.name) + " needs a " + (byte ? "byte" : "word") + " register, not " + ops_[i].text);
    NotAllowed();
  }

  uint16_t MemAddr(size_t i) const {
    if (!IsMem(i)) NotAllowed();
    const Val& v = ops_[i].val;
    // A label above 0FFFFh is refused instead of being cut to 16 bits. The source has to say which
    // part it wants, with SOF, POF or a DPPn: prefix.
    if (v.known && (v.v < 0 || v.v > 0xFFFF))
      Fail("address " + Num(v.v) + " out of range for a 16-bit mem operand (0..0FFFFh)");
    return static_cast<uint16_t>(v.v & 0xFFFF);
  }

  int64_t Imm(size_t i, int64_t lo, int64_t hi, const char* what) const {
    if (!Is(i, Kind::Imm)) NotAllowed();
    const Val& v = ops_[i].val;
    if (v.known && (v.v < lo || v.v > hi))
      Fail("value " + Num(v.v) + " out of range for " + what + " (" + Num(lo) + ".." + Num(hi) + ")");
    return v.v;
  }
  // The range covers signed and unsigned notation, so #-1 and #0FFFFh give the same two bytes FF
  // FF.
  uint16_t Imm16(size_t i) const { return static_cast<uint16_t>(Imm(i, -0x8000, 0xFFFF, "#data16") & 0xFFFF); }
  uint8_t Imm8(size_t i) const { return U8(Imm(i, -0x80, 0xFF, "#data8")); }

  // Whether immediate i may take the short form with values 0..max.
  bool Short(size_t i, int64_t max) const {
    // An unknown value counts as short, and this is where lengths start small. Once the long form
    // has been used, long_ rules the short one out, even if the value becomes small again.
    if (long_) return false;
    const Val& v = ops_[i].val;
    return !v.known || (v.v >= 0 && v.v <= max);
  }

  int Count14(size_t i) const { return static_cast<int>(Imm(i, 1, 4, "an instruction count")) - 1; }

  const Operand& BitOp(size_t i) const {
    if (!Is(i, Kind::Bit)) {
      if (Is(i, Kind::Gpr) || Is(i, Kind::Sfr) || Is(i, Kind::Mem))
        Fail("'" + ops_[i].text + "' is not a bit: write word.bit or a bit name");
      NotAllowed();
    }
    return ops_[i];
  }

  // The bitoff of a word named as a GPR, an SFR or a bit-addressable address.
  uint8_t BitWord(size_t i) const {
    if (Is(i, Kind::Gpr)) return U8(0xF0 + ops_[i].reg);
    if (Is(i, Kind::Sfr) || Is(i, Kind::Mem)) return U8(BitoffOfAddress(ops_[i].val, ops_[i].text));
    NotAllowed();
  }

  // An optional leading condition code (cc_UC when none); returns the index of the next operand.
  size_t CondPrefix(size_t rest) {
    // rest is the number of operands wanted besides the condition. JMPR cc_Z,L stores 2 in cond_
    // and returns 1, the index of L; JMPR L stores 0 and returns 0.
    if (!ops_.empty() && Is(0, Kind::Cond)) {
      cond_ = ops_[0].reg;
      Count(rest + 1);
      return 1;
    }
    cond_ = 0;
    if (ops_.size() != rest) Count(rest + 1);
    return 0;
  }

  Val Target(size_t i) const {
    if (!Is(i, Kind::Mem)) NotAllowed();
    return ops_[i].val;
  }

  // A code address within the current segment (caddr).
  uint16_t CodeAddress(const Val& t) const {
    // A value up to 0FFFFh is taken as an offset in the instruction's own segment, so at 12000h
    // both 3456h and 13456h give the field 3456h. A larger value must name that same segment.
    if (!t.known) return 0;
    if (t.v < 0 || t.v >= kAddressLimit) Fail("code address " + Num(t.v) + " out of range");
    if (t.v > 0xFFFF && (t.v >> 16) != (addr_ >> 16))
      Fail("target " + Num(t.v) + " lies in another segment than this instruction; use JMPS/CALLS");
    if (t.v & 1) Fail("odd code address " + Num(t.v));
    return static_cast<uint16_t>(t.v & 0xFFFF);
  }

  // rel: signed word count from the next instruction (docs/c166-isa.md §3).
  bool Reachable(const Val& t, int length) const {
    // The field holds -128..127 words, which is -256..254 bytes. From 1000h a 2-byte jump reaches
    // 1100h, as 1100h - 1002h is 254, but not 1102h. The segment must match because a relative
    // jump does not change it.
    int64_t d = t.v - (addr_ + length);
    return (t.v >> 16) == (addr_ >> 16) && d >= -256 && d <= 254;
  }
  uint8_t Rel(size_t i, int length) const {
    Val t = Target(i);
    if (!t.known) return 0;
    // Odd targets are refused before the distance is halved; the division by 2 in the return would
    // otherwise drop the odd byte. A jump to itself has distance -2 and gives FFh.
    if (t.v & 1) Fail("odd code address " + Num(t.v) + " as relative target");
    if (!Reachable(t, length))
      Fail("relative target " + Num(t.v) + " out of reach (" + std::to_string(t.v - (addr_ + length)) +
           " bytes from the next instruction; the reach is -256..+254)");
    return U8((t.v - (addr_ + length)) / 2);
  }

  // Tries the 2-byte forms first, then the 4-byte ones. ADD R1,R2 is 00 12 and ADD R1,#5 is 08 15.
  // The value 8 no longer fits #data3, so ADD R1,#8 falls through to 06 F1 08 00.
  Bytes Alu() {
    Count(2);
    const bool b = m_.byte;
    const int base = m_.code | (b ? 1 : 0);
    // A compare writes no result, so it has no form with memory as the first operand.
    const bool cmp = m_.code == 0x40;
    if (IsGpr(0, b)) {
      int n = ops_[0].reg;
      if (IsGpr(1, b)) return {U8(base), U8(n << 4 | ops_[1].reg)};
      if (Is(1, Kind::Ind) || Is(1, Kind::IndPost)) {
        int i = ops_[1].reg;
        if (i > 3) Fail(std::string(m_.name) + " takes only R0..R3 as pointers, not " + ops_[1].text);
        // The two low bits name the pointer and the two above them the mode: ADD R1,[R2] is 08 1A,
        // ADD R1,[R2+] is 08 1E. With two bits only R0 to R3 fit.
        return {U8(base | 8), U8(n << 4 | (Is(1, Kind::Ind) ? 8 : 12) | i)};
      }
      if (Is(1, Kind::Imm) && Short(1, 7)) return {U8(base | 8), U8(n << 4 | Imm(1, 0, 7, "#data3"))};
    }
    if (IsReg(0, b) && Is(1, Kind::Imm)) {
      if (b) return {U8(base | 6), Reg(0, b), Imm8(1), 0};
      uint16_t v = Imm16(1);
      return {U8(base | 6), Reg(0, b), Lo(v), Hi(v)};
    }
    // Two SFRs would match this form and the next one; the first test wins, so the first operand
    // goes into the reg field and the second is addressed as memory.
    if (IsReg(0, b) && IsMem(1)) {
      uint16_t a = MemAddr(1);
      return {U8(base | 2), Reg(0, b), Lo(a), Hi(a)};
    }
    if (!cmp && IsMem(0) && IsReg(1, b)) {
      uint16_t a = MemAddr(0);
      return {U8(base | 4), Reg(1, b), Lo(a), Hi(a)};
    }
    WrongSize(b);
    NotAllowed();
  }

  // A register of the wrong width is the likely fault when a GPR appears.
  void WrongSize(bool byte) const {
    for (size_t i = 0; i < ops_.size(); ++i)
      if (IsGpr(i, !byte))
        Fail(std::string(m_.name) + " needs a " + (byte ? "byte" : "word") + " register, not " + ops_[i].text);
  }

  // The operand kinds select the opcode, from the short register forms down to the general reg and
  // mem forms. Bit 0 of the opcode marks the byte version, except in the displacement and [Rn],mem
  // forms, which have separate opcodes for it.
  Bytes Mov() {
    Count(2);
    const bool b = m_.byte;
    const int o = b ? 1 : 0;
    auto pair = [](int hi, int lo) { return U8(hi << 4 | lo); };
    if (IsGpr(0, b)) {
      int n = ops_[0].reg;
      if (IsGpr(1, b)) return {U8(0xF0 | o), pair(n, ops_[1].reg)};
      // The constant goes into the high nibble and the register into the low one, unlike MOV
      // Rw,Rw: MOV R3,#5 is E0 53, MOV R3,R5 is F0 35.
      if (Is(1, Kind::Imm) && Short(1, 15)) return {U8(0xE0 | o), pair(static_cast<int>(Imm(1, 0, 15, "#data4")), n)};
      if (Is(1, Kind::Ind)) return {U8(0xA8 | o), pair(n, ops_[1].reg)};
      if (Is(1, Kind::IndPost)) return {U8(0x98 | o), pair(n, ops_[1].reg)};
      if (Is(1, Kind::IndDisp)) {
        uint16_t d = Disp(1);
        return {U8(b ? 0xF4 : 0xD4), pair(n, ops_[1].reg), Lo(d), Hi(d)};
      }
    }
    if (IsGpr(1, b)) {
      int n = ops_[1].reg;
      // In a store the data register stays in the high nibble although it is written second: MOV
      // [R2],R1 is B8 12.
      if (Is(0, Kind::Ind)) return {U8(0xB8 | o), pair(n, ops_[0].reg)};
      if (Is(0, Kind::IndPre)) return {U8(0x88 | o), pair(n, ops_[0].reg)};
      if (Is(0, Kind::IndDisp)) {
        uint16_t d = Disp(0);
        return {U8(b ? 0xE4 : 0xC4), pair(n, ops_[0].reg), Lo(d), Hi(d)};
      }
    }
    // With pointers on both sides the destination takes the high nibble: MOV [R1],[R2] is C8 12.
    // At most one side may have an increment.
    if (Is(0, Kind::Ind) && Is(1, Kind::Ind)) return {U8(0xC8 | o), pair(ops_[0].reg, ops_[1].reg)};
    if (Is(0, Kind::IndPost) && Is(1, Kind::Ind)) return {U8(0xD8 | o), pair(ops_[0].reg, ops_[1].reg)};
    if (Is(0, Kind::Ind) && Is(1, Kind::IndPost)) return {U8(0xE8 | o), pair(ops_[0].reg, ops_[1].reg)};
    if (Is(0, Kind::Ind) && IsMem(1)) {
      uint16_t a = MemAddr(1);
      return {U8(b ? 0xA4 : 0x84), U8(ops_[0].reg), Lo(a), Hi(a)};
    }
    if (IsMem(0) && Is(1, Kind::Ind)) {
      uint16_t a = MemAddr(0);
      return {U8(b ? 0xB4 : 0x94), U8(ops_[1].reg), Lo(a), Hi(a)};
    }
    // Reached by SFRs, and by GPRs whose constant did not fit 4 bits: MOV R3,#16 is E6 F3 10 00.
    // The byte version fills its fourth byte with 0.
    if (IsReg(0, b) && Is(1, Kind::Imm)) {
      if (b) return {0xE7, Reg(0, b), Imm8(1), 0};
      uint16_t v = Imm16(1);
      return {0xE6, Reg(0, b), Lo(v), Hi(v)};
    }
    if (IsReg(0, b) && IsMem(1)) {
      uint16_t a = MemAddr(1);
      return {U8(0xF2 | o), Reg(0, b), Lo(a), Hi(a)};
    }
    if (IsMem(0) && IsReg(1, b)) {
      uint16_t a = MemAddr(0);
      return {U8(0xF6 | o), Reg(1, b), Lo(a), Hi(a)};
    }
    WrongSize(b);
    NotAllowed();
  }

  uint16_t Disp(size_t i) const {
    const Val& v = ops_[i].val;
    if (v.known && (v.v < -0x8000 || v.v > 0xFFFF))
      Fail("displacement " + std::to_string(v.v) + " out of range for #data16");
    return static_cast<uint16_t>(v.v & 0xFFFF);
  }

  Bytes MovExt() {
    Count(2);
    const int base = m_.code;  // C0h MOVBZ, D0h MOVBS
    // The source stands in the high nibble here, the reverse of MOV: MOVBZ R2,RL3 is C0 62, as RL3
    // is byte register 6.
    if (Is(0, Kind::Gpr) && Is(1, Kind::GprByte)) return {U8(base), U8(ops_[1].reg << 4 | ops_[0].reg)};
    if (IsReg(0, false) && IsMem(1)) {
      uint16_t a = MemAddr(1);
      return {U8(base | 2), Reg(0, false), Lo(a), Hi(a)};
    }
    if (IsMem(0) && IsReg(1, true)) {
      uint16_t a = MemAddr(0);
      return {U8(base | 5), Reg(1, true), Lo(a), Hi(a)};
    }
    // These two tests only replace the general message with one that names the operand of the
    // wrong width.
    if (Is(0, Kind::GprByte)) Fail(std::string(m_.name) + " needs a word destination, not " + ops_[0].text);
    if (Is(1, Kind::Gpr)) Fail(std::string(m_.name) + " needs a byte source, not " + ops_[1].text);
    NotAllowed();
  }

  Bytes CmpIncDec() {
    Count(2);
    int n = Gpr(0, false);
    if (Is(1, Kind::Imm)) {
      // CMPI1 R3,#5 is 80 53. From 16 up, or with a negative value, the 4-byte form follows, with
      // the register as F0h + n: CMPI1 R3,#16 is 86 F3 10 00.
      if (Short(1, 15)) return {U8(m_.code), U8(Imm(1, 0, 15, "#data4") << 4 | n)};
      uint16_t v = Imm16(1);
      return {U8(m_.code | 6), U8(0xF0 | n), Lo(v), Hi(v)};
    }
    uint16_t a = MemAddr(1);
    return {U8(m_.code | 2), U8(0xF0 | n), Lo(a), Hi(a)};
  }

  Bytes Shift() {
    Count(2);
    int n = Gpr(0, false);
    if (Is(1, Kind::Gpr)) return {U8(m_.code), U8(n << 4 | ops_[1].reg)};
    int count = static_cast<int>(Imm(1, 0, 15, "a shift count"));
    // The immediate version has its opcode 10h higher and swaps the nibbles: SHL R2,R4 is 4C 24,
    // SHL R2,#4 is 5C 42.
    return {U8(m_.code + 0x10), U8(count << 4 | n)};
  }

  Bytes Bfld() {
    Count(3);
    uint8_t word = BitWord(0);
    uint8_t mask = U8(Imm(1, -0x80, 0xFF, "#mask8"));
    uint8_t data = U8(Imm(2, -0x80, 0xFF, "#data8"));
    if (m_.code == 0x0A) return {0x0A, word, mask, data};
    return {0x1A, word, data, mask};  // BFLDH stores the data before the mask (docs/c166-isa.md §2.8)
  }

  Bytes Segmented() {
    uint8_t seg;
    uint16_t off;
    if (ops_.size() == 1) {
      // JMPS/CALLS target: the segment from the full address
      Val t = Target(0);
      if (t.known && (t.v < 0 || t.v >= kAddressLimit)) Fail("code address " + Num(t.v) + " out of range");
      if (t.known && (t.v & 1)) Fail("odd code address " + Num(t.v));
      seg = U8(t.v >> 16);
      off = static_cast<uint16_t>(t.v & 0xFFFF);
    } else {
      Count(2);
      if (!Is(0, Kind::Mem)) NotAllowed();
      const Val& s = ops_[0].val;
      if (s.known && (s.v < 0 || s.v > 0xFF)) Fail("segment " + Num(s.v) + " out of range (0..0FFh)");
      seg = U8(s.v);
      Val t = Target(1);
      // With an explicit segment the second operand may be an offset or a full address. JMPS
      // 1,2344h and JMPS 1,12344h both give FA 01 44 23, while a full address in another segment
      // is an error.
      if (t.known && t.v > 0xFFFF) {
        if (t.v >> 16 != s.v) Fail("target " + Num(t.v) + " is not in segment " + Num(s.v));
        t.v &= 0xFFFF;
      }
      if (t.known && t.v < 0) Fail("code address " + Num(t.v) + " out of range");
      if (t.known && (t.v & 1)) Fail("odd code address " + Num(t.v));
      off = static_cast<uint16_t>(t.v & 0xFFFF);
    }
    return {U8(m_.code), seg, Lo(off), Hi(off)};
  }

  // JMP [cc,] target: JMPR when it reaches, else JMPA in this segment, else JMPS.
  Bytes Jmp() {
    size_t t = CondPrefix(1);
    if (Is(t, Kind::Ind)) return {0x9C, U8(cond_ << 4 | ops_[t].reg)};
    Val v = Target(t);
    // An unknown target takes the 2-byte form and is tried again once its label has an address. If
    // it then lies out of reach the jump grows to 4 bytes, and long_ keeps it there.
    if (!long_ && (!v.known || Reachable(v, 2))) return {U8(cond_ << 4 | 0x0D), Rel(t, 2)};
    if (!v.known || (v.v >> 16) == (addr_ >> 16)) {
      uint16_t a = CodeAddress(v);
      return {0xEA, U8(cond_ << 4), Lo(a), Hi(a)};
    }
    // JMPS has no field for a condition, so a conditional jump cannot leave the segment by itself.
    if (cond_ != 0) Fail("conditional jump to " + Num(v.v) + " in another segment");
    if (v.v < 0 || v.v >= kAddressLimit) Fail("code address " + Num(v.v) + " out of range");
    if (v.v & 1) Fail("odd code address " + Num(v.v));
    // Also 4 bytes, so a change between JMPA and JMPS from pass to pass does not disturb the
    // addresses. From 0F000h, JMP 12000h becomes FA 01 00 20.
    return {0xFA, U8(v.v >> 16), Lo(static_cast<uint16_t>(v.v)), Hi(static_cast<uint16_t>(v.v))};
  }

  // CALL [cc,] target: CALLR when unconditional and in reach, else CALLA.
  Bytes Call() {
    size_t t = CondPrefix(1);
    if (Is(t, Kind::Ind)) return {0xAB, U8(cond_ << 4 | ops_[t].reg)};
    Val v = Target(t);
    // CALLR has no condition field, so any condition other than cc_UC leads to CALLA even for a
    // near target.
    if (!long_ && cond_ == 0 && (!v.known || Reachable(v, 2))) return {0xBB, Rel(t, 2)};
    // Not turned into CALLS by itself: that call also pushes the segment, and its routine has to
    // return with RETS instead of RET.
    if (v.known && (v.v >> 16) != (addr_ >> 16))
      Fail("call target " + Num(v.v) + " lies in another segment; use CALLS");
    uint16_t a = CodeAddress(v);
    return {0xCA, U8(cond_ << 4), Lo(a), Hi(a)};
  }

  Bytes Ext() {
    Count(2);
    int k = Count14(1);
    int sel = m_.extra;  // 0 EXTS, 1 EXTP, 2 EXTSR, 3 EXTPR
    // The selector sits in bits 6 and 7 and the count less one in bits 4 and 5: EXTS R3,#2 is DC
    // 13.
    if (Is(0, Kind::Gpr)) return {0xDC, U8(sel << 6 | k << 4 | ops_[0].reg)};
    // The odd selectors work on pages, which need 10 bits, the low 8 of them in the third byte and
    // the upper 2 in the fourth: EXTP #203h,#1 is D7 40 03 02. Segments have 8 bits and leave the
    // fourth byte 0.
    bool page = sel & 1;
    int64_t v = Imm(0, 0, page ? 0x3FF : 0xFF, page ? "a page number" : "a segment number");
    return {0xD7, U8(sel << 6 | k << 4), U8(v), U8(page ? (v >> 8) & 3 : 0)};
  }

  const Stmt& st_;
  const Mnemonic& m_;
  const Env& env_;
  int64_t addr_;
  bool long_;
  // Filled by Encode, which appends without clearing, so a second call on the same object would
  // count the operands twice.
  std::vector<Operand> ops_;
  int cond_ = 0;
};

// ---------------------------------------------------------------------------
// The assembler

class Assembler {
 public:
  // Parsing runs right here, so by the time of Run all names are entered and syntax errors are
  // already in errors_.
  Assembler(const std::string& text, const std::string& fileName) : file_(fileName) { Parse(text); }

  AsmResult Run() {
    bool settled = false;
    for (int pass = 1; pass <= kMaxPasses; ++pass) {
      bool changed = Pass(false);
      // A pass without any change means that addresses, values and lengths agree. If a JMP meets a
      // label that is too far away, pass 1 takes 2 bytes, pass 2 knows the label and grows the
      // jump to 4, and pass 3 finds everything in place.
      if (!changed && pass >= 2) {
        settled = true;
        break;
      }
    }
    if (!settled) AddError(1, "addresses do not settle (a value depends on a length that depends on it)");
    // Runs even when the addresses have not settled, since only this pass reports the faults of
    // single statements and resolves what is left.
    Pass(true);
    AsmResult result;
    BuildImage(&result);
    // The list holds parse errors first, then those of the last pass and of the image. Sorting
    // merges them by line, and the stable sort keeps errors of one line in the order they were
    // found.
    std::stable_sort(errors_.begin(), errors_.end(),
                     [](const AsmError& a, const AsmError& b) { return a.line < b.line; });
    if (errors_.size() > static_cast<size_t>(kMaxErrors)) {
      errors_.resize(kMaxErrors);
      AsmError more;
      more.line = errors_.back().line;
      more.message = "too many errors; the rest are not shown";
      more.text = file_ + ":" + std::to_string(more.line) + ": error: " + more.message;
      errors_.push_back(more);
    }
    result.errors = errors_;
    // With any error the caller gets no bytes, so a partial image cannot be used by mistake. The
    // listing is still made.
    if (!errors_.empty()) result.bytes.clear();
    result.listing = Listing();
    return result;
  }

 private:
  void AddError(int line, const std::string& message) {
    AsmError e;
    e.line = line;
    e.message = message;
    e.text = file_ + ":" + std::to_string(line) + ": error: " + message;
    errors_.push_back(e);
  }

  // Only records that the name exists and where; SetSymbol gives it a value later. A reserved or
  // repeated name adds an error but does not throw, so the rest of its line is still parsed and
  // checked. For a repeated name the first definition stays in force.
  void Define(const std::string& upperName, const std::string& written, int line) {
    if (IsReservedName(upperName)) {
      AddError(line, "'" + written + "' is a register, SFR, bit or condition name and cannot be redefined");
      return;
    }
    auto it = symbols_.find(upperName);
    if (it != symbols_.end()) {
      AddError(line, "symbol '" + written + "' already defined at line " + std::to_string(it->second.line));
      return;
    }
    symbols_[upperName].line = line;
  }

  void Parse(const std::string& text) {
    size_t pos = 0;
    int lineNo = 0;
    while (pos < text.size()) {
      size_t end = text.find('\n', pos);
      if (end == std::string::npos) end = text.size();
      std::string line = text.substr(pos, end - pos);
      pos = end + 1;
      // Takes the carriage return off lines that end in CR LF; IsBlank does not count it as a
      // blank.
      if (!line.empty() && line.back() == '\r') line.pop_back();
      ++lineNo;
      Stmt st;
      st.line = lineNo;
      st.source = line;
      try {
        ParseLine(line, &st);
      } catch (const Fault& f) {
        st.bad = true;
        AddError(lineNo, f.message);
      }
      // Blank and faulty lines are stored too, as the listing shows the source line by line. After
      // this loop stmts_ does not grow any more, which the pointers in chunks_ depend on.
      stmts_.push_back(std::move(st));
    }
  }

  void ParseLine(const std::string& line, Stmt* st) {
    std::string code = line;
    // Quotes are respected, so the semicolon in DB ';' does not start a comment.
    size_t semi = FindOutsideQuotes(code, ';');
    if (semi != std::string::npos) code.resize(semi);
    code = Trim(code);
    if (code.empty() || code[0] == '$') return;  // blank, comment, or an A166 control line
    size_t p = 0;
    auto readIdent = [&](size_t from) {
      size_t e = from;
      while (e < code.size() && IsIdentChar(code[e])) ++e;
      return e;
    };
    auto skip = [&](size_t from) {
      while (from < code.size() && IsBlank(code[from])) ++from;
      return from;
    };
    // One round takes one label, so "A: B: NOP" goes round three times. The loop ends at an EQU,
    // at a mnemonic or directive, or when the line holds nothing else.
    for (;;) {
      if (p >= code.size()) return;
      if (!IsIdentStart(code[p])) Fail("syntax error at '" + code.substr(p) + "'");
      size_t e = readIdent(p);
      std::string word = code.substr(p, e - p);
      size_t after = skip(e);
      if (after < code.size() && code[after] == ':') {
        Define(Upper(word), word, st->line);
        st->labels.push_back(Upper(word));
        p = skip(after + 1);
        continue;
      }
      // NAME EQU expression
      size_t e2 = readIdent(after);
      // Tested before the first word is taken as a mnemonic, because in "SIZE EQU 5" the name
      // stands where the mnemonic would be. A blank or the end of the line must follow EQU.
      if (e2 > after && Upper(code.substr(after, e2 - after)) == "EQU" &&
          (e2 == code.size() || IsBlank(code[e2]))) {
        Define(Upper(word), word, st->line);
        st->op = "EQU";
        st->opWritten = code.substr(after, e2 - after);
        st->equName = Upper(word);
        st->operandText = Trim(code.substr(e2));
        if (st->operandText.empty()) Fail("EQU needs a value");
        return;
      }
      st->op = Upper(word);
      st->opWritten = word;
      // An operand may touch the mnemonic only if it begins with one of these characters: DB'abc'
      // and DB-1 are accepted, DB+1 is a syntax error.
      if (after < code.size() && e == after && !IsBlank(code[e]) && code[e] != '#' && code[e] != '[' &&
          code[e] != '\'' && code[e] != '"' && code[e] != '(' && code[e] != '-')
        Fail("syntax error at '" + code.substr(e) + "'");
      st->operandText = Trim(code.substr(e));
      st->operands = SplitOperands(st->operandText);
      if (st->op == "EQU") Fail("EQU needs a name: NAME EQU value");
      if (!IsDirective(st->op) && !FindMnemonic(st->op)) Fail("unknown mnemonic '" + word + "'");
      return;
    }
  }

  // Sets the value of a symbol defined on `line` (not of a duplicate or reserved name).
  void SetSymbol(const std::string& name, int line, int64_t value, bool* changed) {
    // The line check passes over a repeated definition, and a reserved name has no entry at all.
    // Reporting a new or different value through changed is what brings about another pass.
    auto it = symbols_.find(name);
    if (it == symbols_.end() || it->second.line != line) return;
    if (!it->second.hasValue || it->second.value != value) *changed = true;
    it->second.hasValue = true;
    it->second.value = value;
  }

  // One pass over all statements. Returns whether any address, value or length changed.
  bool Pass(bool final) {
    // Walks through the source with addr as the location counter: gives labels their address,
    // evaluates directives, encodes instructions and collects the bytes in chunks_. Symbol values
    // and instruction lengths carry over from the previous pass, while addresses and bytes are
    // worked out anew. Faults go into errors_ only when final is set, because the same statement
    // is evaluated in every pass.
    bool changed = false;
    int64_t addr = 0;
    std::optional<int64_t> firstOrg;
    bool emittedBeforeOrg = false;
    bool oddReported = false;
    chunks_.clear();
    for (Stmt& st : stmts_) {
      if (st.bad) continue;
      st.hasError = false;
      st.address = addr;
      // Labels are set before the statement takes effect, so a label on the line of an ORG or EVEN
      // gets the address before the move or the padding. It belongs on the next line to mark the
      // new place.
      for (const std::string& label : st.labels) SetSymbol(label, st.line, addr, &changed);
      if (st.op.empty()) continue;
      Env env{&symbols_, addr, final};
      Bytes bytes;
      int64_t size = 0;
      try {
        if (st.op == "EQU") {
          Val v = Evaluate(st.operandText, env);
          st.equValue = v.v;
          st.equKnown = v.known;
          // An EQU may refer to names defined further down, at the price of more passes. With A
          // EQU B, B EQU C and C EQU 5 in this order, pass 1 sets C, pass 2 B and pass 3 A.
          if (v.known) SetSymbol(st.equName, st.line, v.v, &changed);
          continue;
        }
        if (st.op == "ORG") {
          if (st.operands.size() != 1) Fail("ORG takes one address");
          Val v = Evaluate(st.operands[0], env);
          if (!v.known) {
            if (final) Fail("ORG address is not known");
            continue;
          }
          if (v.v < 0 || v.v >= kAddressLimit) Fail("ORG address " + Num(v.v) + " out of range (0..0FFFFFFh)");
          // The first ORG becomes the start of the image only if no bytes came before it;
          // otherwise the image starts at 0.
          if (!firstOrg && !emittedBeforeOrg) firstOrg = v.v;
          int64_t origin = firstOrg ? *firstOrg : 0;
          // BuildImage uses address minus origin as an index, so no ORG may go below the start.
          // Going back to an address between the start and the current place is allowed.
          if (v.v < origin)
            Fail("ORG " + Num(v.v) + " lies below the first ORG " + Num(origin));
          addr = v.v;
          st.address = addr;
          continue;
        }
        if (st.op == "END") continue;
        if (st.op == "EVEN") {
          if (!st.operands.empty()) Fail("EVEN takes no operands");
          // One filler byte at an odd address, none at an even one.
          size = addr & 1;
          bytes.assign(static_cast<size_t>(size), 0xFF);
        } else if (st.op == "DS") {
          if (st.operands.size() != 1) Fail("DS takes one byte count");
          Val v = Evaluate(st.operands[0], env);
          if (v.known && (v.v < 0 || v.v > kAddressLimit)) Fail("DS count " + std::to_string(v.v) + " out of range");
          size = v.v;
          bytes.assign(static_cast<size_t>(size), 0xFF);
        } else if (st.op == "DB" || st.op == "DW") {
          bytes = Data(st, env);
          size = static_cast<int64_t>(bytes.size());
        } else {
          // Reported once for a run of misplaced instructions, which are still
          // encoded so that their own faults show too.
          if ((addr & 1) && final && !oddReported)
            AddError(st.line, "odd code address " + Num(addr) + ": instructions must start at even addresses");
          oddReported = (addr & 1) != 0;
          // A statement that once took 4 bytes is held to the long form. If it could shrink again,
          // the labels behind it might move into reach and out again, and the passes would swing
          // without end.
          Encoder enc(st, *FindMnemonic(st.op), env, addr, st.size >= 4);
          bytes = enc.Encode();
          size = static_cast<int64_t>(bytes.size());
          if (size < st.size) Fail("internal: length of the instruction changed");
          if (size > st.size) {
            st.size = static_cast<int>(size);
            changed = true;
          }
        }
      } catch (const Fault& f) {
        st.hasError = true;
        if (final) AddError(st.line, f.message);
        bytes.clear();
        // A faulty instruction or data line keeps its former size, so the addresses after it do
        // not shift and set off further errors.
        size = (st.op == "EQU" || st.op == "ORG" || st.op == "END") ? 0 : st.size;
      }
      if (st.op == "DB" || st.op == "DW" || st.op == "DS" || st.op == "EVEN") {
        // Data and padding may shrink as well as grow, for instance a DS whose count is a
        // difference of labels, so the size is replaced and not only raised.
        if (size != st.size) changed = true;
        st.size = static_cast<int>(size);
      }
      if (addr + size > kAddressLimit) {
        if (final) AddError(st.line, "code runs past the end of the address space (0FFFFFFh)");
        size = 0;
      }
      if (size > 0 && !firstOrg) emittedBeforeOrg = true;
      st.bytes = std::move(bytes);
      // The address is stored beside the pointer, because the bytes stay in the statement, where
      // the listing reads them too.
      if (!st.bytes.empty()) chunks_.push_back({addr, &st});
      addr += size;
    }
    origin_ = firstOrg && !emittedBeforeOrg ? *firstOrg : 0;
    return changed;
  }

  Bytes Data(const Stmt& st, const Env& env) {
    if (st.operands.empty()) Fail(st.op + " needs at least one value");
    Bytes out;
    bool word = st.op == "DW";
    for (const std::string& item : st.operands) {
      if (item.empty()) Fail("empty value in " + st.op);
      // Only DB takes strings. In DW a quoted item goes to Evaluate as a character constant and
      // must hold one character.
      if (!word && (item[0] == '\'' || item[0] == '"')) {
        // a string: its characters as bytes; a doubled quote stands for one
        std::string s;
        const char q = item[0];
        size_t i = 1;
        for (; i < item.size(); ++i) {
          if (item[i] != q) {
            s += item[i];
          } else if (i + 1 < item.size() && item[i + 1] == q) {
            s += q;
            ++i;
          } else {
            break;
          }
        }
        // True only if the closing quote is the item's last character. 'A'+1 fails the test and is
        // evaluated below to 42h, and an item without a closing quote gets its error there.
        if (i + 1 == item.size()) {  // the closing quote ends the item
          if (s.empty()) Fail("empty string in DB");
          for (char c : s) out.push_back(static_cast<uint8_t>(c));
          continue;
        }
      }
      Val v = Evaluate(item, env);
      if (word) {
        if (v.known && (v.v < -0x8000 || v.v > 0xFFFF))
          Fail("value " + Num(v.v) + " out of range for DW (-32768..0FFFFh)");
        // Low byte first: DW 1234h gives 34 12.
        out.push_back(static_cast<uint8_t>(v.v & 0xFF));
        out.push_back(static_cast<uint8_t>((v.v >> 8) & 0xFF));
      } else {
        if (v.known && (v.v < -0x80 || v.v > 0xFF)) Fail("value " + Num(v.v) + " out of range for DB (-128..0FFh)");
        out.push_back(static_cast<uint8_t>(v.v & 0xFF));
      }
    }
    return out;
  }

  void BuildImage(AsmResult* result) {
    result->origin = static_cast<uint32_t>(origin_);
    if (chunks_.empty()) return;
    int64_t end = origin_;
    // The chunks are in source order, and a later ORG may have gone back, so the end is the
    // maximum and not simply the last chunk.
    for (const auto& c : chunks_) end = std::max<int64_t>(end, c.first + static_cast<int64_t>(c.second->bytes.size()));
    size_t span = static_cast<size_t>(end - origin_);
    // Gaps between the parts stay FFh, the same filler that DS and EVEN use.
    result->bytes.assign(span, 0xFF);
    // 0 can stand for a free byte because line numbers start at 1.
    std::vector<int> owner(span, 0);  // line whose byte is at each address
    for (const auto& c : chunks_) {
      const Stmt& st = *c.second;
      for (size_t i = 0; i < st.bytes.size(); ++i) {
        size_t at = static_cast<size_t>(c.first - origin_) + i;
        if (owner[at] != 0) {
          AddError(st.line, "bytes at " + Num(c.first + static_cast<int64_t>(i)) + " overlap those of line " +
                                std::to_string(owner[at]));
          // Stops at the first clash, so a statement gives one message and not one per byte. The
          // bytes placed earlier stay.
          break;
        }
        owner[at] = st.line;
        result->bytes[at] = st.bytes[i];
      }
    }
  }

  std::string Listing() const {
    std::string out;
    for (const Stmt& st : stmts_) {
      // Lines with only a comment, an EQU or END show blanks in place of an address, as do lines
      // that failed to parse.
      bool addressed = !st.bad && (!st.labels.empty() || st.op == "ORG" || !st.bytes.empty() ||
                                   (!st.op.empty() && st.op != "EQU" && st.op != "END"));
      std::string row = addressed ? HexDigits(static_cast<uint64_t>(st.address), 6) : std::string(6, ' ');
      row += "  ";
      if (st.op == "EQU" && !st.bad && st.equKnown)
        row += "=" + HexDigits(static_cast<uint64_t>(st.equValue) & 0xFFFFFFFF, 4);
      // DS lists only its address: its bytes are all FFh
      size_t shown = st.op == "DS" ? 0 : st.bytes.size();
      for (size_t i = 0; i < std::min<size_t>(shown, 4); ++i) row += (i ? " " : "") + HexDigits(st.bytes[i], 2);
      // The byte column is 11 wide, enough for four bytes with their blanks, or for = and eight
      // hex digits, so the source text starts in the same column on every line.
      row.resize(8 + 11, ' ');
      row += "  " + st.source;
      while (!row.empty() && row.back() == ' ') row.pop_back();
      out += row + "\n";
      // longer data: four bytes a row, with their address and no source
      for (size_t i = 4; i < shown; i += 4) {
        // Two blanks separate address and bytes, as in the first row. Six bytes at 200h give a row
        // at 000200 with four and one at 000204 with two.
        std::string more = HexDigits(static_cast<uint64_t>(st.address) + i, 6) + " ";
        for (size_t j = i; j < std::min(shown, i + 4); ++j) more += " " + HexDigits(st.bytes[j], 2);
        out += more + "\n";
      }
    }
    return out;
  }

  std::string file_;
  std::vector<Stmt> stmts_;
  std::map<std::string, Symbol> symbols_;
  std::vector<AsmError> errors_;
  // Rebuilt in every pass, so BuildImage sees the state of the last one. The pointers lead into
  // stmts_.
  std::vector<std::pair<int64_t, const Stmt*>> chunks_;
  int64_t origin_ = 0;
};

}  // namespace

// Builds a new Assembler per call, so nothing carries over between sources. Faults in the source
// come back in the errors of the result and not as exceptions; fileName only appears in their text
// and is not opened.
AsmResult Assemble(const std::string& text, const std::string& fileName) {
  Assembler assembler(text, fileName);
  return assembler.Run();
}

}  // namespace c166asm
