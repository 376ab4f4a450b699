// The chip-side code of ST10Flasher as the host sends it, assembled by the
// build from st10flasher/chip/*.a66: the first loader the bootstrap loader
// takes, stage 2 (switches the XRAM on and takes the monitor) and the flash
// monitor, each at its load address.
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
extern const Image kStage2;       // 00'F600h, its end address first
extern const Image kMonitor;      // 00'C000h, its end address first, its check word last

}  // namespace st10::chip
