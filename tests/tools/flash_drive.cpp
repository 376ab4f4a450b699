// Drives ST10Flasher through the fourteen calls in the order of the update,
// as the program imports them (g_flashLibrary), and prints each result:
//   flash_drive [--full] [--time] COM3 image.hex
// Without --full an image that reaches the boot-code block B2 is refused
// before anything is erased. --time adds how long InitMonitor (the chip
// code's load) and ProgramFlash took.
// Exit status 0 when every call succeeded.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "flash/flash_library.h"

namespace {

char g_description[kDescriptionTextSize];
char g_error[kErrorTextSize];

// The buffer is emptied first, so a GetError that writes no text gives an empty message instead of
// one left from an earlier call. The returned 1 lets main write "return Failed(...)" and use it as
// the exit status.
int Failed(const char* call) {
  g_error[0] = '\0';
  g_flashLibrary.GetError(g_error);
  std::printf("%s failed: %s\n", call, g_error);
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  bool full = false;
  bool time = false;
  const char* port = nullptr;
  const char* file = nullptr;
  // Options may stand before, between or after the port and the image. A third plain argument sets
  // port back to null, which leads to the usage text and status 2.
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--full") == 0) {
      full = true;
    } else if (std::strcmp(argv[i], "--time") == 0) {
      time = true;
    } else if (!port) {
      port = argv[i];
    } else if (!file) {
      file = argv[i];
    } else {
      port = nullptr;
      break;
    }
  }
  if (!port || !file) {
    std::fprintf(stderr, "usage: flash_drive [--full] [--time] COMn IMAGE.hex\n");
    return 2;
  }
  // Without buffering a result shows as soon as it is printed, also when stdout is a pipe and the
  // next call takes long or ends the process.
  std::setvbuf(stdout, nullptr, _IONBF, 0);
  FlashLibrary& flash = g_flashLibrary;

  // Bit 0 of the result tells success, here and in the other checked calls; the higher bits are
  // ignored.
  if (!(flash.SetCom(port, 9600) & 1)) return Failed("SetCom");
  std::printf("SetCom done\n");
  const auto loadStart = std::chrono::steady_clock::now();
  if (!(flash.InitMonitor(g_description) & 1)) return Failed("InitMonitor");
  const double loadSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - loadStart).count();
  std::printf("InitMonitor done: %s\n", g_description);
  if (time) std::printf("InitMonitor took %.3f s\n", loadSeconds);
  if (!(flash.SetComSpeed(port, 115200) & 1)) return Failed("SetComSpeed");
  std::printf("SetComSpeed done\n");
  int32_t loadValue = 0;
  if (!(flash.LoadFile(file, &loadValue) & 1)) return Failed("LoadFile");
  std::printf("LoadFile done: %d\n", loadValue);
  uint8_t roms1 = 0;
  flash.AutoROMS1(&roms1);
  g_error[0] = '\0';
  const int32_t error = flash.GetError(g_error);
  std::printf("AutoROMS1: %u, GetError: %d \"%s\"\n", roms1, error, g_error);
  const uint32_t blocks = flash.GetNbBlock();
  std::printf("GetNbBlock: %u\n", blocks);
  for (uint32_t i = 0; i < blocks; ++i) {
    flash.GetBlockDescription(i, g_description);
    std::printf("Block %u: %s\n", i, g_description);
  }
  const uint32_t blank = flash.BlankCheck();
  flash.GetBlockMaskDescription(blank, g_description, "bank");
  std::printf("BlankCheck: %X, %s\n", blank, g_description);
  const uint32_t erase = flash.BlockNbToErase(0);
  flash.GetBlockMaskDescription(erase, g_description, "bank");
  std::printf("BlockNbToErase: %X, %s\n", erase, g_description);
  // The test must stay ahead of EraseFlash, or a refused run would already have erased the chip.
  // It looks at bit 2 of the mask: 7 & 4 is 4 and stops the run, 3 & 4 is 0 and lets it go on.
  if (!full && (erase & 4)) {
    std::printf("The image reaches the boot-code block; nothing erased\n");
    return 1;
  }
  if (!(flash.EraseFlash(erase) & 1)) return Failed("EraseFlash");
  std::printf("EraseFlash done\n");
  const auto start = std::chrono::steady_clock::now();
  const int32_t programmed = flash.ProgramFlash();
  // Taken before the result is checked or printed, so the figure covers the call alone.
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (!(programmed & 1)) return Failed("ProgramFlash");
  std::printf("ProgramFlash done\n");
  if (time) std::printf("ProgramFlash took %.3f s\n", seconds);
  if (!(flash.CloseCom() & 1)) return Failed("CloseCom");
  std::printf("CloseCom done\n");
  return 0;
}
