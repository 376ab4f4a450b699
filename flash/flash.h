// The firmware update: from the check before the update and the technician's
// confirmation, through the flash library's load, erase and programming, to
// the boot and test of the new firmware.
#pragma once

#include "platform/platform.h"

// Runs the update on the ECU found on `portName` to one of its endings (with
// or without a key wait); the program ends after it. True when the new
// firmware was programmed, booted and tested.
bool UpdateFirmware(const char* portName, const UpdateOptions& options);

// /RESCUE: an ECU held at its bootstrap pin (its boot link fitted), which
// need not answer over its firmware protocol at all. Looks on COM1 to COM20
// for the port where the chip's bootstrap loader answers, fills `portName`
// with it, and after the technician's confirmation programs boot code and
// main code as a full update does, then asks for the boot link to be
// removed and boots and tests the new firmware. Ends with or without a key
// wait; true when the new firmware was programmed, booted and tested.
bool RescueEcu(char (&portName)[10], const UpdateOptions& options);
