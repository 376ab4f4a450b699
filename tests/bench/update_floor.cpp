// The floor of a firmware update: the same update that update_bench.py runs
// against ecusim, here in-process on the virtual clock, where only the fixed
// sleeps and the time bytes take on the line (and the chip's own work) make
// time pass. Prints the virtual milliseconds the update took and the share
// of them spent in the program's sleeps.
//   update_floor FOLDER      (FOLDER holds the packages and TavoUpdate.ini)
#include <unistd.h>

#include <cstdio>

#include "app/app.h"
#include "flash/flash_library.h"
#include "tests/flash/core_table.h"
#include "platform/testing/test_platform.h"
#include "sim/ecu_model.h"
#include "sim/testing/sim_serial_driver.h"
#include "st10flasher/core.h"

FlashLibrary g_flashLibrary = {};

int main(int argc, char** argv) {
  if (argc != 2 || chdir(argv[1]) != 0) {
    std::fprintf(stderr, "usage: update_floor FOLDER\n");
    return 2;
  }
  TestPlatform platform;
  sim::SimSerialDriver driver(platform);
  sim::EcuSetup setup;
  // As update_bench.py starts ecusim: firmware 2.0.5, boot code 1.3, the
  // power cycled 300 ms after the program asks for it, the line paced.
  setup.state.identity = {2, 0, 5, 1, 3, 1234, 2, 1};
  setup.autoPowerCycleMs = 300;
  setup.pace = true;
  sim::EcuModel ecu(setup, platform.NowUs());
  driver.Attach("COM3", ecu);
  BindFlasherCore(g_flashLibrary);
  const int status = RunTavoUpdate({"tavoupdate", "/F"});
  std::printf("status %d\nfloor_ms %llu\nslept_ms %llu\n", status, static_cast<unsigned long long>(platform.NowMs()),
              static_cast<unsigned long long>(platform.TotalSleptMs()));
  return status;
}
