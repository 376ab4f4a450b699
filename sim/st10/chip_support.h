// What the parts of the simulated ST10F269 share: the CPU clock that counts
// the chip's time (cycles, shown as picoseconds without drift) and the
// capped list of diagnostics, the rule breaks a test or a user must see.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace sim::st10 {

// An event that is not due.
constexpr uint64_t kNever = UINT64_MAX;

class ChipClock {
 public:
  explicit ChipClock(uint32_t hz) : hz_(hz) {}
  uint32_t Hz() const { return hz_; }
  // When cycle `cycles` starts, in picoseconds, rounded down; exact for any
  // cycle count (no accumulated rounding).
  uint64_t Ps(uint64_t cycles) const;
  double PsExact(uint64_t cycles) const { return static_cast<double>(cycles) * 1e12 / hz_; }
  // The first cycle that starts at or after `ps`.
  uint64_t CycleAtOrAfter(double ps) const;
  uint64_t CycleAtOrAfter(uint64_t ps) const;
  // A duration in whole cycles, rounded up.
  uint64_t CyclesForNs(uint64_t ns) const;

 private:
  uint32_t hz_;
};

class DiagnosticLog {
 public:
  static constexpr size_t kCap = 100;
  explicit DiagnosticLog(const ChipClock& clock) : clock_(clock) {}
  // Notes `text` at chip time `cycle`; past the cap only counts it.
  void Add(uint64_t cycle, const std::string& text);
  // The notes, each "<time in ms>: <text>", and a last line saying how many
  // more were left out.
  std::vector<std::string> List() const;
  size_t Count() const { return kept_.size() + dropped_; }

 private:
  const ChipClock& clock_;
  std::vector<std::string> kept_;
  size_t dropped_ = 0;
};

// "01'2AA8h": how the diagnostics write a physical address.
std::string FormatAddress(uint32_t address);
std::string FormatHex(uint32_t value, int digits);

}  // namespace sim::st10
