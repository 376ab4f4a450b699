// The console and clock on Windows: SetConsoleTextAttribute for colours,
// _getch and _kbhit for keys on a console, a pipe or file on standard input
// read as one stream, Sleep and the performance counter.
#include <conio.h>
#include <windows.h>

#include <cstdio>

#include "platform/backend.h"
#include "platform/platform.h"
#include "platform/stream_input.h"

namespace {

class WindowsInput : public StreamInput {
 public:
  WindowsInput() : handle_(GetStdHandle(STD_INPUT_HANDLE)) {
    DWORD mode;
    console_ = GetConsoleMode(handle_, &mode) != 0;
  }

  bool console() const { return console_; }

 protected:
  // On a console a read in line mode returns one typed line with echo and
  // editing; on a pipe or file it returns what is there.
  size_t Fill(char* dest, size_t capacity) override {
    DWORD got = 0;
    if (!ReadFile(handle_, dest, static_cast<DWORD>(capacity), &got, nullptr)) return 0;
    return got;
  }

  bool SourceReady() override {
    switch (GetFileType(handle_)) {
      case FILE_TYPE_DISK: {
        LARGE_INTEGER position, size, zero;
        zero.QuadPart = 0;
        return SetFilePointerEx(handle_, zero, &position, FILE_CURRENT) && GetFileSizeEx(handle_, &size) &&
               position.QuadPart < size.QuadPart;
      }
      case FILE_TYPE_PIPE: {
        DWORD available = 0;
        if (PeekNamedPipe(handle_, nullptr, 0, nullptr, &available, nullptr)) return available > 0;
        return GetLastError() == ERROR_BROKEN_PIPE;  // the writer has gone: the end is ready
      }
      default:
        return false;
    }
  }

 private:
  HANDLE handle_;
  bool console_ = false;
};

// Ctrl+C, Ctrl+Break or the console closed: the cleanup in force runs, then
// Windows ends the program as usual.
BOOL WINAPI OnConsoleEvent(DWORD) {
  RunInterruptCleanup();
  return FALSE;
}

class WindowsBackend : public PlatformBackend {
 public:
  WindowsBackend() : output_(GetStdHandle(STD_OUTPUT_HANDLE)) {
    SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
    QueryPerformanceFrequency(&frequency_);
    QueryPerformanceCounter(&start_);
  }

  void WriteOutput(const char* bytes, size_t count) override {
    std::fwrite(bytes, 1, count, stdout);
    std::fflush(stdout);
  }

  void ApplyColour(uint8_t attribute) override {
    std::fflush(stdout);
    SetConsoleTextAttribute(output_, attribute);
  }

  int ReadKey() override {
    if (!input_.console() || input_.HasBuffered()) return input_.ReadKey();
    int key = _getch();
    if (key == 0 || key == 0xE0) {  // a key without a character: drop its second code
      _getch();
      return 0;
    }
    return key;
  }

  bool KeyWaiting() override {
    if (input_.console()) return input_.HasBuffered() || _kbhit() != 0;
    return input_.KeyWaiting();
  }
  bool ReadLine(std::string& line, size_t maxChars) override { return input_.ReadLine(line, maxChars); }
  void DiscardBufferedInput() override { input_.DiscardRestOfLine(); }

  void Sleep(uint32_t milliseconds) override { ::Sleep(milliseconds); }

  uint64_t ClockMs() override {
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return static_cast<uint64_t>((now.QuadPart - start_.QuadPart) * 1000 / frequency_.QuadPart);
  }

 private:
  HANDLE output_;
  LARGE_INTEGER frequency_;
  LARGE_INTEGER start_;
  WindowsInput input_;
};

}  // namespace

PlatformBackend& SystemBackend() {
  static WindowsBackend backend;
  return backend;
}
