// Package files for tests: a temporary working folder with the settings file,
// Intel HEX texts, the two package files written with the test key, and the
// process-wide package records loaded from them.
#pragma once

#include <cstdint>
#include <string>

#include "tools/tfm.h"

// The key of every test package; the end-to-end tests use the same one.
extern const char* const kTestPackageKey;

// An Intel HEX text of `bytes` from `address`: data records of up to 16
// bytes (with an extended linear address record where the upper 16 bits of
// the address change), then the end-of-file record, lines ended by CR LF.
std::string IntelHex(uint32_t address, const std::string& bytes);

struct TestPackage {
  PackageValues values;
  std::string data;  // the Intel HEX text
};
// Version 2.1.0 of 15/03/2024: 48 bytes of main code from 0x8000.
TestPackage DefaultMainPackage();
// Version 1.3.0 of 01/02/2024: 32 bytes of boot code from 0x0000.
TestPackage DefaultBootPackage();

// A fresh temporary folder that is the working directory while the object
// lives, holding a TavoUpdate.ini with PackageKey=kTestPackageKey. The
// previous working directory comes back and the folder goes on destruction.
class TestWorkdir {
 public:
  TestWorkdir();
  ~TestWorkdir();
  TestWorkdir(const TestWorkdir&) = delete;
  TestWorkdir& operator=(const TestWorkdir&) = delete;

  const std::string& Folder() const { return folder_; }
  void WriteFile(const std::string& name, const std::string& bytes) const;
  std::string ReadFile(const std::string& name) const;  // empty when missing
  bool Exists(const std::string& name) const;
  void Remove(const std::string& name) const;
  // Packages enciphered with `key`, as tfmtool pack makes them.
  void WritePackage(const std::string& name, const TestPackage& package,
                    const std::string& key = kTestPackageKey) const;
  void WritePackages(const TestPackage& mainPackage = DefaultMainPackage(),
                     const TestPackage& bootPackage = DefaultBootPackage()) const;

 private:
  std::string previous_;
  std::string folder_;
};

// In a TestWorkdir: writes both packages, sets the PackageKey setting to the
// test key and loads them into the process-wide records. True when loaded.
bool LoadTestPackages(const TestPackage& mainPackage = DefaultMainPackage(),
                      const TestPackage& bootPackage = DefaultBootPackage());
