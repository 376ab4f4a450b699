/*
 * Writes straight to standard output or drops the text, reports input as ended at once, and counts
 * time from construction.
 */
#include "platform/plain_backend.h"

#include <cstdio>
#include <thread>

#include "platform/platform.h"

PlainBackend::PlainBackend(bool printing) : printing_(printing), start_(std::chrono::steady_clock::now()) {}

void PlainBackend::WriteOutput(const char* bytes, size_t count) {
  if (!printing_) return;
  std::fwrite(bytes, 1, count, stdout);
  // Flushed on each call so that text without a line break shows before the program sleeps or
  // works on.
  std::fflush(stdout);
}

int PlainBackend::ReadKey() { return kEndOfInput; }

void PlainBackend::Sleep(uint32_t milliseconds) {
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

uint64_t PlainBackend::ClockMs() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start_).count());
}
