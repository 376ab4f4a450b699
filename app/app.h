// The program's entry and spine: banner, package check, options from the
// command line or the "Cmd>" prompt, the ECU search and the dispatch to
// exactly one operation.
#pragma once

#include <string>
#include <vector>

// Runs the whole program over the command-line words (the first is the
// program's own name). Returns the exit status: 0 when the chosen operation
// completed, 1 on every other ending.
int RunTavoUpdate(const std::vector<std::string>& words);

// The portName that FindEcu fills: COM1 to COM20, at most 9 characters.
extern char g_portName[10];

enum class ParseResult { kOptionsSet, kHelpShown };
// Sets g_options from the words; "/?" prints the help, waits for a key and
// stops the parse.
ParseResult ParseOptions(std::vector<std::string> words);

constexpr int kMaxManualCommands = 5;
constexpr size_t kManualCommandChars = 19;  // a slot of 20 bytes with its NUL
enum class ManualEntry { kDone, kTooMany };
// The "Cmd>" entry: up to five commands, ended by an empty line or the end
// of input. A longer line is cut to the slot's 19 characters.
ManualEntry ReadManualCommands(std::vector<std::string>& commands);

enum class Operation { kForceBoot, kGetInfo, kForceReload, kProgInfo, kUpdate };
// The one operation the options choose; the first set flag in this order wins.
Operation ChooseOperation();
