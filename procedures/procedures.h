// The ECU procedures: the exchanges with the ECU's firmware that make up the
// operations. The firmware information and the version check before an
// update, the data reload, the programming of the board information, and the
// boot commands with the boot and test of new firmware. Each reports its
// failures on the console where they happen and returns false.
#pragma once

#include <cstdint>

// The reply to FW1, 16 bytes kept as received, its fields in their order on
// the line (the minor version before the major one).
struct FirmwareInfo {
  uint8_t serialLow;
  uint8_t serialHigh;
  uint8_t ecuType;
  uint8_t hardwareRevision;
  uint8_t unused4;
  uint8_t firmwareMinor;
  uint8_t firmwareMajor;
  uint8_t firmwareBuild;
  uint8_t bootMinor;
  uint8_t bootMajor;
  uint8_t unused10[4];
  uint8_t checksumLow;  // checksum of the first 14 bytes
  uint8_t checksumHigh;

  uint16_t SerialNumber() const;
  // The first 16 bytes of a reply.
  static FirmwareInfo From(const uint8_t* reply);
};
static_assert(sizeof(FirmwareInfo) == 16, "FirmwareInfo is the 16 bytes of the reply");

// ---- Firmware information and version check. ----
constexpr int32_t kFirmwareReplyCapacity = 100;
// The FW1 exchange on the open connection; true when `reply` holds 16 bytes
// whose checksum is right.
bool RequestFirmwareInfo(uint8_t (&reply)[kFirmwareReplyCapacity]);
enum FirmwareInfoMode : int { kDisplayMode = 0, kCompareMode = 1 };
// Display mode shows the information and is always true. Compare mode shows
// it against the main package's version and is false when the technician
// declines a downgrade or a reinstallation.
bool ShowFirmwareInfo(FirmwareInfoMode mode, const FirmwareInfo& info);
// Before an update: connection, the ECU's mode, its firmware information and
// the version comparison. Leaves the connection open.
bool CheckBeforeUpdate(const char* portName);
// /GETINFO: the firmware information in display mode. Leaves the connection open.
bool ShowEcuInfo(const char* portName);

// ---- Data reload. ----
// /FORCERELOAD: the technician's consent, then 'Q' in normal or safe mode.
bool ReloadEcu(const char* portName);
// 'Q' with the three parameters on the open connection; 5000 ms for the ECU
// to work; true when no task failed.
bool SendReloadCommand(uint8_t first, uint8_t second, uint8_t third);

// ---- Board information. ----
// /PROGINFO: serial number, ECU type and hardware revision typed in, written
// with "sn" and read back. Closes the connection when it succeeds.
bool ProgramBoardInfo(const char* portName);
// "sn" on the open connection; the ECU's answer goes to the console only.
void SendBoardInfo(int serialNumber, int ecuType, int hardwareRevision);

// ---- Boot commands, and the boot and test of new firmware. ----
// FW2 over a fresh connection: the ECU restarts into its boot code. Ends with
// the connection closed.
bool EnterBootMode(const char* portName);
// FW2 on the open connection, which is closed at once and reopened 1000 ms later.
bool RequestBootMode();
bool BootMainCode();           // FW3: true unless the ECU reported an error
bool EnableMainCodeStartup();  // FW4: true when the ECU confirmed
// After programming and for /FORCEBOOT: waits through power cycles until the
// ECU answers, boots its main code, tests it, enables it at power-up and
// shows the new firmware information; with /NEW the reload and the board
// information follow, and their result is the result.
bool BootNewFirmware(const char* portName);
