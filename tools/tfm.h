// Making and checking firmware package files, for tfmtool and for the tests'
// fixtures: the text layout that the loader reads, enciphering under a given
// key, and whole-file reads and writes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

struct PackageValues {
  int32_t firmMajor = 0;
  int32_t firmMinor = 0;
  int32_t firmBuild = 0;
  std::string dateStamp;
  // Written as given instead of computed from the data, to make packages
  // that are wrong on purpose.
  std::optional<int32_t> checksum;  // else the FrameChecksum of the data
  std::optional<int32_t> numbytes;  // else the count of data bytes
};

// The plain package text: the header keys, one a line, then "data[]={" and
// the data bytes as upper-case 0x literals, 16 a line, lines ended by CR LF.
std::string MakePackageText(const PackageValues& values, const std::string& data);

// Why a date stamp would not come back unchanged from a package (too long,
// a ";", a character that is not printable, or the data key inside it);
// empty when it would.
std::string DateStampProblem(const std::string& dateStamp);

// RC4 under `key`, by the loader's own cipher; it enciphers and deciphers.
std::string CipherPackage(const std::string& bytes, const std::string& key);

// The enciphered package of `data` and `values`, ready to be written out.
std::string MakePackageFile(const PackageValues& values, const std::string& data, const std::string& key);

bool ReadWholeFile(const char* name, std::string* bytes);
bool WriteWholeFile(const char* name, const std::string& bytes);
