// FW4, understood by the main code and the safe-mode code: the running code
// marks itself as the code that runs at power-up, and answers "$".
#include "sim/firmware_commands.h"

namespace sim {

FirmwareCommand EnableStartupCommand() {
  return {"FW4", [](EcuModel& ecu, FirmwareCode& code, const std::vector<uint8_t>& arguments, uint64_t atUs) {
            if (!arguments.empty()) {
              code.AnswerError(ecu, kErrorRestInvalid, atUs);
              return;
            }
            ecu.State().powerUpCode = code.Kind();
            ecu.Reply({kStatusDone}, atUs);
          }};
}

}  // namespace sim
