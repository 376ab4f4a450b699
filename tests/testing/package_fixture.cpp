/*
 * Builds the package files that tests run on and gives a test a scratch working directory to hold
 * them. Plain bytes become Intel HEX text, a TestPackage pairs that text with version values, and
 * MakePackageFile turns the pair and a key into the bytes of the file. TestWorkdir writes under
 * its own folder, while LoadTestPackages uses names relative to the current directory. That
 * directory belongs to the whole process, so two TestWorkdir objects must not overlap across
 * threads.
 */
#include "tests/testing/package_fixture.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "package/package.h"
#include "platform/platform.h"

namespace fs = std::filesystem;

const char* const kTestPackageKey = "tavotestkey0123456789abc";

namespace {

// The checksum makes all bytes of a record add up to zero modulo 256. For type 04 with the bytes
// 00 01 the sum is 2 + 0 + 4 + 0 + 1 = 7, so the line is :020000040001F9.
void AppendRecord(std::string* text, uint8_t type, uint16_t address, const std::string& bytes) {
  uint32_t sum = static_cast<uint32_t>(bytes.size()) + (address >> 8) + (address & 0xFF) + type;
  char field[16];
  std::snprintf(field, sizeof field, ":%02X%04X%02X", static_cast<unsigned>(bytes.size()), address, type);
  *text += field;
  for (char c : bytes) {
    uint8_t byte = static_cast<uint8_t>(c);
    sum += byte;
    std::snprintf(field, sizeof field, "%02X", byte);
    *text += field;
  }
  // The outer mask is for a sum ending in 00, where 0x100 would print as three digits.
  std::snprintf(field, sizeof field, "%02X\r\n", static_cast<unsigned>((0x100 - (sum & 0xFF)) & 0xFF));
  *text += field;
}

// Values step by 7 and wrap modulo 256: from 0xB0 the byte at index 12 is 0x04.
std::string Counting(size_t count, uint8_t first) {
  std::string bytes;
  for (size_t i = 0; i < count; ++i) bytes += static_cast<char>(first + i * 7);
  return bytes;
}

}  // namespace

std::string IntelHex(uint32_t address, const std::string& bytes) {
  std::string text;
  uint32_t upper = 0;
  for (size_t offset = 0; offset < bytes.size();) {
    uint32_t at = address + static_cast<uint32_t>(offset);
    // The address record must precede the data it applies to; below 64K none is written, as upper
    // starts at 0.
    if ((at >> 16) != upper) {
      upper = at >> 16;
      AppendRecord(&text, 0x04, 0, std::string{static_cast<char>(upper >> 8), static_cast<char>(upper & 0xFF)});
    }
    size_t room = 0x10000 - (at & 0xFFFF);  // a record stays within its 64K page
    // For 16 bytes from 0xFFF8 room is 8, so 8 bytes go out at FFF8, then an address record for
    // 0001, then 8 bytes at 0000.
    size_t count = std::min<size_t>({size_t{16}, bytes.size() - offset, room});
    AppendRecord(&text, 0x00, static_cast<uint16_t>(at & 0xFFFF), bytes.substr(offset, count));
    offset += count;
  }
  return text + ":00000001FF\r\n";
}

TestPackage DefaultMainPackage() {
  TestPackage package;
  package.values.firmMajor = 2;
  package.values.firmMinor = 1;
  package.values.firmBuild = 0;
  package.values.dateStamp = "15/03/2024";
  package.data = IntelHex(0x8000, Counting(48, 0x11));
  return package;
}

TestPackage DefaultBootPackage() {
  TestPackage package;
  package.values.firmMajor = 1;
  package.values.firmMinor = 3;
  package.values.firmBuild = 0;
  package.values.dateStamp = "01/02/2024";
  package.data = IntelHex(0x0000, Counting(32, 0xB0));
  return package;
}

TestWorkdir::TestWorkdir() : previous_(fs::current_path().string()) {
  std::mt19937_64 random(static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
                         std::random_device{}());
  for (;;) {
    fs::path candidate = fs::temp_directory_path() / ("tavo-test-" + std::to_string(random() % 1000000000000ull));
    // False means the name is already taken, so another is drawn; other failures throw and end the
    // loop.
    if (fs::create_directory(candidate)) {
      folder_ = candidate.string();
      break;
    }
  }
  fs::current_path(folder_);
  WriteFile(kSettingsFileName, std::string("PackageKey=") + kTestPackageKey + "\n");
}

TestWorkdir::~TestWorkdir() {
  std::error_code ignored;
  // Leaves the folder before deleting it, since Windows refuses to remove a current directory. The
  // error_code overloads keep the destructor from throwing.
  fs::current_path(previous_, ignored);
  fs::remove_all(folder_, ignored);
}

void TestWorkdir::WriteFile(const std::string& name, const std::string& bytes) const {
  std::ofstream file(fs::path(folder_) / name, std::ios::binary | std::ios::trunc);
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string TestWorkdir::ReadFile(const std::string& name) const {
  std::ifstream file(fs::path(folder_) / name, std::ios::binary);
  std::ostringstream bytes;
  bytes << file.rdbuf();
  return bytes.str();
}

bool TestWorkdir::Exists(const std::string& name) const { return fs::exists(fs::path(folder_) / name); }

void TestWorkdir::Remove(const std::string& name) const {
  std::error_code ignored;
  fs::remove_all(fs::path(folder_) / name, ignored);
}

void TestWorkdir::WritePackage(const std::string& name, const TestPackage& package, const std::string& key) const {
  WriteFile(name, MakePackageFile(package.values, package.data, key));
}

void TestWorkdir::WritePackages(const TestPackage& mainPackage, const TestPackage& bootPackage) const {
  WritePackage(kMainPackageFile, mainPackage);
  WritePackage(kBootPackageFile, bootPackage);
}

bool LoadTestPackages(const TestPackage& mainPackage, const TestPackage& bootPackage) {
  std::string main = MakePackageFile(mainPackage.values, mainPackage.data, kTestPackageKey);
  std::string boot = MakePackageFile(bootPackage.values, bootPackage.data, kTestPackageKey);
  // The temporary stream closes at the end of the statement, so the file is complete before
  // LoadPackages runs.
  std::ofstream(kMainPackageFile, std::ios::binary | std::ios::trunc).write(main.data(), static_cast<std::streamsize>(main.size()));
  std::ofstream(kBootPackageFile, std::ios::binary | std::ios::trunc).write(boot.data(), static_cast<std::streamsize>(boot.size()));
  SetSetting("PackageKey", kTestPackageKey);
  return LoadPackages();
}
