// "Q" and six argument bytes: the ECU clears its data and loads it afresh,
// which takes the state's reloadMs; then it answers with one status byte a
// task, as the state's reloadResults give them.
#include "sim/firmware_commands.h"

namespace sim {

FirmwareCommand ReloadCommand() {
  return {"Q", [](EcuModel& ecu, FirmwareCode& code, const std::vector<uint8_t>& arguments, uint64_t atUs) {
            if (arguments.size() != 6) {
              code.AnswerError(ecu, kErrorRestInvalid, atUs);
              return;
            }
            EcuState& state = ecu.State();
            ++state.reloads;
            state.lastReloadArguments = arguments;
            const std::vector<uint8_t> results(state.reloadResults.begin(), state.reloadResults.end());
            ecu.Reply(results, atUs + uint64_t{state.reloadMs} * 1000);
          }};
}

}  // namespace sim
