// FW1: the firmware information, 16 bytes from the ECU's identity: serial
// number (low byte first), ECU type, hardware revision, one byte not used,
// firmware minor, major and build, boot code minor and major, four bytes not
// used, and the checksum of the first 14 bytes, low byte first.
#include "sim/firmware_commands.h"

namespace sim {

std::vector<uint8_t> FirmwareInfoBytes(const EcuIdentity& identity) {
  auto byte = [](int value) { return static_cast<uint8_t>(value & 0xFF); };
  std::vector<uint8_t> reply = {
      byte(identity.serialNumber),  byte(identity.serialNumber >> 8), byte(identity.ecuType),
      byte(identity.hardwareRevision), 0,
      byte(identity.firmwareMinor), byte(identity.firmwareMajor),    byte(identity.firmwareBuild),
      byte(identity.bootMinor),     byte(identity.bootMajor),        0, 0, 0, 0};
  const uint16_t checksum = LineChecksum(reply.data(), reply.size());
  reply.push_back(static_cast<uint8_t>(checksum & 0xFF));
  reply.push_back(static_cast<uint8_t>(checksum >> 8));
  return reply;
}

FirmwareCommand FirmwareInfoCommand() {
  return {"FW1", [](EcuModel& ecu, FirmwareCode& code, const std::vector<uint8_t>& arguments, uint64_t atUs) {
            if (!arguments.empty()) {
              code.AnswerError(ecu, kErrorRestInvalid, atUs);
              return;
            }
            std::vector<uint8_t> reply = FirmwareInfoBytes(ecu.State().identity);
            switch (ecu.Faults().infoReply) {
              case InfoReplyFault::kNone:
                break;
              case InfoReplyFault::kBadChecksum:
                reply[14] ^= 0x01;
                break;
              case InfoReplyFault::kSeventeenBytes: {
                // One more data byte, and the checksum still right for the
                // bytes in front of it.
                reply.resize(15);
                reply[14] = 0;
                const uint16_t checksum = LineChecksum(reply.data(), reply.size());
                reply.push_back(static_cast<uint8_t>(checksum & 0xFF));
                reply.push_back(static_cast<uint8_t>(checksum >> 8));
                break;
              }
              case InfoReplyFault::kTwoBytes:
                reply.resize(2);
                break;
            }
            ecu.Reply(reply, atUs);
          }};
}

}  // namespace sim
