// The data reload: the ECU clears its data and loads it afresh on 'Q'.
#include <string>

#include "ecu/ecu.h"
#include "platform/platform.h"
#include "procedures/procedures.h"

namespace {

constexpr uint8_t kDone = 0x24;    // "$"
constexpr uint8_t kFailed = 0x3F;  // "?"

}  // namespace

bool ReloadEcu(const char* portName) {
  // Without a connection the mode query finds no answer and says so.
  if (!ConnectPort(portName)) {
    PrintText("Opening comport........");
    PrintFailed();
  }
  switch (QueryEcuMode()) {
    case kNoAnswer:
      PrintText("\n\n Did not receave response from ECU\n");
      return false;
    case kBootMode:
      PrintFailed();
      PrintText("\n\nError : Bootmode detected.  Reload can only done in normal/safe mode\n");
      PrintText("            Reload requested failed\n");
      return false;
    case kNormalMode:
    case kSafeMode:
      break;
  }

  SetConsoleColour(kColourFailure);
  PrintText("\n   Re-loading new ECU data.  \n");
  PrintText("   This will clear ALL existing data. Is this ok Y/N ?");
  SetConsoleColour(kColourNormal);
  if (WaitForChoice("YN", 'N') != 'Y') return false;

  PrintText("\n\n    Reloading ECU. Do not interrupt this process....");
  if (!SendReloadCommand(13, 26, 35)) return false;
  SetConsoleColour(kColourHighlight);
  PrintText("\n    Reload complete    \n");
  SetConsoleColour(kColourNormal);
  return true;
}

bool SendReloadCommand(uint8_t first, uint8_t second, uint8_t third) {
  const uint8_t frame[] = {'Q', first, 0, second, 0, third, 0};
  SendCommand(frame, sizeof frame);
  SleepMs(5000);  // the ECU's time to do the work
  const int32_t count = ReceiveReply(ReceiveBuffer, kReceiveBufferCapacity);
  if (count == 0) {
    PrintFailed();
    return false;
  }
  if (ReceiveBuffer[0] != kDone) {
    PrintFailed();
    PrintText("\n");
    return false;
  }
  // Every byte is a task's result, the leading status byte included.
  int failed = 0;
  int done = 0;
  for (int32_t i = 0; i < count; ++i) {
    if (ReceiveBuffer[i] == kFailed) ++failed;
    if (ReceiveBuffer[i] == kDone) ++done;
  }
  if (failed > 0) {
    Print("Error: %d errors detected. %s tasks where successful\n", failed, std::to_string(done).c_str());
    return false;
  }
  PrintSuccess();
  PrintText("\n");
  return true;
}
