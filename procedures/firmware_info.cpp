// The firmware information (FW1), its display, the version check before an
// update, and /GETINFO.
#include <cstring>

#include "ecu/ecu.h"
#include "package/package.h"
#include "platform/platform.h"
#include "procedures/procedures.h"

// Reads the ECU's firmware information with FW1 and either displays it or weighs it against the
// main package before an update. RequestFirmwareInfo fills a raw buffer and checks it,
// FirmwareInfo::From turns the bytes into fields, and ShowFirmwareInfo prints them.
// CheckBeforeUpdate puts a mode report in front and returns the decision whether to go on, while
// ShowEcuInfo only displays. From relies on the checks made by RequestFirmwareInfo, so it may be
// called only after that has returned true.
uint16_t FirmwareInfo::SerialNumber() const { return WordFromBytes(serialLow, serialHigh); }

// Copies the reply byte for byte, so the layout of FirmwareInfo must match the reply exactly,
// padding included. The buffer must hold at least sizeof(FirmwareInfo) bytes, as no length is
// passed in.
FirmwareInfo FirmwareInfo::From(const uint8_t* reply) {
  FirmwareInfo info;
  std::memcpy(&info, reply, sizeof info);
  return info;
}

namespace {

const uint8_t kFirmwareInfoCommand[] = {'F', 'W', '1'};

// One number for a version, major, minor and build in their places. Held in
// 64 bits: a package's numbers may be any 32-bit values, and their sum must
// neither overflow nor wrap round into a wrong order.
int64_t VersionValue(int64_t major, int64_t minor, int64_t build) { return (major * 256 + minor) * 256 + build; }

// The ECU's version stands first and the package's second. The line break is here, so the lead
// printed before it must have none.
void PrintVersionLine(const FirmwareInfo& info, const FirmwarePackage& package) {
  Print("V%d.%d.%d to V%d.%d.%d\n", info.firmwareMajor, info.firmwareMinor, info.firmwareBuild, package.firmMajor,
        package.firmMinor, package.firmBuild);
}

// The warning of a downgrade or of a reinstallation, with its Y/N question;
// false when the technician answers N.
bool WarnAndAsk(const char* warning, const char* lead, const FirmwareInfo& info, const FirmwarePackage& package) {
  SetConsoleColour(kColourFailure);
  PrintText(warning);
  PrintText(lead);
  PrintVersionLine(info, package);
  PrintText("\n");
  PrintText("     Do you want to continue with update? Y/N ");
  SetConsoleColour(kColourNormal);
  // Only a Y lets the update go on; another result counts as a refusal.
  return WaitForChoice("YN", 'N') == 'Y';
}

void ShowForComparison(const FirmwareInfo& info) {
  PrintText("\n");
  PrintText("   Current ECU firmware information \n");
  PrintText("   -----------------------\n");
  Print("   ECU firmware version   = %d.%d.%d\n", info.firmwareMajor, info.firmwareMinor, info.firmwareBuild);
  Print("   Bootcode Version       = %d.%d\n", info.bootMajor, info.bootMinor);
  PrintText("\n");
  PrintText("   Other information \n");
  PrintText("   -----------------------\n");
  Print("   Board S/N              = %d\n", info.SerialNumber());
  Print("   ECU type               = %d\n", info.ecuType);
}

// Reports and decides nothing: safe mode and boot mode do not stop the update, since running it
// again is the way out of an incomplete one.
void ReportMode(EcuMode mode) {
  PrintText("   ECU is running in........");
  switch (mode) {
    case kNormalMode:
      SetConsoleColour(kColourHighlight);
      PrintText("NORMAL MODE\n\n");
      SetConsoleColour(kColourNormal);
      break;
    case kSafeMode:
      SetConsoleColour(kColourFailure);
      PrintText("SAFE MODE\n\n");
      SetConsoleColour(kColourNormal);
      PrintText("Last update was unseccesful or memory is corrupted\n");
      Print("Please contact your Tavo Dealer or Tavo forum on %s\n\n", DealerWebAddress().c_str());
      break;
    case kBootMode:
      SetConsoleColour(kColourFailure);
      PrintText("BOOT MODE\n\n");
      PrintText("Warning : Last update was not complete. Engine will not start in this mode.\n");
      PrintText("          Continue with update to boot main code.\n\n");
      SetConsoleColour(kColourNormal);
      break;
    // CheckBeforeUpdate returns before the report when there is no answer, so this case only
    // completes the switch.
    case kNoAnswer:
      break;
  }
}

}  // namespace

// Taking the array by reference fixes its size at compile time, so the capacity given to
// ReceiveReply is always the real one. Use the contents only after a return of true.
bool RequestFirmwareInfo(uint8_t (&reply)[kFirmwareReplyCapacity]) {
  SendCommand(kFirmwareInfoCommand, sizeof kFirmwareInfoCommand);
  SleepMs(100);
  const int32_t count = ReceiveReply(reply, kFirmwareReplyCapacity);
  if (count == 0) {
    PrintText("\nGetting firmware information......");
    PrintText("Failed : No data received from ECU\n");
    return false;
  }
  // The checksum is tested before the length.
  if (!VerifyReply(reply, count)) {
    PrintText("Failed : Checksum errors\n");
    return false;
  }
  // The length must match exactly because From copies the full structure. After a shorter reply,
  // the zeros the callers put in the buffer would pass for version numbers.
  if (count != static_cast<int32_t>(sizeof(FirmwareInfo))) {
    PrintText("Error :Un-expected no. bytes after requesting firmware information\n");
    return false;
  }
  return true;
}

// Display mode returns true without looking at the package. In compare mode the result is the
// decision: false means that the technician declined.
bool ShowFirmwareInfo(FirmwareInfoMode mode, const FirmwareInfo& info) {
  if (mode == kDisplayMode) {
    PrintText("\n\n");
    Print("    Your ECU now has firmware version  %d.%d.%d\n", info.firmwareMajor, info.firmwareMinor,
          info.firmwareBuild);
    Print("                     Bootcode Version  %d.%d\n\n", info.bootMajor, info.bootMinor);
    Print("    S/N          : %d\n", info.SerialNumber());
    Print("    ECU Type     : %d\n", info.ecuType);
    Print("    Hardware Rev.: %d\n", info.hardwareRevision);
    return true;
  }

  ShowForComparison(info);
  const FirmwarePackage& package = GetMainPackage();
  // Version 2.1.5 becomes (2 * 256 + 1) * 256 + 5 = 131333, above 2.1.4 at 131332 and 2.0.255 at
  // 131327. The order holds as long as minor and build stay below 256: a build of 256 counts the
  // same as one more minor.
  const int64_t ecuVersion = VersionValue(info.firmwareMajor, info.firmwareMinor, info.firmwareBuild);
  const int64_t packageVersion = VersionValue(package.firmMajor, package.firmMinor, package.firmBuild);
  bool proceed = true;
  if (ecuVersion > packageVersion) {
    proceed = WarnAndAsk("\n                Warning : You are downgrading your ECU firmware              \n\n",
                         "     Downgrading from : ", info, package);
  } else if (ecuVersion == packageVersion) {
    proceed = WarnAndAsk("\n                Warning : ECU firmware matches update version\n\n",
                         "     There is no need to upgrade from : ", info, package);
  }
  PrintText("\n");
  if (!proceed) return false;
  // An upgrade is the one case without a question, so the pause of 3 seconds gives time to read
  // the line.
  if (ecuVersion < packageVersion) {
    PrintText("     You are upgrading from : ");
    PrintVersionLine(info, package);
    SleepMs(3000);
  }
  return true;
}

// False covers a failed connection, a silent ECU, a bad reply and a technician who declined; the
// caller cannot tell them apart, only the printed text does.
bool CheckBeforeUpdate(const char* portName) {
  if (!ConnectPort(portName)) {
    PrintText("Opening comport........");
    PrintFailed();
    return false;
  }
  const EcuMode mode = QueryEcuMode();
  if (mode == kNoAnswer) {
    PrintText("\n\n Did not receave response from ECU\n");
    return false;
  }
  ReportMode(mode);
  uint8_t reply[kFirmwareReplyCapacity] = {};
  if (!RequestFirmwareInfo(reply)) {
    PrintText("Error : unable to obtain firmware information\n");
    return false;
  }
  return ShowFirmwareInfo(kCompareMode, FirmwareInfo::From(reply));
}

bool ShowEcuInfo(const char* portName) {
  // Without a connection the exchange below finds no reply and says so.
  if (!ConnectPort(portName)) {
    PrintText("Opening comport........");
    PrintFailed();
  }
  uint8_t reply[kFirmwareReplyCapacity] = {};
  if (!RequestFirmwareInfo(reply)) {
    PrintText("Error : unable to obtain firmware information\n");
    return false;
  }
  // The result can be ignored, as display mode returns nothing but true.
  ShowFirmwareInfo(kDisplayMode, FirmwareInfo::From(reply));
  return true;
}
