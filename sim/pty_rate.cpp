// The rate a program set on ecusim's pseudo-terminal when termios has no
// constant for it (BOTHER): Linux's termios2 holds it. Apart from
// ecusim_main.cpp because the kernel's termios2 header clashes with the C
// library's <termios.h>.
#include "sim/pty_rate.h"

#ifdef __linux__
#include <asm/ioctls.h>
#include <asm/termbits.h>

extern "C" int ioctl(int fd, unsigned long request, ...);

uint32_t OtherLineRate(int terminal) {
  struct termios2 line;
  if (ioctl(terminal, TCGETS2, &line) != 0) return 0;
  if ((line.c_cflag & CBAUD) != BOTHER) return 0;
  return line.c_ospeed;
}

#else

uint32_t OtherLineRate(int) { return 0; }

#endif
