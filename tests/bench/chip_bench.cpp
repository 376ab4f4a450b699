// The simulated ST10F269's speed: how many seconds of the chip's own time
// (40 MHz unless told) the simulator runs per second of wall time, measured
// while the flash library, in-process on the virtual clock, starts the
// monitor on the chip and erases and programs a 256 KB image of random
// bytes through it. The chip must keep real time with room to spare when it
// serves a real line, as it does in ecusim. Prints each call's share of the
// chip's time too: InitMonitor's is the chip code's load.
//   chip_bench [MHZ]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "flash/flash_library.h"
#include "platform/testing/test_platform.h"
#include "sim/ecu_model.h"
#include "sim/testing/sim_serial_driver.h"
#include "tests/flash/core_table.h"

FlashLibrary g_flashLibrary = {};

namespace {

// 256 KB of random bytes in Intel HEX, B0 to B6 with the ROMS1-clear map.
std::string RandomImage() {
  std::mt19937 random(7);
  std::string text;
  auto record = [&](uint8_t type, uint16_t address, const std::vector<uint8_t>& data) {
    char line[80];
    uint8_t sum = static_cast<uint8_t>(data.size() + (address >> 8) + (address & 0xFF) + type);
    std::snprintf(line, sizeof line, ":%02X%04X%02X", static_cast<unsigned>(data.size()), address, type);
    text += line;
    for (uint8_t byte : data) {
      std::snprintf(line, sizeof line, "%02X", byte);
      text += line;
      sum = static_cast<uint8_t>(sum + byte);
    }
    std::snprintf(line, sizeof line, "%02X\n", static_cast<uint8_t>(-sum));
    text += line;
  };
  const uint32_t ranges[][2] = {{0x000000, 0x008000}, {0x018000, 0x050000}};
  int segment = -1;
  for (const auto& range : ranges) {
    for (uint32_t at = range[0]; at < range[1]; at += 32) {
      if (static_cast<int>(at >> 16) != segment) {
        segment = static_cast<int>(at >> 16);
        record(0x04, 0, {0, static_cast<uint8_t>(segment)});
      }
      std::vector<uint8_t> data(32);
      for (uint8_t& byte : data) byte = static_cast<uint8_t>(random());
      record(0x00, static_cast<uint16_t>(at & 0xFFFF), data);
    }
  }
  record(0x01, 0, {});
  return text;
}

bool Check(int32_t status, const char* call) {
  if (status & 1) return true;
  char error[kErrorTextSize] = {};
  g_flashLibrary.GetError(error);
  std::fprintf(stderr, "%s failed: %s\n", call, error);
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  const long mhz = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 40;
  if (mhz < 1 || mhz > 40) {
    std::fprintf(stderr, "usage: chip_bench [MHZ]\n");
    return 2;
  }
  FILE* file = std::fopen("chip_bench.hex", "w");
  const std::string image = RandomImage();
  if (!file || std::fwrite(image.data(), 1, image.size(), file) != image.size() || std::fclose(file) != 0) {
    std::fprintf(stderr, "cannot write chip_bench.hex\n");
    return 1;
  }
  TestPlatform platform;
  sim::SimSerialDriver driver(platform);
  sim::EcuSetup setup;
  setup.state.powerUpCode = sim::CodeKind::kBoot;
  setup.chip.cpuHz = static_cast<uint32_t>(mhz) * 1'000'000u;
  setup.pace = true;
  sim::EcuModel ecu(setup, platform.NowUs());
  driver.Attach("COM3", ecu);
  BindFlasherCore(g_flashLibrary);
  FlashLibrary& flash = g_flashLibrary;
  char text[kErrorTextSize];
  int32_t loaded = 0;
  const auto start = std::chrono::steady_clock::now();
  const uint64_t startUs = platform.NowUs();
  // Each call's share of the chip's time, on the virtual clock.
  struct Share {
    const char* call;
    double seconds;
  };
  std::vector<Share> shares;
  auto timed = [&](const char* call, int32_t status) {
    static uint64_t lastUs = 0;
    if (shares.empty()) lastUs = startUs;
    shares.push_back({call, static_cast<double>(platform.NowUs() - lastUs) / 1e6});
    lastUs = platform.NowUs();
    return Check(status, call);
  };
  const bool done = timed("SetCom", flash.SetCom("COM3", 9600)) && timed("InitMonitor", flash.InitMonitor(text)) &&
                    timed("SetComSpeed", flash.SetComSpeed("COM3", 115200)) &&
                    timed("LoadFile", flash.LoadFile("chip_bench.hex", &loaded)) &&
                    timed("EraseFlash", flash.EraseFlash(flash.BlockNbToErase(0))) &&
                    timed("ProgramFlash", flash.ProgramFlash()) && timed("CloseCom", flash.CloseCom());
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double simulated = static_cast<double>(platform.NowUs() - startUs) / 1e6;
  std::remove("chip_bench.hex");
  if (!done) return 1;
  std::printf("chip at %ld MHz: %.2f s of chip time in %.2f s of wall time: %.2f times real time\n", mhz, simulated,
              wall, simulated / wall);
  for (const Share& share : shares) std::printf("  %-12s %7.3f s\n", share.call, share.seconds);
  return 0;
}
