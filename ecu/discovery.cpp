// Finding the ECU on COM1 to COM20 and asking it which code it runs, both
// through the wakeup exchange: the byte "w", answered by "$", the mode byte
// and one more byte.
#include <cstdio>
#include <cstring>

#include "ecu/ecu.h"
#include "platform/platform.h"

const char* CurrentPortName = "";
char FoundPortName[10];

namespace {

constexpr uint8_t kWakeup = 0x77;  // "w"
constexpr uint8_t kSuccess = 0x24;  // "$"
constexpr int kLastPort = 20;
constexpr int kAttemptsPerPort = 2;
constexpr int kQueryAttempts = 20;

bool IsRunningMode(int mode) { return mode >= kNormalMode && mode <= kBootMode; }

void SendWakeup() {
  // Without a shared port nothing is sent, and the reception that follows simply times out.
  if (SerialPort* port = SharedPort()) port->WriteByte(kWakeup);
}

}  // namespace

// The count goes back even when the mode is kNoAnswer, so that QueryEcuMode can tell silence from
// a reply of the wrong length.
EcuMode ReadWakeupReply(int32_t& count) {
  const int32_t received = ReceiveReply(ReceiveBuffer, kReceiveBufferCapacity);
  count = received;
  // The reception zeroed the buffer: a lone "$" has mode byte 0.
  if (received < 1 || ReceiveBuffer[0] != kSuccess) return kNoAnswer;
  return IsRunningMode(ReceiveBuffer[1]) ? static_cast<EcuMode>(ReceiveBuffer[1]) : kNoAnswer;
}

// A silent port costs two attempts of about 110 ms each, so a scan of all twenty takes at least
// 4.4 seconds. The 1.0 set here stays in force for later receptions.
bool FindEcu(char (&portName)[10]) {
  ReceiveTimeout = 1.0;
  for (int number = 1; number <= kLastPort; ++number) {
    std::snprintf(portName, sizeof portName, "COM%d", number);
    ConnectPort(portName);
    if (g_options.debug) Print("\nDetecting ECU on %s......", portName);
    EcuMode mode = kNoAnswer;
    for (int attempt = 0; attempt < kAttemptsPerPort && !IsRunningMode(mode); ++attempt) {
      SleepMs(10);
      SendWakeup();
      int32_t count = 0;
      mode = ReadWakeupReply(count);
      CurrentPortName = portName;
    }
    // Must run before the next pass: ConnectPort ignores its argument while connected, so without
    // this every later attempt would still talk to COM1.
    DisconnectPort();
    if (IsRunningMode(mode)) {
      // FoundPortName gets its own copy, whereas CurrentPortName points into the caller's array
      // and changes with it.
      std::memcpy(FoundPortName, portName, sizeof FoundPortName);
      FoundPortName[sizeof FoundPortName - 1] = '\0';
      Print("(Found on %s) ", portName);
      CurrentPortName = portName;
      return true;
    }
    if (g_options.debug) PrintText(" Failed");
  }
  return false;
}

// Needs a connected port. Each attempt sleeps 100 ms here and another 100 ms in ReceiveReply, so a
// silent ECU takes about four seconds to give up on.
EcuMode QueryEcuMode() {
  if (g_options.debug) PrintText("Wakeup request fron ECU\n");
  int failures = 0;
  int32_t count = 0;
  for (;;) {
    SendWakeup();
    SleepMs(100);
    const EcuMode mode = ReadWakeupReply(count);
    bool done = mode != kNoAnswer;
    if (!done && ++failures >= kQueryAttempts) done = true;
    if (g_options.debug) PrintText("Wakeup failted on last attempt\n");
    if (done) break;
  }

  // Judges only the last reception. A timeout leaves the buffer zeroed, so silence ends here,
  // while a "$" with an unusable mode goes on to the checks below.
  if (ReceiveBuffer[0] != kSuccess) {
    if (g_options.debug) PrintText("Wakeup failed\n");
    return kNoAnswer;
  }
  // The loop accepts a valid mode of any length; here the reply must be exactly three bytes. "$"
  // and 1 alone end the loop at once but fall through to the wrong-response error.
  if (count == 3) {
    const uint8_t mode = ReceiveBuffer[1];
    // Mode 0 also passes and is returned as kNoAnswer; 4 and above give the error below.
    if (mode <= kBootMode) {
      if (g_options.debug) PrintText("Wakeup received data from ECU\n");
      return static_cast<EcuMode>(mode);
    }
    PrintText("Error: Incorrect ECU mode\n");
    PrintText("       Cannot determine current ECU mode");
    return kNoAnswer;
  }
  PrintText("Wakeup command sent\n");
  SetConsoleColour(kColourFailure);
  PrintText("Error: Did not receave correct response from ECU.\n");
  PrintText("       Only Tavo R7/R8 can use this firmware update tool\n");
  PrintText("       Check ECU type, reset ECU and run this update again\n");
  SetConsoleColour(kColourNormal);
  return kNoAnswer;
}
