// The chip's flash array.
#include "sim/st10/flash_array.h"

namespace sim::st10 {

// The vector spans the hole from 008000h to 017FFFh too, so a chip address is its own index.
// Program and Store skip the hole, which keeps it at FFh.
FlashArray::FlashArray() : bytes_(kFlashEnd, 0xFF) {}

int FlashArray::BlockAt(uint32_t address) {
  for (int block = 0; block < kFlashBlockCount; ++block) {
    if (address >= kFlashBlocks[block].start && address - kFlashBlocks[block].start < kFlashBlocks[block].size) {
      return block;
    }
  }
  return -1;
}

bool FlashArray::IsFlash(uint32_t address, uint32_t length) {
  // An empty range is judged by its start address alone.
  if (length == 0) return BlockAt(address) >= 0;
  // Comparing with the room left avoids a wrap in address + length, which the loop below relies
  // on.
  if (address >= kFlashEnd || length > kFlashEnd - address) return false;
  // The only hole lies between B2 and B3.
  for (uint32_t at = address; at < address + length;) {
    const int block = BlockAt(at);
    if (block < 0) return false;
    // Jumps to the end of the block. For 007F00h with length 200h, B2 ends at 008000h, still below
    // 008100h, and BlockAt then finds the hole.
    at = kFlashBlocks[block].start + kFlashBlocks[block].size;
  }
  return true;
}

std::vector<uint8_t> FlashArray::Read(uint32_t address, uint32_t length) const {
  std::vector<uint8_t> bytes;
  bytes.reserve(length);
  for (uint32_t i = 0; i < length; ++i) bytes.push_back(At(address + i));
  return bytes;
}

void FlashArray::EraseBlock(int block) {
  if (block < 0 || block >= kFlashBlockCount) return;
  const FlashBlock& b = kFlashBlocks[block];
  for (uint32_t i = 0; i < b.size; ++i) bytes_[b.start + i] = 0xFF;
  ++counters_.erases;
}

void FlashArray::EraseBlockPartly(int block) {
  if (block < 0 || block >= kFlashBlockCount) return;
  const FlashBlock& b = kFlashBlocks[block];
  // For B1 (2000h bytes) this clears 005000h to 005FFFh. The erase counter stays as it is.
  for (uint32_t i = b.size / 2; i < b.size; ++i) bytes_[b.start + i] = 0xFF;
}

bool FlashArray::Program(uint32_t address, uint8_t value) {
  if (BlockAt(address) < 0) return false;
  const uint8_t before = bytes_[address];
  // Programming F0h over 0Fh stores 00h and returns false.
  bytes_[address] = static_cast<uint8_t>(before & value);
  ++counters_.bytesProgrammed;
  return (before & value) == value;
}

void FlashArray::Store(uint32_t address, const std::vector<uint8_t>& bytes) {
  for (size_t i = 0; i < bytes.size(); ++i) {
    const uint32_t at = address + static_cast<uint32_t>(i);
    if (BlockAt(at) >= 0) bytes_[at] = bytes[i];
  }
}

// On success *firstNotBlank is the end of the range. Addresses outside the flash read FFh and so
// count as blank.
bool FlashArray::Blank(uint32_t address, uint32_t length, uint32_t* firstNotBlank) const {
  for (uint32_t i = 0; i < length; ++i) {
    if (At(address + i) != 0xFF) {
      *firstNotBlank = address + i;
      return false;
    }
  }
  *firstNotBlank = address + length;
  return true;
}

}  // namespace sim::st10
