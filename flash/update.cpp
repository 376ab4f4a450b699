// The update sequence, and the rescue of an ECU held at its bootstrap pin.
// The flash library is reached only through g_flashLibrary; the port
// changes hands twice: the program's own connection is closed before the
// library's SetCom, and the library's CloseCom has run before the boot and
// test connects again.
#include <cstdio>
#include <cstring>

#include "flash/flash.h"
#include "ecu/ecu.h"
#include "flash/flash_library.h"
#include "package/package.h"
#include "procedures/procedures.h"

namespace {

constexpr int32_t kMonitorBaud = 9600;
constexpr int32_t kProgrammingBaud = 115200;
constexpr const char* kPlainHexFile = "tavo3.h86";
constexpr const char* kBlockLabel = "bank";
constexpr uint32_t kBootCodeBlock = 4;
constexpr int kLastPort = 20;

// Which sequence runs: the update through the ECU's firmware and boot code,
// or the rescue through the chip's bootstrap loader. They share the
// programming; they differ in what a failure tells the technician to do.
enum class Flow { kUpdate, kRescue };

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

// A rescue that failed before anything was erased: the chip's loader is
// started again by a power cycle, the boot link still fitted.
void PrintRescueAgain() {
  PrintText("\n\n Nothing was erased. Switch the ECU off and on again with its boot link\n");
  PrintText(" still fitted, then run tavoupdate /RESCUE again.\n");
}

bool LibraryFailure(char* errorText, Flow flow = Flow::kUpdate) {
  PrintLibraryError(errorText);
  if (flow == Flow::kRescue) PrintRescueAgain();
  ExitPrompt();
  return false;
}

// Erasing or programming went wrong: the ECU stays in its boot code until
// the update is run again. No key wait. When the boot code's own block was
// being rewritten, the boot code may be gone, and with it the ECU's answer
// to this program: a rerun is then no remedy, and the technician is told so.
// A rescue rewrites the boot code whatever happens, and its way in, the
// bootstrap loader, does not depend on the flash: running it again is the
// remedy.
bool Interrupted(char* errorText, const char* line, bool bootCodeAtRisk, Flow flow) {
  PrintLibraryError(errorText);
  PrintText("\n\n");
  if (flow == Flow::kRescue) {
    PrintText(" ECU rescue failed: the flash is incomplete and the ECU will not start.\n");
    PrintText(" Leave its boot link fitted, switch it off and on again, then run\n");
    PrintText(" tavoupdate /RESCUE again.\n");
    return false;
  }
  PrintText(" ECU Update failed !!\n");
  PrintText(line);
  if (bootCodeAtRisk) {
    PrintText(" The boot code was being rewritten and may now be incomplete.\n");
    PrintText(" Cycle power to ECU. If it answers again, re-run this update software\n");
    PrintText(" with /FULLUPDATE. If it does not, its boot code is lost and it cannot\n");
    PrintText(" be reached over its serial line: it must be reprogrammed through its\n");
    PrintText(" bootstrap pin with tavoupdate /RESCUE (see README, \"If the boot code\n");
    PrintText(" was interrupted\").\n");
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
// A rescue has warned of the boot code at its confirmation already.
ImageLoad LoadProgrammingImage(const UpdateOptions& options, Flow flow) {
  if (!WriteProgrammingImage(options.fullUpdate)) return ImageLoad::kNotWritten;
  if (!options.debug) SetInterruptCleanup(ScrubProgrammingImageAfterInterrupt);
  if (options.fullUpdate && flow == Flow::kUpdate) PrintFullUpdateWarning();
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

// From the monitor's rate change to the programmed flash, on the port where
// the library's monitor runs; ends with the library's CloseCom. False after
// a failure, which has been told (with a key wait where the flow has one).
bool EraseAndProgram(const char* portName, const UpdateOptions& options, Flow flow, char* descriptionText,
                     char* errorText) {
  if (options.debug) PrintText("\nIncreasing Program Speed to 115200\n");
  if (!Succeeded(g_flashLibrary.SetComSpeed(portName, kProgrammingBaud))) return LibraryFailure(errorText, flow);

  if (options.plainHexFile) {
    int32_t loadValue = 0;
    if (!Succeeded(g_flashLibrary.LoadFile(kPlainHexFile, &loadValue))) return LibraryFailure(errorText, flow);
  } else {
    switch (LoadProgrammingImage(options, flow)) {
      case ImageLoad::kNotWritten:
        if (flow == Flow::kRescue) {
          PrintText("\n Nothing was erased. Check the firmware files and that the working folder\n");
          PrintText(" can be written to, then switch the ECU off and on again with its boot link\n");
          PrintText(" still fitted and run tavoupdate /RESCUE again.\n");
        }
        ExitPrompt();
        return false;
      case ImageLoad::kFailed:
        return LibraryFailure(errorText, flow);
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
    return Interrupted(errorText, " Some how the update had been interrupted.\n ", bootCodeAtRisk, flow);
  }
  if (options.debug) PrintText("\nProgrammg flash\n\n");
  if (!Succeeded(g_flashLibrary.ProgramFlash())) {
    return Interrupted(errorText, " Some how the update had been interrupted.\n", bootCodeAtRisk, flow);
  }
  if (!Succeeded(g_flashLibrary.CloseCom())) PrintLibraryError(errorText);
  return true;
}

void PrintProgrammingStarted() {
  SetConsoleColour(kColourHighlight);
  PrintText("\n PROGRAMMING HAS STARTED......please wait approx. 10-20 secs\n");
  SetConsoleColour(kColourNormal);
}

// ---- The rescue. ----

enum class LoaderSearch { kFound, kNone, kFailed };

// COM1 to COM20 in order, through the library: a bootstrap loader that has
// answered the zero byte waits for exactly the library's first loader, so
// the program cannot ask first and hand over afterwards. A port where
// nothing answered (or that could not be opened) is passed over; a loader
// that answered and then failed ends the search, with the library's error
// still to be read and its port open.
LoaderSearch FindBootstrapLoader(char (&portName)[10], const UpdateOptions& options, char* descriptionText) {
  for (int number = 1; number <= kLastPort; ++number) {
    std::snprintf(portName, sizeof portName, "COM%d", number);
    if (options.debug) Print("\nLooking for a bootstrap loader on %s......", portName);
    // A port SetCom cannot open is one InitMonitor reports as silent.
    const bool opened = Succeeded(g_flashLibrary.SetCom(portName, kMonitorBaud));
    const int32_t status = g_flashLibrary.InitMonitor(descriptionText);
    if (Succeeded(status)) {
      Print("(Found on %s) ", portName);
      return LoaderSearch::kFound;
    }
    if (status != ST10FLASHER_NO_LOADER) return LoaderSearch::kFailed;
    if (opened) g_flashLibrary.CloseCom();
    if (options.debug) PrintText(" Failed");
  }
  portName[0] = '\0';
  return LoaderSearch::kNone;
}

void PrintNoLoaderFound() {
  PrintText("\n\n");
  PrintText(" <<Rescue aborted. No bootstrap loader answered on any port>>\n");
  PrintText("\n");
  PrintText(" Solutions : 1.Make sure the ECU's boot link is fitted.\n\n");
  PrintText("             2.Make sure the serial cable is plugged into both PC and ECU,\n");
  PrintText("               and that no other program is using the port.\n\n");
  PrintText("             3.Switch the ECU off and on again with the boot link fitted,\n");
  PrintText("               then run tavoupdate /RESCUE again.\n");
}

void PrintRescueWarning() {
  SetConsoleColour(kColourFailure);
  PrintText("\n   Warning: RESCUE REQUESTED.\n\n");
  PrintText("     The ECU's boot code and main code will be erased and rewritten.\n");
  PrintText("     Do not switch the ECU off or remove its boot link until this\n");
  PrintText("     program asks you to.\n");
  SetConsoleColour(kColourNormal);
  PrintText("\n Press the (Y) key to continue with the rescue. (Q) to quit ?\n");
}

void PrintRemoveBootLink() {
  SetConsoleColour(kColourHighlight);
  PrintText("\n The ECU has been programmed. Switch it off, remove its boot link,\n");
  PrintText(" then switch it on again.\n");
  SetConsoleColour(kColourNormal);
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

  PrintProgrammingStarted();

  if (!EnterBootMode(portName)) {
    ExitPrompt();
    return false;
  }

  // From here on the ECU runs its boot code.
  if (!Succeeded(g_flashLibrary.SetCom(portName, kMonitorBaud))) return LibraryFailure(errorText);
  if (!Succeeded(g_flashLibrary.InitMonitor(descriptionText))) return LibraryFailure(errorText);
  PrintDebugDescription(options, "\nChip found: ", descriptionText, "");
  if (!EraseAndProgram(portName, options, Flow::kUpdate, descriptionText, errorText)) return false;

  const bool booted = BootNewFirmware(portName);
  ExitPrompt();
  return booted;
}

bool RescueEcu(char (&portName)[10], const UpdateOptions& options) {
  char descriptionText[kDescriptionTextSize] = {};
  char errorText[kErrorTextSize] = {};
  // The boot code goes with the main code, as in a full update.
  UpdateOptions rescue = options;
  rescue.fullUpdate = true;

  PrintText("   Searching for ECU bootstrap loader........");
  switch (FindBootstrapLoader(portName, rescue, descriptionText)) {
    case LoaderSearch::kNone:
      PrintFailed();
      PrintNoLoaderFound();
      ExitPrompt();
      return false;
    case LoaderSearch::kFailed:
      PrintFailed();
      PrintText("\n\n");
      return LibraryFailure(errorText, Flow::kRescue);
    case LoaderSearch::kFound:
      PrintSuccess();
      PrintText("\n");
      break;
  }
  // The port as the ECU search would have left it, for the boot and test.
  std::memcpy(FoundPortName, portName, sizeof FoundPortName);
  FoundPortName[sizeof FoundPortName - 1] = '\0';
  CurrentPortName = portName;
  ReceiveTimeout = 1.0;
  PrintDebugDescription(rescue, "\nChip found: ", descriptionText, "\n");

  PrintRescueWarning();
  if (!rescue.noConfirm) {
    DiscardBufferedInput();
    // When input has ended no key can confirm: nothing is written.
    if (WaitForChoice("YQ", 'Q') == 'Q') {
      g_flashLibrary.CloseCom();
      PrintText("\n Rescue aborted: nothing was written to the ECU.\n");
      return false;
    }
  }

  PrintProgrammingStarted();
  if (!EraseAndProgram(portName, rescue, Flow::kRescue, descriptionText, errorText)) return false;

  PrintRemoveBootLink();
  const bool booted = BootNewFirmware(portName);
  ExitPrompt();
  return booted;
}
