// The simulator's disassembler against our assembler, two sides written
// apart from the same reference: every instruction of the shared vectors,
// decoded to A166 text and assembled again at its own address, gives back
// its bytes, and so does the whole program decoded line by line.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "sim/st10/disasm.h"
#include "tools/c166asm/assembler.h"

namespace {

struct Vector {
  std::vector<uint8_t> bytes;
  std::string text;
  uint32_t address;
};

std::vector<Vector> ReadVectors() {
  std::vector<Vector> vectors;
  std::ifstream in(C166_VECTORS);
  EXPECT_TRUE(in) << "cannot read " << C166_VECTORS;
  std::string line;
  uint32_t address = 0xC000;  // the vectors form one program from 0C000h
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    const size_t tab = line.find('\t');
    if (tab == std::string::npos) continue;
    Vector vector;
    std::istringstream hex(line.substr(0, tab));
    std::string pair;
    while (hex >> pair) vector.bytes.push_back(static_cast<uint8_t>(std::stoul(pair, nullptr, 16)));
    vector.text = line.substr(tab + 1);
    vector.address = address;
    address += static_cast<uint32_t>(vector.bytes.size());
    vectors.push_back(vector);
  }
  return vectors;
}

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
  const std::vector<Vector> vectors = ReadVectors();
  ASSERT_EQ(vectors.size(), 598u);
  std::string program = Org(vectors.front().address);
  int windowLeft = 0;
  int plainData = 0;
  for (const Vector& v : vectors) {
    int length = 0;
    const std::string text =
        sim::st10::Disassemble(v.bytes.data(), v.bytes.size(), v.address, &length, windowLeft > 0);
    if (windowLeft > 0) --windowLeft;
    EXPECT_EQ(length, static_cast<int>(v.bytes.size())) << v.text;
    const c166asm::AsmResult result = c166asm::Assemble(Org(v.address) + text + "\n", "roundtrip.a66");
    ASSERT_TRUE(result.errors.empty()) << v.text << " -> " << text << ": " << result.errors[0].text;
    EXPECT_EQ(result.bytes, v.bytes) << v.text << " -> " << text;
    if (text.rfind("DB", 0) == 0) ++plainData;
    program += text + "\n";
    if (OpensEsfrWindow(v.text)) {
      // The window's count is in the instruction: #1..#4.
      const size_t hash = v.text.rfind('#');
      windowLeft = hash == std::string::npos ? 0 : std::stoi(v.text.substr(hash + 1));
    }
  }
  // Each is an instruction an assembler writes, so none comes back as data.
  EXPECT_EQ(plainData, 0) << "vectors that came back as DB lines";
  const c166asm::AsmResult whole = c166asm::Assemble(program, "roundtrip.a66");
  ASSERT_TRUE(whole.errors.empty()) << whole.errors[0].text;
  std::vector<uint8_t> expected;
  for (const Vector& v : vectors) expected.insert(expected.end(), v.bytes.begin(), v.bytes.end());
  EXPECT_EQ(whole.bytes, expected);
}

}  // namespace
