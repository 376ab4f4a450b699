// Line rates set as rates of their own (the ST10's exact rates, such as
// 250000 baud), through Linux's termios2 with BOTHER. Apart from
// serial_driver.cpp because the kernel's termios2 header clashes with the
// C library's <termios.h>.
#include "platform/posix/line_rate.h"

#ifdef __linux__
#include <asm/ioctls.h>
#include <asm/termbits.h>

extern "C" int ioctl(int fd, unsigned long request, ...);

bool SetOtherLineRate(int fd, uint32_t bitsPerSecond) {
  struct termios2 line;
  if (ioctl(fd, TCGETS2, &line) != 0) return false;
  line.c_cflag &= ~static_cast<tcflag_t>(CBAUD | (CBAUD << IBSHIFT));
  line.c_cflag |= BOTHER | (BOTHER << IBSHIFT);
  line.c_ispeed = bitsPerSecond;
  line.c_ospeed = bitsPerSecond;
  if (ioctl(fd, TCSETS2, &line) != 0) return false;
  // A driver may round the rate to one it makes: only the rate asked for
  // counts as set.
  return ioctl(fd, TCGETS2, &line) == 0 && line.c_ospeed == bitsPerSecond;
}

#else

bool SetOtherLineRate(int, uint32_t) { return false; }

#endif
