// The modelled flash and the chip side's own checksums.
#include "sim/chip_flash.h"

namespace sim {

// Keeps the flash as one flat array indexed by chip address, so the hole between B2 and B3 has
// bytes too; they stay FFh because programming and storing write only where BlockAt finds a block.
// Full erases and programmed bytes are counted for the chip side, while preloading and a partial
// erase leave the counts alone.
ChipFlash::ChipFlash() : bytes_(kFlashEnd, 0xFF) {}

int ChipFlash::BlockAt(uint32_t address) {
  for (int block = 0; block < kFlashBlockCount; ++block) {
    if (address >= kFlashBlocks[block].start && address - kFlashBlocks[block].start < kFlashBlocks[block].size) {
      return block;
    }
  }
  return -1;
}

bool ChipFlash::IsFlash(uint32_t address, uint32_t length) {
  if (length == 0) return BlockAt(address) >= 0;
  // Subtracting avoids the 32-bit wrap-around that address + length could have.
  if (address >= kFlashEnd || length > kFlashEnd - address) return false;
  // The only hole lies between B2 and B3.
  for (uint32_t at = address; at < address + length;) {
    const int block = BlockAt(at);
    if (block < 0) return false;
    // Goes on from the block's end: 2000h bytes from 007000h lead to 008000h, where no block is
    // found.
    at = kFlashBlocks[block].start + kFlashBlocks[block].size;
  }
  return true;
}

std::vector<uint8_t> ChipFlash::Read(uint32_t address, uint32_t length) const {
  std::vector<uint8_t> bytes;
  bytes.reserve(length);
  for (uint32_t i = 0; i < length; ++i) bytes.push_back(At(address + i));
  return bytes;
}

void ChipFlash::EraseBlock(int block) {
  if (block < 0 || block >= kFlashBlockCount) return;
  const FlashBlock& b = kFlashBlocks[block];
  for (uint32_t i = 0; i < b.size; ++i) bytes_[b.start + i] = 0xFF;
  ++counters_.erases;
}

void ChipFlash::EraseBlockPartly(int block) {
  if (block < 0 || block >= kFlashBlockCount) return;
  const FlashBlock& b = kFlashBlocks[block];
  for (uint32_t i = b.size / 2; i < b.size; ++i) bytes_[b.start + i] = 0xFF;
}

bool ChipFlash::Program(uint32_t address, uint8_t value) {
  if (BlockAt(address) < 0) return false;
  const uint8_t before = bytes_[address];
  // F0h programmed with 3Ch leaves 30h and returns false, and the byte still counts as programmed.
  bytes_[address] = static_cast<uint8_t>(before & value);
  ++counters_.bytesProgrammed;
  return (before & value) == value;
}

void ChipFlash::Store(uint32_t address, const std::vector<uint8_t>& bytes) {
  for (size_t i = 0; i < bytes.size(); ++i) {
    const uint32_t at = address + static_cast<uint32_t>(i);
    if (BlockAt(at) >= 0) bytes_[at] = bytes[i];
  }
}

// The hole and addresses past the end read as FFh, so they count as blank, as does a length of 0.
bool ChipFlash::Blank(uint32_t address, uint32_t length, uint32_t* firstNotBlank) const {
  for (uint32_t i = 0; i < length; ++i) {
    if (At(address + i) != 0xFF) {
      *firstNotBlank = address + i;
      return false;
    }
  }
  *firstNotBlank = address + length;
  return true;
}

uint16_t ChipCrc16(const uint8_t* bytes, size_t count) {
  uint16_t crc = 0xFFFF;
  for (size_t i = 0; i < count; ++i) {
    // The byte joins at the top, where the loop tests and shifts out bits.
    crc = static_cast<uint16_t>(crc ^ (bytes[i] << 8));
    for (int bit = 0; bit < 8; ++bit) {
      crc = static_cast<uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1);
    }
  }
  return crc;
}

uint32_t ChipCrc32(const uint8_t* bytes, size_t count) {
  uint32_t crc = 0xFFFFFFFFu;
  for (size_t i = 0; i < count; ++i) {
    crc ^= bytes[i];
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 1) ? (crc >> 1) ^ 0xEDB88320u : crc >> 1;
  }
  return ~crc;
}

}  // namespace sim
