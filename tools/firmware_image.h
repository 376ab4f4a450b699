// Test firmware images for the ECU, as Intel HEX text: made-up code with the
// identity records of st10flasher/IDENTITY.md, the main code outside the
// boot-code block B2 and the boot code inside it. For tfmtool hex, the
// tests and the benchmark.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct FirmwareImageOptions {
  bool main = false;  // main code from 000000h, passing over B2, record at 04FFF0h
  int major = 0, minor = 0, build = 0;
  uint32_t mainSize = 4096;  // bytes of code before the record
  bool boot = false;  // boot code from 006000h, record at 007FF0h
  int bootMajor = 0, bootMinor = 0;
  uint32_t bootSize = 1024;
  uint32_t seed = 1;     // the same seed makes the same code
  int blankPercent = 0;  // this share of every 256 bytes of code is FFh, at its end
};

constexpr uint32_t kMaxMainCodeSize = 253936;  // B0, B1 and B3 to B6, less the record
constexpr uint32_t kMaxBootCodeSize = 8176;    // B2 less the record

struct ImageSegment {
  uint32_t address;
  std::vector<uint8_t> bytes;
};

// The segments of the image, in address order; false, with `problem` set,
// for a choice that does not fit the flash or asks for no code at all.
bool MakeFirmwareImage(const FirmwareImageOptions& choice, std::vector<ImageSegment>* segments, std::string* problem);
// 16 bytes: "TVID", kind ('M' or 'B'), major, minor, build, six zero bytes,
// CRC-16/CCITT of the fourteen bytes before it, low byte first.
std::vector<uint8_t> IdentityRecord(char kind, int major, int minor, int build);
// Intel HEX of the segments: data records of up to `recordBytes` bytes, an
// extended linear address record first and wherever the upper 16 bits
// change, the end-of-file record; lines end in CR LF.
std::string IntelHexText(const std::vector<ImageSegment>& segments, size_t recordBytes = 32);
