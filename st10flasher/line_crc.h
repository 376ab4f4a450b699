// The checksums of the monitor's line: CRC-16/CCITT over each frame, CRC-32
// over flash ranges when programming is verified.
#pragma once

#include <cstddef>
#include <cstdint>

namespace st10 {

uint16_t Crc16(const uint8_t* bytes, size_t count);
// `crc` carries on from an earlier part of the same range.
uint32_t Crc32(const uint8_t* bytes, size_t count, uint32_t crc = 0);

}  // namespace st10
