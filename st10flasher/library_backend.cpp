#include "st10flasher/library_backend.h"

#include <chrono>
#include <cstdio>
#include <thread>

#include "platform/backend.h"
#include "platform/platform.h"

namespace st10 {

namespace {

class LibraryBackend : public PlatformBackend {
 public:
  LibraryBackend() : start_(std::chrono::steady_clock::now()) {}

  void WriteOutput(const char* bytes, size_t count) override {
    std::fwrite(bytes, 1, count, stdout);
    std::fflush(stdout);
  }
  void ApplyColour(uint8_t) override {}
  int ReadKey() override { return kEndOfInput; }
  bool KeyWaiting() override { return false; }
  bool ReadLine(std::string&, size_t) override { return false; }
  void DiscardBufferedInput() override {}
  void Sleep(uint32_t milliseconds) override { std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds)); }
  uint64_t ClockMs() override {
    return static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start_).count());
  }

 private:
  std::chrono::steady_clock::time_point start_;
};

}  // namespace

void InstallLibraryBackend() {
  static LibraryBackend backend;
  InstallPlatformBackend(&backend);
}

}  // namespace st10
