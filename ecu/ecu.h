// The connection to the ECU firmware: the serial port, command frames with
// their checksum, replies and the ECU's error codes, finding the ECU and
// asking its mode.
#pragma once

#include <cstdint>

// The subtractive checksum of command frames, of the firmware-information
// reply and of package data: from 3 to 65537, at full width.
int32_t FrameChecksum(const uint8_t* bytes, int32_t length);
uint8_t LowByte(int32_t value);
uint8_t HighByte(int32_t value);  // value / 256, truncated toward zero, low 8 bits
uint16_t WordFromBytes(int low, int high);
