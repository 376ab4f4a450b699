// Line rates outside termios' table, where the system has a way to set them.
#pragma once

#include <cstdint>

// Sets the line's rate in both directions to `bitsPerSecond` once the rest
// of its settings are in place; false where the system or driver cannot.
bool SetOtherLineRate(int fd, uint32_t bitsPerSecond);
