// What the chip tests share: a host that drives RxD0 with frames at its own
// rate, and the way a test gets the chip to run a 32-byte loader.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sim/st10/chip.h"

namespace sim::st10::testing {

constexpr uint64_t kUs = 1'000'000;  // in ps
constexpr uint64_t kMs = 1'000 * kUs;

// When cycle `cycles` starts at `hz`, in ps.
// True when one of the chip's diagnostics holds `words`.
inline bool HasDiagnostic(const Chip& chip, const std::string& words) {
  for (const std::string& line : chip.Diagnostics()) {
    if (line.find(words) != std::string::npos) return true;
  }
  return false;
}

inline uint64_t CyclePs(uint64_t cycles, uint32_t hz = 40'000'000) {
  return static_cast<uint64_t>(std::llround(static_cast<double>(cycles) * 1e12 / hz));
}

// Puts `bytes` on RxD0 from `startPs` at `baud`, each frame right after the
// one before; returns when the last stop bit ends.
inline uint64_t HostSend(Chip& chip, const std::vector<uint8_t>& bytes, double baud, uint64_t startPs) {
  const double frame = 10 * 1e12 / baud;
  for (size_t i = 0; i < bytes.size(); ++i) {
    chip.Receive(bytes[i], baud, startPs + static_cast<uint64_t>(std::llround(static_cast<double>(i) * frame)));
  }
  return startPs + static_cast<uint64_t>(std::llround(static_cast<double>(bytes.size()) * frame));
}

// A loader whose first instruction spins in place (JMPR cc_UC, $ = 0D FFh),
// padded with NOPs (CC 00h).
inline std::vector<uint8_t> SpinningLoader() {
  std::vector<uint8_t> loader{0x0D, 0xFF};
  while (loader.size() < 32) {
    loader.push_back(0xCC);
    loader.push_back(0x00);
  }
  return loader;
}

// Resets `chip` into bootstrap mode at 0, sends the zero byte at `baud` at
// 1 ms and `loader` after the answer, and runs until the loader started.
// Returns the frames the chip sent.
inline std::vector<SentFrame> BootLoader(Chip& chip, const std::vector<uint8_t>& loader, double baud = 9600) {
  chip.ResetIntoBootstrap(0);
  uint64_t at = HostSend(chip, {0x00}, baud, kMs);
  at = HostSend(chip, loader, baud, at + 100 * kUs);
  chip.RunUntil(at + kMs);
  return chip.TakeSent();
}

// The chip with a spinning loader started at 9600 Bd: a core that does
// nothing while a test works the chip through its bus.
class RunningChipTest : public ::testing::Test {
 protected:
  void Boot() {
    chip_ = std::make_unique<Chip>(flash_, options_);
    BootLoader(*chip_, SpinningLoader());
    ASSERT_EQ(chip_->CurrentMode(), Chip::Mode::kRunning);
  }
  // Runs the chip for `ps` more.
  void Run(uint64_t ps) { chip_->RunUntil(chip_->NowPs() + ps); }
  bool Diagnosed(const std::string& words) const { return HasDiagnostic(*chip_, words); }

  FlashArray flash_;
  ChipOptions options_;
  std::unique_ptr<Chip> chip_;
};

}  // namespace sim::st10::testing
