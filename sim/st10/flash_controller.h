// The ST10F269 flash's Erase/Program Controller: it decodes command cycles
// (word writes to offsets 1554h/2AA8h with A8h, 54h, then A0h or 80h, A8h,
// 54h, then 30h or 10h; F0h resets), programs words and erases blocks in
// its own time, and while it works every read of the flash returns its
// status word (FSB.7 data polling, FSB.6 toggle, FSB.5 error, FSB.3 erase
// started, FSB.2 toggle inside erasing blocks).
#pragma once

#include <cstdint>
#include <string>

#include "sim/st10/chip.h"
#include "sim/st10/chip_support.h"
#include "sim/st10/flash_array.h"

namespace sim::st10 {

class FlashController {
 public:
  FlashController(FlashArray& flash, const ChipOptions& options, const ChipClock& clock, DiagnosticLog& log);

  // Read mode, nothing running: a reset stops an operation (the array keeps
  // what it had before the operation).
  void Reset();

  // The word at flash address `linear` (as with ROMS1 = 0, even), or the
  // status word while the controller works or reports an error. Each read
  // of the status flips the toggle bits.
  uint16_t Read(uint32_t linear);
  // Reads return the status word.
  bool ShowsStatus() const { return state_ >= State::kEraseWindow; }

  // A word write to the flash at `physical` (which maps flash address
  // `linear`), at cycle `now`.
  void Write(uint32_t physical, uint32_t linear, uint16_t data, uint64_t now);
  // A byte write: not a valid command cycle.
  void WriteByte(uint32_t physical, uint8_t data, uint64_t now);

  // The blocks an erase is working on (bit n: block n), 0 when none is.
  uint8_t BlocksErasing() const { return state_ == State::kErasing ? eraseBlocks_ : 0; }

  uint64_t Next() const { return next_; }
  void Fire();

 private:
  enum class State {
    kRead,
    kUnlocked1,      // 1554h <- A8h
    kUnlocked2,      // 2AA8h <- 54h
    kProgramSetup,   // 1554h <- A0h: the next write is the word
    kEraseSetup1,    // 1554h <- 80h
    kEraseSetup2,    // 1554h <- A8h
    kEraseSetup3,    // 2AA8h <- 54h
    kEraseWindow,    // blocks can still be added with 30h
    kProgramming,
    kErasing,
    kError,          // an operation failed: status with FSB.5 until F0h
  };
  void Abort(uint32_t physical, uint16_t data, uint64_t now, const char* expected);
  void StartErase(uint64_t at);
  void Finish(bool failed);
  uint64_t EraseCycles() const;

  FlashArray& flash_;
  const ChipOptions& options_;
  const ChipClock& clock_;
  DiagnosticLog& log_;

  State state_ = State::kRead;
  bool programOperation_ = false;  // the running or failed operation programs (else erases)
  uint32_t programAddress_ = 0;
  uint16_t programData_ = 0;
  uint8_t eraseBlocks_ = 0;  // bit n: block n
  bool eraseStarted_ = false;
  bool toggle6_ = false;
  bool toggle2_ = false;
  uint64_t next_ = kNever;
};

}  // namespace sim::st10
