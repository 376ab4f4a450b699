// Identity records: "TVID", the kind, the version, six zero bytes and a
// CRC-16 of the fourteen bytes before it.
#include "sim/identity_record.h"

#include <vector>

namespace sim {

namespace {

constexpr uint8_t kMainKind = 'M';
constexpr uint8_t kBootKind = 'B';

// Any failed check returns the default Identity, with valid false and version 0.0.0, so a caller
// has to look at valid before using the numbers. The kind byte keeps a boot record from passing as
// a main one.
Identity ReadRecord(const st10::FlashArray& flash, uint32_t address, uint8_t kind) {
  const std::vector<uint8_t> record = flash.Read(address, kIdentitySize);
  Identity identity;
  const uint16_t check = ChipCrc16(record.data(), 14);
  if (record[0] != 'T' || record[1] != 'V' || record[2] != 'I' || record[3] != 'D' || record[4] != kind) {
    return identity;
  }
  for (int i = 8; i < 14; ++i) {
    if (record[i] != 0) return identity;
  }
  // The CRC is stored low byte first: 0x1234 would stand as 34 12.
  if (record[14] != (check & 0xFF) || record[15] != (check >> 8)) return identity;
  identity.valid = true;
  identity.major = record[5];
  identity.minor = record[6];
  identity.build = record[7];
  return identity;
}

// The layout has to match what ReadRecord checks. Each version number is cut to one byte, so 256
// would be stored as 0.
std::vector<uint8_t> Record(uint8_t kind, int major, int minor, int build) {
  std::vector<uint8_t> record = {'T', 'V', 'I', 'D', kind, static_cast<uint8_t>(major), static_cast<uint8_t>(minor),
                                 static_cast<uint8_t>(build), 0, 0, 0, 0, 0, 0};
  const uint16_t check = ChipCrc16(record.data(), record.size());
  record.push_back(static_cast<uint8_t>(check & 0xFF));
  record.push_back(static_cast<uint8_t>(check >> 8));
  return record;
}

std::vector<uint8_t> SomeCode(uint32_t seed, size_t count) {
  std::vector<uint8_t> code(count);
  uint32_t x = seed;
  for (uint8_t& byte : code) {
    // Unsigned arithmetic wraps at 32 bits, so a seed gives the same bytes on each run. Seed 1
    // makes x 0x41C67EA6, whose bits 16 to 23 give 0xC6 as the first byte.
    x = x * 1103515245u + 12345u;
    byte = static_cast<uint8_t>(x >> 16);
  }
  return code;
}

}  // namespace

Identity ReadMainIdentity(const st10::FlashArray& flash) { return ReadRecord(flash, kMainIdentityAddress, kMainKind); }

Identity ReadBootIdentity(const st10::FlashArray& flash) { return ReadRecord(flash, kBootIdentityAddress, kBootKind); }

// The two code blocks end at 0x0001FF and 0x0060FF, clear of both identity records. The boot
// record's build number is fixed at 0.
void PreloadFirmware(st10::FlashArray& flash, int major, int minor, int build, int bootMajor, int bootMinor) {
  flash.Store(0x000000, SomeCode(1, 512));
  flash.Store(kMainIdentityAddress, Record(kMainKind, major, minor, build));
  flash.Store(0x006000, SomeCode(2, 256));
  flash.Store(kBootIdentityAddress, Record(kBootKind, bootMajor, bootMinor, 0));
}

}  // namespace sim
