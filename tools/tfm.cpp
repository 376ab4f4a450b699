// Package texts and files for tfmtool and the tests.
#include "tools/tfm.h"

#include <climits>
#include <cstdio>

#include "ecu/ecu.h"
#include "package/package.h"
#include "platform/files.h"
#include "platform/platform.h"

std::string MakePackageText(const PackageValues& values, const std::string& data) {
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(data.data());
  const int32_t count = static_cast<int32_t>(data.size());
  int32_t checksum = values.checksum ? *values.checksum : FrameChecksum(bytes, count);
  int32_t numbytes = values.numbytes ? *values.numbytes : count;

  std::string text;
  char line[96];
  std::snprintf(line, sizeof line, "numbytes=%d;\r\nchecksum=%d;\r\n", numbytes, checksum);
  text += line;
  std::snprintf(line, sizeof line, "firmMajor=%d;\r\nfirmMinor=%d;\r\nfirmBuild=%d;\r\n", values.firmMajor,
                values.firmMinor, values.firmBuild);
  text += line;
  text += "dateStamp[]=" + values.dateStamp + ";\r\n";
  text += "data[]={\r\n";
  for (int32_t i = 0; i < count; ++i) {
    char literal[8];
    std::snprintf(literal, sizeof literal, "0x%02X", bytes[i]);
    text += literal;
    // The last byte is followed by the closing brace instead of a comma. Of 17 bytes, the
    // sixteenth (i = 15) gets a comma and a line end, the seventeenth gets "};".
    if (i + 1 == count) {
      text += "};\r\n";
    } else {
      text += (i % 16 == 15) ? ",\r\n" : ",";
    }
  }
  // An empty array: the "}" where the first digit would stand.
  if (count == 0) text += "0x};\r\n";
  return text;
}

std::string DateStampProblem(const std::string& dateStamp) {
  // One place of the kHeaderValueSize characters is left for the terminating zero.
  if (dateStamp.size() > kHeaderValueSize - 1) return "longer than 39 characters";
  for (char c : dateStamp) {
    if (c == ';') return "holds a \";\", which would end it";
    // Bytes from 80h up fail here either way: where char is signed they are negative and below
    // 20h, where it is unsigned they are above 7Eh.
    if (c < 0x20 || c > 0x7E) return "holds a character that is not printable ASCII";
  }
  if (dateStamp.find("data[]={") != std::string::npos) return "holds \"data[]={\", which would open the data there";
  return std::string();
}

// The cipher takes its key from the PackageKey setting, so `key` stands there during the call and
// the old value is put back afterwards. A setting that was absent before comes back as an empty
// one.
std::string CipherPackage(const std::string& bytes, const std::string& key) {
  const char* before = GetSetting("PackageKey");
  std::string saved = before ? before : "";
  SetSetting("PackageKey", key);
  std::string result = bytes;
  DecipherPackage(reinterpret_cast<uint8_t*>(result.data()), static_cast<int32_t>(result.size()));
  SetSetting("PackageKey", saved);
  return result;
}

std::string MakePackageFile(const PackageValues& values, const std::string& data, const std::string& key) {
  return CipherPackage(MakePackageText(values, data), key);
}

bool ReadWholeFile(const char* name, std::string* bytes) {
  bytes->clear();
  FileHandle file = OpenFileForReading(name);
  int64_t length = 0;
  // The limit keeps the length within int32_t, the type in which the package code counts bytes.
  if (!GetFileLength(file, &length) || length >= INT32_MAX) {
    CloseFile(file);
    return false;
  }
  bytes->resize(static_cast<size_t>(length));
  uint32_t done = 0;
  // An empty file succeeds without a read: `done` stays 0 and equals the length. A read that stops
  // short gives false.
  bool read = length == 0 || ReadFromFile(file, bytes->data(), static_cast<uint32_t>(length), &done);
  CloseFile(file);
  return read && done == static_cast<uint32_t>(length);
}

bool WriteWholeFile(const char* name, const std::string& bytes) {
  FileHandle file = CreateFileForWriting(name);
  if (file == kInvalidFile) return false;
  uint32_t done = 0;
  bool written = bytes.empty() || WriteToFile(file, bytes.data(), static_cast<uint32_t>(bytes.size()), &done);
  CloseFile(file);
  // A short write counts as a failure, but the part already written is not removed here.
  return written && done == bytes.size();
}
