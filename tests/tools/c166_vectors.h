// The C166 instruction vectors (tests/data/c166_vectors.tsv, its path in
// C166_VECTORS; where they come from: docs/c166-isa.md): one program placed
// from 0C000h, each line at 0C000h plus the lengths of the lines above it.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

struct C166Vector {
  std::vector<uint8_t> bytes;
  std::string source;  // as an A166 programmer writes it
  uint32_t address = 0;
  int fileLine = 0;
};

inline std::vector<C166Vector> LoadC166Vectors() {
  std::vector<C166Vector> vectors;
  std::ifstream in(C166_VECTORS);
  EXPECT_TRUE(in) << "cannot read " << C166_VECTORS;
  std::string line;
  uint32_t address = 0xC000;
  int fileLine = 0;
  while (std::getline(in, line)) {
    ++fileLine;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    const size_t tab = line.find('\t');
    EXPECT_NE(tab, std::string::npos) << "vectors line " << fileLine;
    if (tab == std::string::npos) continue;
    C166Vector v;
    std::istringstream hex(line.substr(0, tab));
    std::string pair;
    while (hex >> pair) v.bytes.push_back(static_cast<uint8_t>(std::stoul(pair, nullptr, 16)));
    v.source = line.substr(tab + 1);
    v.address = address;
    v.fileLine = fileLine;
    address += static_cast<uint32_t>(v.bytes.size());
    vectors.push_back(v);
  }
  return vectors;
}
