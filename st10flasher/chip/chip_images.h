// The chip-side code of ST10Flasher as the host sends it, assembled by the
// build from st10flasher/chip/*.a66: the first loader the bootstrap loader
// takes, stage 2a (checks itself, measures the line, moves it to the fast
// rate and takes 2b there), stage 2b (serves the load's packets), stage 3
// (switches the XRAM on) and the flash monitor, each at its load address.
#pragma once

#include <cstddef>
#include <cstdint>

namespace st10::chip {

struct Image {
  const uint8_t* bytes;
  size_t size;
  uint16_t base;  // where it lives in segment 0
};

extern const Image kFirstLoader;  // 00'FA40h, exactly 32 bytes
extern const Image kStage2;       // stage 2a: 00'FA60h, its check words last
extern const Image kStage2b;      // 00'F900h, its end address first, its check words last
extern const Image kStage3;       // 00'F800h, run by stage 2b
// Stage 2a's unchecked prologue: after E5h the first loader takes the rest
// of 2a again, from this offset.
extern const size_t kStage2Prologue;
extern const Image kMonitor;      // 00'E000h, its end address first, its check word last

}  // namespace st10::chip
