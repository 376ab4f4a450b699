// The command line of ecusim, the simulated ECU on a pseudo-terminal. The
// options are one table (name, value, help, what it sets), so that a new
// option is one more row.
#pragma once

#include <string>
#include <vector>

#include "sim/ecu_model.h"

namespace sim {

struct EcusimOptions {
  std::string link;     // the path made a link to the pseudo-terminal
  std::string logPath;  // received frames in hex, one a line
  std::string flashOutPath;  // the flash, written at the end
  std::string tracePath;     // every instruction the chip executes
  std::string flashInPath;   // the flash at the start, as --flash-out wrote it
  EcuSetup setup;
  bool help = false;

  EcusimOptions() { setup.pace = false; }
};

// The words after the program's name. False, with `error` set, for an
// unknown option, a missing or malformed value, or no --link.
bool ParseEcusimOptions(const std::vector<std::string>& words, EcusimOptions& options, std::string& error);
std::string EcusimUsage();

}  // namespace sim
