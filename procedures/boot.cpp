// The boot commands (FW2 to boot mode, FW3 to the main code, FW4 to make the
// main code start at power-up) and the boot and test of new firmware.
#include <cstring>
#include <string>

#include "ecu/ecu.h"
#include "platform/platform.h"
#include "procedures/procedures.h"

namespace {

// Moves the ECU between its boot code and its main code, and proves that newly written firmware
// runs. BootNewFirmware drives the sequence: a power cycle, a mode query, FW3 if the ECU is in
// boot mode, a second query, FW4, then the firmware information. Each step needs the one before
// it, and a failure prints its own block of advice and ends the run. Replies arrive in the shared
// ReceiveBuffer, so a reply must be examined before the next command is sent.
constexpr uint8_t kDone = 0x24;    // "$"
constexpr uint8_t kFailed = 0x3F;  // "?"
// Lists of characters, not string literals: there is no closing zero, so sizeof gives exactly the
// 3 bytes to send.
const uint8_t kBootModeCommand[] = {'F', 'W', '2'};
const uint8_t kBootMainCodeCommand[] = {'F', 'W', '3'};
const uint8_t kEnableStartupCommand[] = {'F', 'W', '4'};

// The lines of failure block A that name an address are this wide before
// their line break; a longer address is printed whole.
constexpr int kBlockAWidth = 68;

void Debug(const char* text) {
  if (g_options.debug) PrintText(text);
}

void PressKeyToExit() {
  PrintText("\n Press key to exit\n");
  WaitForAnyKey();
}

void PrintPadded(const char* lead, const std::string& address) {
  // The width left for the address after the lead: a lead of 20 characters leaves 48, and a
  // shorter address is filled with spaces up to column 68.
  const int room = kBlockAWidth - static_cast<int>(std::strlen(lead));
  Print("%s%-*s\n", lead, room, address.c_str());
}

// A: no answer after booting.
void PrintNoAnswerAfterBooting() {
  SetConsoleColour(kColourFailure);
  PrintText("\n\n Error: Failed to bootup new software as no response receive from ECU\n\n");
  PrintText("\n\n        Main code could be corrupted or software has crashed.\n\n");
  PrintText("            Warning : Engine will NOT run until upgrade is completed.\n");
  PrintText("\n");
  PrintText("            Reset ECU to run bootcode and re-run update to complete.\n");
  PrintText("            If problem persist please email TavoECU tech department \n");
  PrintPadded("             at ", SupportEmailAddress());
  PrintPadded("             Alternaively goto    ", SupportWebAddress());
  PrintText("              for latest firmware update                            \n");
  SetConsoleColour(kColourNormal);
}

void PrintRerunUpdate() {
  // Sets no colour of its own: blocks B, C and E call this between their own colour changes, so
  // the text appears in the failure colour.
  PrintText("            Warning : Engine may NOT run until upgrade completed.\n");
  PrintText("            You must re-run this update and complete upgrade and test procedure.\n");
}

// B: FW3 failed.
void PrintMainCodeNotBooted() {
  SetConsoleColour(kColourFailure);
  PrintText("\n\n Error: failed to boot main code\n\n");
  PrintRerunUpdate();
  SetConsoleColour(kColourNormal);
  PrintText("     Please cycle power to ECU and start program again\n\n");
}

// C: no answer to the wakeup test.
void PrintNoAnswerToTest() {
  SetConsoleColour(kColourFailure);
  PrintText("\n\n Error: Enable to test new firmware as no response receave from ECU\n\n");
  PrintRerunUpdate();
  SetConsoleColour(kColourNormal);
}

// D: still in boot mode at the wakeup test.
void PrintStillInBootMode() {
  SetConsoleColour(kColourFailure);
  PrintText("\n\nError : Could not boot new firwmare maincode\n\n");
  PrintText("            Warning : Engine will NOT run until upgrade is complete.\n");
  PrintText("                      Cycle power to ECU an re-run this update to complete the\n");
  PrintText("                      upgrade and test procdure.\n");
  SetConsoleColour(kColourNormal);
}

// E: FW4 failed.
void PrintStartupNotConfigured() {
  SetConsoleColour(kColourFailure);
  PrintText("\n\nError: Failed to configure main code startup\n");
  PrintRerunUpdate();
  SetConsoleColour(kColourNormal);
}

void PrintUnexpectedMode(const char* warning) {
  // The caller's warning must bring its own line break, since the two lines common to both
  // unexpected modes follow directly.
  PrintText(warning);
  PrintText("             Will skip the booting of main code stage\n");
  PrintText("             It might to advisable to cycle power and re-do update again\n");
}

// Asks for a power cycle until the ECU answers the wakeup, reconnecting
// after every try. False when the port cannot be connected again.
bool WaitForPowerCycle(const char* portName) {
  for (;;) {
    SleepMs(500);
    SetConsoleColour(kColourHighlight);
    PrintText(" PLEASE CYCLE POWER TO ECU i.e. switch ignition off and on\n");
    SetConsoleColour(kColourNormal);
    // The answer is taken before the port is closed but tested only after it is open again, so a
    // return of true leaves a fresh connection. Any mode ends the wait. Which one it was is not
    // passed on, and BootNewFirmware asks again. There is no limit on the tries, and each takes at
    // least 1.5 seconds.
    const EcuMode mode = QueryEcuMode();
    DisconnectPort();
    SleepMs(1000);
    if (!ConnectPort(portName)) {
      PressKeyToExit();
      return false;
    }
    if (mode != kNoAnswer) return true;
  }
}

}  // namespace

// True means that the port is open again, not that the ECU is in boot mode: no query is made here.
// CurrentPortName is read after DisconnectPort, so the name has to survive the disconnect.
bool RequestBootMode() {
  Debug("Requesting bootmode\n");
  SendCommand(kBootModeCommand, sizeof kBootModeCommand);
  // The ECU restarts without an answer; whatever it sends goes with the port.
  DisconnectPort();
  SleepMs(1000);
  if (!ConnectPort(CurrentPortName)) {
    PressKeyToExit();
    return false;
  }
  return true;
}

// Unlike RequestBootMode, which leaves the port open, this closes it again on success, so the
// caller has to connect anew.
bool EnterBootMode(const char* portName) {
  if (!ConnectPort(portName)) {
    PrintText("Opening comport........");
    PrintFailed();
    return false;
  }
  if (!RequestBootMode()) return false;
  DisconnectPort();
  return true;
}

bool BootMainCode() {
  Debug("Booting main code\n");
  SendCommand(kBootMainCodeCommand, sizeof kBootMainCodeCommand);
  SleepMs(100);
  // Silence returns false without a message, and BootNewFirmware prints the failure. Otherwise
  // only a leading "?" is a refusal. Another first byte counts as success, whereas
  // EnableMainCodeStartup insists on "$".
  if (ReceiveReply(ReceiveBuffer, kReceiveBufferCapacity) == 0) return false;
  if (ReceiveBuffer[0] == kFailed) {
    PrintText("\nBooting maincode\n");
    PrintEcuError(ReceiveBuffer[1]);
    return false;
  }
  Debug("Booted main code\n");
  return true;
}

bool EnableMainCodeStartup() {
  SendCommand(kEnableStartupCommand, sizeof kEnableStartupCommand);
  if (ReceiveReply(ReceiveBuffer, kReceiveBufferCapacity) == 0) {
    PrintFailed();
    return false;
  }
  if (ReceiveBuffer[0] == kFailed) {
    PrintText("\nConfiguring maincode on startup\n");
    PrintEcuError(ReceiveBuffer[1]);
    return false;
  }
  // A first byte that is neither "?" nor "$" fails here without a message of its own; the caller
  // reports it.
  return ReceiveBuffer[0] == kDone;
}

bool BootNewFirmware(const char* portName) {
  DiscardBufferedInput();
  if (!ConnectPort(portName)) {
    PressKeyToExit();
    return false;
  }
  PrintText("\n");
  if (!WaitForPowerCycle(portName)) return false;

  SleepMs(1000);
  PrintText("\nBooting new firmware...");
  // Boot mode is the expected answer after the power cycle, and the only one that leads to FW3. In
  // safe or normal mode there is no boot code waiting for the command, so the run warns, skips it
  // and still goes on to the wakeup test.
  switch (QueryEcuMode()) {
    case kNoAnswer:
      PrintNoAnswerAfterBooting();
      return false;
    case kBootMode:
      Debug("Botting main code\n");
      if (!BootMainCode()) {
        PrintText("\n Attemping to boot main code....");
        PrintFailed();
        PrintMainCodeNotBooted();
        return false;
      }
      break;
    case kSafeMode:
      PrintUnexpectedMode("    Warning: Expected ECU to be in bootmode but SAFE MODE code was detected.\n");
      break;
    case kNormalMode:
      PrintUnexpectedMode("    Warning: Expected ECU to be in bootmode but MAIN MODE was detected.\n");
      break;
  }

  // The wakeup test: the new firmware must answer.
  SleepMs(100);
  Debug("Sending wakeup request\n");
  const EcuMode mode = QueryEcuMode();
  if (mode == kNoAnswer) {
    PrintText("\nAttemping communications with new firmware......");
    PrintFailed();
    PrintNoAnswerToTest();
    return false;
  }
  Debug("Wakeup request seccuessful\n");
  // The mode that was right at the first query is a failure at this one: FW3 was accepted, yet the
  // main code did not take over. Safe mode and normal mode both pass.
  if (mode == kBootMode) {
    PrintFailed();
    PrintStillInBootMode();
    return false;
  }

  Debug("Sending maincode startup cmd \n");
  // FW4 comes only after the new code has answered outside boot mode. Sent earlier, it could make
  // firmware that does not run start at each power-up.
  if (!EnableMainCodeStartup()) {
    PrintText("\nEnableing new firmware on startup....\n");
    PrintFailed();
    PrintStartupNotConfigured();
    return false;
  }
  PrintSuccess();

  Debug("Reading Sending maincode startup cmd \n");
  uint8_t reply[kFirmwareReplyCapacity] = {};
  // Startup is already configured at this point, so a false return from here on does not mean that
  // the firmware failed to boot.
  if (!RequestFirmwareInfo(reply)) {
    PrintText("Error : unable to obtain firmware information\n");
    return false;
  }
  ShowFirmwareInfo(kDisplayMode, FirmwareInfo::From(reply));
  SetConsoleColour(kColourHighlight);
  PrintText("\n PROGRAMMING COMPLETE.\n");
  PrintText("\n Ready : ECU is ready to run\n\n");
  SetConsoleColour(kColourNormal);
  if (!g_options.newEcu) return true;

  // A new ECU: its data is loaded and its board information written.
  Debug("Sending reload cmd\n\n");
  // The reload must succeed before the questions of ProgramBoardInfo are asked. The result of that
  // call becomes the result of the whole run, so input that ends early gives false although the
  // firmware is in place.
  if (!ReloadEcu(portName)) return false;
  Debug("Sending store cmd\n");
  return ProgramBoardInfo(FoundPortName);
}
