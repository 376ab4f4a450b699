// The bootstrap loader, the first loader and the monitor of the chip side.
// The stage images are recognised by their bytes, as PROTOCOL.md lists
// them; nothing is executed.
#include "sim/chip_code.h"

#include <algorithm>
#include <cstring>

#include "sim/chip_flash.h"

namespace sim {

namespace {

constexpr size_t kFirstLoaderSize = 32;
const char kFirstLoader[] = "ST10 first loader for tavo v1.0.";
constexpr size_t kMonitorSize = 256;
const char kMonitorTitle[] = "ST10 flash monitor for tavo v1.0";

constexpr uint8_t kCommandStart = 0x5A;
constexpr uint8_t kReplyStart = 0xA5;
constexpr size_t kMaxPayload = 1040;
constexpr size_t kMaxData = 1024;

enum Status : uint8_t {
  kDone = 0x00,
  kGarbled = 0x01,
  kUnknownCommand = 0x02,
  kBadArgument = 0x03,
  kEraseFailed = 0x04,
  kProgramFailed = 0x05,
};

// What each step costs the chip, in microseconds.
constexpr uint64_t kCommandUs = 50;
constexpr uint64_t kProgramByteUs = 2;
constexpr uint64_t kEraseUs = 10000;
constexpr uint64_t kErasePerKbUs = 2000;
constexpr uint64_t kScanByteNs = 250;  // blank check and checksum

std::vector<uint8_t> MonitorImage() {
  std::vector<uint8_t> image(kMonitorTitle, kMonitorTitle + std::strlen(kMonitorTitle));
  for (size_t i = image.size(); i < kMonitorSize; ++i) image.push_back(static_cast<uint8_t>(i));
  return image;
}

uint32_t Get32(const std::vector<uint8_t>& bytes, size_t at) {
  return bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 | static_cast<uint32_t>(bytes[at + 3]) << 24;
}

void Put32(std::vector<uint8_t>& bytes, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

std::vector<uint8_t> Identification() {
  return {0x69, 0x02, 0x00, 0x01, kFlashBlockCount, 1, 0};  // 0269h, 256 KB, 7 blocks, monitor 1.0
}

}  // namespace

void ChipCode::Begin(EcuModel& ecu, uint64_t atUs) {
  ecu.Reply({ecu.Faults().chip.identification}, atUs);
}

void ChipCode::ByteReceived(EcuModel& ecu, uint8_t byte, uint64_t atUs) {
  if (dead_) return;
  if (stage_ == Stage::kMonitor) {
    MonitorByte(ecu, byte, atUs);
  } else {
    StageByte(ecu, byte, atUs);
  }
}

void ChipCode::LineQuiet(EcuModel&, uint64_t) {
  if (stage_ != Stage::kMonitor || !resync_) return;
  resync_ = false;
  inFrame_ = false;
  frame_.clear();
}

void ChipCode::StageByte(EcuModel& ecu, uint8_t byte, uint64_t atUs) {
  if (stage_ == Stage::kLost) return;
  received_.push_back(byte);
  if (stage_ == Stage::kBootstrap) {
    if (received_.size() < kFirstLoaderSize) return;
    const bool known = std::equal(received_.begin(), received_.end(), kFirstLoader);
    stage_ = known ? Stage::kFirstLoader : Stage::kLost;
    received_.clear();
    return;
  }
  // The first loader: a length, then that many bytes, then a jump to them.
  if (received_.size() < 2) return;
  const size_t length = received_[0] | received_[1] << 8;
  if (received_.size() < 2 + length) return;
  const std::vector<uint8_t> image(received_.begin() + 2, received_.end());
  received_.clear();
  if (image != MonitorImage()) {
    stage_ = Stage::kLost;
    return;
  }
  stage_ = Stage::kMonitor;
  Answer(ecu, kDone, Identification(), atUs, kCommandUs);
}

void ChipCode::MonitorByte(EcuModel& ecu, uint8_t byte, uint64_t atUs) {
  if (resync_) return;
  if (!inFrame_) {
    inFrame_ = byte == kCommandStart;
    return;
  }
  ChipFlash::Counters& count = ecu.Flash().Count();
  const ChipFaults& faults = ecu.Faults().chip;
  if (frame_.empty() && byte == 'P') {
    const int index = ++count.programCommands;
    garbling_ =
        faults.garbleChunk > 0 && index >= faults.garbleChunk && index < faults.garbleChunk + faults.garbleTimes;
  }
  // The line changes the first data byte of a program command.
  if (garbling_ && frame_.size() == 7) {
    byte ^= 0x20;
    garbling_ = false;
    ++count.garbledChunks;
  }
  frame_.push_back(byte);
  if (frame_.size() < 3) return;
  const size_t length = frame_[1] | frame_[2] << 8;
  if (length > kMaxPayload) {
    inFrame_ = false;
    frame_.clear();
    resync_ = true;
    Answer(ecu, kGarbled, {}, atUs, kCommandUs);
    return;
  }
  if (frame_.size() < 3 + length + 2) return;
  const std::vector<uint8_t> frame = std::move(frame_);
  frame_.clear();
  inFrame_ = false;
  garbling_ = false;
  const uint16_t crc = ChipCrc16(frame.data(), 3 + length);
  if (frame[3 + length] != (crc & 0xFF) || frame[4 + length] != (crc >> 8)) {
    resync_ = true;
    Answer(ecu, kGarbled, {}, atUs, kCommandUs);
    return;
  }
  Command(ecu, frame[0], std::vector<uint8_t>(frame.begin() + 3, frame.begin() + 3 + static_cast<long>(length)), atUs);
}

void ChipCode::Answer(EcuModel& ecu, uint8_t status, const std::vector<uint8_t>& payload, uint64_t atUs,
                      uint64_t costUs) {
  const uint64_t doneUs = std::max(atUs, busyUntilUs_) + costUs;
  busyUntilUs_ = doneUs;
  std::vector<uint8_t> reply = {kReplyStart, status, static_cast<uint8_t>(payload.size() & 0xFF),
                                static_cast<uint8_t>(payload.size() >> 8)};
  reply.insert(reply.end(), payload.begin(), payload.end());
  const uint16_t crc = ChipCrc16(reply.data() + 1, reply.size() - 1);
  reply.push_back(static_cast<uint8_t>(crc & 0xFF));
  reply.push_back(static_cast<uint8_t>(crc >> 8));
  ecu.Reply(reply, doneUs);
}

void ChipCode::Command(EcuModel& ecu, uint8_t command, const std::vector<uint8_t>& payload, uint64_t atUs) {
  ChipFlash& flash = ecu.Flash();
  const ChipFaults& faults = ecu.Faults().chip;
  switch (command) {
    case 'I':
      Answer(ecu, kDone, Identification(), atUs, kCommandUs);
      return;
    case 'S': {
      const uint32_t rate = payload.size() == 4 ? Get32(payload, 0) : 0;
      if (rate != 9600 && rate != 19200 && rate != 38400 && rate != 57600 && rate != 115200) {
        Answer(ecu, kBadArgument, {}, atUs, kCommandUs);
        return;
      }
      Answer(ecu, kDone, {}, atUs, kCommandUs);  // still at the old rate
      baud_ = rate;
      return;
    }
    case 'E': {
      const uint32_t address = payload.size() == 4 ? Get32(payload, 0) : kFlashEnd;
      const int block = ChipFlash::BlockAt(address);
      if (block < 0 || kFlashBlocks[block].start != address) {
        Answer(ecu, kBadArgument, {}, atUs, kCommandUs);
        return;
      }
      const uint64_t costUs = kEraseUs + kErasePerKbUs * (kFlashBlocks[block].size / 1024);
      if (faults.eraseFails) {
        std::vector<uint8_t> where;
        Put32(where, address);
        Answer(ecu, kEraseFailed, where, atUs, costUs);
        return;
      }
      flash.EraseBlock(block);
      Answer(ecu, kDone, {}, atUs, costUs);
      return;
    }
    case 'B':
    case 'C': {
      if (payload.size() != 8 || !ChipFlash::IsFlash(Get32(payload, 0), Get32(payload, 4))) {
        Answer(ecu, kBadArgument, {}, atUs, kCommandUs);
        return;
      }
      const uint32_t address = Get32(payload, 0);
      const uint32_t length = Get32(payload, 4);
      const uint64_t costUs = kCommandUs + length * kScanByteNs / 1000;
      std::vector<uint8_t> result;
      if (command == 'B') {
        uint32_t firstNotBlank = 0;
        result.push_back(flash.Blank(address, length, &firstNotBlank) ? 1 : 0);
        Put32(result, firstNotBlank);
      } else {
        const std::vector<uint8_t> bytes = flash.Read(address, length);
        Put32(result, ChipCrc32(bytes.data(), bytes.size()));
      }
      Answer(ecu, kDone, result, atUs, costUs);
      return;
    }
    case 'R': {
      const uint32_t length = payload.size() == 6 ? (payload[4] | payload[5] << 8) : 0;
      if (length == 0 || length > kMaxData || !ChipFlash::IsFlash(Get32(payload, 0), length)) {
        Answer(ecu, kBadArgument, {}, atUs, kCommandUs);
        return;
      }
      Answer(ecu, kDone, flash.Read(Get32(payload, 0), length), atUs, kCommandUs);
      return;
    }
    case 'P':
      Program(ecu, payload, atUs);
      return;
    default:
      Answer(ecu, kUnknownCommand, {}, atUs, kCommandUs);
      return;
  }
}

void ChipCode::Program(EcuModel& ecu, const std::vector<uint8_t>& payload, uint64_t atUs) {
  ChipFlash& flash = ecu.Flash();
  const ChipFaults& faults = ecu.Faults().chip;
  const size_t count = payload.size() < 4 ? 0 : payload.size() - 4;
  const uint32_t address = count ? Get32(payload, 0) : 0;
  if (count == 0 || count > kMaxData || !ChipFlash::IsFlash(address, static_cast<uint32_t>(count))) {
    Answer(ecu, kBadArgument, {}, atUs, kCommandUs);
    return;
  }
  std::vector<uint8_t> where;
  if (faults.programFails) {
    Put32(where, address);
    Answer(ecu, kProgramFailed, where, atUs, kCommandUs + kProgramByteUs);
    return;
  }
  const uint64_t startUs = std::max(atUs, busyUntilUs_);
  for (size_t i = 0; i < count; ++i) {
    const uint32_t at = address + static_cast<uint32_t>(i);
    if (faults.powerCutAfterBytes != 0 && flash.Count().powerCuts == 0 &&
        flash.Count().bytesProgrammed >= faults.powerCutAfterBytes) {
      // The power goes in the middle of the command: no answer, and the
      // rest of the chunk is never written.
      dead_ = true;
      ++flash.Count().powerCuts;
      const uint64_t cutUs = startUs + kCommandUs + i * kProgramByteUs;
      ecu.PowerOff(cutUs);
      ecu.PowerOn(cutUs + uint64_t{faults.powerCutMs} * 1000);
      return;
    }
    if (!flash.Program(at, payload[4 + i])) {
      where.clear();
      Put32(where, at);
      Answer(ecu, kProgramFailed, where, atUs, kCommandUs + (i + 1) * kProgramByteUs);
      return;
    }
  }
  Put32(where, address);
  Answer(ecu, kDone, where, atUs, kCommandUs + count * kProgramByteUs);
}

}  // namespace sim
