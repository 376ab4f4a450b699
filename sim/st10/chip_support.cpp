// The chip's clock arithmetic and its diagnostics list.
#include "sim/st10/chip_support.h"

#include <cmath>
#include <cstdio>

namespace sim::st10 {
namespace {

__extension__ typedef unsigned __int128 Wide;  // cycles x 10^12 needs more than 64 bits
constexpr uint64_t kPsPerSecond = 1'000'000'000'000ULL;

}  // namespace

uint64_t ChipClock::Ps(uint64_t cycles) const {
  return static_cast<uint64_t>(static_cast<Wide>(cycles) * kPsPerSecond / hz_);
}

uint64_t ChipClock::CycleAtOrAfter(double ps) const {
  if (ps <= 0) return 0;
  // A hair below the exact quotient, so that a time computed in floating
  // point that should fall on a cycle boundary does not land one cycle late.
  const double cycles = std::ceil(ps * hz_ / 1e12 - 1e-6);
  return cycles <= 0 ? 0 : static_cast<uint64_t>(cycles);
}

uint64_t ChipClock::CycleAtOrAfter(uint64_t ps) const {
  return static_cast<uint64_t>((static_cast<Wide>(ps) * hz_ + kPsPerSecond - 1) / kPsPerSecond);
}

uint64_t ChipClock::CyclesForNs(uint64_t ns) const {
  const Wide product = static_cast<Wide>(ns) * hz_;
  return static_cast<uint64_t>((product + 999'999'999) / 1'000'000'000);
}

void DiagnosticLog::Add(uint64_t cycle, const std::string& text) {
  if (kept_.size() >= kCap) {
    ++dropped_;
    return;
  }
  char time[32];
  std::snprintf(time, sizeof time, "%.6f ms: ", static_cast<double>(clock_.Ps(cycle)) / 1e9);
  kept_.push_back(time + text);
}

std::vector<std::string> DiagnosticLog::List() const {
  std::vector<std::string> list = kept_;
  if (dropped_ > 0) list.push_back(std::to_string(dropped_) + " more diagnostics not kept");
  return list;
}

std::string FormatHex(uint32_t value, int digits) {
  char text[16];
  std::snprintf(text, sizeof text, "%0*Xh", digits, static_cast<unsigned>(value));
  return text;
}

std::string FormatAddress(uint32_t address) {
  char text[16];
  std::snprintf(text, sizeof text, "%02X'%04Xh", static_cast<unsigned>(address >> 16),
                static_cast<unsigned>(address & 0xFFFF));
  return text;
}

}  // namespace sim::st10
