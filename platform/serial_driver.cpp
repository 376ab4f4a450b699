// Which serial driver is in force: the operating system's, or one a test put
// in its place.
#include "platform/serial_driver.h"

namespace {
SerialDriver* g_driver = nullptr;
}  // namespace

SerialDriver* InstallSerialDriver(SerialDriver* driver) {
  SerialDriver* previous = g_driver;
  g_driver = driver;
  return previous;
}

SerialDriver& CurrentSerialDriver() { return g_driver ? *g_driver : SystemSerialDriver(); }
