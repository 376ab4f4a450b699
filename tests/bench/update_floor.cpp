// The floor of a firmware update: the same update that update_bench.py runs
// against ecusim, here in-process on the virtual clock, where only the fixed
// sleeps and the time bytes take on the line (and the chip's own work) make
// time pass. Prints the virtual milliseconds the update took, the share of
// them spent in the program's sleeps, and where the time went: the flash
// library's calls (InitMonitor is the chip code's load; ProgramFlash is the
// line and the programming, the line's share given by the bytes it sent at
// the rate in force) and the rest, the program's own fixed waits and its
// talk with the ECU's firmware.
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

namespace {

TestPlatform* g_platform = nullptr;
sim::SimSerialDriver* g_driver = nullptr;
FlashLibrary g_core = {};
uint64_t g_initMs = 0, g_eraseMs = 0, g_programMs = 0, g_speedMs = 0, g_otherMs = 0;
uint64_t g_programBytes = 0;
uint32_t g_programBaud = 0;

// Runs `call` and adds its virtual time to `total`.
template <typename Call>
auto Timed(uint64_t* total, Call call) {
  const uint64_t startMs = g_platform->NowMs();
  auto result = call();
  *total += g_platform->NowMs() - startMs;
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 || chdir(argv[1]) != 0) {
    std::fprintf(stderr, "usage: update_floor FOLDER\n");
    return 2;
  }
  TestPlatform platform;
  sim::SimSerialDriver driver(platform);
  g_platform = &platform;
  g_driver = &driver;
  sim::EcuSetup setup;
  // As update_bench.py starts ecusim: firmware 2.0.5, boot code 1.3, the
  // power cycled 300 ms after the program asks for it, the line paced.
  setup.state.identity = {2, 0, 5, 1, 3, 1234, 2, 1};
  setup.autoPowerCycleMs = 300;
  setup.pace = true;
  sim::EcuModel ecu(setup, platform.NowUs());
  driver.Attach("COM3", ecu);
  BindFlasherCore(g_core);
  g_flashLibrary = g_core;
  g_flashLibrary.InitMonitor = [](char* description) {
    return Timed(&g_initMs, [&] { return g_core.InitMonitor(description); });
  };
  g_flashLibrary.SetComSpeed = [](const char* port, int32_t baud) {
    g_programBaud = static_cast<uint32_t>(baud);
    return Timed(&g_speedMs, [&] { return g_core.SetComSpeed(port, baud); });
  };
  g_flashLibrary.EraseFlash = [](uint32_t mask) {
    return Timed(&g_eraseMs, [&] { return g_core.EraseFlash(mask); });
  };
  g_flashLibrary.ProgramFlash = []() {
    const size_t before = g_driver->Written("COM3").size();
    const int32_t status = Timed(&g_programMs, [] { return g_core.ProgramFlash(); });
    g_programBytes += g_driver->Written("COM3").size() - before;
    return status;
  };
  g_flashLibrary.BlankCheck = []() { return Timed(&g_otherMs, [] { return g_core.BlankCheck(); }); };
  g_flashLibrary.SetCom = [](const char* port, int32_t baud) {
    return Timed(&g_otherMs, [&] { return g_core.SetCom(port, baud); });
  };
  g_flashLibrary.CloseCom = []() { return Timed(&g_otherMs, [] { return g_core.CloseCom(); }); };
  const int status = RunTavoUpdate({"tavoupdate", "/F"});
  const uint64_t floorMs = platform.NowMs();
  std::printf("status %d\nfloor_ms %llu\nslept_ms %llu\n", status, static_cast<unsigned long long>(floorMs),
              static_cast<unsigned long long>(platform.TotalSleptMs()));
  const uint64_t lineMs = g_programBaud ? g_programBytes * 10000 / g_programBaud : 0;
  const uint64_t libraryMs = g_initMs + g_speedMs + g_eraseMs + g_programMs + g_otherMs;
  auto line = [](const char* key, uint64_t value) {
    std::printf("%s %llu\n", key, static_cast<unsigned long long>(value));
  };
  line("chip_code_load_ms", g_initMs);
  line("rate_change_ms", g_speedMs);
  line("erase_ms", g_eraseMs);
  line("program_ms", g_programMs);
  line("program_line_ms", lineMs);  // ProgramFlash's bytes at the rate in force
  line("other_library_ms", g_otherMs);
  line("program_own_ms", floorMs > libraryMs ? floorMs - libraryMs : 0);  // fixed waits, firmware commands
  return status;
}
