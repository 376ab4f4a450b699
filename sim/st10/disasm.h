// The C166 disassembler: the A166 text of one instruction from its bytes, for
// traces of the simulated ST10F269 and for checking the assembler. Encodings
// and A166 notation as in docs/c166-isa.md §2 and §4.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace sim::st10 {

// The length in bytes (2 or 4) of an instruction, from its first byte.
int InstructionLength(uint8_t opcode);

// The A166 text of the instruction at `bytes` (`available` bytes readable),
// placed at the code address `address` (CSP * 10000h + IP); *length gets the
// bytes it takes. Relative targets come out as absolute addresses in the
// same segment. Undefined or malformed encodings, and too few bytes, come out
// as a DB line; so does an encoding an assembler would not produce from the
// text (a long immediate form where the short one fits, an ignored byte not
// 00h), with the instruction in a comment. `esfr`: inside an
// EXTR/EXTPR/EXTSR window, where reg and bitoff operands name the ESFRs.
std::string Disassemble(const uint8_t* bytes, size_t available, uint32_t address, int* length,
                        bool esfr = false);

}  // namespace sim::st10
