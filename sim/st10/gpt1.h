// GPT1's core timer T3 in timer mode (docs/st10f269.md §4.6 [M]): while
// T3R is set it counts at fCPU/(8·2^T3I), up or down as T3UD says, and an
// overflow FFFFh→0000h or underflow 0000h→FFFFh sets T3IR. The count is
// worked out from the CPU cycle when a register is accessed, so a running
// T3 costs nothing per instruction; only with T3IE set is the next
// overflow an event, so that its interrupt comes at its exact cycle.
#pragma once

#include <cstdint>

#include "sim/st10/chip_support.h"

namespace sim::st10 {

class Gpt1 {
 public:
  static constexpr uint16_t kT3 = 0xFE42, kT3Con = 0xFF42, kT3Ic = 0xFF62;

  explicit Gpt1(DiagnosticLog& log) : log_(log) {}

  // Reset values (all 0, T3 stopped) at cycle `now`.
  void Reset(uint64_t now);
  static bool IsRegister(uint16_t address) { return address == kT3 || address == kT3Con || address == kT3Ic; }
  // A register at cycle `now`; not const, since T3IR is set on the way.
  uint16_t Read(uint16_t address, uint64_t now);
  void Write(uint16_t address, uint16_t value, uint64_t now);
  // T3IC as it stands (T3IR is up to date whenever T3IE is set).
  uint16_t Ic() const { return ic_; }
  // While T3 runs with T3IE set and T3IR clear: the cycle of its next
  // overflow or underflow, which sets T3IR; else kNever.
  uint64_t Next() const { return next_; }
  void Fire();

 private:
  // T3R set and a mode that is modelled.
  bool Running() const;
  // Brings T3 and T3IR up to `now`.
  void Advance(uint64_t now);
  void Schedule();

  DiagnosticLog& log_;
  uint16_t con_ = 0, ic_ = 0;
  uint16_t count_ = 0;  // T3 at cycle base_, the start of a count period
  uint64_t base_ = 0;
  uint64_t next_ = kNever;
};

}  // namespace sim::st10
