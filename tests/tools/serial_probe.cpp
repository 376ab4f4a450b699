// Runs each call of the operating system's serial driver once on one port
// and prints what it gave, so that an end-to-end test can show that every
// call works on the port a simulated ECU sits behind:
//   serial_probe COM3
// opens the port with the ECU's line settings, sends the wakeup byte,
// waits 200 ms, counts and reads the reply and closes the port.
//   serial_probe COM3 1250000
// then sets the line to that rate and says whether the driver took it, so
// that the test can compare with the rate the pseudo-terminal was left at.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "ecu/ecu.h"
#include "platform/platform.h"
#include "platform/serial_driver.h"

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) {
    std::fprintf(stderr, "usage: serial_probe COMn [RATE]\n");
    return 2;
  }
  LoadSettings(kSettingsFileName);
  SerialDriver& driver = SystemSerialDriver();
  auto report = [](const char* call, bool ok) { std::printf("%s %s\n", call, ok ? "ok" : "failed"); };

  const SerialHandle port = driver.Open(argv[1]);
  report("Open", port != kInvalidSerial);
  if (port == kInvalidSerial) return 1;
  report("SetEventMask", driver.SetEventMask(port, 0));
  report("SetTimeouts", driver.SetTimeouts(port, SerialTimeouts()));
  report("SetLineSettings", driver.SetLineSettings(port, EcuLineSettings(57600, 0)));

  uint32_t count = 0;
  const uint8_t wakeup = 'w';
  bool ok = driver.Write(port, &wakeup, 1, &count);
  std::printf("Write %s %u\n", ok ? "ok" : "failed", count);
  SleepMs(200);
  uint32_t waiting = 0;
  ok = driver.QueuedBytes(port, &waiting);
  std::printf("QueuedBytes %s %u\n", ok ? "ok" : "failed", waiting);
  uint8_t reply[16] = {};
  if (waiting > sizeof reply) waiting = sizeof reply;
  ok = driver.Read(port, reply, waiting, &count);
  std::printf("Read %s %u", ok ? "ok" : "failed", count);
  for (uint32_t i = 0; i < count && i < sizeof reply; ++i) std::printf(" %02X", reply[i]);
  std::printf("\n");
  if (argc == 3) {
    const int32_t rate = static_cast<int32_t>(std::strtol(argv[2], nullptr, 10));
    const bool took = driver.SetLineSettings(port, EcuLineSettings(rate, 0));
    std::printf("SetLineSettings %d %s\n", rate, took ? "ok" : "failed");
  }
  report("Close", driver.Close(port));
  return 0;
}
