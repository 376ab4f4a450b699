// The simulator's disassembler against our assembler, two sides written
// apart from the same reference (docs/c166-isa.md): every instruction of
// tests/data/c166_vectors.tsv, decoded to A166 text and assembled again at
// its own address, gives back its bytes, and so does the whole program
// decoded line by line.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "sim/st10/disasm.h"
#include "tests/tools/c166_vectors.h"
#include "tools/c166asm/assembler.h"

namespace {

std::string Org(uint32_t address) {
  char text[32];
  std::snprintf(text, sizeof text, "ORG 0%Xh\n", address);
  return text;
}

// Inside an EXTR-style window the reg and bitoff fields name ESFRs; the
// vectors put every such window at the end, after ATOMIC/EXT* lines.
bool OpensEsfrWindow(const std::string& text) {
  std::string upper;
  for (char c : text) upper += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return upper.rfind("EXTR", 0) == 0 || upper.rfind("EXTPR", 0) == 0 || upper.rfind("EXTSR", 0) == 0;
}

TEST(DisassemblerRoundTripTest, EveryVectorDecodesToTextThatAssemblesToItsBytes) {
  const std::vector<C166Vector> vectors = LoadC166Vectors();
  ASSERT_EQ(vectors.size(), 598u);
  std::string program = Org(vectors.front().address);
  int windowLeft = 0;
  int plainData = 0;
  for (const C166Vector& v : vectors) {
    int length = 0;
    const std::string text =
        sim::st10::Disassemble(v.bytes.data(), v.bytes.size(), v.address, &length, windowLeft > 0);
    if (windowLeft > 0) --windowLeft;
    EXPECT_EQ(length, static_cast<int>(v.bytes.size())) << v.source;
    const c166asm::AsmResult result = c166asm::Assemble(Org(v.address) + text + "\n", "roundtrip.a66");
    ASSERT_TRUE(result.errors.empty()) << v.source << " -> " << text << ": " << result.errors[0].text;
    EXPECT_EQ(result.bytes, v.bytes) << v.source << " -> " << text;
    if (text.rfind("DB", 0) == 0) ++plainData;
    program += text + "\n";
    if (OpensEsfrWindow(v.source)) {
      // The window's count is in the instruction: #1..#4.
      const size_t hash = v.source.rfind('#');
      windowLeft = hash == std::string::npos ? 0 : std::stoi(v.source.substr(hash + 1));
    }
  }
  // Each is an instruction an assembler writes, so none comes back as data.
  EXPECT_EQ(plainData, 0) << "vectors that came back as DB lines";
  const c166asm::AsmResult whole = c166asm::Assemble(program, "roundtrip.a66");
  ASSERT_TRUE(whole.errors.empty()) << whole.errors[0].text;
  std::vector<uint8_t> expected;
  for (const C166Vector& v : vectors) expected.insert(expected.end(), v.bytes.begin(), v.bytes.end());
  EXPECT_EQ(whole.bytes, expected);
}

}  // namespace
