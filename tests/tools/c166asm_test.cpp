/*
 * Checks the C166 assembler on two levels. Most tests hand source text to Assemble in this process
 * and compare the bytes, origin, error list or listing it returns; the last group runs the built
 * program through the shell and looks at its exit status, standard error and output files. Tables
 * of cases and the shared vectors file drive the encoding checks, with bytes compared as hex text
 * so that a mismatch can be read directly. Runs of vectors are also assembled as single programs,
 * which shows that addresses add up from line to line.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "tests/tools/c166_vectors.h"
#include "tools/c166asm/assembler.h"

#if !defined(_WIN32)
#include <sys/wait.h>
#endif

namespace {

using c166asm::Assemble;
using c166asm::AsmResult;
using Bytes = std::vector<uint8_t>;

using Vector = C166Vector;

std::vector<Vector> LoadVectors() { return LoadC166Vectors(); }

// The leading 0 keeps a number such as 0C000h from starting with a letter, which would make it
// read as a name.
std::string OrgLine(uint32_t address) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "  ORG 0%Xh\n", address);
  return buf;
}

std::string Hex(const Bytes& bytes) {
  std::string out;
  // Exactly two digits, a space and the terminating null.
  char buf[4];
  for (uint8_t b : bytes) {
    std::snprintf(buf, sizeof buf, "%02X ", b);
    out += buf;
  }
  // Drops the space after the last byte; the check is needed because pop_back on an empty string
  // is undefined.
  if (!out.empty()) out.pop_back();
  return out;
}

std::string Errors(const AsmResult& r) {
  std::string out;
  for (const auto& e : r.errors) out += e.text + "\n";
  return out;
}

// Assembles vectors [first, last) as one program under the ORG of the first.
void ExpectRun(const std::vector<Vector>& vectors, size_t first, size_t last) {
  // Reads vectors[first] unchecked, so the range must hold at least one vector and lie inside the
  // list.
  std::string source = OrgLine(vectors[first].address);
  Bytes expected;
  for (size_t i = first; i < last; ++i) {
    source += "\t" + vectors[i].source + "\n";
    expected.insert(expected.end(), vectors[i].bytes.begin(), vectors[i].bytes.end());
  }
  AsmResult r = Assemble(source, "run.a66");
  ASSERT_TRUE(r.errors.empty()) << Errors(r);
  EXPECT_EQ(r.origin, vectors[first].address);
  // The loop below cuts r.bytes by the expected lengths, so a wrong total has to stop here. The
  // assertion leaves only this function; the calling test goes on with its next run.
  ASSERT_EQ(r.bytes.size(), expected.size());
  // The offset grows by the length of the current vector before i moves on; swapping the two steps
  // would add the length of the next one and read past the list at the end.
  for (size_t i = first, at = 0; i < last; at += vectors[i].bytes.size(), ++i) {
    auto from = r.bytes.begin() + static_cast<std::ptrdiff_t>(at);
    Bytes got(from, from + static_cast<std::ptrdiff_t>(vectors[i].bytes.size()));
    EXPECT_EQ(Hex(got), Hex(vectors[i].bytes)) << "vectors line " << vectors[i].fileLine << ": " << vectors[i].source;
  }
}

// Each line gets its own ORG because relative branches encode a distance from their own address,
// so the same text placed elsewhere would give other bytes.
TEST(C166AsmVectors, EveryLineAloneAtItsOwnAddress) {
  std::vector<Vector> vectors = LoadVectors();
  // The exact count catches a lost line, which would also shift the address of every vector after
  // it. It has to change whenever vectors are added or removed.
  ASSERT_EQ(vectors.size(), 598u) << "vectors file " << C166_VECTORS;
  for (const Vector& v : vectors) {
    AsmResult r = Assemble(OrgLine(v.address) + "\t" + v.source + "\n", "line.a66");
    EXPECT_TRUE(r.errors.empty()) << v.source << "\n" << Errors(r);
    EXPECT_EQ(Hex(r.bytes), Hex(v.bytes)) << "vectors line " << v.fileLine << ": " << v.source;
  }
}

TEST(C166AsmVectors, WholeFileAndRunsAsOnePrograms) {
  std::vector<Vector> vectors = LoadVectors();
  // Must hold before the fixed ranges below are used, since ExpectRun does not check its bounds.
  ASSERT_EQ(vectors.size(), 598u);
  ExpectRun(vectors, 0, vectors.size());
  // runs through the data moves, the bit instructions and branches, and the EXT sequences
  ExpectRun(vectors, 141, 260);
  // The bounds are positions in the vector list, end excluded, not line numbers of the file: this
  // run covers 85 vectors, 395 to 479. Inserting a vector earlier in the file shifts what the runs
  // cover.
  ExpectRun(vectors, 395, 480);
  ExpectRun(vectors, 540, 598);
}

// ---------------------------------------------------------------------------

struct FormCase {
  const char* source;  // assembled at 0C000h
  // Written just as Hex prints: upper-case pairs with one space between, because the comparison is
  // on text.
  const char* bytes;
};

// Form selection beyond the vectors: the short/long boundaries, SFRs as reg
// and as mem, the generic JMP/CALL, the added names, the worked examples.
const FormCase kForms[] = {
    {"ADD R1, #7", "08 17"},
    {"ADD R1, #8", "06 F1 08 00"},
    {"ADDB RL1, #7", "09 27"},
    {"ADD R1, #-1", "06 F1 FF FF"},
    {"ADD PSW, #1", "06 88 01 00"},
    {"ADDB PSW, RL0", "05 F0 10 FF"},
    {"MOV R3, #15", "E0 F3"},
    {"MOV R3, #16", "E6 F3 10 00"},
    {"MOVB RH0, #15", "E1 F1"},
    {"MOVB RH0, #-1", "E7 F1 FF 00"},
    {"MOV DPP0, #1", "E6 00 01 00"},
    {"CMPI1 R2, #15", "80 F2"},
    {"CMPD2 R2, #16", "B6 F2 10 00"},
    {"MOV DPP0, DPP1", "F2 00 02 FE"},
    {"MOV DPP0, R1", "F6 F1 00 FE"},
    {"MOV R1, DPP1", "F2 F1 02 FE"},
    {"MOVB RL0, PSW", "F3 F0 10 FF"},
    {"MOV R1, [ R2 + #0 ]", "D4 12 00 00"},
    {"MOV R1, [R2-#2]", "D4 12 FE FF"},
    {"MOV R4, DPP3:0123h", "F2 F4 23 C1"},
    {"BFLDH R1, #0F0h, #30h", "1A F1 30 F0"},
    {"BFLDL 0FD02h, #0F0h, #30h", "0A 01 F0 30"},
    {"BSET XPEN", "2F 89"},
    {"BCLR ROMS1", "CE 89"},
    {"BSET Z", "3F 88"},
    {"BCLR N", "0E 88"},
    {"BMOV C, E", "4A 88 88 41"},
    {"MOV WDT, #0", "E6 57 00 00"},
    {"MOV R1, ZEROS", "F2 F1 1C FF"},
    {"MOV ONES, R1", "F6 F1 1E FF"},
    {"PUSH CSP", "EC 04"},
    {"MOV R1, IDMEM", "F2 F1 7A F0"},
    {"MOV R1, IDPROG", "F2 F1 78 F0"},
    {"MOV S0TBIC, R1", "F6 F1 9C F1"},
    {"MOVB ODP3, RL0", "F7 F0 C6 F1"},
    {"JMP cc_UC, 0C000h", "0D FF"},
    {"JMPR cc_UC, 0BF02h", "0D 80"},
    {"JMPR cc_UC, 0C100h", "0D 7F"},
    {"JB R1.0, 0C101h+1", "8A F1 7F 00"},
    {"JMP 0D000h", "EA 00 00 D0"},
    {"JMP cc_C, 0D000h", "EA 80 00 D0"},
    {"JMP 12000h", "FA 01 00 20"},
    {"JMP cc_NZ, [R3]", "9C 33"},
    {"CALL 0C040h", "BB 1F"},
    {"CALL cc_Z, 0C000h", "CA 20 00 C0"},
    {"CALL [R3]", "AB 03"},
    {"JMPI [R3]", "9C 03"},
    {"JMPS 12000h", "FA 01 00 20"},
    {"CALLS 1, 12000h", "DA 01 00 20"},
    {"TRAP #7Fh", "9B FE"},
    {"JNB S0RIC.7, $", "9A B7 FE 70"},
    {"JMPR cc_NE, $-4", "3D FD"},
    {"EXTP #3FFh, #2", "D7 50 FF 03"},
    {"EXTPR R5, #4", "DC F5"},
    {"EXTR #4", "D1 B0"},
    {"ATOMIC #2", "D1 10"},
    {"mov r0, #1234H", "E6 F0 34 12"},
    {"MOV R1, #0x1F", "E6 F1 1F 00"},
    {"MOV R1, #101b", "E0 51"},
    {"MOVB RL0, #'A'", "E7 F0 41 00"},
};

// Relative targets count words from the end of the instruction. At 0C000h a two-byte JMPR to
// 0C100h gives (0C100h - 0C002h) / 2 = 7Fh, the furthest forward, and 0BF02h gives -128, stored as
// 80h. Immediates switch form in the same way: ADD takes 7 in two bytes but needs four for 8.
TEST(C166AsmForms, ShortestFormAndNames) {
  for (const FormCase& c : kForms) {
    AsmResult r = Assemble(std::string("  ORG 0C000h\n  ") + c.source + "\n", "form.a66");
    EXPECT_TRUE(r.errors.empty()) << c.source << "\n" << Errors(r);
    EXPECT_EQ(Hex(r.bytes), c.bytes) << c.source;
  }
}

struct ExprCase {
  const char* expr;
  // Signed, so negative results can be written as they are; the test compares only the low 16
  // bits.
  int64_t value;
};

// Several cases have a different value under another precedence. 12 >> 2+1 is 12 >> 3 = 1, as +
// binds tighter than the shift; 6 & 3 ^ 1 is (6 & 3) ^ 1 = 3, where 6 & (3 ^ 1) would be 2; 1 | 2
// ^ 3 is 1 | (2 ^ 3) = 1, where (1 | 2) ^ 3 would be 0. Division truncates toward zero, so -7 / 2
// is -3.
const ExprCase kExpressions[] = {
    {"2+3*4", 14},      {"(2+3)*4", 20},   {"1 << 4 | 3", 19}, {"12 >> 2+1", 1},   {"6 & 3 ^ 1", 3},
    {"1 | 2 ^ 3", 1},   {"~0 & 0FFh", 255}, {"-7 % 4", -3},     {"-7 / 2", -3},     {"10/3", 3},
    {"0FEB2h", 0xFEB2}, {"0x7f + 1", 128},  {"-(-5)", 5},       {"$ + 2", 0xC002},  {"'z' - 'a'", 25},
    {"HIGH(1234h)", 0x12}, {"LOW(1234h)", 0x34}, {"SOF(12340h)", 0x2340}, {"SEG(12340h)", 1},
    {"PAG(0C123h)", 3}, {"POF(0C123h)", 0x123}, {"S0RBUF + 1", 0xFEB3},
};

TEST(C166AsmExpressions, PrecedenceNumbersAndOperators) {
  for (const ExprCase& c : kExpressions) {
    AsmResult r = Assemble(std::string("  ORG 0C000h\n  DW ") + c.expr + "\n", "expr.a66");
    ASSERT_TRUE(r.errors.empty()) << c.expr << "\n" << Errors(r);
    // Guards the two reads below; as an assertion it ends the test at the first expression with a
    // wrong size.
    ASSERT_EQ(r.bytes.size(), 2u) << c.expr;
    // DW stores the value modulo 65536, low byte first: -3 is expected as FFFDh, the bytes FD FF.
    uint16_t expected = static_cast<uint16_t>(c.value & 0xFFFF);
    EXPECT_EQ(r.bytes[0] | r.bytes[1] << 8, expected) << c.expr;
  }
}

// Forward references: an EQU through another later EQU keeps the short form;
// a forward JMP that turns out far grows to JMPA and moves every label after it.
TEST(C166AsmSymbols, ForwardReferencesSettle) {
  // With the far jump at four bytes, near lands at 0C010h, Sub at 0C012h, after at 0C014h and far
  // at 0C014h + 300 = 0C140h. Names are matched without regard to case, as count and sub show.
  const char* source =
      "        org 0C000h\n"
      "        MOV R1, #count\n"
      "        ADD R2, #BIG\n"
      "        JMP cc_Z, near\n"
      "        JMP far\n"
      "        CALL sub\n"
      "        DW after\n"
      "COUNT   EQU LIMIT - 3\n"
      "LIMIT   EQU 8\n"
      "BIG     EQU 1234h\n"
      "near:   NOP\n"
      "Sub:    RET\n"
      "after:  DS 300\n"
      "far:    NOP\n"
      "        END\n";
  AsmResult r = Assemble(source, "fwd.a66");
  ASSERT_TRUE(r.errors.empty()) << Errors(r);
  ASSERT_EQ(r.bytes.size(), 0x142u);
  Bytes head(r.bytes.begin(), r.bytes.begin() + 0x14);
  // The settled addresses show in the operands: 2D 04 reaches 0C008h + 8 = 0C010h, EA carries
  // 0C140h, BB 02 reaches 0C00Eh + 4 = 0C012h, and the DW holds 0C014h.
  EXPECT_EQ(Hex(head), "E0 51 06 F2 34 12 2D 04 EA 00 40 C1 BB 02 14 C0 CC 00 CB 00");
  // The 300 reserved bytes fill offsets 14h to 13Fh with FF; the next byte belongs to the NOP at
  // far.
  EXPECT_EQ(r.bytes[0x14], 0xFF);
  EXPECT_EQ(r.bytes[0x13F], 0xFF);
  EXPECT_EQ(r.bytes[0x140], 0xCC);
}

// A length that feeds back into its own operand: the short form would make the
// value 8 (needs the long form), the long form makes it 6 (would fit the short
// one). The long form, once taken, is kept.
TEST(C166AsmSymbols, LengthFeedingItsOwnOperandSettlesLong) {
  AsmResult r = Assemble(" ORG 0C000h\na: ADD R1, #(10 - (b - a))\nb: NOP\n", "feedback.a66");
  ASSERT_TRUE(r.errors.empty()) << Errors(r);
  // The operand is 10 - 4 = 6 in the four-byte form. Going back to two bytes because 6 fits would
  // make it 8 again, and the passes would never settle.
  EXPECT_EQ(Hex(r.bytes), "06 F1 06 00 CC 00");
}

// Each EQU in the loop gets its own error, and the first names the symbol its expression refers
// to. The valid NOP yields no bytes, since an error empties the whole image.
TEST(C166AsmSymbols, CircularEquIsReported) {
  AsmResult r = Assemble("A EQU B + 1\nB EQU A\n NOP\n", "loop.a66");
  ASSERT_EQ(r.errors.size(), 2u) << Errors(r);
  EXPECT_EQ(r.errors[0].line, 1);
  EXPECT_NE(r.errors[0].message.find("'B'"), std::string::npos) << r.errors[0].message;
  EXPECT_EQ(r.errors[1].line, 2);
  EXPECT_TRUE(r.bytes.empty());
}

// ---------------------------------------------------------------------------

struct ErrorCase {
  const char* source;
  // Counted from 1, and the line where the fault shows: overlapping code is reported at the RET
  // that writes the bytes, not at the ORG before it.
  int line;
  const char* fault;  // a part of the message
};

// The range cases sit one step past what kForms accepts. JMPR from 0C000h to 0C102h would need a
// distance of 128 words and to 0BF00h one of -129, while a signed byte holds -128 to 127; JB is
// four bytes long, so its first target out of reach is 0C104h.
const ErrorCase kErrors[] = {
    {" ORG 0C000h\n MOVX R1, R2\n", 2, "unknown mnemonic 'MOVX'"},
    {" NOP\n ADD [R5], R1\n", 2, "operands '[R5], R1' not allowed for ADD"},
    {" ADD R1, [R4]\n", 1, "only R0..R3 as pointers"},
    {" CMP 1234h, R1\n", 1, "not allowed for CMP"},
    {" PUSH 1234h\n", 1, "not allowed for PUSH"},
    {" MOV XPERCON, #1\n", 1, "not allowed for MOV"},
    {" MOV R1, cc_UC\n", 1, "not allowed for MOV"},
    {" BMOV R1, R2.1\n", 1, "'R1' is not a bit"},
    {" MOVB R1, #3\n", 1, "MOVB needs a byte register, not R1"},
    {" ADD RL1, R2\n", 1, "ADD needs a word register, not RL1"},
    {" MOVBZ RL1, RL2\n", 1, "needs a word destination"},
    {" ADD R1, R2, R3\n", 1, "ADD takes 2 operands, not 3"},
    {" NOP R1\n", 1, "NOP takes 0 operands"},
    {" JMPR cc_XX, 0\n", 1, "unknown condition code 'cc_XX'"},
    {" MOV R1, #10000h\n", 1, "value 10000h out of range for #data16"},
    {" MOVB RL1, #256\n", 1, "out of range for #data8"},
    {" MOV R1, 10000h\n", 1, "out of range for a 16-bit mem operand"},
    {" TRAP #80h\n", 1, "out of range for trap number"},
    {" EXTR #0\n", 1, "out of range for an instruction count"},
    {" EXTP #400h, #1\n", 1, "out of range for a page number"},
    {" EXTS #100h, #1\n", 1, "out of range for a segment number"},
    {" SHL R1, #16\n", 1, "out of range for a shift count"},
    {" BFLDL R1, #100h, #0\n", 1, "out of range for #mask8"},
    {" BSET R1.16\n", 1, "bit position 16 out of range"},
    {" BSET 0FE00h.1\n", 1, "not a bit-addressable word"},
    {" BSET 0FD01h.1\n", 1, "not a bit-addressable word"},
    {" JMPS 100h, 0\n", 1, "segment 100h out of range"},
    {" DB 300\n", 1, "out of range for DB"},
    {" DW 10000h\n", 1, "out of range for DW"},
    {" MOV R1, #5/0\n", 1, "division by zero"},
    {" MOV R1, #12AB\n", 1, "bad number '12AB'"},
    {" MOV R1, #(3\n", 1, "missing ')'"},
    {" NOP\n JMP nowhere\n", 2, "undefined symbol 'nowhere'"},
    {"x: NOP\nX: NOP\n", 2, "symbol 'X' already defined at line 1"},
    {"Y EQU 1\ny: NOP\n", 2, "symbol 'y' already defined at line 1"},
    {"R3: NOP\n", 1, "cannot be redefined"},
    {"psw EQU 1\n", 1, "cannot be redefined"},
    {" ORG 0C000h\n JMPR cc_UC, 0C102h\n", 2, "relative target 0C102h out of reach"},
    {" ORG 0C000h\n JMPR cc_UC, 0BF00h\n", 2, "out of reach"},
    {" ORG 0C000h\n JB R1.0, 0C104h\n", 2, "out of reach"},
    {" ORG 0C000h\n CALLR 0D000h\n", 2, "out of reach"},
    {" ORG 0C000h\n JMPR cc_UC, 0C003h\n", 2, "odd code address 0C003h"},
    {" JMPA cc_UC, 0C001h\n", 1, "odd code address 0C001h"},
    {" CALLS 1, 1235h\n", 1, "odd code address 1235h"},
    {" ORG 0C000h\n DB 1\n NOP\n", 3, "odd code address 0C001h"},
    {" ORG 0C000h\n JMP cc_NE, 20000h\n", 2, "another segment"},
    {" ORG 0C000h\n JMPA cc_UC, 20000h\n", 2, "another segment"},
    {" ORG 0C000h\n ORG 0B000h\n", 2, "ORG 0B000h lies below the first ORG 0C000h"},
    {" ORG 0C000h\n NOP\n ORG 0C000h\n RET\n", 4, "overlap those of line 2"},
    {" MOV R1, #1 junk\n", 1, "unexpected 'junk'"},
};

TEST(C166AsmErrors, EachFaultNamedWithItsLine) {
  for (const ErrorCase& c : kErrors) {
    AsmResult r = Assemble(c.source, "case.a66");
    // Exactly one error is required, so a fault that sets off follow-on errors fails too. The
    // assertion also guards errors[0] and ends the loop at the first such case.
    ASSERT_EQ(r.errors.size(), 1u) << c.source << Errors(r);
    EXPECT_EQ(r.errors[0].line, c.line) << c.source;
    EXPECT_NE(r.errors[0].message.find(c.fault), std::string::npos) << c.source << r.errors[0].message;
    // The full text is the file name given to Assemble, the line and the message, as in
    // case.a66:2: error: unknown mnemonic 'MOVX'.
    EXPECT_EQ(r.errors[0].text, "case.a66:" + std::to_string(c.line) + ": error: " + r.errors[0].message);
    EXPECT_TRUE(r.bytes.empty()) << c.source;
  }
}

TEST(C166AsmErrors, AllFaultsOfAFileAreReported) {
  const char* source =
      " ORG 0C000h\n"
      " MOVX R1\n"
      " NOP\n"
      " ADD R1, [R7]\n"
      " JMPR cc_UC, missing\n"
      " NOP\n"
      " DB 1000\n";
  AsmResult r = Assemble(source, "many.a66");
  std::vector<int> lines;
  for (const auto& e : r.errors) lines.push_back(e.line);
  // Errors come in source order whatever their kind, and the valid lines between them add none.
  EXPECT_EQ(lines, (std::vector<int>{2, 4, 5, 7})) << Errors(r);

  std::string flood;
  for (int i = 0; i < 150; ++i) flood += " BAD\n";
  r = Assemble(flood, "flood.a66");
  // Reporting stops after 100 errors and one closing notice is added, so 150 bad lines give 101
  // entries, with the notice at index 100.
  ASSERT_EQ(r.errors.size(), 101u);
  EXPECT_EQ(r.errors[99].line, 100);
  EXPECT_NE(r.errors[100].message.find("too many errors"), std::string::npos);
}

// ---------------------------------------------------------------------------

TEST(C166AsmImage, OrgGapsAndReservedBytes) {
  AsmResult r = Assemble(" ORG 100h\n DB 1\n ORG 104h\n DW 0203h\n DS 2\n DB 4, 'ab'\n", "img.a66");
  ASSERT_TRUE(r.errors.empty()) << Errors(r);
  EXPECT_EQ(r.origin, 0x100u);
  // 01 lies at 100h, the gap 101h to 103h reads FF, the DW puts 03 02 at 104h, DS leaves FF FF at
  // 106h, and the last DB starts at 108h.
  EXPECT_EQ(Hex(r.bytes), "01 FF FF FF 03 02 FF FF 04 61 62");

  // back into a gap left earlier, above the first ORG
  r = Assemble(" ORG 100h\n ORG 104h\n DB 2\n ORG 102h\n DB 1\n EVEN\n", "back.a66");
  ASSERT_TRUE(r.errors.empty()) << Errors(r);
  EXPECT_EQ(r.origin, 0x100u);
  // The image begins at the first ORG even though no byte was placed there. EVEN moves on from
  // 103h to 104h, where the 02 already lies, without counting as an overlap.
  EXPECT_EQ(Hex(r.bytes), "FF FF 01 FF 02");

  // code before any ORG starts at 0
  r = Assemble(" NOP\n ORG 6\n RET\n", "zero.a66");
  ASSERT_TRUE(r.errors.empty()) << Errors(r);
  EXPECT_EQ(r.origin, 0u);
  // NOP takes 0 and 1, the gap 2 to 5 is filled with FF, and RET follows at 6.
  EXPECT_EQ(Hex(r.bytes), "CC 00 FF FF FF FF CB 00");
}

TEST(C166AsmListing, AddressBytesAndSource) {
  const char* source =
      "; demo\n"
      "        ORG 0C000h\n"
      "COUNT   EQU 3\n"
      "start:  MOV R1, #COUNT\r\n"
      "        DB 'hello'\n"
      "        DS 1\n"
      "        JMPS 0, start ; again\n";
  AsmResult r = Assemble(source, "list.a66");
  ASSERT_TRUE(r.errors.empty()) << Errors(r);
  // A row holds at most four bytes, so the fifth letter of hello goes to a row of its own with its
  // address and no source text. EQU shows its value in place of an address, DS shows an address
  // but no bytes, and the carriage return in the source is dropped.
  EXPECT_EQ(r.listing,
            "                     ; demo\n"
            "00C000                       ORG 0C000h\n"
            "        =0003        COUNT   EQU 3\n"
            "00C000  E0 31        start:  MOV R1, #COUNT\n"
            "00C002  68 65 6C 6C          DB 'hello'\n"
            "00C006  6F\n"
            "00C007                       DS 1\n"
            "00C008  FA 00 00 C0          JMPS 0, start ; again\n");
}

// ---------------------------------------------------------------------------
// The program

class C166AsmProgram : public ::testing::Test {
 protected:
  // Holds every file of one test, err.txt included; the helpers below take names relative to it.
  std::filesystem::path dir;

  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    // unique per process: several build trees may run these tests at once
    dir = std::filesystem::temp_directory_path() /
          ("c166asm_test_" + std::to_string(std::random_device{}()) + "_" + info->name());
    // Clears whatever an earlier run may have left under the same name, so checks for absent files
    // start from an empty folder.
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
  }
  // Google Test calls this after a failed assertion as well, so the folder goes either way.
  void TearDown() override { std::filesystem::remove_all(dir); }

  std::string PathOf(const std::string& name) const { return (dir / name).string(); }

  void Write(const std::string& name, const std::string& text) const {
    // Binary mode keeps line ends as the test wrote them on Windows too. The stream closes on
    // return, before Run starts the program.
    std::ofstream out(dir / name, std::ios::binary);
    out << text;
  }
  // A missing file reads as an empty string, so a search in it fails the expectation instead of
  // throwing.
  std::string Read(const std::string& name) const {
    std::ifstream in(dir / name, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  // Runs the program with `args`, standard error into err.txt; returns its exit status.
  int Run(const std::string& args) const {
    std::string program = C166ASM_PROGRAM;
#if defined(_WIN32)
    for (char& c : program)
      if (c == '/') c = '\\';
    // cmd.exe strips the first and last quote of a command line like this one; the extra outer
    // pair is there to be stripped, leaving the quotes around each path intact.
    std::string command = "\"\"" + program + "\" " + args + " 2> \"" + PathOf("err.txt") + "\"\"";
    return std::system(command.c_str());
#else
    std::string command = "'" + program + "' " + args + " 2> '" + PathOf("err.txt") + "'";
    int status = std::system(command.c_str());
    // On POSIX, system returns a wait status that must be decoded. A program killed by a signal
    // gives -1, which matches none of the expected statuses 0, 1 and 2.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
#endif
  }
  // Double quotes work in both cmd.exe and the POSIX shell, so the same arguments serve both
  // branches of Run and paths may hold spaces.
  std::string Q(const std::string& name) const { return "\"" + PathOf(name) + "\""; }
};

TEST_F(C166AsmProgram, WritesTheImageAndTheListing) {
  Write("ok.a66", "  ORG 0E000h\nloop: JMPR cc_UC, loop\n  ORG 0E004h\n  DB 'A'\n");
  ASSERT_EQ(Run(Q("ok.a66") + " -o " + Q("ok.bin") + " --list " + Q("ok.lst")), 0) << Read("err.txt");
  // The image starts at the first ORG, not at address 0: the jump to itself is 0D FF, a distance
  // of -1 word from 0E002h, then two fill bytes and the A at 0E004h.
  EXPECT_EQ(Read("ok.bin"), std::string("\x0D\xFF\xFF\xFF\x41", 5));
  EXPECT_NE(Read("ok.lst").find("00E000  0D FF        loop: JMPR cc_UC, loop"), std::string::npos) << Read("ok.lst");
}

TEST_F(C166AsmProgram, AssemblyErrorsExitWithOneAndWriteNothing) {
  Write("bad.a66", "  NOP\n  MOVX R1\n  JMPR cc_UC, nowhere\n");
  EXPECT_EQ(Run(Q("bad.a66") + " -o " + Q("bad.bin")), 1);
  std::string err = Read("err.txt");
  // Only the end of the file name is matched, because the program was given a full path. Both
  // errors must appear, so the first one does not stop the assembly.
  EXPECT_NE(err.find("bad.a66:2: error: unknown mnemonic 'MOVX'"), std::string::npos) << err;
  EXPECT_NE(err.find("bad.a66:3: error: undefined symbol 'nowhere'"), std::string::npos) << err;
  EXPECT_FALSE(std::filesystem::exists(dir / "bad.bin"));
}

// Status 2 keeps wrong arguments and unusable files apart from status 1, which stands for errors
// in the source.
TEST_F(C166AsmProgram, UsageAndFileFaultsExitWithTwo) {
  Write("ok.a66", "  NOP\n");
  EXPECT_EQ(Run(""), 2);
  EXPECT_EQ(Run(Q("ok.a66")), 2);                                // no -o
  EXPECT_EQ(Run(Q("ok.a66") + " -o"), 2);                        // -o without a name
  EXPECT_EQ(Run(Q("ok.a66") + " -o " + Q("x.bin") + " -q"), 2);  // unknown option
  EXPECT_EQ(Run(Q("missing.a66") + " -o " + Q("x.bin")), 2);
  EXPECT_EQ(Run(Q("ok.a66") + " -o " + Q("no_such_dir/x.bin")), 2);
  // The image path is usable here, so the fault comes from the listing alone.
  EXPECT_EQ(Run(Q("ok.a66") + " -o " + Q("x.bin") + " --list " + Q("no_such_dir/x.lst")), 2);
  // Each Run overwrites err.txt, so this sees only the message of the last call.
  EXPECT_NE(Read("err.txt").find("cannot write"), std::string::npos);
}

}  // namespace
