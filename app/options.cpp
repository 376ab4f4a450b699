// Option words and the manual command entry.
#include <algorithm>
#include <cstring>

#include "app/app.h"
#include "platform/platform.h"

namespace {

void PrintHelp() {
  PrintText("Command line help\n\n");
  PrintText("/DEBUG       : Show debugging information\n");
  PrintText("/FORCEBOOT   : Skips update and boots to main code \n");
  PrintText("                This is nessary if locked in bootcode\n");
  PrintText("/FULLUPDATE  : Allows boot code to be programmed with update\n");
  PrintText("/GETINFO     : Displays ECU programing information\n");
  PrintText("/FORCERELOAD : Does a ECU reload.  \n");
  PrintText("                WARNING: All data will be lost\n");
  PrintText("/RESCUE      : Reprograms boot code and main code of an ECU\n");
  PrintText("                whose boot link (bootstrap pin) is fitted\n");
  PrintText("\n\n");
}

}  // namespace

// The words come by value, so upper-casing changes only this copy. Each word is tested on its own:
// flags add up, their order does not matter, and a word that matches nothing, such as the
// program's own path, is passed over without a message.
ParseResult ParseOptions(std::vector<std::string> words) {
  for (std::string& word : words) {
    UpperCaseInPlace(word.data());
    // The whole word must equal an option; c_str() also stops at an embedded
    // NUL, as the comparison of a C text would.
    const char* text = word.c_str();
    if (std::strcmp(text, "/F") == 0) {
      g_options.noConfirm = true;
    } else if (std::strcmp(text, "/E") == 0) {
      g_options.plainHexFile = true;
    } else if (std::strcmp(text, "/NEW") == 0) {
      // Two flags from one word: a new ECU also gets the boot code, as with /FULLUPDATE.
      g_options.newEcu = true;
      g_options.fullUpdate = true;
    } else if (std::strcmp(text, "/DEBUG") == 0) {
      g_options.debug = true;
    } else if (std::strcmp(text, "/FORCEBOOT") == 0) {
      g_options.forceBoot = true;
    } else if (std::strcmp(text, "/FULLUPDATE") == 0) {
      g_options.fullUpdate = true;
    } else if (std::strcmp(text, "/GETINFO") == 0) {
      g_options.getInfo = true;
    } else if (std::strcmp(text, "/FORCERELOAD") == 0) {
      g_options.forceReload = true;
    } else if (std::strcmp(text, "/PROGINFO") == 0) {
      g_options.progInfo = true;
    } else if (std::strcmp(text, "/RESCUE") == 0) {
      g_options.rescue = true;
    } else if (std::strcmp(text, "/?") == 0) {
      // Words after "/?" are not read. Flags set by earlier words stay set, but the caller ends
      // with status 0 before it acts on them.
      PrintHelp();
      PrintText("\n Program will abort. Press key to exit\n\n");
      WaitForAnyKey();
      return ParseResult::kHelpShown;
    }
  }
  return ParseResult::kOptionsSet;
}

// The list is emptied first, so typed commands replace the command-line words and are not added to
// them; with an immediate blank line no option at all is set.
ManualEntry ReadManualCommands(std::vector<std::string>& commands) {
  commands.clear();
  PrintText("Manual command line detected\n\n");
  PrintText("Please enter commands. Press enter to insert command\n");
  PrintText("  When finished press ENTER key on a blank line\n");
  for (;;) {
    PrintText("Cmd>");
    std::string line;
    if (!ReadLine(line) || line.empty()) return ManualEntry::kDone;
    // Tested only after a non-empty line has been read, so five commands and a blank line end
    // normally, while a sixth command ends the program before any option is parsed.
    if (static_cast<int>(commands.size()) == kMaxManualCommands) {
      PrintText("\nErrir : Too many arguments enteted. Only 5 allowed.\n");
      PrintText("Program terminating\n");
      return ManualEntry::kTooMany;
    }
    // The min matters because resize would pad a shorter line with NULs. A 25-character line keeps
    // its first 19; the longest option, /FORCERELOAD, has 12 and fits whole.
    line.resize(std::min(line.size(), kManualCommandChars));
    commands.push_back(line);
  }
}

// Flags may be set together: /GETINFO with /FORCEBOOT gives kForceBoot, whatever their order in
// the input. With none of the four set the answer is kUpdate. RunTavoUpdate handles the rescue
// flag before it calls this.
Operation ChooseOperation() {
  if (g_options.forceBoot) return Operation::kForceBoot;
  if (g_options.getInfo) return Operation::kGetInfo;
  if (g_options.forceReload) return Operation::kForceReload;
  if (g_options.progInfo) return Operation::kProgInfo;
  return Operation::kUpdate;
}
