// The flash of the ST10F269: seven blocks, their masks (bit n for block Bn;
// bit 2, B2, holds the ECU's boot code) and the ROMS1 mapping, under which
// the first 32 KB (B0 to B2) appear at 010000h-017FFFh instead of 000000h.
#pragma once

#include <cstdint>
#include <string>

namespace st10 {

struct Block {
  uint32_t start;  // in the map with ROMS1 clear
  uint32_t size;
};

constexpr uint32_t kBlockCount = 7;
constexpr Block kBlocks[kBlockCount] = {
    {0x000000, 0x4000},  {0x004000, 0x2000},  {0x006000, 0x2000},  {0x018000, 0x8000},
    {0x020000, 0x10000}, {0x030000, 0x10000}, {0x040000, 0x10000},
};
constexpr uint32_t kAllBlocksMask = (1u << kBlockCount) - 1;
constexpr uint32_t kFlashEnd = 0x050000;
constexpr uint32_t kMirrorStart = 0x010000;  // where B0 to B2 appear with ROMS1 set
constexpr uint32_t kMirrorEnd = 0x018000;

// The block holding a flash address (ROMS1 clear), or -1.
int BlockAt(uint32_t address);
// Where an address of an image lies in the flash: the first 32 KB's ROMS1
// mirror comes down to 000000h. False outside the flash and its mirror.
bool FlashAddress(uint32_t imageAddress, uint32_t* flashAddress, bool* inMirror);

// "B2: 8 KB at 006000h-007FFFh", the mirror's addresses for B0 to B2 when
// `roms1` is set.
std::string BlockText(uint32_t block, bool roms1);
// "bank 0, bank 3" for the mask 9 and the label "bank"; "none" for 0; bits
// beyond the seven blocks are named as such.
std::string MaskText(uint32_t mask, const std::string& label);

}  // namespace st10
