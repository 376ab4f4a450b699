// The simulated ECU's line and time: bytes in both directions with the
// times they are wholly on the line, the running code, and timed events.
#include "sim/ecu_model.h"

#include <algorithm>
#include <cmath>

#include "sim/chip_code.h"
#include "sim/firmware_code.h"
#include "sim/identity_record.h"
#include "sim/st10/uart_frame.h"

namespace sim {

namespace {

// The program calls the firmware with a wakeup byte after a quiet line (at
// least 100 ms between its tries); the bytes of a packet follow each other
// within a byte time or two.
constexpr uint64_t kWakeupQuietUs = 20000;

}  // namespace

EcuModel::EcuModel(const EcuSetup& setup, uint64_t nowUs)
    : setup_(setup), nowUs_(nowUs), random_(setup.faults.line.seed) {
  if (!setup_.flashImage.empty()) {
    flash_.Store(0, setup_.flashImage);
  } else {
    const EcuIdentity& identity = setup_.state.identity;
    PreloadFirmware(flash_, identity.firmwareMajor, identity.firmwareMinor, identity.firmwareBuild,
                    identity.bootMajor, identity.bootMinor);
  }
  if (setup_.entry == EcuSetup::Entry::kBootstrapPin) {
    Start(std::make_unique<ChipCode>(*this, nowUs * 1000, false));
  } else {
    Start(MakeFirmwareCode(setup_.state.powerUpCode));
  }
}

std::unique_ptr<EcuCode> EcuModel::PowerUpCode(uint64_t atUs) {
  if (setup_.entry == EcuSetup::Entry::kBootstrapPin) return std::make_unique<ChipCode>(*this, atUs * 1000, false);
  const int unexpected = setup_.faults.powerUpAs;
  return MakeFirmwareCode(unexpected >= 0 ? static_cast<CodeKind>(unexpected) : setup_.state.powerUpCode);
}

void EcuModel::Restart(uint64_t atUs) { Run(PowerUpCode(atUs), atUs); }

double EcuModel::Draw() {
  // splitmix64: the same sequence from a seed wherever the model runs.
  uint64_t z = (random_ += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  z ^= z >> 31;
  return static_cast<double>(z >> 11) * 0x1.0p-53;
}

bool EcuModel::CrossFlashLink(uint8_t* value) {
  ++flashLinkBytes_;
  const LineFaults& line = setup_.faults.line;
  if (linkBytesSinceStart_++ < line.cleanLoadBytes) return true;
  if (line.dropRate > 0 && Draw() < line.dropRate) return false;
  if (line.noiseRate > 0 && Draw() < line.noiseRate) {
    *value = static_cast<uint8_t>(*value ^ (1u << static_cast<unsigned>(Draw() * 8)));
  }
  return true;
}

void EcuModel::MendLine() {
  const uint64_t seed = setup_.faults.line.seed;
  setup_.faults.line = LineFaults();
  setup_.faults.line.seed = seed;
  setup_.faults.chip.powerCutAfterBytes = 0;
  setup_.faults.chip.powerCutInErase = 0;
}

void EcuModel::Start(std::unique_ptr<EcuCode> code) {
  quietAtUs_ = kNever;
  linkBytesSinceStart_ = 0;
  const auto* firmware = dynamic_cast<const FirmwareCode*>(code.get());
  if (firmware) {
    EcuState& state = setup_.state;
    const Identity main = ReadMainIdentity(flash_);
    const Identity boot = ReadBootIdentity(flash_);
    state.identity.firmwareMajor = main.major;
    state.identity.firmwareMinor = main.minor;
    state.identity.firmwareBuild = main.build;
    state.identity.bootMajor = boot.major;
    state.identity.bootMinor = boot.minor;
    // Every firmware code is started by the boot code.
    if (!boot.valid || (firmware->Kind() == CodeKind::kMain && !main.valid)) code.reset();
  }
  code_ = std::move(code);
}

bool EcuModel::EntersBootstrapLoader(const LineByte& byte) {
  const auto* firmware = dynamic_cast<const FirmwareCode*>(code_.get());
  if (!firmware || firmware->Kind() != CodeKind::kBoot || byte.value != 0x00 || byte.baud != kBootstrapBaud) {
    return false;
  }
  // The boot code's own emulation of the bootstrap loader takes the zero
  // byte through ASC0, set up by its start-up long before: the byte is
  // handed to the chip from its start.
  const uint64_t frameNs = 10'000'000'000ull / byte.baud;
  const uint64_t doneNs = byte.doneUs * 1000;
  const uint64_t startNs = doneNs > frameNs ? doneNs - frameNs : 0;
  auto chip = std::make_unique<ChipCode>(*this, startNs > 1000 ? startNs - 1000 : 0, true);
  ChipCode* running = chip.get();
  Start(std::move(chip));
  toChipFreeNs_ = startNs;
  running->LineByte(*this, byte.value, byte.baud, startNs);
  toChipFreeNs_ = startNs + frameNs;
  // Bytes the host sent right behind it follow it onto the chip's line.
  while (!toEcu_.empty()) {
    const LineByte next = toEcu_.front();
    toEcu_.pop_front();
    const uint64_t nextFrameNs = next.baud ? 10'000'000'000ull / next.baud : 0;
    const uint64_t nextStartNs = std::max(toChipFreeNs_, next.doneUs * 1000 > nextFrameNs ? next.doneUs * 1000 - nextFrameNs : 0);
    uint8_t value = next.value;
    if (CrossFlashLink(&value)) running->LineByte(*this, value, next.baud, nextStartNs);
    toChipFreeNs_ = nextStartNs + nextFrameNs;
  }
  return true;
}

EcuModel::~EcuModel() = default;

uint64_t EcuModel::ByteTimeUs(uint32_t baud) const {
  if (!setup_.pace || baud == 0) return 0;
  return (10'000'000ull + baud - 1) / baud;  // start bit, 8 data bits, stop bit
}

void EcuModel::Queue(std::deque<LineByte>& line, uint64_t& freeUs, const uint8_t* bytes, size_t count,
                     uint64_t startUs, uint32_t baud) {
  uint64_t at = std::max(startUs, freeUs);
  const uint64_t byteUs = ByteTimeUs(baud);
  for (size_t i = 0; i < count; ++i) {
    at += byteUs;
    line.push_back(LineByte{bytes[i], at, baud});
  }
  freeUs = at;
}

void EcuModel::HostSends(const uint8_t* bytes, size_t count, uint64_t startUs, uint32_t hostBaud) {
  RunUntil(startUs);
  if (count == 0) return;
  // The program's call of the firmware is a wakeup byte sent alone after a
  // quiet line; a 77h inside a packet to the chip code, which may come at
  // the same rate, is none.
  const bool wakeup =
      bytes[0] == kWakeupByte && hostBaud == kFirmwareBaud && startUs >= hostSentEndUs_ + kWakeupQuietUs;
  hostSentEndUs_ = std::max(hostSentEndUs_, startUs) + count * ByteTimeUs(hostBaud);
  if (powered_ && code_ && code_->TakesLine()) {
    // The chip's serial port samples every bit, so bytes always take their
    // time on this line, back to back at the host's rate. The chip may have
    // run beyond `startUs` already: what it has lived through cannot change.
    const uint64_t frameNs = hostBaud ? 10'000'000'000ull / hostBaud : 0;
    for (size_t i = 0; i < count; ++i) {
      const uint64_t start = std::max({startUs * 1000, nowUs_ * 1000, code_->RanToNs(), toChipFreeNs_});
      toChipFreeNs_ = start + frameNs;
      uint8_t value = bytes[i];
      if (CrossFlashLink(&value)) code_->LineByte(*this, value, hostBaud, start);
      // The host calls the firmware while the chip's loader or monitor
      // holds the processor: only a power cycle brings the firmware back.
      if (i == 0 && wakeup) {
        ++lostBytes_;
        PowerCycleWanted((toChipFreeNs_ + 999) / 1000);
      }
    }
    return;
  }
  Queue(toEcu_, toEcuFreeUs_, bytes, count, startUs, hostBaud);
  if (!setup_.faults.garbage.empty()) PutOnLine(setup_.faults.garbage, toEcuFreeUs_, hostBaud);
}

uint64_t EcuModel::NextInternalUs() const {
  uint64_t next = quietAtUs_;
  if (powered_ && code_) next = std::min(next, code_->NextWakeUs());
  if (!toEcu_.empty()) next = std::min(next, toEcu_.front().doneUs);
  for (const Event& event : events_) next = std::min(next, event.atUs);
  return next;
}

uint64_t EcuModel::NextEventUs() const { return NextInternalUs(); }

uint64_t EcuModel::NextArrivalUs() const { return toHost_.empty() ? kNever : toHost_.front().doneUs; }

void EcuModel::RunUntil(uint64_t nowUs) {
  for (;;) {
    const uint64_t inputUs = toEcu_.empty() ? kNever : toEcu_.front().doneUs;
    auto event = std::min_element(events_.begin(), events_.end(), [](const Event& a, const Event& b) {
      return a.atUs != b.atUs ? a.atUs < b.atUs : a.order < b.order;
    });
    const uint64_t eventUs = event == events_.end() ? kNever : event->atUs;
    const uint64_t next = std::min({inputUs, quietAtUs_, eventUs});
    if (next == kNever || next > nowUs) break;
    // A processor that runs between events is brought up to this one first;
    // what it does meanwhile may add events of its own, which come first.
    if (powered_ && code_ && code_->TakesLine() && next > nowUs_) {
      const size_t eventsBefore = events_.size();
      code_->RunTo(*this, next);
      nowUs_ = next;
      if (events_.size() != eventsBefore) continue;
    }
    nowUs_ = std::max(nowUs_, next);

    if (next == inputUs) {
      const LineByte byte = toEcu_.front();
      toEcu_.pop_front();
      if (!powered_ || !code_) continue;
      if (byte.baud != code_->ListenBaud()) {
        if (!EntersBootstrapLoader(byte)) {
          ++lostBytes_;
          // The host calls the firmware while the chip's loader or monitor
          // holds the processor: only a power cycle brings the firmware back.
          if (byte.value == kWakeupByte && byte.baud == kFirmwareBaud && !dynamic_cast<FirmwareCode*>(code_.get())) {
            PowerCycleWanted(byte.doneUs);
          }
        }
        continue;
      }
      quietAtUs_ = byte.doneUs + kFrameGapUs;
      code_->ByteReceived(*this, byte.value, byte.doneUs);
    } else if (next == quietAtUs_) {
      quietAtUs_ = kNever;
      if (code_) code_->LineQuiet(*this, next);
    } else {
      auto action = std::move(event->action);
      events_.erase(event);
      action(*this, next);
    }
  }
  if (powered_ && code_ && code_->TakesLine() && nowUs > nowUs_) {
    // What the processor did up to now may have set events of its own.
    const size_t eventsBefore = events_.size();
    code_->RunTo(*this, nowUs);
    if (events_.size() != eventsBefore) {
      RunUntil(nowUs);
      return;
    }
  }
  nowUs_ = std::max(nowUs_, nowUs);
}

namespace {

// A PC's receiver at a rate this far from the sender's hears nothing it
// could call a byte; nearer, it samples the frame as a UART does.
constexpr double kUnreadableRateRatio = 0.10;

bool Unreadable(double rate, uint32_t hostBaud) {
  return hostBaud == 0 || std::fabs(rate / hostBaud - 1.0) > kUnreadableRateRatio;
}

}  // namespace

void EcuModel::DropLost(uint64_t nowUs, uint32_t hostBaud) {
  toHost_.erase(std::remove_if(toHost_.begin(), toHost_.end(),
                               [&](const LineByte& byte) {
                                 if (byte.doneUs > nowUs) return false;
                                 return byte.rate > 0 ? Unreadable(byte.rate, hostBaud) : byte.baud != hostBaud;
                               }),
                toHost_.end());
}

size_t EcuModel::BytesArrived(uint64_t nowUs, uint32_t hostBaud) {
  RunUntil(nowUs);
  DropLost(nowUs, hostBaud);
  size_t count = 0;
  while (count < toHost_.size() && toHost_[count].doneUs <= nowUs) ++count;
  return count;
}

size_t EcuModel::TakeArrived(uint8_t* destination, size_t capacity, uint64_t nowUs, uint32_t hostBaud) {
  const size_t count = std::min(BytesArrived(nowUs, hostBaud), capacity);
  for (size_t i = 0; i < count; ++i) {
    const LineByte& byte = toHost_.front();
    destination[i] = byte.rate > 0 ? st10::SampleFrame(byte.value, byte.rate, hostBaud, byte.followed).value
                                   : byte.value;
    toHost_.pop_front();
  }
  return count;
}

void EcuModel::DiscardArrived(uint64_t nowUs) {
  RunUntil(nowUs);
  while (!toHost_.empty() && toHost_.front().doneUs <= nowUs) toHost_.pop_front();
}

void EcuModel::Reply(const uint8_t* bytes, size_t count, uint64_t atUs) {
  if (capture_) {
    capture_->insert(capture_->end(), bytes, bytes + count);
    return;
  }
  if (setup_.faults.silent || !powered_ || !code_) return;
  const uint64_t startUs = atUs + uint64_t{setup_.faults.lateMs} * 1000;
  Queue(toHost_, toHostFreeUs_, bytes, count, startUs, code_->ListenBaud());
}

void EcuModel::Transmit(uint8_t value, uint64_t startNs, double baud) {
  if (capture_) {
    capture_->push_back(value);
    return;
  }
  if (setup_.faults.silent || !powered_ || baud <= 0) return;
  if (setup_.faults.line.garbleFirstReply && firstReplyStep_ < 2) {
    if (firstReplyStep_ == 1) value ^= 0x01;
    firstReplyStep_ = firstReplyStep_ == 1 ? 2 : value == 0xA5 ? 1 : 0;
  }
  if (!CrossFlashLink(&value)) return;
  const uint64_t endNs = startNs + static_cast<uint64_t>(std::llround(1e10 / baud));
  // Back to back when the next start bit comes within a bit time of the
  // last stop bit.
  if (!toHost_.empty() && toHost_.back().rate > 0 && startNs < lastSentEndNs_ + (endNs - startNs) / 10) {
    toHost_.back().followed = true;
  }
  lastSentEndNs_ = endNs;
  LineByte byte{value, (endNs + 999) / 1000, 0, baud, false};
  toHost_.push_back(byte);
  toHostFreeUs_ = std::max(toHostFreeUs_, byte.doneUs);
}

void EcuModel::PutOnLine(const std::vector<uint8_t>& bytes, uint64_t atUs, uint32_t baud) {
  Queue(toHost_, toHostFreeUs_, bytes.data(), bytes.size(), atUs, baud);
}

void EcuModel::At(uint64_t atUs, std::function<void(EcuModel&, uint64_t)> event, bool keptWithoutPower) {
  events_.push_back(Event{atUs, eventOrder_++, keptWithoutPower, std::move(event)});
}

void EcuModel::Run(std::unique_ptr<EcuCode> code, uint64_t atUs) {
  // Held in a shared pointer: the event is copyable, the code is not.
  auto next = std::make_shared<std::unique_ptr<EcuCode>>(std::move(code));
  At(atUs, [next](EcuModel& ecu, uint64_t) { ecu.Start(std::move(*next)); });
}

void EcuModel::PowerOff(uint64_t atUs) {
  At(
      atUs,
      [](EcuModel& ecu, uint64_t nowUs) {
        const bool wasPowered = ecu.powered_;
        ecu.powered_ = false;
        ecu.code_.reset();
        ecu.quietAtUs_ = kNever;
        // What the ECU had not yet sent never goes out; its own timers stop.
        while (!ecu.toHost_.empty() && ecu.toHost_.back().doneUs > nowUs) ecu.toHost_.pop_back();
        ecu.toHostFreeUs_ = std::min(ecu.toHostFreeUs_, nowUs);
        ecu.events_.erase(std::remove_if(ecu.events_.begin(), ecu.events_.end(),
                                         [](const Event& event) { return !event.keptWithoutPower; }),
                          ecu.events_.end());
        if (wasPowered && ecu.powerListener_) ecu.powerListener_(false, nowUs);
      },
      true);
}

void EcuModel::PowerOn(uint64_t atUs) {
  At(
      atUs,
      [](EcuModel& ecu, uint64_t nowUs) {
        if (ecu.powered_) return;
        ecu.powered_ = true;
        ecu.programmedAtPowerOn_ = ecu.flash_.Count().bytesProgrammed;
        ecu.Start(ecu.PowerUpCode(nowUs));
        if (ecu.powerListener_) ecu.powerListener_(true, nowUs);
      },
      true);
}

void EcuModel::Hang(uint64_t atUs) {
  At(atUs, [](EcuModel& ecu, uint64_t nowUs) {
    ecu.code_.reset();
    ecu.quietAtUs_ = kNever;
    ecu.events_.erase(std::remove_if(ecu.events_.begin(), ecu.events_.end(),
                                     [](const Event& event) { return !event.keptWithoutPower; }),
                      ecu.events_.end());
    ecu.PowerCycleWanted(nowUs);
  });
}

void EcuModel::PowerCycle(uint64_t atUs) {
  At(
      atUs,
      [](EcuModel& ecu, uint64_t) {
        ++ecu.powerCycles_;
        if (ecu.setup_.autoUnlink && ecu.BootLinkFitted() &&
            ecu.flash_.Count().bytesProgrammed != ecu.programmedAtPowerOn_) {
          ecu.setup_.entry = EcuSetup::Entry::kBootCode;
          ecu.setup_.state.powerUpCode = CodeKind::kBoot;
        }
      },
      true);
  PowerOff(atUs);
  PowerOn(atUs + uint64_t{setup_.powerOffMs} * 1000);
}

void EcuModel::PowerCycleWanted(uint64_t atUs) {
  if (setup_.autoPowerCycleMs < 0 || powerCycleComing_) return;
  powerCycleComing_ = true;
  At(
      atUs + static_cast<uint64_t>(setup_.autoPowerCycleMs) * 1000,
      [](EcuModel& ecu, uint64_t nowUs) {
        ecu.powerCycleComing_ = false;
        ecu.PowerCycle(nowUs);
      },
      true);
}

void EcuModel::LogFrame(const std::vector<uint8_t>& frame) {
  frames_.push_back(frame);
  if (frameListener_) frameListener_(frame);
}

}  // namespace sim
