// The board information: serial number, ECU type and hardware revision,
// typed in, written with "sn" and read back.
#include "ecu/ecu.h"
#include "platform/platform.h"
#include "procedures/procedures.h"

namespace {

constexpr uint8_t kDone = 0x24;    // "$"
constexpr uint8_t kFailed = 0x3F;  // "?"
constexpr int32_t kBoardInfoFrameLength = 18;

const char* const kEcuTypes[] = {
    "0 = Unknown       \n", "1 = Standard    R7\n", "2 = Standard    R8\n", "3 = Plug-in A   R8\n",
    "4 = Plug-in B   R8\n", "5 = Plug-in C   R8\n", "6 = Plug-in D   R8\n", "7 = Plug-in E   R7\n",
};

// One number typed in; false when the input has ended, so that nothing is
// written from a number that was never typed.
bool ReadEntry(int* value) {
  bool ended = false;
  *value = ReadNumber(&ended);
  if (!ended) return true;
  PrintText("\nError : No number entered. Board information not programmed\n");
  return false;
}

}  // namespace

bool ProgramBoardInfo(const char* portName) {
  // Without a connection the mode query finds no answer and says so.
  if (!ConnectPort(portName)) {
    PrintText("Opening comport........");
    PrintFailed();
  }
  PrintText("New ECU Setup\n");
  PrintText("---------------\n");
  PrintText("Please enter S/N ?   i.e. 0 to 65535 (Use serial number allocation document)\n");
  PrintText(" ?:");
  int serialNumber = 0;
  if (!ReadEntry(&serialNumber)) return false;

  PrintText("\nPlease enter ECU TYPE ?\n");
  for (const char* row : kEcuTypes) PrintText(row);
  PrintText("\n? :");
  int ecuType = 0;
  if (!ReadEntry(&ecuType)) return false;

  PrintText("Please enter hardware revision ? ");
  int hardwareRevision = 0;
  if (!ReadEntry(&hardwareRevision)) return false;

  PrintText("Programming board info\n\n");
  switch (QueryEcuMode()) {
    case kNoAnswer:
      PrintText("Error: No response from ECU\n");
      return false;
    case kBootMode:
      PrintText("Error: Cannot do this function in bootcode. ECU firmware has not been booted correctly\n");
      return false;
    case kNormalMode:
    case kSafeMode:
      break;
  }
  SendBoardInfo(serialNumber, ecuType, hardwareRevision);
  // What the ECU holds now, whatever it answered.
  if (!ShowEcuInfo(portName)) return false;
  DisconnectPort();
  return true;
}

void SendBoardInfo(int serialNumber, int ecuType, int hardwareRevision) {
  uint8_t frame[kBoardInfoFrameLength] = {'s', 'n', 0, 0};
  frame[4] = LowByte(serialNumber);
  frame[5] = HighByte(serialNumber);
  frame[6] = LowByte(ecuType);
  frame[7] = LowByte(hardwareRevision);
  SendCommand(frame, kBoardInfoFrameLength);
  const int32_t count = ReceiveReply(ReceiveBuffer, kReceiveBufferCapacity);
  if (count == 0) {
    PrintText("Error : No data received from ECU\n");
    PrintFailed();
  } else if (ReceiveBuffer[0] == kDone) {
    SetConsoleColour(kColourHighlight);
    PrintText("\nProgramming completed.\n\n");
    SetConsoleColour(kColourNormal);
  } else if (ReceiveBuffer[0] == kFailed) {
    SetConsoleColour(kColourFailure);
    PrintText("\nProgramming Info....failed\n");
    PrintEcuError(ReceiveBuffer[1]);
    SetConsoleColour(kColourNormal);
  }
}
