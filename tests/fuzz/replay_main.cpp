// Runs the committed package inputs through the loader, one file each:
// those named good-* must load, bad-* must not. Under the sanitizer build
// this is the memory check of every path they take.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/fuzz/package_fuzz.h"

namespace fs = std::filesystem;

int main(int argc, char** argv) {
  std::vector<fs::path> files;
  for (int i = 1; i < argc; ++i) {
    fs::path given = fs::absolute(argv[i]);
    if (fs::is_directory(given)) {
      for (const auto& entry : fs::directory_iterator(given)) files.push_back(entry.path());
    } else {
      files.push_back(given);
    }
  }
  int wrong = 0;
  int checked = 0;
  for (const fs::path& file : files) {
    std::ifstream in(file, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    bool loaded = LoadFuzzInput(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    std::string name = file.filename().string();
    bool good = name.rfind("good-", 0) == 0;
    bool bad = name.rfind("bad-", 0) == 0;
    if (!good && !bad) continue;  // found by the fuzzer: only run
    ++checked;
    if (loaded != good) {
      std::printf("%s: %s\n", name.c_str(), loaded ? "loaded, but must not" : "refused, but must load");
      ++wrong;
    }
  }
  std::printf("%zu inputs run, %d checked, %d wrong\n", files.size(), checked, wrong);
  return wrong == 0 && checked > 0 ? 0 : 1;
}
