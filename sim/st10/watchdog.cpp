// The watchdog's counter, computed from the cycle it was last (re)loaded.
#include "sim/st10/watchdog.h"

namespace sim::st10 {

void Watchdog::Reset(uint64_t now, uint16_t resetFlags, bool running) {
  con_ = resetFlags & (kWdtr | kSwr | kShwr | kLhwr);
  initEnded_ = false;
  serviced_ = false;
  running_ = running;
  Rebase(now, 0);
}

void Watchdog::Rebase(uint64_t now, uint32_t count) {
  baseCycle_ = now;
  baseCount_ = count;
  expiry_ = running_ ? now + (0x10000 - count) * Divider() : kNever;
}

uint16_t Watchdog::Counter(uint64_t now) const {
  if (!running_) return static_cast<uint16_t>(baseCount_);
  const uint64_t count = baseCount_ + (now - baseCycle_) / Divider();
  return static_cast<uint16_t>(count > 0xFFFF ? 0xFFFF : count);
}

void Watchdog::WriteCon(uint16_t value, uint64_t now) {
  const uint32_t count = Counter(now);
  con_ = static_cast<uint16_t>((value & 0xFF01) | (con_ & 0x00FE));
  // A new input clock applies from now; a new WDTREL at the next reload.
  Rebase(now, count);
}

void Watchdog::Service(uint64_t now) {
  serviced_ = true;
  con_ &= static_cast<uint16_t>(~kWdtr);
  Rebase(now, static_cast<uint32_t>(con_ >> 8) << 8);
}

bool Watchdog::Disable(uint64_t now) {
  if (initEnded_ || serviced_) return false;
  const uint32_t count = Counter(now);
  running_ = false;
  Rebase(now, count);
  return true;
}

void Watchdog::EndInit() {
  initEnded_ = true;
  con_ &= static_cast<uint16_t>(~(kWdtr | kSwr | kShwr | kLhwr));
}

}  // namespace sim::st10
