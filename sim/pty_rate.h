// The line rate of a pseudo-terminal set outside termios' table of rates.
#pragma once

#include <cstdint>

// The rate in bits per second, or 0 when the rate is one of termios' own
// constants or cannot be read.
uint32_t OtherLineRate(int terminal);
