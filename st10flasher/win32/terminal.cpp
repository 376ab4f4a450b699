/*
 * GetConsoleMode fails on a file or pipe, so redirected output gives false.
 */
#include <windows.h>

#include "st10flasher/terminal.h"

namespace st10 {

bool StandardOutputIsTerminal() {
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0;
}

}  // namespace st10
