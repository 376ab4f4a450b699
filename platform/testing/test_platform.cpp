/*
 * Stands in for the console, keyboard and clock while it exists, and puts the former backend back
 * when destroyed. Output is kept byte by byte with its colour, and input comes from a script of
 * timed bytes. Time is virtual: sleeping, reading the clock and waiting for a scripted key move
 * nowUs_ forward, and nothing really waits.
 */
#include "platform/testing/test_platform.h"

#include <algorithm>
#include <cstdio>

#include "platform/platform.h"
#include "platform/serial_driver.h"

namespace {

// Every port is missing.
class NoSerialPorts : public SerialDriver {
 public:
  SerialHandle Open(const char*) override { return kInvalidSerial; }
  bool SetEventMask(SerialHandle, uint32_t) override { return false; }
  bool SetTimeouts(SerialHandle, const SerialTimeouts&) override { return false; }
  bool SetLineSettings(SerialHandle, const SerialLineSettings&) override { return false; }
  bool QueuedBytes(SerialHandle, uint32_t* count) override {
    *count = 0;
    return false;
  }
  bool Read(SerialHandle, void*, uint32_t, uint32_t* done) override {
    *done = 0;
    return false;
  }
  bool Write(SerialHandle, const void*, uint32_t, uint32_t* done) override {
    *done = 0;
    return false;
  }
  bool Close(SerialHandle) override { return false; }
};

// A static object: a driver installed later may keep a pointer to it.
SerialDriver& NoPorts() {
  static NoSerialPorts driver;
  return driver;
}

}  // namespace

TestPlatform::TestPlatform() : previous_(InstallPlatformBackend(this)), input_(*this) {
  SetConsoleColour(kColourNormal);
  // Installing nullptr is a way to learn which driver was installed, since the call returns the
  // one it replaces. That driver goes back in below; only when there was none does NoPorts take
  // its place, which keeps tests off real ports.
  SerialDriver* installed = InstallSerialDriver(nullptr);
  guardsSerialPorts_ = installed == nullptr;
  InstallSerialDriver(installed ? installed : &NoPorts());
}

TestPlatform::~TestPlatform() {
  InstallPlatformBackend(previous_);
  if (guardsSerialPorts_) {
    SerialDriver* installed = InstallSerialDriver(nullptr);
    // A driver other than NoPorts was installed during the test and belongs to someone else, so it
    // goes back in force.
    if (installed != &NoPorts()) InstallSerialDriver(installed);
  }
}

void TestPlatform::Type(const std::string& bytes, uint64_t atMs) {
  // Script times never run backwards: bytes typed for 500 ms and then more for 200 ms are all due
  // at 500 ms. Fill relies on this order, as it looks only at the front.
  lastTypedUs_ = std::max(lastTypedUs_, atMs * 1000);
  for (char c : bytes) input_.script.emplace_back(lastTypedUs_, c);
}

std::string TestPlatform::Marked() const {
  std::string marked;
  uint8_t current = 0x07;
  for (size_t i = 0; i < output_.size(); ++i) {
    // A mark appears only where the colour changes, starting from normal: "ok" in normal and then
    // "no" in 0x1C gives "ok<1C>no".
    if (colours_[i] != current) {
      current = colours_[i];
      char mark[8];
      std::snprintf(mark, sizeof mark, "<%02X>", current);
      marked += mark;
    }
    marked += output_[i];
  }
  return marked;
}

std::string TestPlatform::OutputIn(uint8_t colour) const {
  std::string text;
  for (size_t i = 0; i < output_.size(); ++i) {
    if (colours_[i] == colour) text += output_[i];
  }
  return text;
}

void TestPlatform::ClearOutput() {
  output_.clear();
  colours_.clear();
}

uint64_t TestPlatform::TotalSleptMs() const {
  uint64_t total = 0;
  for (uint32_t ms : sleeps_) total += ms;
  return total;
}

void TestPlatform::WriteOutput(const char* bytes, size_t count) {
  output_.append(bytes, count);
  // One colour per output byte keeps both containers the same length, which Marked and OutputIn
  // need to index them together.
  colours_.insert(colours_.end(), count, colour_);
}

void TestPlatform::ApplyColour(uint8_t attribute) { colour_ = attribute; }

int TestPlatform::ReadKey() {
  ++keysRead_;
  int key = input_.ReadKey();
  if (key == kEndOfInput) ++keysAtEnd_;
  return key;
}

bool TestPlatform::KeyWaiting() { return input_.KeyWaiting(); }

bool TestPlatform::ReadLine(std::string& line, size_t maxChars) { return input_.ReadLine(line, maxChars); }

void TestPlatform::DiscardBufferedInput() { input_.DiscardRestOfLine(); }

void TestPlatform::Sleep(uint32_t milliseconds) {
  sleeps_.push_back(milliseconds);
  nowUs_ += uint64_t{milliseconds} * 1000;
}

uint64_t TestPlatform::ClockMs() {
  // Each reading costs a little virtual time, so a loop that polls the clock without sleeping
  // still reaches its deadline.
  nowUs_ += kClockReadCostUs;
  return nowUs_ / 1000;
}

// Waiting for a key that is typed later lets virtual time run on to it.
size_t TestPlatform::ScriptInput::Fill(char* dest, size_t capacity) {
  if (script.empty()) return 0;
  // With the clock at 100 ms and the next byte due at 250 ms, time jumps to 250 ms; a byte already
  // due leaves it unchanged.
  owner_.nowUs_ = std::max(owner_.nowUs_, script.front().first);
  size_t count = 0;
  while (count < capacity && !script.empty() && script.front().first <= owner_.nowUs_) {
    dest[count++] = script.front().second;
    script.pop_front();
  }
  return count;
}

// An empty script counts as ready because Fill then returns 0 at once. StreamInput takes that as
// the end for good, so Type must come before the program reads that far.
bool TestPlatform::ScriptInput::SourceReady() { return script.empty() || script.front().first <= owner_.nowUs_; }
