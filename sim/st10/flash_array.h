// The ST10F269's on-chip flash array: 256 KB in seven blocks, addressed as
// the chip sees it with ROMS1 clear, B0 to B2 in the first 32 KB and B3 to
// B6 from 018000h (docs/st10f269.md §2.1). An erase sets a block's bytes to
// FFh; programming can only clear bits. The chip's flash controller works
// on it; whoever owns the chip (the ECU model) keeps the array across power
// cycles.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace sim::st10 {

struct FlashBlock {
  uint32_t start;
  uint32_t size;
};

constexpr int kFlashBlockCount = 7;
constexpr FlashBlock kFlashBlocks[kFlashBlockCount] = {
    {0x000000, 0x4000},  {0x004000, 0x2000},  {0x006000, 0x2000},  {0x018000, 0x8000},
    {0x020000, 0x10000}, {0x030000, 0x10000}, {0x040000, 0x10000},
};
constexpr uint32_t kFlashEnd = 0x050000;  // one past the last flash address

class FlashArray {
 public:
  FlashArray();  // erased throughout

  // The block holding `address`, or -1 outside the flash.
  static int BlockAt(uint32_t address);
  // True when every byte of the range is flash.
  static bool IsFlash(uint32_t address, uint32_t length);

  uint8_t At(uint32_t address) const { return address < kFlashEnd ? bytes_[address] : 0xFF; }  // FFh outside the flash
  std::vector<uint8_t> Read(uint32_t address, uint32_t length) const;
  void EraseBlock(int block);
  // An erase cut short: the block is neither what it was nor blank. What a
  // real cut leaves is not documented; this erases the second half (with
  // whatever a code keeps at the end of its block) and keeps the first, so
  // that a code there counts as broken, the safe reading.
  void EraseBlockPartly(int block);
  // Clears the bits of the flash byte that are 0 in `value`; false (the byte
  // still cleared where it could be) when `value` needs a bit at 1 that is 0.
  bool Program(uint32_t address, uint8_t value);
  // Puts bytes in place whatever was there: how the flash comes preloaded.
  void Store(uint32_t address, const std::vector<uint8_t>& bytes);
  bool Blank(uint32_t address, uint32_t length, uint32_t* firstNotBlank) const;

  // The whole address space 0 to kFlashEnd, FFh where there is no flash.
  const std::vector<uint8_t>& Image() const { return bytes_; }

  // What the array went through since it was made.
  struct Counters {
    uint32_t bytesProgrammed = 0;
    int erases = 0;  // blocks erased to the end
  };
  Counters& Count() { return counters_; }
  const Counters& Count() const { return counters_; }

 private:
  std::vector<uint8_t> bytes_;
  Counters counters_;
};

}  // namespace sim::st10
