// libFuzzer entry for the package loader and the image writer.
#include "tests/fuzz/package_fuzz.h"

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "package/package.h"
#include "platform/plain_backend.h"
#include "platform/platform.h"
#include "tools/tfm.h"

namespace {

const char kKey[] = "fuzzkey0123456789abcdefg";

std::string g_folder;

void RemoveFolder() {
  std::error_code ignored;
  // The error_code overload keeps a failed removal from throwing during exit.
  std::filesystem::remove_all(g_folder, ignored);
}

bool Setup() {
  static PlainBackend backend(false);  // millions of runs must not fill the terminal
  InstallPlatformBackend(&backend);
  std::string pattern = (std::filesystem::temp_directory_path() / "tavo-fuzz-XXXXXX").string();
  if (!mkdtemp(pattern.data())) std::abort();
  // mkdtemp fills in the X's in place, so pattern holds the real name only after the call.
  g_folder = pattern;
  std::atexit(RemoveFolder);
  std::filesystem::current_path(g_folder);
  PackageValues boot;
  boot.firmMajor = 1;
  boot.firmMinor = 3;
  boot.dateStamp = "01/02/2024";
  std::string bootFile = MakePackageFile(boot, ":0100000011EE\r\n:00000001FF\r\n", kKey);
  if (!WriteWholeFile(kBootPackageFile, bootFile)) std::abort();
  SetSetting("PackageKey", kKey);
  return true;
}

}  // namespace

bool LoadFuzzInput(const uint8_t* data, size_t size) {
  // The static initializer runs Setup on the first call only; later inputs reuse its folder and
  // boot package.
  static bool ready = Setup();
  (void)ready;
  std::string file(reinterpret_cast<const char*>(data), size);
  if (!file.empty() && file[0] == '!') {
    file.erase(0, 1);
  } else {
    // Setup stored this same key as PackageKey, so mutated bytes reach the parser as plain text,
    // not noise.
    file = CipherPackage(file, kKey);
  }
  if (!WriteWholeFile(kMainPackageFile, file)) std::abort();
  bool loaded = LoadPackages();
  if (loaded) {
    // The raw size, counting a leading "!", picks the flag: 5 bytes give true, 4 give false.
    WriteProgrammingImage(size % 2 == 1);
    ScrubProgrammingImage();
  }
  return loaded;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A refused package is an ordinary outcome, so the result is dropped.
  LoadFuzzInput(data, size);
  return 0;
}
