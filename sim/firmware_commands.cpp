// The command table of each firmware code. A command is a name (its leading
// bytes) and a handler; each command's handler lives in a file of its own
// and is listed here for the codes that understand it. Frames that name none
// of the listed commands are answered "?" 11.
#include "sim/firmware_code.h"

namespace sim {

std::vector<FirmwareCommand> FirmwareCommands(CodeKind) {
  std::vector<FirmwareCommand> commands;
  return commands;
}

}  // namespace sim
