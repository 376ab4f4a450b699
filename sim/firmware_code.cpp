// The firmware's frame handling and its wakeup answer.
#include "sim/firmware_code.h"

#include <algorithm>

namespace sim {

// Each byte takes off at most 255, so one addition of 65535 is enough to lift the value above 1
// again. For "FW1" (70, 87, 49) it falls to 65329 and the result is 65330, 0xFF32. With no bytes
// the result wraps to 0.
uint16_t LineChecksum(const uint8_t* bytes, size_t count) {
  int32_t running = 0xFFFF;
  for (size_t i = 0; i < count; ++i) {
    running -= bytes[i];
    if (running <= 1) running += 0xFFFF;
  }
  return static_cast<uint16_t>(running + 1);
}

std::unique_ptr<EcuCode> MakeFirmwareCode(CodeKind kind) { return std::make_unique<FirmwareCode>(kind); }

FirmwareCode::FirmwareCode(CodeKind kind) : kind_(kind), commands_(FirmwareCommands(kind)) {
  // Longest names first, so that a name that begins another never hides it.
  std::stable_sort(commands_.begin(), commands_.end(), [](const FirmwareCommand& a, const FirmwareCommand& b) {
    return a.name.size() > b.name.size();
  });
}

uint8_t FirmwareCode::ModeByte() const {
  switch (kind_) {
    case CodeKind::kMain: return 1;
    case CodeKind::kSafe: return 2;
    case CodeKind::kBoot: return 3;
  }
  return 0;
}

void FirmwareCode::ByteReceived(EcuModel&, uint8_t byte, uint64_t) {
  if (frame_.size() < kMaxFrameBytes) frame_.push_back(byte);
}

void FirmwareCode::LineQuiet(EcuModel& ecu, uint64_t atUs) {
  if (frame_.empty()) return;
  const std::vector<uint8_t> frame = std::move(frame_);
  frame_.clear();
  ecu.LogFrame(frame);
  Handle(ecu, frame, atUs);

  EcuState& state = ecu.State();
  const int hangAfter = ecu.Faults().hangAfterFrames;
  // A negative count turns the hang off and must be ruled out before the cast makes it huge. Since
  // the test follows Handle, the frame that reaches the count is still processed first; hangStruck
  // keeps the hang from striking twice.
  if (hangAfter >= 0 && !state.hangStruck && ecu.Frames().size() >= static_cast<size_t>(hangAfter)) {
    state.hangStruck = true;
    ecu.Hang(atUs);
  }
}

void FirmwareCode::Handle(EcuModel& ecu, const std::vector<uint8_t>& frame, uint64_t atUs) {
  // The wakeup byte carries no checksum, so it has to be picked out before the length test, which
  // would answer it with an error.
  if (frame.size() == 1 && frame[0] == kWakeupByte) {
    Wakeup(ecu, atUs);
    return;
  }
  const size_t length = frame.size();
  // The shortest command is one name byte and two checksum bytes. Testing the length first also
  // keeps length - 2 from wrapping below zero.
  if (length < 3 || LineChecksum(frame.data(), length - 2) != (frame[length - 2] | frame[length - 1] << 8)) {
    AnswerError(ecu, kErrorChecksum, atUs);
    return;
  }
  for (FirmwareCommand& command : commands_) {
    const size_t nameLength = command.name.size();
    if (nameLength <= length - 2 && std::equal(command.name.begin(), command.name.end(), frame.begin())) {
      const std::vector<uint8_t> arguments(frame.begin() + static_cast<std::ptrdiff_t>(nameLength),
                                           frame.end() - 2);
      command.run(ecu, *this, arguments, atUs);
      return;
    }
  }
  AnswerError(ecu, kErrorUnknownCommand, atUs);
}

void FirmwareCode::Wakeup(EcuModel& ecu, uint64_t atUs) {
  const EcuFaults& faults = ecu.Faults();
  ++wakeups_;
  // Unanswered wakeups count too, so with this fault the first, third and fifth stay silent.
  if (faults.everySecondWakeup && wakeups_ % 2 == 1) return;
  const uint8_t mode =
      faults.modeByte >= 0 && faults.modeByte <= 255 ? static_cast<uint8_t>(faults.modeByte) : ModeByte();
  std::vector<uint8_t> reply = {kStatusDone, mode, kWakeupTail};
  // A length of 2 cuts the tail byte, 5 appends two zeros, and 0 or less leaves an empty reply.
  reply.resize(static_cast<size_t>(std::max(faults.wakeupLength, 0)), 0x00);
  ecu.Reply(reply, atUs);
}

}  // namespace sim
