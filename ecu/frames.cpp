// Frame checksum and byte helpers.
#include "ecu/ecu.h"

int32_t FrameChecksum(const uint8_t* bytes, int32_t length) {
  int32_t running = 0xFFFF;
  for (int32_t i = 0; i < length; ++i) {
    running -= bytes[i];
    if (running <= 1) running += 0xFFFF;
  }
  return running + 1;
}

uint8_t LowByte(int32_t value) { return static_cast<uint8_t>(value & 0xFF); }

uint8_t HighByte(int32_t value) { return static_cast<uint8_t>((value / 256) & 0xFF); }

uint16_t WordFromBytes(int low, int high) { return static_cast<uint16_t>(((high & 0xFF) << 8) | (low & 0xFF)); }
