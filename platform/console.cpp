// Console helpers shared by every part, over whichever back end is in force.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/backend.h"
#include "platform/platform.h"

// Routes console output, colour, keyboard input, sleep and clock through one replaceable back end.
// CurrentBackend chooses it anew on each call, so a swap takes effect at the next one. The colour
// last set and the interrupt cleanup are kept here, outside the back end, and so outlast a swap.
UpdateOptions g_options;

namespace {
ConsoleColour g_colour = kColourNormal;
PlatformBackend* g_backend = nullptr;
void (*volatile g_interruptCleanup)() = nullptr;
}  // namespace

void SetInterruptCleanup(void (*cleanup)()) { g_interruptCleanup = cleanup; }

void RunInterruptCleanup() {
  // Copied once, so that the test and the call use the same pointer even if SetInterruptCleanup
  // changes it in between.
  void (*cleanup)() = g_interruptCleanup;
  if (cleanup) cleanup();
}

// A null result means the system's back end was in force; passing the result back in restores the
// earlier state. Nothing is deleted here.
PlatformBackend* InstallPlatformBackend(PlatformBackend* backend) {
  PlatformBackend* previous = g_backend;
  g_backend = backend;
  return previous;
}

PlatformBackend& CurrentBackend() { return g_backend ? *g_backend : SystemBackend(); }

void SetConsoleColour(ConsoleColour colour) {
  g_colour = colour;
  CurrentBackend().ApplyColour(colour);
}

ConsoleColour CurrentConsoleColour() { return g_colour; }

void Print(const char* format, ...) {
  char small[512];
  va_list args;
  va_start(args, format);
  va_list again;
  // The first vsnprintf uses up `args`, so a second pass needs its own copy.
  va_copy(again, args);
  int length = std::vsnprintf(small, sizeof small, format, args);
  va_end(args);
  if (length < 0) {
    va_end(again);
    return;
  }
  // 511 characters still fit with their terminator; 512 take the second pass, into 513 bytes.
  if (static_cast<size_t>(length) < sizeof small) {
    CurrentBackend().WriteOutput(small, static_cast<size_t>(length));
  } else {
    std::vector<char> large(static_cast<size_t>(length) + 1);
    std::vsnprintf(large.data(), large.size(), format, again);
    CurrentBackend().WriteOutput(large.data(), static_cast<size_t>(length));
  }
  va_end(again);
}

void PrintText(const char* text) {
  if (text) CurrentBackend().WriteOutput(text, std::strlen(text));
}

// Ends in the normal colour, not in the one set before the call.
void PrintFailed() {
  SetConsoleColour(kColourFailure);
  PrintText(" FAILED");
  SetConsoleColour(kColourNormal);
}

void PrintSuccess() {
  SetConsoleColour(kColourHighlight);
  PrintText(" SUCCESS");
  SetConsoleColour(kColourNormal);
}

char* UpperCaseInPlace(char* text) {
  for (char* p = text; *p; ++p) {
    if (*p >= 'a' && *p <= 'z') *p = static_cast<char>(*p - 'a' + 'A');
  }
  return text;
}

int ReadKey() { return CurrentBackend().ReadKey(); }
bool KeyWaiting() { return CurrentBackend().KeyWaiting(); }
bool ReadLine(std::string& line, size_t maxChars) { return CurrentBackend().ReadLine(line, maxChars); }
void DiscardBufferedInput() { CurrentBackend().DiscardBufferedInput(); }

int ReadNumber(bool* ended) {
  std::string line;
  bool got = ReadLine(line, 32);
  // Tells ended input from a typed 0, since both return 0.
  if (ended) *ended = !got;
  if (!got) return 0;
  // Like atoi, but a number beyond the range of int stops at its bound
  // instead of being undefined.
  const char* p = line.c_str();
  while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = (*p++ == '-');
  long long value = 0;
  const long long limit = negative ? 2147483648LL : 2147483647LL;
  for (; *p >= '0' && *p <= '9'; ++p) {
    value = value * 10 + (*p - '0');
    // Capping after each digit keeps the next value * 10 + 9 well within long long.
    if (value > limit) value = limit;
  }
  return static_cast<int>(negative ? -value : value);
}

char WaitForChoice(const char* letters, char onEndOfInput) {
  for (;;) {
    int key = ReadKey();
    if (key == kEndOfInput) return onEndOfInput;
    if (key >= 'a' && key <= 'z') key = key - 'a' + 'A';
    // `letters` must hold capitals, as the key has been raised to one. Zero is excluded because
    // strchr would match the string's terminator.
    if (key != 0 && key < 128 && std::strchr(letters, key)) return static_cast<char>(key);
  }
}

void WaitForAnyKey() { ReadKey(); }

void SleepMs(uint32_t milliseconds) { CurrentBackend().Sleep(milliseconds); }
uint64_t ClockMs() { return CurrentBackend().ClockMs(); }
