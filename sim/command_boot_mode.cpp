// FW2: the running code restarts the ECU into its boot code a moment later,
// without an answer. From now on the boot code is also what runs at
// power-up, until FW4 marks another code.
#include "sim/firmware_commands.h"

namespace sim {

FirmwareCommand BootModeCommand() {
  return {"FW2", [](EcuModel& ecu, FirmwareCode& code, const std::vector<uint8_t>& arguments, uint64_t atUs) {
            if (!arguments.empty()) {
              code.AnswerError(ecu, kErrorRestInvalid, atUs);
              return;
            }
            ecu.State().powerUpCode = CodeKind::kBoot;
            ecu.Run(MakeFirmwareCode(CodeKind::kBoot), atUs + kRestartUs);
          }};
}

}  // namespace sim
