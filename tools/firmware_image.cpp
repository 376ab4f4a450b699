/*
 * Builds a made-up flash image as addressed segments and turns such segments into Intel HEX text.
 * MakeFirmwareImage checks the options, draws code bytes from one seeded generator, cuts the main
 * code around the boot block and adds an identity record for each kind of code. IntelHexText takes
 * the segments in the order given. Nothing is kept between calls, so equal options give equal
 * text.
 */
#include "tools/firmware_image.h"

#include <algorithm>
#include <cstdio>
#include <random>

namespace {

struct Range {
  uint32_t start;
  uint32_t end;  // one past
};

// Where main code goes, in order: B0 and B1, then B3 to B6 up to the record.
const Range kMainRanges[] = {{0x000000, 0x006000}, {0x018000, 0x04FFF0}};
constexpr uint32_t kMainRecord = 0x04FFF0;
constexpr uint32_t kBootStart = 0x006000;
constexpr uint32_t kBootRecord = 0x007FF0;

// The CRC starts at FFFFh with polynomial 1021h, top bit first: each byte enters at the high end
// and is shifted through in eight steps. The casts drop what moves past bit 15.
uint16_t Crc16(const std::vector<uint8_t>& bytes) {
  uint16_t crc = 0xFFFF;
  for (uint8_t byte : bytes) {
    crc = static_cast<uint16_t>(crc ^ (byte << 8));
    for (int bit = 0; bit < 8; ++bit) crc = static_cast<uint16_t>(crc & 0x8000 ? (crc << 1) ^ 0x1021 : crc << 1);
  }
  return crc;
}

std::vector<uint8_t> Code(std::mt19937& random, uint32_t count, int blankPercent) {
  std::vector<uint8_t> code(count);
  // Each run of 256 bytes is random below blankFrom and FFh from there on. For 10 percent that is
  // 256 - 25 = 231, so bytes 231 to 255 are blank. Blank bytes draw no number, so another share
  // also changes the random bytes after them.
  const uint32_t blankFrom = 256 - static_cast<uint32_t>(blankPercent) * 256 / 100;
  for (uint32_t i = 0; i < count; ++i) code[i] = i % 256 >= blankFrom ? 0xFF : static_cast<uint8_t>(random() >> 24);
  return code;
}

bool InByte(int value) { return value >= 0 && value <= 255; }

}  // namespace

std::vector<uint8_t> IdentityRecord(char kind, int major, int minor, int build) {
  std::vector<uint8_t> record = {'T', 'V', 'I', 'D', static_cast<uint8_t>(kind), static_cast<uint8_t>(major),
                                 static_cast<uint8_t>(minor), static_cast<uint8_t>(build), 0, 0, 0, 0, 0, 0};
  const uint16_t crc = Crc16(record);
  record.push_back(static_cast<uint8_t>(crc & 0xFF));
  record.push_back(static_cast<uint8_t>(crc >> 8));
  return record;
}

bool MakeFirmwareImage(const FirmwareImageOptions& choice, std::vector<ImageSegment>* segments, std::string* problem) {
  segments->clear();
  if (!choice.main && !choice.boot) {
    *problem = "the image needs main code, boot code or both";
    return false;
  }
  if (choice.main && (!InByte(choice.major) || !InByte(choice.minor) || !InByte(choice.build))) {
    *problem = "each part of the main code's version lies between 0 and 255";
    return false;
  }
  if (choice.boot && (!InByte(choice.bootMajor) || !InByte(choice.bootMinor))) {
    *problem = "each part of the boot code's version lies between 0 and 255";
    return false;
  }
  if (choice.main && choice.mainSize > kMaxMainCodeSize) {
    *problem = "the main code holds at most " + std::to_string(kMaxMainCodeSize) + " bytes";
    return false;
  }
  if (choice.boot && choice.bootSize > kMaxBootCodeSize) {
    *problem = "the boot code holds at most " + std::to_string(kMaxBootCodeSize) + " bytes";
    return false;
  }
  if (choice.blankPercent < 0 || choice.blankPercent > 100) {
    *problem = "the blank share is a percentage, 0 to 100";
    return false;
  }
  // One generator serves both kinds of code, main first, so the boot bytes depend on the main
  // code's size and blank share as well as on the seed.
  std::mt19937 random(choice.seed);
  std::vector<ImageSegment> main;
  if (choice.main) {
    std::vector<uint8_t> code = Code(random, choice.mainSize, choice.blankPercent);
    size_t taken = 0;
    for (const Range& range : kMainRanges) {
      // The size check above keeps the code within the two ranges, 24576 + 229360 = 253936 bytes.
      // A size of 30000 gives 24576 bytes at 000000h and 5424 at 018000h; a size of 0 leaves only
      // the record.
      const size_t count = std::min<size_t>(code.size() - taken, range.end - range.start);
      if (count == 0) break;
      main.push_back({range.start, std::vector<uint8_t>(code.begin() + static_cast<long>(taken),
                                                        code.begin() + static_cast<long>(taken + count))});
      taken += count;
    }
  }
  // The first piece lies below the boot block and the rest above it, so the boot segments go in
  // between to keep the address order.
  if (!main.empty()) segments->push_back(main[0]);
  if (choice.boot) {
    ImageSegment boot{kBootStart, Code(random, choice.bootSize, choice.blankPercent)};
    if (!boot.bytes.empty()) segments->push_back(boot);
    segments->push_back({kBootRecord, IdentityRecord('B', choice.bootMajor, choice.bootMinor, 0)});
  }
  for (size_t i = 1; i < main.size(); ++i) segments->push_back(main[i]);
  if (choice.main) segments->push_back({kMainRecord, IdentityRecord('M', choice.major, choice.minor, choice.build)});
  return true;
}

// recordBytes must lie between 1 and 255: the count field has two digits, and a count of 0 would
// never move the offset on.
std::string IntelHexText(const std::vector<ImageSegment>& segments, size_t recordBytes) {
  std::string text;
  auto record = [&text](uint8_t type, uint16_t offset, const uint8_t* data, size_t count) {
    uint8_t sum = static_cast<uint8_t>(count + (offset >> 8) + (offset & 0xFF) + type);
    char field[16];
    std::snprintf(field, sizeof field, ":%02X%04X%02X", static_cast<unsigned>(count), offset, type);
    text += field;
    for (size_t i = 0; i < count; ++i) {
      std::snprintf(field, sizeof field, "%02X", data[i]);
      text += field;
      sum = static_cast<uint8_t>(sum + data[i]);
    }
    // The last byte brings the sum of the record's bytes to 0 modulo 256: a sum of 01h gives FFh,
    // and a sum of 0 gives 100h, cut to 00h.
    std::snprintf(field, sizeof field, "%02X\r\n", static_cast<uint8_t>(0x100 - sum));
    text += field;
  };
  // The first data record always has its base before it: an image may be
  // read after another (the boot code behind the main code in a full
  // update), whose last base would otherwise still be in force.
  uint32_t upper = UINT32_MAX;
  for (const ImageSegment& segment : segments) {
    for (size_t offset = 0; offset < segment.bytes.size();) {
      const uint32_t at = segment.address + static_cast<uint32_t>(offset);
      if ((at >> 16) != upper) {
        upper = at >> 16;
        const uint8_t base[2] = {static_cast<uint8_t>(upper >> 8), static_cast<uint8_t>(upper & 0xFF)};
        record(0x04, 0, base, 2);
      }
      size_t count = std::min(recordBytes, segment.bytes.size() - offset);
      // A record may not cross a 64 KB boundary, as its offset has only 16 bits. With 24-byte
      // records from 018000h, the one at 01FFF8h is cut to 8 bytes and the next starts at 020000h
      // under a new base.
      count = std::min<size_t>(count, 0x10000 - (at & 0xFFFF));
      record(0x00, static_cast<uint16_t>(at & 0xFFFF), segment.bytes.data() + offset, count);
      offset += count;
    }
  }
  text += ":00000001FF\r\n";
  return text;
}
