// FW3, understood by the boot code only: "$", then the main code runs. The
// power-up code stays as it was: the boot code, after FW2.
#include "sim/firmware_commands.h"

namespace sim {

FirmwareCommand BootMainCodeCommand() {
  return {"FW3", [](EcuModel& ecu, FirmwareCode& code, const std::vector<uint8_t>& arguments, uint64_t atUs) {
            if (!arguments.empty()) {
              code.AnswerError(ecu, kErrorRestInvalid, atUs);
              return;
            }
            ecu.Reply({kStatusDone}, atUs);
            ecu.Run(MakeFirmwareCode(CodeKind::kMain), atUs + kRestartUs);
          }};
}

}  // namespace sim
