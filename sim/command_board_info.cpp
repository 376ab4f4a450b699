// "sn" and sixteen argument bytes: two zero bytes, the serial number (low
// byte first), the ECU type, the hardware revision and ten zero bytes. The
// ECU keeps them as its identity, which FW1 reports from then on, and
// answers "$". An ECU whose board information can be written only once
// refuses every later try with "?" 7.
#include "sim/firmware_commands.h"

namespace sim {

FirmwareCommand BoardInfoCommand() {
  return {"sn", [](EcuModel& ecu, FirmwareCode& code, const std::vector<uint8_t>& arguments, uint64_t atUs) {
            if (arguments.size() != 16) {
              code.AnswerError(ecu, kErrorRestInvalid, atUs);
              return;
            }
            EcuState& state = ecu.State();
            if (state.boardInfoLocked) {
              code.AnswerError(ecu, kErrorAlreadyProgrammed, atUs);
              return;
            }
            state.identity.serialNumber = arguments[2] | arguments[3] << 8;
            state.identity.ecuType = arguments[4];
            state.identity.hardwareRevision = arguments[5];
            ++state.boardInfoWrites;
            if (state.boardInfoOnce) state.boardInfoLocked = true;
            ecu.Reply({kStatusDone}, atUs);
          }};
}

}  // namespace sim
