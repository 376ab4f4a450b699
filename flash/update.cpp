// The update sequence. The flash library is reached only through
// g_flashLibrary; the port changes hands twice: the program's own connection
// is closed before the library's SetCom, and the library's CloseCom has run
// before the boot and test connects again.
#include <cstring>

#include "flash/flash.h"
#include "flash/flash_library.h"
#include "package/package.h"
#include "procedures/procedures.h"

namespace {

constexpr int32_t kMonitorBaud = 9600;
constexpr int32_t kProgrammingBaud = 115200;
constexpr const char* kPlainHexFile = "tavo3.h86";
constexpr const char* kBlockLabel = "bank";
constexpr uint32_t kBootCodeBlock = 4;

bool Succeeded(int32_t status) { return (status & 1) != 0; }

void ExitPrompt() {
  PrintText("\n Press key to exit\n\n");
  WaitForAnyKey();
}

// A text the library wrote is printed as it is; the last byte of its buffer
// is kept a NUL so that a text that overran is cut, not read past.
void PrintLibraryText(char* text, int size) {
  text[size - 1] = '\0';
  PrintText(text);
}

void PrintLibraryError(char* errorText) {
  g_flashLibrary.GetError(errorText);
  PrintLibraryText(errorText, kErrorTextSize);
}

bool LibraryFailure(char* errorText) {
  PrintLibraryError(errorText);
  ExitPrompt();
  return false;
}

// Erasing or programming went wrong: the ECU stays in its boot code until
// the update is run again. No key wait. When the boot code's own block was
// being rewritten, the boot code may be gone, and with it the ECU's answer
// to this program: a rerun is then no remedy, and the technician is told so.
bool Interrupted(char* errorText, const char* line, bool bootCodeAtRisk) {
  PrintLibraryError(errorText);
  PrintText("\n\n");
  PrintText(" ECU Update failed !!\n");
  PrintText(line);
  if (bootCodeAtRisk) {
    PrintText(" The boot code was being rewritten and may now be incomplete.\n");
    PrintText(" Cycle power to ECU. If it answers again, re-run this update software\n");
    PrintText(" with /FULLUPDATE. If it does not, its boot code is lost and it cannot\n");
    PrintText(" be reached over its serial line: it must be reprogrammed through its\n");
    PrintText(" bootstrap pin (see README, \"If the boot code was interrupted\").\n");
    return false;
  }
  PrintText(" This ECU will be disabled until \n");
  PrintText(" the software update is complete.\n\n");
  PrintText(" This is to ensure that ECU firmware has no errors.\n");
  PrintText(" Please cycle power to ECU and re-run this update software\n");
  return false;
}

void PrintWarningBox() {
  PrintText("\n");
  PrintText("      ************************************************************************\n");
  PrintText("      * Warning : Programming will overwrite your exsisting firmware though  *\n");
  PrintText("      *           tuning information will be retained.                        *\n");
  PrintText("      *                                                                      *\n");
  PrintText("      *           You maybe required to configure any new features by PCTavo *\n");
  PrintText("      *           preceeding this upgrade to ensure continued operation.     *\n");
  PrintText("      *                                                                      *\n");
  PrintText("      *           Under no circumstances should this process be interrupted. *\n");
  PrintText("      *           Please leave ignition switch ON until update is complete.  *\n");
  PrintText("      *           This should take approximtly 10 to 20 seconds              *\n");
  PrintText("      ************************************************************************\n\n");
  PrintText(" Press the (Y) key to continue with update. (Q) to quit/abort update ?\n");
}

// Leaves the failure colour in force.
void PrintFullUpdateWarning() {
  SetConsoleColour(kColourFailure);
  PrintText("\n   Warning: FULL UPDATE REQUESTED. \n\n");
  PrintText("     This will override exsisting bootcode during this update \n");
  PrintText("     the ECU must not be interrupted in anyway.\n");
  PrintText("     This includes the following : \n");
  PrintText("           No power interruptions. i.e. Do not start engine or switch off.\n");
  PrintText("           Do no manually quit software during update as software will guide\n");
  PrintText("             you though update.\n");
  PrintText("\n Press key to continue\n\n");
  WaitForAnyKey();
}

enum class ImageLoad { kNotWritten, kFailed, kLoaded };

// Writes the programming image and has the library load it. The image is
// overwritten with filler right after the load, whatever its outcome (it is
// kept under /DEBUG), and an interrupt before that overwrites it too.
ImageLoad LoadProgrammingImage(const UpdateOptions& options) {
  if (!WriteProgrammingImage(options.fullUpdate)) return ImageLoad::kNotWritten;
  if (!options.debug) SetInterruptCleanup(ScrubProgrammingImageAfterInterrupt);
  if (options.fullUpdate) PrintFullUpdateWarning();
  PrintText("\n");
  int32_t loadValue = 0;
  const int32_t status = g_flashLibrary.LoadFile(kImageFileName, &loadValue);
  PrintText("\n");
  if (!options.debug) {
    ScrubProgrammingImage();
    SetInterruptCleanup(nullptr);
  }
  return Succeeded(status) ? ImageLoad::kLoaded : ImageLoad::kFailed;
}

// A description the library wrote, between two texts of ours, under /DEBUG.
void PrintDebugDescription(const UpdateOptions& options, const char* before, char* descriptionText,
                           const char* after) {
  descriptionText[kDescriptionTextSize - 1] = '\0';
  if (!options.debug) return;
  PrintText(before);
  PrintText(descriptionText);
  PrintText(after);
}

}  // namespace

bool UpdateFirmware(const char* portName, const UpdateOptions& options) {
  char descriptionText[kDescriptionTextSize] = {};
  char errorText[kErrorTextSize] = {};

  if (!CheckBeforeUpdate(portName)) {
    ExitPrompt();
    return false;
  }

  PrintWarningBox();
  if (!options.noConfirm) {
    DiscardBufferedInput();
    // When input has ended no key can confirm: the update does not start.
    if (WaitForChoice("YQ", 'Q') == 'Q') return false;
  }

  SetConsoleColour(kColourHighlight);
  PrintText("\n PROGRAMMING HAS STARTED......please wait approx. 10-20 secs\n");
  SetConsoleColour(kColourNormal);

  if (!EnterBootMode(portName)) {
    ExitPrompt();
    return false;
  }

  // From here on the ECU runs its boot code.
  if (!Succeeded(g_flashLibrary.SetCom(portName, kMonitorBaud))) return LibraryFailure(errorText);
  if (!Succeeded(g_flashLibrary.InitMonitor(descriptionText))) return LibraryFailure(errorText);
  PrintDebugDescription(options, "\nChip found: ", descriptionText, "");
  if (options.debug) PrintText("\nIncreasing Program Speed to 115200\n");
  if (!Succeeded(g_flashLibrary.SetComSpeed(portName, kProgrammingBaud))) return LibraryFailure(errorText);

  if (options.plainHexFile) {
    int32_t loadValue = 0;
    if (!Succeeded(g_flashLibrary.LoadFile(kPlainHexFile, &loadValue))) return LibraryFailure(errorText);
  } else {
    switch (LoadProgrammingImage(options)) {
      case ImageLoad::kNotWritten:
        ExitPrompt();
        return false;
      case ImageLoad::kFailed:
        return LibraryFailure(errorText);
      case ImageLoad::kLoaded:
        break;
    }
  }

  uint8_t roms1 = 0;
  g_flashLibrary.AutoROMS1(&roms1);
  if (g_flashLibrary.GetError(errorText) != 0) PrintLibraryText(errorText, kErrorTextSize);

  const uint32_t blocks = g_flashLibrary.GetNbBlock();
  if (options.debug) Print("\nNumber of flash blocks %d :", static_cast<int>(blocks));
  for (uint32_t block = 0; block < blocks; ++block) {
    g_flashLibrary.GetBlockDescription(block, descriptionText);
    if (options.debug) Print("\nBank %d :", static_cast<int>(block));
    PrintDebugDescription(options, "", descriptionText, "");
  }

  const uint32_t blankMask = g_flashLibrary.BlankCheck();
  g_flashLibrary.GetBlockMaskDescription(blankMask, descriptionText, kBlockLabel);
  PrintDebugDescription(options, "\n\nBlocks already erased= ", descriptionText, "\n");

  const uint32_t eraseMask = g_flashLibrary.BlockNbToErase(0);
  g_flashLibrary.GetBlockMaskDescription(eraseMask, descriptionText, kBlockLabel);
  PrintDebugDescription(options, "Blocks to erase= ", descriptionText, "\n");

  if (!options.fullUpdate) {
    // The boot code is written only by a full update; nothing is erased yet.
    if (eraseMask & kBootCodeBlock) {
      SetConsoleColour(kColourFailure);
      PrintText("Error: Detected bootcode. Bootcode must not be present in update");
      SetConsoleColour(kColourNormal);
      PrintText("\n\nPress key to exit\n\n");
      WaitForAnyKey();
      return false;
    }
    if (options.debug) {
      Print("\nBlocks to erase= %x: ", eraseMask);
      g_flashLibrary.GetBlockMaskDescription(eraseMask, descriptionText, kBlockLabel);
      PrintDebugDescription(options, "", descriptionText, "");
    }
  }
  if (options.debug) PrintText("\nEraseing Banks\n\n");

  const bool bootCodeAtRisk = (eraseMask & kBootCodeBlock) != 0;
  if (!Succeeded(g_flashLibrary.EraseFlash(eraseMask))) {
    PrintText("\n");
    return Interrupted(errorText, " Some how the update had been interrupted.\n ", bootCodeAtRisk);
  }
  if (options.debug) PrintText("\nProgrammg flash\n\n");
  if (!Succeeded(g_flashLibrary.ProgramFlash())) {
    return Interrupted(errorText, " Some how the update had been interrupted.\n", bootCodeAtRisk);
  }
  if (!Succeeded(g_flashLibrary.CloseCom())) PrintLibraryError(errorText);

  const bool booted = BootNewFirmware(portName);
  ExitPrompt();
  return booted;
}
