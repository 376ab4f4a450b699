// The ST10F269's watchdog timer: WDT counts up at fCPU/2 or fCPU/128 from
// WDTREL·256 and resets the chip when it overflows; SRVWDT reloads it,
// DISWDT stops it only before the first EINIT or SRVWDT.
#pragma once

#include <cstdint>

#include "sim/st10/chip_support.h"

namespace sim::st10 {

class Watchdog {
 public:
  static constexpr uint16_t kWdt = 0xFEAE, kWdtCon = 0xFFAE;
  // WDTCON reset-source flags.
  static constexpr uint16_t kWdtr = 1u << 1, kSwr = 1u << 2, kShwr = 1u << 3, kLhwr = 1u << 4;

  // A reset: WDTCON flags `resetFlags`, the counter at 0000h, running from
  // `now` (a normal reset) or stopped (bootstrap mode).
  void Reset(uint64_t now, uint16_t resetFlags, bool running);

  uint16_t Counter(uint64_t now) const;
  uint16_t Con() const { return con_; }
  // Software writes WDTIN and WDTREL; the flags are read-only.
  void WriteCon(uint16_t value, uint64_t now);
  void Service(uint64_t now);  // SRVWDT
  // DISWDT; false when it came too late to have any effect.
  bool Disable(uint64_t now);
  void EndInit();  // EINIT
  bool InitEnded() const { return initEnded_; }
  bool Running() const { return running_; }

  // The cycle at which the counter overflows.
  uint64_t Next() const { return expiry_; }

 private:
  uint64_t Divider() const { return (con_ & 1) ? 128 : 2; }
  void Rebase(uint64_t now, uint32_t count);

  uint16_t con_ = 0;
  bool running_ = false;
  bool initEnded_ = false;
  bool serviced_ = false;
  uint64_t baseCycle_ = 0;
  uint32_t baseCount_ = 0;
  uint64_t expiry_ = kNever;
};

}  // namespace sim::st10
