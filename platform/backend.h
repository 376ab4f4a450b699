// The console and clock seam: the operating system's console, keyboard, sleep
// and clock behind one interface, so that tests can put a recording console,
// scripted keys and a virtual clock in their place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

class PlatformBackend {
 public:
  virtual ~PlatformBackend() = default;

  virtual void WriteOutput(const char* bytes, size_t count) = 0;
  virtual void ApplyColour(uint8_t attribute) = 0;

  // kEndOfInput (-1) once input has ended.
  virtual int ReadKey() = 0;
  virtual bool KeyWaiting() = 0;
  virtual bool ReadLine(std::string& line, size_t maxChars) = 0;
  virtual void DiscardBufferedInput() = 0;

  virtual void Sleep(uint32_t milliseconds) = 0;
  virtual uint64_t ClockMs() = 0;
};

// The operating system's back end, made on first use.
PlatformBackend& SystemBackend();

// Puts `backend` in force and returns the one it replaces; nullptr puts the
// operating system's back in force again.
PlatformBackend* InstallPlatformBackend(PlatformBackend* backend);
PlatformBackend& CurrentBackend();

// For the back ends' interrupt handlers: runs the cleanup in force, if any.
void RunInterruptCleanup();
