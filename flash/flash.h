// The firmware update: from the check before the update and the technician's
// confirmation, through the flash library's load, erase and programming, to
// the boot and test of the new firmware.
#pragma once

#include "platform/platform.h"

// Runs the update on the ECU found on `portName` to one of its endings (with
// or without a key wait); the program ends after it. True when the new
// firmware was programmed, booted and tested.
bool UpdateFirmware(const char* portName, const UpdateOptions& options);
