// The Erase/Program Controller's command decoding, timing and status word.
//
// The references leave several details open; the choices here:
// - a write that does not fit the sequence returns to read mode without an
//   error (usual for this command style), with a diagnostic;
// - writes while the controller programs or erases are ignored; in the
//   erase window 30h adds a block and restarts the window, any other write
//   (erase suspend B0h included, which is not modelled) abandons the erase;
// - programming a 1 over a 0 programs what it can (old AND new) and ends
//   with FSB.5 (docs/st10f269.md §2.6 [L]); under the program-one-silent
//   doubt it ends without it, logged; a failed operation keeps FSB.6
//   toggling until F0h;
// - the status high byte reads 00h.
#include "sim/st10/flash_controller.h"

namespace sim::st10 {
namespace {

// Compared with the low 16 bits of the physical address, so command cycles are recognised in
// whichever 64 KB segment the write falls.
constexpr uint16_t kCommand1 = 0x1554, kCommand2 = 0x2AA8;

}  // namespace

FlashController::FlashController(FlashArray& flash, const ChipOptions& options, const ChipClock& clock,
                                 DiagnosticLog& log)
    : flash_(flash), options_(options), clock_(clock), log_(log) {}

// The array is not touched: it changes only in Fire, so an operation stopped here has had no
// effect on it. The toggle bits keep their phase.
void FlashController::Reset() {
  state_ = State::kRead;
  eraseBlocks_ = 0;
  eraseStarted_ = false;
  programOperation_ = false;
  next_ = kNever;
}

uint16_t FlashController::Read(uint32_t linear) {
  // The low byte sits at the even address: 34h at 000100h and 12h at 000101h read as 1234h.
  if (!ShowsStatus()) return static_cast<uint16_t>(flash_.At(linear) | flash_.At(linear + 1) << 8);
  uint8_t status = 0;
  // An erase leaves FSB.7 at 0, the complement of bit 7 in an erased FFh. When programming 0080h
  // the bit also reads 0 until the word is done, then 1 from the array.
  if (programOperation_) {
    if (!(programData_ & 0x80)) status |= 0x80;  // FSB.7: bit 7 of the data, complemented
  }
  if (toggle6_) status |= 0x40;
  // Two status reads in a row differ in FSB.6, which is how polling software sees that the
  // operation has not ended.
  toggle6_ = !toggle6_;
  if (state_ == State::kError) status |= 0x20;
  // Still 0 during the erase window, which tells software that further blocks can be added.
  if (eraseStarted_) status |= 0x08;
  const int block = FlashArray::BlockAt(linear);
  // FSB.2 flips only on reads inside a selected block, so reads elsewhere don't disturb its phase.
  // Finish keeps eraseBlocks_ after a failed erase, so the toggling goes on until F0h.
  if (!programOperation_ && block >= 0 && (eraseBlocks_ >> block) & 1) {
    if (toggle2_) status |= 0x04;
    toggle2_ = !toggle2_;
  }
  return status;
}

// The write that breaks the sequence is not looked at again as a first cycle. A second A8h at
// 1554h, for example, ends in read mode, and software has to start over with another A8h.
void FlashController::Abort(uint32_t physical, uint16_t data, uint64_t now, const char* expected) {
  log_.Add(now, "flash: command sequence abandoned by " + FormatHex(data, 4) + " at " + FormatAddress(physical) +
                    " (expected " + expected + ")");
  state_ = State::kRead;
}

void FlashController::Write(uint32_t physical, uint32_t linear, uint16_t data, uint64_t now) {
  const uint16_t offset = physical & 0xFFFF;
  const uint8_t code = data & 0xFF;
  const bool reset = code == 0xF0;
  // The comparison relies on the order of State: the states before kEraseWindow are those of a
  // sequence still being entered. kProgramSetup is left out because its next write is data, so
  // 12F0h there is a word to program and not a reset.
  if (reset && state_ < State::kEraseWindow && state_ != State::kProgramSetup) {
    state_ = State::kRead;  // Read/Reset: valid at any point of a sequence
    return;
  }
  switch (state_) {
    case State::kRead:
      if (offset == kCommand1 && code == 0xA8) {
        state_ = State::kUnlocked1;
      } else {
        log_.Add(now, "flash: write of " + FormatHex(data, 4) + " to " + FormatAddress(physical) +
                          " is no command cycle; ignored");
      }
      return;
    case State::kUnlocked1:
      if (offset == kCommand2 && code == 0x54) {
        state_ = State::kUnlocked2;
      } else {
        Abort(physical, data, now, "54h at 2AA8h");
      }
      return;
    case State::kUnlocked2:
      if (offset == kCommand1 && code == 0xA0) {
        state_ = State::kProgramSetup;
      } else if (offset == kCommand1 && code == 0x80) {
        state_ = State::kEraseSetup1;
      } else {
        Abort(physical, data, now, "A0h or 80h at 1554h");
      }
      return;
    case State::kProgramSetup:
      // This flag selects which status bits Read builds, so it has to be set before the state
      // shows status. The erase fields are cleared so that nothing of an earlier erase shows.
      programOperation_ = true;
      programAddress_ = linear;
      programData_ = data;
      eraseStarted_ = false;
      eraseBlocks_ = 0;
      state_ = State::kProgramming;
      // Only the finish cycle is set here. The array keeps the old word until Fire runs for that
      // cycle.
      next_ = now + clock_.CyclesForNs(options_.timing.programWordNs);
      return;
    case State::kEraseSetup1:
      if (offset == kCommand1 && code == 0xA8) {
        state_ = State::kEraseSetup2;
      } else {
        Abort(physical, data, now, "A8h at 1554h");
      }
      return;
    case State::kEraseSetup2:
      if (offset == kCommand2 && code == 0x54) {
        state_ = State::kEraseSetup3;
      } else {
        Abort(physical, data, now, "54h at 2AA8h");
      }
      return;
    case State::kEraseSetup3:
      programOperation_ = false;
      eraseStarted_ = false;
      if (offset == kCommand1 && code == 0x10) {
        // Chip erase selects all blocks: with seven of them the mask is 7Fh. StartErase needs the
        // mask already set, since the erase time is worked out from it, and no window is opened
        // for adding blocks.
        eraseBlocks_ = (1u << kFlashBlockCount) - 1;
        StartErase(now);
      } else if (code == 0x30) {
        // Block erase takes its block from the address, so the offset is not checked against a
        // command address. A 30h at 004000h selects B1, mask 02h.
        eraseBlocks_ = static_cast<uint8_t>(1u << FlashArray::BlockAt(linear));
        state_ = State::kEraseWindow;
        next_ = now + clock_.CyclesForNs(options_.timing.eraseWindowNs);
      } else {
        Abort(physical, data, now, "30h in a block or 10h at 1554h");
      }
      return;
    case State::kEraseWindow:
      if (code == 0x30) {
        eraseBlocks_ = static_cast<uint8_t>(eraseBlocks_ | 1u << FlashArray::BlockAt(linear));
        // The window counts again from this write. Naming a block twice leaves the mask unchanged
        // but still restarts the window.
        next_ = now + clock_.CyclesForNs(options_.timing.eraseWindowNs);
      } else {
        log_.Add(now, "flash: " + FormatHex(data, 4) + " at " + FormatAddress(physical) +
                          " during the erase window abandons the erase" +
                          (code == 0xB0 ? " (erase suspend is not modelled)" : ""));
        // No block has been erased yet at this point, so dropping the mask and the pending event
        // is all it takes to abandon the erase.
        state_ = State::kRead;
        eraseBlocks_ = 0;
        next_ = kNever;
      }
      return;
    case State::kProgramming:
    case State::kErasing:
      log_.Add(now, "flash: write of " + FormatHex(data, 4) + " to " + FormatAddress(physical) +
                        " while the controller is busy; ignored");
      return;
    case State::kError:
      if (reset) {
        state_ = State::kRead;
        eraseBlocks_ = 0;
        eraseStarted_ = false;
        programOperation_ = false;
      } else {
        log_.Add(now, "flash: write of " + FormatHex(data, 4) + " to " + FormatAddress(physical) +
                          " while the controller reports an error (F0h clears it); ignored");
      }
      return;
  }
}

// A byte write drops a sequence or an erase window, but a running operation or a reported error
// goes on as before, with only the log entry.
void FlashController::WriteByte(uint32_t physical, uint8_t data, uint64_t now) {
  log_.Add(now, "flash: byte write of " + FormatHex(data, 2) + " to " + FormatAddress(physical) +
                    " is not a valid command cycle");
  if (state_ < State::kEraseWindow) {
    state_ = State::kRead;
  } else if (state_ == State::kEraseWindow) {
    state_ = State::kRead;
    eraseBlocks_ = 0;
    next_ = kNever;
  }
}

uint64_t FlashController::EraseCycles() const { return clock_.CyclesForNs(options_.timing.EraseNs(eraseBlocks_)); }

// `at` is the cycle the erase begins, which for a block erase is the end of the window. With
// eraseNeverEnds no finish is scheduled, and since writes are ignored while erasing, only Reset
// leaves this state.
void FlashController::StartErase(uint64_t at) {
  state_ = State::kErasing;
  eraseStarted_ = true;
  next_ = options_.eraseNeverEnds ? kNever : at + EraseCycles();
}

// After a failure the operation's fields are kept, because Read still builds the status from them
// until F0h clears them in Write.
void FlashController::Finish(bool failed) {
  next_ = kNever;
  state_ = failed ? State::kError : State::kRead;
  if (!failed) {
    eraseBlocks_ = 0;
    eraseStarted_ = false;
    programOperation_ = false;
  }
}

void FlashController::Fire() {
  // Times are taken from the scheduled cycle, so the erase that follows a window starts exactly
  // where the window ended, even if Fire is called later.
  const uint64_t at = next_;
  if (state_ == State::kEraseWindow) {
    StartErase(at);
    return;
  }
  if (state_ == State::kProgramming) {
    if (options_.programFails) {
      Finish(true);
      return;
    }
    bool kept = true;
    // Both bytes are programmed even when the first reports a lost bit, since &= does not
    // short-circuit. The word 1234h at 000100h puts 34h there and 12h at 000101h.
    kept &= flash_.Program(programAddress_, static_cast<uint8_t>(programData_));
    kept &= flash_.Program(programAddress_ + 1, static_cast<uint8_t>(programData_ >> 8));
    if (!kept && options_.doubts.programOneSilent) {
      log_.Add(at, "flash: program of " + FormatHex(programData_, 4) + " at " + FormatHex(programAddress_, 6) +
                       " asked for a 1 over a 0; the 0 stays and no error is reported (program-one-silent)");
      kept = true;
    }
    Finish(!kept);
    return;
  }
  if (state_ == State::kErasing) {
    // An erase set to fail leaves the blocks as they were; only the status shows the failure.
    if (!options_.eraseFails) {
      for (int block = 0; block < kFlashBlockCount; ++block) {
        if ((eraseBlocks_ >> block) & 1) flash_.EraseBlock(block);
      }
    }
    Finish(options_.eraseFails);
    return;
  }
  next_ = kNever;
}

}  // namespace sim::st10
