/*
 * Asks isatty, so output sent to a file or pipe gives false.
 */
#include <unistd.h>

#include "st10flasher/terminal.h"

namespace st10 {

bool StandardOutputIsTerminal() { return isatty(STDOUT_FILENO) != 0; }

}  // namespace st10
