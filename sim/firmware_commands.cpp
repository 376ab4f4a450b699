// The command table of each firmware code. A command is a name (its leading
// bytes) and a handler; each command's handler lives in a file of its own
// and is listed here for the codes that understand it. Frames that name none
// of the listed commands are answered "?" 11.
#include "sim/firmware_commands.h"

#include <utility>

namespace sim {

namespace {

// The faults that stand between a frame and its command: a command refused
// with a chosen code, one that is taken but goes unanswered, or one whose
// answer is replaced.
FirmwareCommand WithFaults(FirmwareCommand command) {
  auto run = std::move(command.run);
  const std::string name = command.name;
  command.run = [run, name](EcuModel& ecu, FirmwareCode& code, const std::vector<uint8_t>& arguments,
                            uint64_t atUs) {
    const EcuFaults& faults = ecu.Faults();
    if (faults.ignore == name) return;
    auto refusal = faults.refuse.find(name);
    if (refusal == faults.refuse.end()) refusal = faults.refuse.find("*");
    if (refusal != faults.refuse.end()) {
      code.AnswerError(ecu, static_cast<uint8_t>(refusal->second), atUs);
      return;
    }
    auto replaced = faults.answer.find(name);
    if (replaced == faults.answer.end()) {
      run(ecu, code, arguments, atUs);
      return;
    }
    std::vector<uint8_t> ownAnswer;
    ecu.CaptureReplies(&ownAnswer);
    run(ecu, code, arguments, atUs);
    ecu.CaptureReplies(nullptr);
    ecu.Reply(replaced->second, atUs);
  };
  return command;
}

}  // namespace

std::vector<FirmwareCommand> FirmwareCommands(CodeKind kind) {
  // Every code tells its firmware information and restarts into the boot
  // code; only the boot code starts the main code; the data and the board
  // information are the business of the main code and of the safe-mode code.
  std::vector<FirmwareCommand> commands = {FirmwareInfoCommand(), BootModeCommand()};
  if (kind == CodeKind::kBoot) {
    commands.push_back(BootMainCodeCommand());
  } else {
    commands.push_back(EnableStartupCommand());
    commands.push_back(ReloadCommand());
    commands.push_back(BoardInfoCommand());
  }
  for (FirmwareCommand& command : commands) command = WithFaults(std::move(command));
  return commands;
}

}  // namespace sim
