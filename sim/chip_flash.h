// The ECU processor's on-chip flash, an ST10F269's 256 KB in seven blocks,
// addressed as the chip sees it with ROMS1 clear: B0 to B2 in the first
// 32 KB, B3 to B6 from 018000h. An erase sets a block's bytes to FFh;
// programming can only clear bits. It belongs to the model, so what is
// programmed stays across power cycles. Also the faults of the chip side
// (bootstrap loader, monitor, flash) that tests can switch on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace sim {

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

struct ChipFaults {
  bool bootstrapSilent = false;   // the bootstrap loader never answers the zero byte
  uint8_t identification = 0xD5;  // the byte the bootstrap loader answers with
  bool eraseFails = false;        // every erase ends with the controller's error bit; the block stays as it was
  bool eraseNeverEnds = false;    // an erase keeps the flash controller busy until the chip is reset
  bool programFails = false;      // every word program ends with the error bit; nothing is programmed
  int garbleChunk = 0;            // the n-th program command (from 1) arrives with a byte changed ...
  int garbleTimes = 1;            // ... and so do the ones after it, this many in all
  uint32_t powerCutAfterBytes = 0;  // power goes after this many bytes were programmed (0: never) ...
  int powerCutInErase = 0;          // ... or during the n-th erase (from 1; 0: never) ...
  uint32_t powerCutMs = 300;        // ... and comes back this much later
};

class ChipFlash {
 public:
  ChipFlash();  // erased throughout

  // The block holding `address`, or -1 outside the flash.
  static int BlockAt(uint32_t address);
  // True when every byte of the range is flash.
  static bool IsFlash(uint32_t address, uint32_t length);

  uint8_t At(uint32_t address) const { return address < kFlashEnd ? bytes_[address] : 0xFF; }  // FFh outside the flash
  std::vector<uint8_t> Read(uint32_t address, uint32_t length) const;
  void EraseBlock(int block);
  // An erase cut short: the block is neither what it was nor blank. What a
  // real cut leaves is not documented; the model erases the second half
  // (with the identity record a code keeps at the end of its block) and
  // keeps the first, so that the code there counts as broken, the safe
  // reading.
  void EraseBlockPartly(int block);
  // Clears the bits of the flash byte that are 0 in `value`; false (the byte
  // still cleared where it could be) when `value` needs a bit at 1 that is 0.
  bool Program(uint32_t address, uint8_t value);
  // Puts bytes in place whatever was there: how the flash comes preloaded.
  void Store(uint32_t address, const std::vector<uint8_t>& bytes);
  bool Blank(uint32_t address, uint32_t length, uint32_t* firstNotBlank) const;

  // The whole address space 0 to kFlashEnd, FFh where there is no flash.
  const std::vector<uint8_t>& Image() const { return bytes_; }

  // Counts that the chip side keeps while the ECU lives, power cycles
  // included (so that a fault given once fires once).
  struct Counters {
    int programCommands = 0;  // program command frames received whole
    int garbledChunks = 0;    // of them, changed on the way by the garble fault
    uint32_t bytesProgrammed = 0;
    int erases = 0;        // blocks erased to the end
    int erasesStarted = 0;  // erase operations the chip was seen working on
    int powerCuts = 0;  // the power-cut fault fires once
  };
  Counters& Count() { return counters_; }
  const Counters& Count() const { return counters_; }

 private:
  std::vector<uint8_t> bytes_;
  Counters counters_;
};

// CRC-16/CCITT (polynomial 1021h, initial FFFFh) and CRC-32 (reflected
// 04C11DB7h, initial and final XOR FFFFFFFFh), as the chip side computes
// them.
uint16_t ChipCrc16(const uint8_t* bytes, size_t count);
uint32_t ChipCrc32(const uint8_t* bytes, size_t count);

}  // namespace sim
