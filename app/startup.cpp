// Start-up in its fixed order, the ECU search and the dispatch.
#include <cstring>

#include "app/app.h"
#include "package/package.h"
#include "ecu/ecu.h"
#include "flash/flash.h"
#include "platform/platform.h"
#include "procedures/procedures.h"

char g_portName[10];

namespace {

constexpr int kExitSuccess = 0;
constexpr int kExitFailure = 1;

void PrintBanner() {
  PrintText("   ***************************************************\n");
  PrintText("   * Tavo R7/R8 Firmware Update Utility              *\n");
  PrintText("   * Version R2.1                                    *\n");
  PrintText("   *                                                 *\n");
  Print("   * %-48s*\n", "(C) TavoECU. All rights reserved.");
  PrintText("   *                                                 *\n");
  PrintText("   ***************************************************\n");
}

void ExitPrompt() {
  PrintText("\n Press key to exit\n\n");
  WaitForAnyKey();
}

// Reads the settings file; a missing file or key is told in one line, and
// the package check then fails as for packages that cannot be deciphered.
void LoadProgramSettings() {
  ClearSettings();
  if (!LoadSettings(kSettingsFileName)) {
    Print("Error: settings file %s not found\n", kSettingsFileName);
  } else if (PackageKey().empty()) {
    Print("Error: %s has no PackageKey setting\n", kSettingsFileName);
  }
}

// Both packages read and verified; their versions shown. False after the
// fatal ending for damaged or missing packages.
bool CheckPackages() {
  if (!LoadPackages()) {
    PrintText("\n");
    PrintText("Fatal Error: Firmware files have been corrupted");
    ExitPrompt();
    return false;
  }
  const FirmwarePackage& mainPackage = GetMainPackage();
  const FirmwarePackage& bootPackage = GetBootPackage();
  Print("   Firmware update version : %d.%d.%d\n", mainPackage.firmMajor, mainPackage.firmMinor,
        mainPackage.firmBuild);
  Print("   Creation date           : %s\n", mainPackage.dateStamp);
  Print("   Bootcode version        : %d.%d\n", bootPackage.firmMajor, bootPackage.firmMinor);
  PrintText("\n");
  return true;
}

// The search over COM1 to COM20; FindEcu adds "(Found on COMn) " to the line.
bool SearchForEcu() {
  PrintText("   Searching for ECU........");
  if (FindEcu(g_portName)) {
    PrintSuccess();
    PrintText("\n");
    return true;
  }
  PrintFailed();
  PrintText("\n\n");
  PrintText(" <<Update aborted. Could not connect to ECU>>\n");
  PrintText("\n");
  PrintText(" Solutions : 1.Cycle power to ECU and try again.\n\n");
  PrintText("             2.Make sure ECU is powered up i.e. ignition key on\n\n");
  PrintText("             3.Serial connector is plugged into both PC and ECU\n\n");
  PrintText("             4.Make sure PCTavo is not connected or other programs currently \n\n");
  PrintText("                using the same comport\n\n");
  PrintText("             5. If using USB connection then make sure drivers are installed\n");
  PrintText("                 and are working correctly\n\n");
  PrintText("\n Press any key to exit\n\n");
  WaitForAnyKey();
  return false;
}

// The one operation, on the port where the ECU answered. A /FORCEBOOT that
// brought the ECU up ends at once; every other ending asks for a key.
int RunOperation(Operation operation) {
  bool done = false;
  switch (operation) {
    case Operation::kForceBoot:
      if (BootNewFirmware(g_portName)) return kExitSuccess;
      break;
    case Operation::kGetInfo:
      done = ShowEcuInfo(g_portName);
      break;
    case Operation::kForceReload:
      done = ReloadEcu(g_portName);
      break;
    case Operation::kProgInfo:
      done = ProgramBoardInfo(g_portName);
      break;
    case Operation::kUpdate:
      // The update makes its own ending, with or without a key wait.
      return UpdateFirmware(g_portName, g_options) ? kExitSuccess : kExitFailure;
  }
  ExitPrompt();
  return done ? kExitSuccess : kExitFailure;
}

}  // namespace

int RunTavoUpdate(const std::vector<std::string>& words) {
  g_options = UpdateOptions();
  std::memset(g_portName, 0, sizeof g_portName);

  PrintBanner();
  LoadProgramSettings();
  if (!CheckPackages()) return kExitFailure;
  SleepMs(1000);

  std::vector<std::string> input = words;
  if (KeyWaiting()) {
    int key = ReadKey();
    if (key == 'c' || key == 'C') {
      if (ReadManualCommands(input) == ManualEntry::kTooMany) return kExitFailure;
    }
  }
  if (ParseOptions(input) == ParseResult::kHelpShown) return kExitSuccess;

  // An ECU held at its bootstrap pin answers nothing over its firmware
  // protocol: the rescue looks for the chip's loader instead, and runs in
  // place of the search and every other operation.
  if (g_options.rescue) return RescueEcu(g_portName, g_options) ? kExitSuccess : kExitFailure;

  if (!SearchForEcu()) return kExitFailure;
  return RunOperation(ChooseOperation());
}
