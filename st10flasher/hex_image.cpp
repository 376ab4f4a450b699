/*
 * Turns an Intel HEX file into a FlashImage, which holds the flash contents and, for each byte,
 * the number of the line that set it. LoadIntelHexFile reads the whole file into memory,
 * ParseIntelHex cuts it into lines, and a Parser checks each record and stores its data, carrying
 * the base address from one record to the next. The first error stops the work and leaves its
 * reason in the error text. A parse that fails leaves an empty image, but a file that cannot be
 * opened or read leaves the caller's image untouched.
 */
#include "st10flasher/hex_image.h"

#include <cstdarg>
#include <cstdio>

#include "platform/files.h"
#include "st10flasher/flash_blocks.h"
#include "st10flasher/text.h"

namespace st10 {

namespace {

constexpr int64_t kMaxFileBytes = 32 * 1024 * 1024;
constexpr size_t kMaxNameInText = 96;

enum RecordType : uint8_t {
  kData = 0x00,
  kEndOfFile = 0x01,
  kExtendedSegment = 0x02,
  kStartSegment = 0x03,
  kExtendedLinear = 0x04,
  kStartLinear = 0x05,
};

// Keeps the end of a long path, where the file's own name is: 120 characters become "..." and the
// last 93, so 96 in all.
std::string ShortName(const std::string& name) {
  if (name.size() <= kMaxNameInText) return name;
  return "..." + name.substr(name.size() - (kMaxNameInText - 3));
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

class Parser {
 public:
  Parser(const std::string& name, FlashImage* image, std::string* error)
      : name_(ShortName(name)), image_(image), error_(error) {}

  // False once the file is refused; `ended` set at the end-of-file record.
  bool Line(const std::string& text, uint32_t number, bool* ended) {
    number_ = number;
    // An empty line is skipped but still counted, so the numbers in error texts match the file.
    if (text.empty()) return true;
    if (text[0] != ':') return Fail("a record must begin with \":\"");
    // Digits come in pairs after the colon; the loop below relies on this when it reads text[i +
    // 1].
    if ((text.size() - 1) % 2 != 0) return Fail("odd number of hex digits");
    std::vector<uint8_t> bytes;
    for (size_t i = 1; i < text.size(); i += 2) {
      const int high = HexDigit(text[i]);
      const int low = HexDigit(text[i + 1]);
      // The column is that of the pair's first digit, counted from 1, even when the second digit
      // is the bad one.
      if (high < 0 || low < 0) return Fail("column %zu holds something other than hex digits", i + 1);
      bytes.push_back(static_cast<uint8_t>(high << 4 | low));
    }
    // The five are the length, two offset bytes, the type and the checksum; the fixed indexes
    // below need them.
    if (bytes.size() < 5) return Fail("a record holds at least 5 bytes, this one %zu", bytes.size());
    const size_t length = bytes[0];
    if (bytes.size() != length + 5) {
      return Fail("the record says %zu data bytes but holds %zu", length, bytes.size() - 5);
    }
    uint8_t sum = 0;
    for (size_t i = 0; i + 1 < bytes.size(); ++i) sum = static_cast<uint8_t>(sum + bytes[i]);
    // All bytes of a record, checksum included, add up to 0 modulo 256. For ":00000001FF" the sum
    // is 01h, which gives FFh; a sum of 0 gives 100h, cut to 00h.
    const uint8_t expected = static_cast<uint8_t>(0x100 - sum);
    if (bytes.back() != expected) {
      return Fail("checksum %02Xh, but the record's bytes give %02Xh", bytes.back(), expected);
    }
    const uint32_t offset = static_cast<uint32_t>(bytes[1] << 8 | bytes[2]);
    const uint8_t* data = bytes.data() + 4;
    switch (bytes[3]) {
      case kData:
        return Data(offset, data, length);
      case kEndOfFile:
        if (length != 0) return Fail("an end-of-file record holds no data");
        *ended = true;
        return true;
      case kExtendedSegment:
      case kExtendedLinear:
        if (length != 2) return Fail("an extended address record holds 2 bytes, this one %zu", length);
        // The base holds for the data records that follow until another such record replaces it.
        // Segment 1000h and linear 0001h both give 010000h, but the kind must be kept too, because
        // it decides how offsets wrap in Data.
        segmented_ = bytes[3] == kExtendedSegment;
        base_ = segmented_ ? static_cast<uint32_t>(data[0] << 8 | data[1]) << 4
                           : static_cast<uint32_t>(data[0] << 8 | data[1]) << 16;
        return true;
      case kStartSegment:
      case kStartLinear:
        if (length != 4) return Fail("a start address record holds 4 bytes, this one %zu", length);
        return true;  // where the code starts is no business of the flash
      default:
        return Fail("record type %02Xh is not known", bytes[3]);
    }
  }

  // Returns false so that callers can return its result directly. The format is argument 2 for the
  // attribute because the hidden object pointer is argument 1.
  bool Fail(const char* format, ...) ST10_PRINTF(2, 3) {
    char reason[200];
    va_list args;
    va_start(args, format);
    std::vsnprintf(reason, sizeof reason, format, args);
    va_end(args);
    *error_ = Format("%s line %u: %s", name_.c_str(), number_, reason);
    return false;
  }

  const std::string& Name() const { return name_; }

 private:
  // Stores byte by byte, so a record refused halfway has already changed the image; ParseIntelHex
  // empties it then.
  bool Data(uint32_t offset, const uint8_t* data, size_t length) {
    for (size_t i = 0; i < length; ++i) {
      // Within a segment the offset wraps round; a linear address does not.
      const uint64_t address = segmented_ ? base_ + ((offset + i) & 0xFFFF) : uint64_t{base_} + offset + i;
      uint32_t flash = 0;
      bool mirror = false;
      // The linear sum is made in 64 bits so that a record running past FFFFFFFFh is refused here
      // and does not come back round to 000000h.
      if (address > 0xFFFFFFFFu || !FlashAddress(static_cast<uint32_t>(address), &flash, &mirror)) {
        return Fail("data at %06llXh lies outside the flash", static_cast<unsigned long long>(address));
      }
      // A nonzero line number marks a byte as taken, so a second write is refused even when the
      // value is the same.
      if (image_->line[flash]) {
        return Fail("data at %06llXh overlaps data of line %u", static_cast<unsigned long long>(address),
                    image_->line[flash]);
      }
      // Only the first 32 KB can be reached by two addresses. Data at 010100h and then at 000200h
      // touches different bytes, so the overlap check passes it and this one refuses it.
      if (flash < kMirrorEnd - kMirrorStart) {
        uint32_t& first = mirror ? firstMirrorLine_ : firstLowLine_;
        if (!first) first = number_;
        if (firstMirrorLine_ && firstLowLine_) {
          return Fail("data at %06llXh mixes the ROMS1 mirror 010000h-017FFFh (line %u) with 000000h-007FFFh "
                      "(line %u); an image uses one of them",
                      static_cast<unsigned long long>(address), firstMirrorLine_, firstLowLine_);
        }
        if (mirror) image_->roms1 = true;
      }
      image_->bytes[flash] = data[i];
      image_->line[flash] = number_;
      ++image_->count;
    }
    return true;
  }

  std::string name_;
  FlashImage* image_;
  std::string* error_;
  uint32_t number_ = 0;
  bool segmented_ = false;
  uint32_t base_ = 0;
  uint32_t firstLowLine_ = 0;
  uint32_t firstMirrorLine_ = 0;
};

}  // namespace

// Bytes the file does not give stay FFh; their line number 0 tells them from an FFh that the file
// does give.
FlashImage::FlashImage() : bytes(kFlashEnd, 0xFF), line(kFlashEnd, 0) {}

// Goes by line numbers, not values, so a block given only FFh bytes still counts. One byte at
// 018000h sets bit 3, the mask 8.
uint32_t FlashImage::BlockMask() const {
  uint32_t mask = 0;
  for (uint32_t block = 0; block < kBlockCount; ++block) {
    for (uint32_t i = 0; i < kBlocks[block].size; ++i) {
      if (line[kBlocks[block].start + i]) {
        mask |= 1u << block;
        break;
      }
    }
  }
  return mask;
}

bool ParseIntelHex(const std::string& text, const std::string& name, FlashImage* image, std::string* error) {
  *image = FlashImage();
  Parser parser(name, image, error);
  // Numbers must start at 1, as 0 means "no data" in the image and "not seen yet" in the parser.
  uint32_t number = 1;
  bool ended = false;
  size_t start = 0;
  // Whatever follows the end-of-file record is not looked at.
  while (start < text.size() && !ended) {
    size_t end = text.find_first_of("\r\n", start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.pop_back();
    if (!parser.Line(line, number, &ended)) {
      *image = FlashImage();
      return false;
    }
    // CR LF, LF or a lone CR ends a line.
    if (end < text.size() && text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n') ++end;
    // Without a final newline this goes one past the text's size, which ends the loop.
    start = end + 1;
    ++number;
  }
  if (!ended) {
    *error = Format("%s: no end-of-file record \":00000001FF\"; the file may be cut short", parser.Name().c_str());
    *image = FlashImage();
    return false;
  }
  if (image->count == 0) {
    *error = Format("%s holds no data to program", parser.Name().c_str());
    return false;
  }
  return true;
}

bool LoadIntelHexFile(const char* fileName, FlashImage* image, std::string* error) {
  const std::string name = fileName ? fileName : "";
  // A null name counts as an empty one, and neither is tried.
  const FileHandle file = name.empty() ? kInvalidFile : OpenFileForReading(name.c_str());
  if (file == kInvalidFile) {
    *error = Format("Cannot open the file \"%s\"", ShortName(name).c_str());
    return false;
  }
  int64_t length = 0;
  std::string text;
  // The length is checked before the text is sized by it; the limit also keeps the 32-bit read
  // counts below in range.
  bool read = GetFileLength(file, &length) && length >= 0 && length <= kMaxFileBytes;
  if (read) {
    text.resize(static_cast<size_t>(length));
    size_t at = 0;
    while (read && at < text.size()) {
      uint32_t done = 0;
      // A read may bring less than asked, so it goes on from there. One that succeeds with 0 bytes
      // counts as a failure, or the loop would never end.
      read = ReadFromFile(file, &text[at], static_cast<uint32_t>(text.size() - at), &done) && done > 0;
      at += done;
    }
  }
  CloseFile(file);
  if (!read) {
    *error = length > kMaxFileBytes ? Format("The file \"%s\" is too large for an image of the flash",
                                             ShortName(name).c_str())
                                    : Format("Cannot read the file \"%s\"", ShortName(name).c_str());
    return false;
  }
  // An empty file gets this far and is refused for its missing end-of-file record.
  return ParseIntelHex(text, name, image, error);
}

}  // namespace st10
