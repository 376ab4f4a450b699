// The commands of the ECU firmware, each made in a file of its own and listed
// in sim/firmware_commands.cpp for the codes that understand it. Every
// command checks that its frame carries exactly its own arguments and
// answers "?" 3 otherwise.
#pragma once

#include <cstdint>
#include <vector>

#include "sim/firmware_code.h"

namespace sim {

// From a command to the start of the code it switches to.
constexpr uint64_t kRestartUs = 20000;

FirmwareCommand FirmwareInfoCommand();   // FW1: the 16-byte firmware information
FirmwareCommand BootModeCommand();       // FW2: restart into the boot code; no answer
FirmwareCommand BootMainCodeCommand();   // FW3: the boot code starts the main code
FirmwareCommand EnableStartupCommand();  // FW4: the running code becomes the power-up code
FirmwareCommand ReloadCommand();         // "Q": clear the data and load it afresh
FirmwareCommand BoardInfoCommand();      // "sn": serial number, ECU type, hardware revision

// The 16 bytes of the firmware information of `identity`, the last two the
// checksum of the first 14, low byte first.
std::vector<uint8_t> FirmwareInfoBytes(const EcuIdentity& identity);

}  // namespace sim
