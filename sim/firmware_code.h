// The ECU firmware's serial protocol, shared by its three codes (main, safe
// and boot): the wakeup byte "w", answered with "$", the mode byte and one
// more byte, and command frames (command bytes, then their checksum low byte
// first), which the firmware takes as complete when the line goes quiet. A
// frame whose checksum is wrong is answered "?" 2, one that names no command
// of the running code "?" 11.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "sim/ecu_model.h"

namespace sim {

constexpr uint8_t kWakeupByte = 0x77;  // "w"
constexpr uint8_t kStatusDone = 0x24;  // "$"
constexpr uint8_t kStatusError = 0x3F;  // "?"
constexpr uint8_t kErrorChecksum = 2;
constexpr uint8_t kErrorRestInvalid = 3;
constexpr uint8_t kErrorAlreadyProgrammed = 7;
constexpr uint8_t kErrorUnknownCommand = 11;
constexpr uint8_t kWakeupTail = 0x0D;  // the wakeup reply's third byte
constexpr size_t kMaxFrameBytes = 64;  // longer frames are cut (and fail their checksum)

// The frame checksum as it goes on the line: the low 16 bits of 65535 minus
// each byte in turn, 65535 added whenever the value falls to 1 or below,
// plus 1 at the end.
uint16_t LineChecksum(const uint8_t* bytes, size_t count);

class FirmwareCode;

struct FirmwareCommand {
  std::string name;  // the leading command bytes, e.g. "FW1"
  // `arguments`: the bytes between the name and the checksum. The frame's
  // checksum has been checked.
  std::function<void(EcuModel& ecu, FirmwareCode& code, const std::vector<uint8_t>& arguments, uint64_t atUs)> run;
};

// The commands the firmware of `kind` understands (sim/firmware_commands.cpp).
std::vector<FirmwareCommand> FirmwareCommands(CodeKind kind);

class FirmwareCode : public EcuCode {
 public:
  explicit FirmwareCode(CodeKind kind);

  uint32_t ListenBaud() const override { return kFirmwareBaud; }
  void ByteReceived(EcuModel& ecu, uint8_t byte, uint64_t atUs) override;
  void LineQuiet(EcuModel& ecu, uint64_t atUs) override;

  CodeKind Kind() const { return kind_; }
  uint8_t ModeByte() const;  // 1 main, 2 safe, 3 boot
  void AnswerError(EcuModel& ecu, uint8_t code, uint64_t atUs) { ecu.Reply({kStatusError, code}, atUs); }

 private:
  void Handle(EcuModel& ecu, const std::vector<uint8_t>& frame, uint64_t atUs);
  void Wakeup(EcuModel& ecu, uint64_t atUs);

  CodeKind kind_;
  std::vector<FirmwareCommand> commands_;
  std::vector<uint8_t> frame_;
  uint64_t wakeups_ = 0;
};

}  // namespace sim
