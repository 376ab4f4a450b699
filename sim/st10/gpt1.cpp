// T3: its count, direction, prescaler and overflow flag, brought up to date
// lazily: every access first advances T3 by the whole count periods since
// the last one.
//
// Choices where the reference is silent:
// - the prescaler starts with T3R: the first count comes 8·2^T3I cycles
//   after the write that sets it; writing T3 while it runs keeps the
//   prescaler's phase;
// - a mode other than timer mode (T3M ≠ 000) or T3UDE = 1 (direction from
//   the T3EUD pin) is not modelled: such a T3CON is kept but T3 does not
//   count, with a diagnostic;
// - T3OE and T3OTL are plain storage: the toggle latch and the T3OUT pin
//   are not modelled, nor T2, T4 and their interrupt control registers;
#include "sim/st10/gpt1.h"

#include <string>

namespace sim::st10 {
namespace {

// T3CON bits.
constexpr uint16_t kT3I = 0x0007, kT3M = 0x0038, kT3R = 1u << 6, kT3Ud = 1u << 7, kT3Ude = 1u << 8,
                   kT3Oe = 1u << 9;
constexpr uint16_t kIr = 0x0080, kIe = 0x0040;  // T3IR, T3IE in T3IC

}  // namespace

void Gpt1::Reset(uint64_t now) {
  con_ = ic_ = count_ = 0;
  base_ = now;
  next_ = kNever;
}

void Gpt1::Schedule() {
  next_ = kNever;
  if (!Running() || (ic_ & (kIe | kIr)) != kIe) return;
  const uint64_t prescale = 8ull << (con_ & kT3I);
  const uint64_t ticks = (con_ & kT3Ud) ? uint64_t{count_} + 1 : 0x10000ull - count_;
  next_ = base_ + ticks * prescale;
}

void Gpt1::Fire() {
  Advance(next_);
  Schedule();
}

bool Gpt1::Running() const { return (con_ & kT3R) && !(con_ & (kT3M | kT3Ude)); }

void Gpt1::Advance(uint64_t now) {
  if (!Running() || now <= base_) return;
  const uint64_t prescale = 8ull << (con_ & kT3I);
  const uint64_t ticks = (now - base_) / prescale;
  base_ += ticks * prescale;
  const bool wraps = (con_ & kT3Ud) ? ticks > count_ : count_ + ticks > 0xFFFF;
  count_ = static_cast<uint16_t>((con_ & kT3Ud) ? count_ - ticks : count_ + ticks);
  if (wraps) ic_ |= kIr;
  Schedule();
}

uint16_t Gpt1::Read(uint16_t address, uint64_t now) {
  Advance(now);
  switch (address) {
    case kT3: return count_;
    case kT3Con: return con_;
    case kT3Ic: return ic_;
    default: return 0;
  }
}

void Gpt1::Write(uint16_t address, uint16_t value, uint64_t now) {
  Advance(now);
  switch (address) {
    case kT3:
      count_ = value;
      break;
    case kT3Con: {
      const bool wasRunning = Running();
      const uint16_t old = con_;
      con_ = value;
      if (Running() && !wasRunning) base_ = now;
      if ((con_ & (kT3M | kT3Ude)) && (con_ & (kT3M | kT3Ude)) != (old & (kT3M | kT3Ude))) {
        log_.Add(now, "GPT1: T3CON = " + FormatHex(con_, 4) +
                          ((con_ & kT3M) ? " selects T3M = " + std::to_string((con_ & kT3M) >> 3)
                                         : std::string(" sets T3UDE (direction from T3EUD)")) +
                          ", which is not modelled; T3 does not count");
      }
      if ((con_ & kT3Oe) && !(old & kT3Oe)) log_.Add(now, "GPT1: T3OE set; the T3OUT output is not modelled");
      break;
    }
    case kT3Ic:
      ic_ = value;
      break;
    default:
      break;
  }
  Schedule();
}

}  // namespace sim::st10
