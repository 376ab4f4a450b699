// The faults of the chip side (bootstrap loader, monitor, flash) that tests
// can switch on, the counts that make a fault given once fire once, and the
// checksums the chip side's frames and records carry.
#pragma once

#include <cstddef>
#include <cstdint>

namespace sim {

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

// Counted while the ECU lives, power cycles included.
struct ChipFaultCounts {
  int programCommands = 0;  // program command frames received whole
  int garbledChunks = 0;    // of them, changed on the way by the garble fault
  int erasesStarted = 0;    // erase operations the chip was seen working on
  int powerCuts = 0;        // the power-cut fault fires once
};

// CRC-16/CCITT (polynomial 1021h, initial FFFFh) and CRC-32 (reflected
// 04C11DB7h, initial and final XOR FFFFFFFFh), as the chip side computes
// them.
uint16_t ChipCrc16(const uint8_t* bytes, size_t count);
uint32_t ChipCrc32(const uint8_t* bytes, size_t count);

}  // namespace sim
