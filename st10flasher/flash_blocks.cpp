/*
 * Answers questions about flash addresses and block names from the kBlocks table, keeping no state
 * between calls. FlashAddress brings an image address down to its place in the flash and lets
 * BlockAt decide whether a block holds it, while BlockText goes the other way and lifts the low
 * blocks into the mirror for display. MaskText puts a set of blocks into words.
 */
#include "st10flasher/flash_blocks.h"

#include <cstdio>

namespace st10 {

int BlockAt(uint32_t address) {
  for (uint32_t block = 0; block < kBlockCount; ++block) {
    if (address >= kBlocks[block].start && address - kBlocks[block].start < kBlocks[block].size) {
      return static_cast<int>(block);
    }
  }
  return -1;
}

bool FlashAddress(uint32_t imageAddress, uint32_t* flashAddress, bool* inMirror) {
  *inMirror = imageAddress >= kMirrorStart && imageAddress < kMirrorEnd;
  *flashAddress = *inMirror ? imageAddress - kMirrorStart : imageAddress;
  // 012345h becomes 002345h, in B0; 008000h stays as it is and fails, since no block covers
  // 008000h-017FFFh.
  return BlockAt(*flashAddress) >= 0;
}

std::string BlockText(uint32_t block, bool roms1) {
  if (block >= kBlockCount) return "";
  uint32_t start = kBlocks[block].start;
  if (roms1 && start < kMirrorEnd - kMirrorStart) start += kMirrorStart;
  char text[64];
  std::snprintf(text, sizeof text, "B%u: %u KB at %06Xh-%06Xh", block, kBlocks[block].size / 1024, start,
                start + kBlocks[block].size - 1);
  return text;
}

std::string MaskText(uint32_t mask, const std::string& label) {
  std::string text;
  for (uint32_t block = 0; block < kBlockCount; ++block) {
    if (!(mask & (1u << block))) continue;
    if (!text.empty()) text += ", ";
    text += label.empty() ? std::to_string(block) : label + " " + std::to_string(block);
  }
  // With an empty label the mask 81h gives "0, bits 80h beyond the chip's 7 blocks".
  const uint32_t beyond = mask & ~kAllBlocksMask;
  if (beyond) {
    char bits[64];
    std::snprintf(bits, sizeof bits, "%sbits %Xh beyond the chip's %u blocks", text.empty() ? "" : ", ", beyond,
                  kBlockCount);
    text += bits;
  }
  return text.empty() ? "none" : text;
}

}  // namespace st10
