// The ECU's processor on the flash link: the instruction-level ST10F269
// (sim/st10/chip.h), in bootstrap mode or in its boot code's loader
// emulation (EcuSetup::entry), started when a zero byte arrives at 9600
// baud while the boot code runs. It runs whatever the host sends it, instruction by
// instruction, on the flash the ECU keeps; what its serial port sends goes
// on the line at its own rate. The line's faults for the flash link (a
// changed program command, a power cut while programming) act here, on the
// bytes and the flash, never inside the chip.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "sim/ecu_model.h"
#include "sim/st10/chip.h"

namespace sim {

// The boot code hands over to the bootstrap loader when a zero byte
// arrives at this rate.
constexpr uint32_t kBootstrapBaud = 9600;

class ChipCode : public EcuCode {
 public:
  // The chip reset at `resetNs`: into its bootstrap loader (the boot code
  // reset it, or the bootstrap pin held it there at power-up), or with
  // `bootCode` into the ECU's boot code, which emulates the loader with the
  // setup's hand-over state.
  ChipCode(EcuModel& ecu, uint64_t resetNs, bool bootCode);
  ~ChipCode() override;

  uint32_t ListenBaud() const override { return kBootstrapBaud; }
  void ByteReceived(EcuModel&, uint8_t, uint64_t) override {}
  void LineQuiet(EcuModel&, uint64_t) override {}
  bool TakesLine() const override { return true; }
  void LineByte(EcuModel& ecu, uint8_t value, uint32_t baud, uint64_t startNs) override;
  void RunTo(EcuModel& ecu, uint64_t atUs) override;
  uint64_t NextWakeUs() const override;
  uint64_t RanToNs() const override { return (chip_->NowPs() + 999) / 1000; }

  st10::Chip& Chip() { return *chip_; }

 private:
  // Follows the host's command frames on the line, to change the first
  // data byte of the chosen program commands.
  uint8_t Garble(EcuModel& ecu, uint8_t value);
  void Forward(EcuModel& ecu);
  // The power-cut fault strikes now: enough bytes programmed, or the
  // chosen erase under way long enough.
  bool PowerCutDue(EcuModel& ecu, uint64_t nowUs);

  std::unique_ptr<st10::Chip> chip_;
  bool over_ = false;  // reset, stopped or without power: the chip runs no more
  // The host's frame on its way: bytes since its 5Ah, its payload length.
  size_t frameAt_ = 0;
  size_t frameLength_ = 0;
  bool garbling_ = false;
  size_t sentFrames_ = 0;  // frames the chip sent since its reset
  bool erasing_ = false;   // the flash was erasing when last looked at
  uint64_t eraseSeenUs_ = 0;
};

}  // namespace sim
