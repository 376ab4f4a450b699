// The C166/ST10 assembler behind c166asm: A166-style source text in, a flat
// binary image, a listing and the errors (file:line: error: ...) out.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace c166asm {

struct AsmError {
  int line = 0;         // 1-based source line
  std::string message;  // the fault alone, e.g. "unknown mnemonic 'MOVX'"
  std::string text;     // "file:line: error: message"
};

struct AsmResult {
  std::vector<uint8_t> bytes;  // the image from `origin` on, gaps filled with FFh; empty on errors
  uint32_t origin = 0;         // address of bytes[0]: the first ORG (0 when code comes before any ORG)
  std::string listing;         // address, bytes and source text per line
  std::vector<AsmError> errors;
};

// Assembles a whole source file; fileName is used in the error texts only.
AsmResult Assemble(const std::string& text, const std::string& fileName);

}  // namespace c166asm
