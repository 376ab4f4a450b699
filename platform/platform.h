// The console, the keyboard, sleeping and the clock, the settings file and the
// options every part reads: what the rest of the program takes from the
// machine, whatever operating system runs underneath.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Console text attributes (background in the high nibble, text in the low).
enum ConsoleColour : uint8_t {
  kColourFailure = 0x1C,    // bright red on blue
  kColourHighlight = 0x79,  // bright blue on grey
  kColourNormal = 0x07,     // grey on black
};

// The options of this run. ParseOptions sets them before the ECU search and
// nothing changes them afterwards; the connection and the procedures read
// `debug` and `newEcu` directly.
struct UpdateOptions {
  bool debug = false;
  bool newEcu = false;
  bool fullUpdate = false;
  bool noConfirm = false;
  bool plainHexFile = false;
  bool forceBoot = false;
  bool getInfo = false;
  bool forceReload = false;
  bool progInfo = false;
  bool rescue = false;
};
extern UpdateOptions g_options;

// ---- Console output: everything goes to standard output. ----
void SetConsoleColour(ConsoleColour colour);  // stays in force until the next change
ConsoleColour CurrentConsoleColour();
#if defined(__MINGW32__)
#define TAVO_PRINTF_FORMAT __attribute__((format(gnu_printf, 1, 2)))
#else
#define TAVO_PRINTF_FORMAT __attribute__((format(printf, 1, 2)))
#endif
void Print(const char* format, ...) TAVO_PRINTF_FORMAT;
void PrintText(const char* text);  // text from outside: printed as it is, never a format
void PrintFailed();                // " FAILED" in the failure colour, then normal
void PrintSuccess();               // " SUCCESS" in the highlight colour, then normal
char* UpperCaseInPlace(char* text);  // a-z only, whatever the locale

// ---- Console input. ----
constexpr int kEndOfInput = -1;
int ReadKey();      // one key, no echo; kEndOfInput once input has ended
bool KeyWaiting();  // reads nothing
// One line without its line break, at most maxChars characters (0: no bound);
// the rest of a longer line stays for the next read. False when input ended
// before any character.
bool ReadLine(std::string& line, size_t maxChars = 0);
void DiscardBufferedInput();  // drops the unread rest of a partly read line
// A line of at most 32 characters, converted like atoi (a number beyond the
// range of int stops at its bound). 0, and *ended set, when input has ended.
int ReadNumber(bool* ended = nullptr);

// Waits for one of `letters` (upper case; keys are upper-cased before the
// comparison, others ignored) and returns it. When input has ended no key can
// come: `onEndOfInput` is returned, the answer that changes nothing.
char WaitForChoice(const char* letters, char onEndOfInput);
void WaitForAnyKey();  // a "Press key" wait; returns at once when input has ended

// Run when the technician interrupts the program (Ctrl+C, the console
// closed) before it ends; nullptr for none. It may use only file calls: on
// POSIX it runs in a signal handler.
void SetInterruptCleanup(void (*cleanup)());

// ---- Time. ----
void SleepMs(uint32_t milliseconds);
uint64_t ClockMs();  // process clock in whole milliseconds

// ---- Settings from TavoUpdate.ini in the working directory. ----
// `Name=value` lines, `#` starts a comment line. Names are case-sensitive.
extern const char* const kSettingsFileName;
bool LoadSettings(const char* path);  // false when the file cannot be read
void ClearSettings();
void SetSetting(const std::string& name, const std::string& value);
// The value, or nullptr when the setting is absent.
const char* GetSetting(const char* name);
// Settings the program needs; an absent one gives the empty text.
std::string PackageKey();
std::string DealerWebAddress();
std::string SupportEmailAddress();
std::string SupportWebAddress();
