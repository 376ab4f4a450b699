// The serial device on Windows: the communications API, one call for each
// operation of the driver. Every port is opened through the device namespace
// ("\\.\COM12"): CreateFileA finds COM10 and above only that way, and the
// form works for COM1 to COM9 as well.
#include <windows.h>

#include <cstring>
#include <string>

#include "platform/serial_driver.h"

namespace {

HANDLE AsHandle(SerialHandle port) { return reinterpret_cast<HANDLE>(port); }

class Win32SerialDriver : public SerialDriver {
 public:
  SerialHandle Open(const char* portName) override {
    if (!portName) return kInvalidSerial;
    std::string path = portName;
    if (path.compare(0, 4, "\\\\.\\") != 0) path = "\\\\.\\" + path;
    HANDLE port = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (port == INVALID_HANDLE_VALUE) return kInvalidSerial;
    return reinterpret_cast<SerialHandle>(port);
  }

  bool SetEventMask(SerialHandle port, uint32_t mask) override { return SetCommMask(AsHandle(port), mask) != 0; }

  bool SetTimeouts(SerialHandle port, const SerialTimeouts& timeouts) override {
    COMMTIMEOUTS windows;
    windows.ReadIntervalTimeout = timeouts.readIntervalTimeout;
    windows.ReadTotalTimeoutMultiplier = timeouts.readTotalTimeoutMultiplier;
    windows.ReadTotalTimeoutConstant = timeouts.readTotalTimeoutConstant;
    windows.WriteTotalTimeoutMultiplier = timeouts.writeTotalTimeoutMultiplier;
    windows.WriteTotalTimeoutConstant = timeouts.writeTotalTimeoutConstant;
    return SetCommTimeouts(AsHandle(port), &windows) != 0;
  }

  bool SetLineSettings(SerialHandle port, const SerialLineSettings& settings) override {
    DCB dcb;
    std::memset(&dcb, 0, sizeof dcb);
    dcb.DCBlength = settings.length;
    dcb.BaudRate = settings.baudRate;
    const uint32_t flags = settings.flags;
    dcb.fBinary = flags & 1;
    dcb.fParity = (flags >> 1) & 1;
    dcb.fOutxCtsFlow = (flags >> 2) & 1;
    dcb.fOutxDsrFlow = (flags >> 3) & 1;
    dcb.fDtrControl = (flags >> 4) & 3;
    dcb.fDsrSensitivity = (flags >> 6) & 1;
    dcb.fTXContinueOnXoff = (flags >> 7) & 1;
    dcb.fOutX = (flags >> 8) & 1;
    dcb.fInX = (flags >> 9) & 1;
    dcb.fErrorChar = (flags >> 10) & 1;
    dcb.fNull = (flags >> 11) & 1;
    dcb.fRtsControl = (flags >> 12) & 3;
    dcb.fAbortOnError = (flags >> 14) & 1;
    dcb.fDummy2 = (flags >> 15) & 0x1FFFF;
    dcb.wReserved = settings.reserved;
    dcb.XonLim = settings.xonLimit;
    dcb.XoffLim = settings.xoffLimit;
    dcb.ByteSize = settings.byteSize;
    dcb.Parity = settings.parity;
    dcb.StopBits = settings.stopBits;
    dcb.XonChar = settings.xonChar;
    dcb.XoffChar = settings.xoffChar;
    dcb.ErrorChar = settings.errorChar;
    dcb.EofChar = settings.eofChar;
    dcb.EvtChar = settings.evtChar;
    dcb.wReserved1 = settings.reserved1;
    if (!SetCommState(AsHandle(port), &dcb)) return false;
    // A driver may take a rate it does not make and carry another: Wine's
    // serial layer sets 38400 on a device without a custom divisor for a
    // rate that has no termios constant (1250000, 625000, 250000). Only the
    // rate read back counts as set, so that the flash library goes on at a
    // rate the line carries instead of trying one it cannot.
    DCB now;
    std::memset(&now, 0, sizeof now);
    now.DCBlength = sizeof now;
    return GetCommState(AsHandle(port), &now) != 0 && now.BaudRate == dcb.BaudRate;
  }

  bool QueuedBytes(SerialHandle port, uint32_t* count) override {
    *count = 0;
    DWORD errors = 0;
    COMSTAT status;
    std::memset(&status, 0, sizeof status);
    if (!ClearCommError(AsHandle(port), &errors, &status)) return false;
    *count = status.cbInQue;
    return true;
  }

  bool Read(SerialHandle port, void* bytes, uint32_t count, uint32_t* done) override {
    DWORD got = 0;
    BOOL ok = ReadFile(AsHandle(port), bytes, count, &got, nullptr);
    *done = got;
    return ok != 0;
  }

  bool Write(SerialHandle port, const void* bytes, uint32_t count, uint32_t* done) override {
    DWORD put = 0;
    BOOL ok = WriteFile(AsHandle(port), bytes, count, &put, nullptr);
    *done = put;
    return ok != 0;
  }

  bool Close(SerialHandle port) override { return CloseHandle(AsHandle(port)) != 0; }
};

}  // namespace

SerialDriver& SystemSerialDriver() {
  static Win32SerialDriver driver;
  return driver;
}
