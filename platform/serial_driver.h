// The serial device seam: the operating system's serial calls behind one
// interface, in the shape of the Windows communications API, so that tests
// can put a simulated line (or a failing call) in their place. The ECU
// connection and the flash library each open their own port through it.
#pragma once

#include <cstdint>

using SerialHandle = intptr_t;
constexpr SerialHandle kInvalidSerial = -1;

// COMMTIMEOUTS.
struct SerialTimeouts {
  uint32_t readIntervalTimeout = 0;
  uint32_t readTotalTimeoutMultiplier = 0;
  uint32_t readTotalTimeoutConstant = 0;
  uint32_t writeTotalTimeoutMultiplier = 0;
  uint32_t writeTotalTimeoutConstant = 0;
};

// The device settings, field for field those of the Windows DCB.
struct SerialLineSettings {
  uint32_t length = 0;  // DCBlength
  uint32_t baudRate = 0;
  uint32_t flags = 0;  // fBinary is bit 0, fParity bit 1, ... fAbortOnError bit 14
  uint16_t reserved = 0;
  uint16_t xonLimit = 0;
  uint16_t xoffLimit = 0;
  uint8_t byteSize = 0;
  uint8_t parity = 0;    // 0 none, 1 odd, 2 even
  uint8_t stopBits = 0;  // 0 one stop bit
  char xonChar = 0;
  char xoffChar = 0;
  char errorChar = 0;
  char eofChar = 0;
  char evtChar = 0;
  uint16_t reserved1 = 0;
};

class SerialDriver {
 public:
  virtual ~SerialDriver() = default;
  // Opens the port named "COMn" for exclusive, blocking reading and writing.
  virtual SerialHandle Open(const char* portName) = 0;
  virtual bool SetEventMask(SerialHandle port, uint32_t mask) = 0;
  virtual bool SetTimeouts(SerialHandle port, const SerialTimeouts& timeouts) = 0;
  virtual bool SetLineSettings(SerialHandle port, const SerialLineSettings& settings) = 0;
  // Bytes received and not yet read (ClearCommError's input queue count).
  virtual bool QueuedBytes(SerialHandle port, uint32_t* count) = 0;
  // With all time-outs 0 a read returns once `count` bytes have arrived.
  virtual bool Read(SerialHandle port, void* bytes, uint32_t count, uint32_t* done) = 0;
  virtual bool Write(SerialHandle port, const void* bytes, uint32_t count, uint32_t* done) = 0;
  virtual bool Close(SerialHandle port) = 0;
};

// The operating system's driver, made on first use.
SerialDriver& SystemSerialDriver();
// Puts `driver` in force and returns the one it replaces; nullptr puts the
// operating system's driver in force again.
SerialDriver* InstallSerialDriver(SerialDriver* driver);
SerialDriver& CurrentSerialDriver();
