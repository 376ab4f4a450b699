// Reading, deciphering, parsing and verifying the package files.
#include <climits>
#include <cstring>
#include <new>
#include <string>

#include "ecu/ecu.h"
#include "package/package.h"
#include "platform/files.h"
#include "platform/platform.h"

namespace {

FirmwarePackage g_mainPackage;
FirmwarePackage g_bootPackage;

int32_t TextLength(const char* text) { return static_cast<int32_t>(std::strlen(text)); }

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// Decimal as atoi reads it: blanks skipped, an optional sign, digits up to
// the first other character; no digits give 0. Too many digits wrap around
// instead of overflowing.
int32_t DecimalValue(const char* text) {
  while (IsBlank(*text)) ++text;
  bool negative = *text == '-';
  if (*text == '-' || *text == '+') ++text;
  uint32_t value = 0;
  for (; *text >= '0' && *text <= '9'; ++text) value = value * 10u + static_cast<uint32_t>(*text - '0');
  if (negative) value = 0u - value;
  return static_cast<int32_t>(value);
}

// A failed load leaves no data behind, in the shared records nor in the one
// being loaded.
void DiscardData(FirmwarePackage& package) {
  ReleasePackageData();
  package.data.reset();
  package.dataLength = 0;
}

}  // namespace

const FirmwarePackage& GetMainPackage() { return g_mainPackage; }
const FirmwarePackage& GetBootPackage() { return g_bootPackage; }

bool LoadPackages() {
  bool mainLoaded = LoadPackage(kMainPackageFile, g_mainPackage);
  bool bootLoaded = LoadPackage(kBootPackageFile, g_bootPackage);
  return mainLoaded && bootLoaded;
}

void ReleasePackageData() {
  for (FirmwarePackage* package : {&g_mainPackage, &g_bootPackage}) {
    package->data.reset();
    package->dataLength = 0;
  }
}

bool LoadPackage(const char* fileName, FirmwarePackage& package) {
  std::unique_ptr<uint8_t[]> buffer;
  int32_t length = ReadPackageFile(fileName, &buffer);
  if (length <= 0) {
    Print("Error: setup files are missing\n");
    return false;
  }
  // Without a key nothing can be deciphered; the start-up has already said
  // that the setting is missing.
  if (PackageKey().empty()) {
    DiscardData(package);
    return false;
  }
  DecipherPackage(buffer.get(), length);
  const char* text = reinterpret_cast<const char*>(buffer.get());

  if (!ParsePackageHeader(text, package) || ParsePackageData(text, length, package) == 0) {
    DiscardData(package);
    return false;
  }
  if (FrameChecksum(package.data.get(), package.dataLength) != package.checksum) {
    SetConsoleColour(kColourFailure);
    Print("\nError: Checksums don't match\n");
    SetConsoleColour(kColourNormal);
    return false;
  }
  return true;
}

int32_t ReadPackageFile(const char* fileName, std::unique_ptr<uint8_t[]>* text) {
  text->reset();
  FileHandle file = OpenFileForReading(fileName);
  if (file == kInvalidFile) return -1;
  int64_t size = 0;
  // The length and the buffer of length + 1 bytes must fit a 32-bit count.
  if (!GetFileLength(file, &size) || size < 0 || size >= INT32_MAX) {
    CloseFile(file);
    return -1;
  }
  std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[static_cast<size_t>(size) + 1]);
  uint32_t done = 0;
  bool read = buffer && ReadFromFile(file, buffer.get(), static_cast<uint32_t>(size), &done);
  CloseFile(file);
  // A file that shrank under the read is as unreadable as one that failed.
  if (!read || done != static_cast<uint32_t>(size)) return -1;
  buffer[static_cast<size_t>(size)] = 0;
  *text = std::move(buffer);
  return static_cast<int32_t>(size);
}

void DecipherPackage(uint8_t* buffer, int32_t length) {
  std::string key = PackageKey();
  if (key.empty()) return;
  uint8_t state[256];
  uint8_t keyBytes[256];
  for (int i = 0; i < 256; ++i) {
    state[i] = static_cast<uint8_t>(i);
    keyBytes[i] = static_cast<uint8_t>(key[static_cast<size_t>(i) % key.size()]);
  }
  unsigned j = 0;
  for (int i = 0; i < 256; ++i) {
    j = (j + state[i] + keyBytes[i]) & 0xFF;
    std::swap(state[i], state[j]);
  }
  unsigned i = 0;
  j = 0;
  for (int32_t n = 0; n < length; ++n) {
    i = (i + 1) & 0xFF;
    j = (j + state[i]) & 0xFF;
    std::swap(state[i], state[j]);
    buffer[n] ^= state[(state[i] + state[j]) & 0xFF];
  }
}

bool ReadHeaderValue(const char* text, const char* key, char terminator, char* value) {
  value[0] = '\0';
  int32_t length = TextLength(text);
  int32_t last = FindPattern(reinterpret_cast<const uint8_t*>(text), length, 0, key, MatchEnd::kLast);
  if (last < 0) return false;
  int count = 0;
  for (int32_t at = last + 1; at < length && text[at] != terminator; ++at) {
    if (count == kHeaderValueSize - 1) {  // a longer value is refused, not cut
      value[0] = '\0';
      return false;
    }
    value[count++] = text[at];
  }
  value[count] = '\0';
  return true;
}

bool ParsePackageHeader(const char* text, FirmwarePackage& package) {
  struct NumberKey {
    const char* key;
    int32_t FirmwarePackage::*field;
  };
  static const NumberKey kNumberKeys[] = {
      {"numbytes=", &FirmwarePackage::numbytes},   {"checksum=", &FirmwarePackage::checksum},
      {"firmMajor=", &FirmwarePackage::firmMajor}, {"firmMinor=", &FirmwarePackage::firmMinor},
      {"firmBuild=", &FirmwarePackage::firmBuild},
  };
  char value[kHeaderValueSize];
  for (const NumberKey& number : kNumberKeys) {
    if (!ReadHeaderValue(text, number.key, ';', value)) return false;
    package.*number.field = DecimalValue(value);
  }
  if (!ReadHeaderValue(text, "dateStamp[]=", ';', value)) return false;
  std::memcpy(package.dateStamp, value, std::strlen(value) + 1);
  return true;
}

int32_t ParsePackageData(const char* text, int32_t fileLength, FirmwarePackage& package) {
  const int32_t length = TextLength(text);
  int32_t brace = FindPattern(reinterpret_cast<const uint8_t*>(text), length, 0, "data[]={", MatchEnd::kLast);
  if (brace < 0 || fileLength <= 0) return 0;
  package.data.reset(new (std::nothrow) uint8_t[static_cast<size_t>(fileLength) + 1]);
  if (!package.data) return 0;

  // The parse steps by fixed offsets. Whatever lies at or past the end of
  // the text reads as a zero byte, so an array cut short never reaches its
  // "}" and ends as an overrun, like any other bad separator.
  auto at = [text, length](int64_t position) -> char { return position < length ? text[position] : '\0'; };
  int64_t e = static_cast<int64_t>(brace) + 5;  // the current literal's first digit
  int32_t n = 0;
  for (;;) {
    bool ended = at(e) == '}';
    if (n > fileLength || (!ended && e >= length)) {
      Print("Error: Buffer overrun in firmware block\n");
      return 0;
    }
    if (ended) {
      package.dataLength = n;
      return n;
    }
    package.data[static_cast<size_t>(n)] =
        static_cast<uint8_t>((16 * HexDigitValue(at(e)) + HexDigitValue(at(e + 1))) & 0xFF);
    char separator = at(e + 2);
    if (separator == ',') {
      e += at(e + 3) == '\r' ? 7 : 5;
    } else if (separator == '}') {
      e += 2;
    }
    ++n;
  }
}

int HexDigitValue(char character) {
  if (character >= '0' && character <= '9') return character - '0';
  if (character >= 'A' && character <= 'F') return character - 'A' + 10;
  return static_cast<unsigned char>(character);
}

int32_t FindPattern(const uint8_t* bytes, int32_t length, int32_t start, const char* pattern, MatchEnd end) {
  const size_t patternLength = std::strlen(pattern);
  if (patternLength == 0 || bytes == nullptr) return -1;
  size_t matched = 0;
  int32_t began = -1;
  for (int32_t position = start < 0 ? 0 : start; position < length; ++position) {
    if (bytes[position] == static_cast<uint8_t>(pattern[matched])) {
      if (matched == 0) began = position;
      if (++matched == patternLength) return end == MatchEnd::kFirst ? began : position;
    } else {
      // The byte that broke a partial match is not tried again as a start.
      matched = 0;
      began = -1;
    }
  }
  return -1;
}
