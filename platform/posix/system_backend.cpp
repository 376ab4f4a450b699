// The console and clock on POSIX: ANSI colours when standard output is a
// terminal, raw single keys without echo on a terminal (restored on every
// way out, Ctrl+C included), a pipe or file on standard input read as one
// stream, nanosleep and the monotonic clock.
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "platform/backend.h"
#include "platform/platform.h"
#include "platform/stream_input.h"

namespace {

struct termios g_savedTerminal;
volatile sig_atomic_t g_terminalChanged = 0;

void RestoreTerminal() {
  if (g_terminalChanged) {
    tcsetattr(STDIN_FILENO, TCSANOW, &g_savedTerminal);
    g_terminalChanged = 0;
  }
}

// An interrupt ends the program as it would without us, after the cleanup
// in force and with the terminal as it was.
void EndOnSignal(int signal) {
  RunInterruptCleanup();
  RestoreTerminal();
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

class PosixInput : public StreamInput {
 public:
  PosixInput() {
    terminal_ = isatty(STDIN_FILENO) && tcgetattr(STDIN_FILENO, &g_savedTerminal) == 0;
    if (!terminal_) return;
    std::atexit(RestoreTerminal);
    SetRaw(true);
  }

 protected:
  size_t Fill(char* dest, size_t capacity) override {
    for (;;) {
      ssize_t got = read(STDIN_FILENO, dest, capacity);
      if (got > 0) return static_cast<size_t>(got);
      if (got < 0 && errno == EINTR) continue;
      return 0;
    }
  }

  bool SourceReady() override {
    struct pollfd input = {STDIN_FILENO, POLLIN, 0};
    return poll(&input, 1, 0) > 0;
  }

  // A line is typed with echo and the terminal's own line editing.
  void LineEntryBegins() override {
    if (terminal_) SetRaw(false);
  }
  void LineEntryEnds() override {
    if (terminal_) SetRaw(true);
  }

 private:
  void SetRaw(bool raw) {
    struct termios settings = g_savedTerminal;
    if (raw) {
      settings.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
      settings.c_cc[VMIN] = 1;
      settings.c_cc[VTIME] = 0;
    }
    g_terminalChanged = 1;
    tcsetattr(STDIN_FILENO, TCSANOW, &settings);
  }

  bool terminal_ = false;
};

class PosixBackend : public PlatformBackend {
 public:
  PosixBackend() : colour_(isatty(STDOUT_FILENO)) {
    clock_gettime(CLOCK_MONOTONIC, &start_);
    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) std::signal(signal, EndOnSignal);
  }

  void WriteOutput(const char* bytes, size_t count) override {
    std::fwrite(bytes, 1, count, stdout);
    std::fflush(stdout);
  }

  // The Windows attribute in ANSI terms: its blue, green and red bits turned
  // round, bit 3 the bright variant. Normal (grey on black) is the
  // terminal's own default colours.
  void ApplyColour(uint8_t attribute) override {
    if (!colour_) return;
    if (attribute == kColourNormal) {
      WriteOutput("\x1b[0m", 4);
      return;
    }
    auto ansi = [](int c) { return ((c & 1) << 2) | (c & 2) | ((c & 4) >> 2); };
    int text = attribute & 0x0F;
    int back = (attribute >> 4) & 0x0F;
    char escape[32];
    int length = std::snprintf(escape, sizeof escape, "\x1b[0;%d;%dm", (text & 8 ? 90 : 30) + ansi(text),
                               (back & 8 ? 100 : 40) + ansi(back));
    WriteOutput(escape, static_cast<size_t>(length));
  }

  int ReadKey() override { return input_.ReadKey(); }
  bool KeyWaiting() override { return input_.KeyWaiting(); }
  bool ReadLine(std::string& line, size_t maxChars) override { return input_.ReadLine(line, maxChars); }
  void DiscardBufferedInput() override { input_.DiscardRestOfLine(); }

  void Sleep(uint32_t milliseconds) override {
    struct timespec wait = {static_cast<time_t>(milliseconds / 1000),
                            static_cast<long>(milliseconds % 1000) * 1000000L};
    while (nanosleep(&wait, &wait) != 0 && errno == EINTR) {
    }
  }

  uint64_t ClockMs() override {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    int64_t ms = (now.tv_sec - start_.tv_sec) * 1000LL + (now.tv_nsec - start_.tv_nsec) / 1000000L;
    return static_cast<uint64_t>(ms);
  }

 private:
  bool colour_;
  struct timespec start_;
  PosixInput input_;
};

}  // namespace

PlatformBackend& SystemBackend() {
  static PosixBackend backend;
  return backend;
}
