// Command frames, their checksum and the byte helpers; the reception of
// replies and the ECU's error codes.
#include <cstring>

#include "ecu/ecu.h"
#include "platform/platform.h"

// Each byte is subtracted from 65535, and a result of 1 or less wraps by adding 65535. For the
// single byte 0x77: 65535 - 119 = 65416, plus 1 gives 65417, or 0xFF89. With length 0 the result
// is 65536, which needs 17 bits.
int32_t FrameChecksum(const uint8_t* bytes, int32_t length) {
  int32_t running = 0xFFFF;
  for (int32_t i = 0; i < length; ++i) {
    running -= bytes[i];
    if (running <= 1) running += 0xFFFF;
  }
  return running + 1;
}

uint8_t LowByte(int32_t value) { return static_cast<uint8_t>(value & 0xFF); }

uint8_t HighByte(int32_t value) { return static_cast<uint8_t>((value / 256) & 0xFF); }

// Inverse of LowByte and HighByte for 16-bit values: 0x89 and 0xFF give 0xFF89.
uint16_t WordFromBytes(int low, int high) { return static_cast<uint16_t>(((high & 0xFF) << 8) | (low & 0xFF)); }

uint8_t ReceiveBuffer[kReceiveBufferCapacity + 1];
double ReceiveTimeout = 0.5;

// The range check comes before the copy because the frame holds 18 command bytes plus two for the
// checksum. The one-byte command 0x77 goes out as 77 89 FF. With no shared port the frame is
// dropped without notice.
void SendCommand(const uint8_t* command, int32_t count) {
  if (count < 1 || count > kMaxCommandLength) return;
  uint8_t frame[kMaxCommandLength + 2];
  std::memcpy(frame, command, static_cast<size_t>(count));
  const int32_t checksum = FrameChecksum(frame, count);
  frame[count] = LowByte(checksum);
  frame[count + 1] = HighByte(checksum);
  if (SerialPort* port = SharedPort()) port->Write(frame, count + 2);
}

void ClearReceiveBuffer() { std::memset(ReceiveBuffer, 0, sizeof ReceiveBuffer); }

// The whole reply is expected to wait after the sleep: once a byte is there,
// everything waiting is taken; the poll only covers a reply that is a
// moment late.
int32_t ReceiveReply(uint8_t* destination, int32_t capacity) {
  SleepMs(100);
  const uint64_t start = ClockMs();
  // Clears the global buffer, not `destination`. Old bytes are gone even when nothing arrives, and
  // the extra last byte stays zero after a full 2000-byte read.
  ClearReceiveBuffer();
  SerialPort* port = SharedPort();
  int32_t waiting = 0;
  for (;;) {
    // The clock is read before the queue, so the port is asked at least once, however late the
    // loop starts. Clock values are whole numbers, so limits of 0.5 and 1.0 both run out at an
    // elapsed 1.
    const double elapsed = static_cast<double>(ClockMs() - start);
    waiting = port ? port->BytesWaiting() : 0;
    if (waiting > 0) break;
    if (elapsed >= ReceiveTimeout) {
      if (g_options.debug) PrintText("x");
      return 0;
    }
  }
  // The loop is left with waiting above zero only when a port exists, so the read below never goes
  // through a null pointer.
  const int32_t count = waiting < capacity ? waiting : capacity;
  const int32_t stored = count > 0 ? port->Read(destination, count) : 0;
  if (g_options.debug) PrintText("r");
  return stored;
}

// The last two bytes hold the checksum, low byte first, and are left out of the sum.
bool VerifyReply(const uint8_t* reply, int32_t length) {
  if (length < 2) return false;
  // Compared at full width, not cut to 16 bits: an all-zero reply computes 65536 against a word of
  // 0 and is refused.
  const int32_t computed = FrameChecksum(reply, length - 2);
  return computed == WordFromBytes(reply[length - 2], reply[length - 1]);
}

void PrintEcuError(int code) {
  static const char* const kMessages[] = {
      nullptr,
      nullptr,
      "Error 2:  Checksum invalid\n",
      "Error 3:  Initial command ok, but remaining command invalid\n",
      "Error 4:  RPM not zero \n",
      "Error 5:  Could not programme dataflash\n",
      "Error 6:  Could not verify data programmed\n",
      "Error 7:  Cannot program - Already been programmed and cannot be re-programmed\n",
      "Error 8:  Current MAP outside tollerence +-5kPa of BAR\n",
      "Error 9:  MAP calibration outside tollerence +-5kPa of BAR\n",
      "Error 10: MAP calibration outside tollerence and could not store zero correction\n",
      "Error 11: Initial command unknown\n",
      "Error 12: Store base address invalid\n",
      "Error 13: Reload base address invalid\n",
      "Error 14: Number of bytes to store invalid\n",
      "Error 15: Number of bytes to store in main tables invalid\n",
  };
  // Only the low byte counts: 258 prints error 2, and -1 becomes 255, which is unknown.
  const int value = code & 0xFF;
  // Codes 0 and 1 have null entries, so they print as unknown, like those from 16 up. A new
  // message must go at the index equal to its code.
  if (value < static_cast<int>(sizeof kMessages / sizeof kMessages[0]) && kMessages[value]) {
    PrintText(kMessages[value]);
  } else {
    Print("Error %d:  Unknown\n", value);
  }
}
