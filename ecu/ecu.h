// The connection to the ECU firmware: the serial port, command frames with
// their checksum, replies and the ECU's error codes, finding the ECU and
// asking its mode.
#pragma once

#include <cstdint>

#include "platform/serial_driver.h"

// ---- The serial port (over CurrentSerialDriver()). ----
// Open's result codes; they are never combined.
enum : int32_t {
  kOpenDone = 0,
  kOpenEventMaskFailed = 1,
  kOpenTimeoutsFailed = 2,
  kOpenLineSettingsFailed = 4,
  kOpenNoSuchPort = 8,
  kOpenNoName = 16,
};

class SerialPort {
 public:
  SerialPort();
  ~SerialPort();
  SerialPort(const SerialPort&) = delete;
  SerialPort& operator=(const SerialPort&) = delete;

  // Closes any open handle, then opens the port and sets the ECU's line
  // (parity 1 odd, 2 even, any other value none). A port that failed to open
  // sends nothing and receives nothing.
  int32_t Open(const char* portName, int32_t baudRate, int32_t parity);
  void Close();
  void WriteByte(uint8_t byte);
  void Write(const uint8_t* bytes, int32_t length);  // outcome not reported
  int32_t Read(uint8_t* destination, int32_t count);  // blocks for exactly `count`
  int32_t BytesWaiting();

  const char* Name() const { return portName_; }
  int32_t BaudRate() const { return baudRate_; }
  int32_t Parity() const { return parity_; }
  bool IsOpen() const { return handle_ != kInvalidSerial; }

 private:
  char portName_[10];
  int32_t baudRate_;
  int32_t parity_;
  SerialHandle handle_;
};

// The device settings and time-outs Open applies.
SerialLineSettings EcuLineSettings(int32_t baudRate, int32_t parity);

// The one shared connection. ConnectPort opens it at 57600 baud, no parity,
// and is true even when the port did not open (it then never answers);
// false only when no port object could be made. While connected, a further
// ConnectPort changes nothing.
bool ConnectPort(const char* portName);
void DisconnectPort();
SerialPort* SharedPort();  // nullptr when disconnected
bool PortConnected();

// ---- Frames and replies. ----
// The subtractive checksum of command frames, of the firmware-information
// reply and of package data: from 3 to 65537, at full width.
int32_t FrameChecksum(const uint8_t* bytes, int32_t length);
uint8_t LowByte(int32_t value);
uint8_t HighByte(int32_t value);  // value / 256, truncated toward zero, low 8 bits
uint16_t WordFromBytes(int low, int high);

constexpr int32_t kMaxCommandLength = 18;
// Writes the command and its checksum (low byte first) in one write on the
// shared port; a count outside 1 to 18 sends nothing.
void SendCommand(const uint8_t* command, int32_t count);

constexpr int32_t kReceiveBufferCapacity = 2000;
extern uint8_t ReceiveBuffer[kReceiveBufferCapacity + 1];  // always ends in a zero byte
extern double ReceiveTimeout;  // ms of polling after the 100 ms sleep: 0.5, then 1.0 from FindEcu on
void ClearReceiveBuffer();
// Sleeps 100 ms, zeroes ReceiveBuffer, then takes everything waiting (at
// most `capacity` bytes; the rest stays queued for the next reception).
// Returns the count stored, 0 when nothing came in time.
int32_t ReceiveReply(uint8_t* destination, int32_t capacity);
bool VerifyReply(const uint8_t* reply, int32_t length);
void PrintEcuError(int code);

// ---- Finding the ECU and asking its mode. ----
enum EcuMode : int32_t { kNoAnswer = 0, kNormalMode = 1, kSafeMode = 2, kBootMode = 3 };

// The port on which the ECU answered: CurrentPortName refers to the text
// FindEcu filled (the caller's, alive for the whole run); FoundPortName is a
// copy. Both empty until FindEcu succeeds.
extern const char* CurrentPortName;
extern char FoundPortName[10];

// Scans COM1 to COM20 with the wakeup exchange; true when an ECU answered,
// `portName` then names its port. Leaves the connection closed.
bool FindEcu(char (&portName)[10]);
// The wakeup exchange on the connected port, up to 20 attempts.
EcuMode QueryEcuMode();
// One reception into ReceiveBuffer: the mode of a "$" reply, else 0;
// `count` is the reception's byte count.
EcuMode ReadWakeupReply(int32_t& count);
