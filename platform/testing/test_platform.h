// A console and clock for unit tests: output recorded with the colour in force
// for every character, keys and lines scripted to arrive at given virtual
// times, and a virtual clock in which Sleep advances time at once. Made on
// the stack of a test, it is in force until it goes out of scope. While it
// is, a serial port opens only through a driver the test installs: without
// one every port is missing, so no test reaches the machine's own ports.
#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "platform/backend.h"
#include "platform/stream_input.h"

class TestPlatform : public PlatformBackend {
 public:
  // Each read of the clock costs this much virtual time, so that a loop
  // polling the clock comes to its end.
  static constexpr uint64_t kClockReadCostUs = 100;

  TestPlatform();
  ~TestPlatform() override;
  TestPlatform(const TestPlatform&) = delete;
  TestPlatform& operator=(const TestPlatform&) = delete;

  // Keys and lines typed at virtual time `atMs` (after what was typed before).
  // Once the script is used up, input has ended.
  void Type(const std::string& bytes, uint64_t atMs = 0);

  const std::string& Output() const { return output_; }
  // The output with the colour marked wherever it changes, as "<1C>", "<79>"
  // or "<07>"; text before the first mark is in the normal colour.
  std::string Marked() const;
  // Only the characters printed in `colour`.
  std::string OutputIn(uint8_t colour) const;
  void ClearOutput();

  uint64_t NowUs() const { return nowUs_; }
  uint64_t NowMs() const { return nowUs_ / 1000; }
  void AdvanceUs(uint64_t microseconds) { nowUs_ += microseconds; }
  const std::vector<uint32_t>& Sleeps() const { return sleeps_; }
  uint64_t TotalSleptMs() const;
  int KeysRead() const { return keysRead_; }
  int KeysAtEndOfInput() const { return keysAtEnd_; }

  // PlatformBackend
  void WriteOutput(const char* bytes, size_t count) override;
  void ApplyColour(uint8_t attribute) override;
  int ReadKey() override;
  bool KeyWaiting() override;
  bool ReadLine(std::string& line, size_t maxChars) override;
  void DiscardBufferedInput() override;
  void Sleep(uint32_t milliseconds) override;
  uint64_t ClockMs() override;

 private:
  class ScriptInput : public StreamInput {
   public:
    explicit ScriptInput(TestPlatform& owner) : owner_(owner) {}
    std::deque<std::pair<uint64_t, char>> script;  // (virtual time in us, byte)

   protected:
    size_t Fill(char* dest, size_t capacity) override;
    bool SourceReady() override;

   private:
    TestPlatform& owner_;
  };

  PlatformBackend* previous_;
  bool guardsSerialPorts_ = false;
  std::string output_;
  std::vector<uint8_t> colours_;
  uint8_t colour_ = 0x07;
  uint64_t nowUs_ = 0;
  uint64_t lastTypedUs_ = 0;
  std::vector<uint32_t> sleeps_;
  int keysRead_ = 0;
  int keysAtEnd_ = 0;
  ScriptInput input_;
};
