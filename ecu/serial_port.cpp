// The serial port and the one shared connection to the ECU.
#include <cstring>
#include <new>

#include "ecu/ecu.h"

namespace {

SerialPort* g_sharedPort = nullptr;
bool g_portOpen = false;

constexpr uint32_t kFlagBinary = 1u << 0;
constexpr uint32_t kFlagParity = 1u << 1;

}  // namespace

SerialLineSettings EcuLineSettings(int32_t baudRate, int32_t parity) {
  SerialLineSettings settings;  // every field zero
  const bool parityOn = parity == 1 || parity == 2;
  settings.length = 28;  // the size of a DCB
  settings.baudRate = static_cast<uint32_t>(baudRate);
  // No flow control of any kind; DTR and RTS disabled (control fields 0).
  settings.flags = kFlagBinary | (parityOn ? kFlagParity : 0);
  settings.xonLimit = 2;
  settings.xoffLimit = 4;
  settings.byteSize = 8;
  settings.parity = parityOn ? static_cast<uint8_t>(parity) : 0;
  settings.stopBits = 0;  // one stop bit
  // Never sent nor acted on without XON/XOFF flow control, but they must differ.
  settings.xonChar = 0x13;
  settings.xoffChar = 0x19;
  return settings;
}

SerialPort::SerialPort() : portName_(), baudRate_(0), parity_(0), handle_(kInvalidSerial) {}

SerialPort::~SerialPort() { Close(); }

int32_t SerialPort::Open(const char* portName, int32_t baudRate, int32_t parity) {
  if (handle_ != kInvalidSerial) Close();
  if (!portName) return kOpenNoName;

  std::memset(portName_, 0, sizeof portName_);
  std::strncpy(portName_, portName, sizeof portName_ - 1);
  baudRate_ = baudRate;
  parity_ = parity;
  // A name the field cannot hold with its terminator would open some other,
  // shorter name: it opens nothing.
  if (std::strlen(portName) >= sizeof portName_) return kOpenNoSuchPort;

  const SerialLineSettings settings = EcuLineSettings(baudRate, parity);
  SerialDriver& driver = CurrentSerialDriver();
  handle_ = driver.Open(portName_);
  if (handle_ == kInvalidSerial) return kOpenNoSuchPort;

  // A later failing step replaces the code of an earlier one.
  int32_t result = kOpenDone;
  if (!driver.SetEventMask(handle_, 0)) result = kOpenEventMaskFailed;
  if (!driver.SetTimeouts(handle_, SerialTimeouts())) result = kOpenTimeoutsFailed;  // all five 0
  if (!driver.SetLineSettings(handle_, settings)) result = kOpenLineSettingsFailed;
  if (result != kOpenDone) Close();
  return result;
}

void SerialPort::Close() {
  if (handle_ != kInvalidSerial) CurrentSerialDriver().Close(handle_);
  handle_ = kInvalidSerial;
}

void SerialPort::WriteByte(uint8_t byte) { Write(&byte, 1); }

void SerialPort::Write(const uint8_t* bytes, int32_t length) {
  if (handle_ == kInvalidSerial || length <= 0) return;
  uint32_t done = 0;
  CurrentSerialDriver().Write(handle_, bytes, static_cast<uint32_t>(length), &done);
}

int32_t SerialPort::Read(uint8_t* destination, int32_t count) {
  if (handle_ == kInvalidSerial || count <= 0) return 0;
  uint32_t done = 0;
  CurrentSerialDriver().Read(handle_, destination, static_cast<uint32_t>(count), &done);
  return done > static_cast<uint32_t>(count) ? count : static_cast<int32_t>(done);
}

int32_t SerialPort::BytesWaiting() {
  if (handle_ == kInvalidSerial) return 0;
  // A failed query counts as nothing waiting.
  uint32_t count = 0;
  if (!CurrentSerialDriver().QueuedBytes(handle_, &count)) return 0;
  return count > INT32_MAX ? INT32_MAX : static_cast<int32_t>(count);
}

bool ConnectPort(const char* portName) {
  if (g_portOpen) return true;
  g_sharedPort = new (std::nothrow) SerialPort();
  if (!g_sharedPort) return false;
  g_sharedPort->Open(portName, 57600, 0);  // a port that fails simply never answers
  g_portOpen = true;
  return true;
}

void DisconnectPort() {
  g_portOpen = false;
  if (g_sharedPort) {
    g_sharedPort->Close();
    delete g_sharedPort;
    g_sharedPort = nullptr;
  }
}

SerialPort* SharedPort() { return g_sharedPort; }

bool PortConnected() { return g_portOpen; }
