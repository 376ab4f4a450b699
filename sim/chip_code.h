// The chip side of the flash programming line (st10flasher/PROTOCOL.md):
// the ST10's serial bootstrap loader, the first loader it takes, and the
// monitor, which erases, programs and checks the modelled flash. One code
// runs all three stages, at the rate the bootstrap loader measured and, after
// the monitor's rate command, at the new rate.
#pragma once

#include <cstdint>
#include <vector>

#include "sim/ecu_model.h"

namespace sim {

// The boot code hands over to the bootstrap loader when a zero byte
// arrives at this rate.
constexpr uint32_t kBootstrapBaud = 9600;

class ChipCode : public EcuCode {
 public:
  enum class Stage { kBootstrap, kFirstLoader, kMonitor, kLost };

  // The bootstrap loader, which measured its zero byte at `baud`.
  explicit ChipCode(uint32_t baud) : baud_(baud) {}
  // Answers the zero byte with the identification byte.
  void Begin(EcuModel& ecu, uint64_t atUs);

  uint32_t ListenBaud() const override { return baud_; }
  void ByteReceived(EcuModel& ecu, uint8_t byte, uint64_t atUs) override;
  void LineQuiet(EcuModel& ecu, uint64_t atUs) override;

  Stage CurrentStage() const { return stage_; }

 private:
  void StageByte(EcuModel& ecu, uint8_t byte, uint64_t atUs);
  void MonitorByte(EcuModel& ecu, uint8_t byte, uint64_t atUs);
  void Command(EcuModel& ecu, uint8_t command, const std::vector<uint8_t>& payload, uint64_t atUs);
  // The reply goes out once the monitor has spent `costUs` on the command,
  // after whatever it was still busy with.
  void Answer(EcuModel& ecu, uint8_t status, const std::vector<uint8_t>& payload, uint64_t atUs, uint64_t costUs);
  void Program(EcuModel& ecu, const std::vector<uint8_t>& payload, uint64_t atUs);

  uint32_t baud_;
  Stage stage_ = Stage::kBootstrap;
  std::vector<uint8_t> received_;  // the stage's bytes so far
  // The monitor's frame: command, length, payload and CRC, after the 5Ah.
  bool inFrame_ = false;
  bool garbling_ = false;
  std::vector<uint8_t> frame_;
  bool resync_ = false;  // after a garbled frame: deaf until the line is quiet
  bool dead_ = false;    // the power is going
  uint64_t busyUntilUs_ = 0;
};

}  // namespace sim
