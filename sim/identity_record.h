// The identity records of the ECU's firmware in its flash (the layout is
// st10flasher/IDENTITY.md): read when the ECU starts a code, and written
// when the modelled flash is preloaded for a given version.
#pragma once

#include <cstdint>

#include "sim/chip_faults.h"
#include "sim/st10/flash_array.h"

namespace sim {

constexpr uint32_t kMainIdentityAddress = 0x04FFF0;
constexpr uint32_t kBootIdentityAddress = 0x007FF0;
constexpr uint32_t kIdentitySize = 16;

struct Identity {
  bool valid = false;
  int major = 0, minor = 0, build = 0;
};

Identity ReadMainIdentity(const st10::FlashArray& flash);
Identity ReadBootIdentity(const st10::FlashArray& flash);

// The flash of an ECU with main code `major.minor.build` and boot code
// `bootMajor.bootMinor`: a little code of each (made up, the same every
// time) and their identity records.
void PreloadFirmware(st10::FlashArray& flash, int major, int minor, int build, int bootMajor, int bootMinor);

}  // namespace sim
