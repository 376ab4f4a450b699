// A console for programs and libraries that only print (tfmtool, the flash
// library, the fuzzer): output goes to standard output as it is, or nowhere;
// no colours, no keys, no terminal modes; sleep and clock are the standard
// library's.
#pragma once

#include <chrono>

#include "platform/backend.h"

class PlainBackend : public PlatformBackend {
 public:
  explicit PlainBackend(bool printing = true);

  void WriteOutput(const char* bytes, size_t count) override;
  void ApplyColour(uint8_t) override {}
  int ReadKey() override;
  bool KeyWaiting() override { return false; }
  bool ReadLine(std::string&, size_t) override { return false; }
  void DiscardBufferedInput() override {}
  void Sleep(uint32_t milliseconds) override;
  uint64_t ClockMs() override;

 private:
  bool printing_;
  std::chrono::steady_clock::time_point start_;
};
