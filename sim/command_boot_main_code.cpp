// FW3, understood by the boot code only: "$", then the main code runs; a
// broken main code fails at once and the ECU is back in its boot code. The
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
            const CodeKind next = ecu.State().mainCodeBroken ? CodeKind::kBoot : CodeKind::kMain;
            ecu.Run(MakeFirmwareCode(next), atUs + kRestartUs);
          }};
}

}  // namespace sim
