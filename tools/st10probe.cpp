// st10probe: meets an ECU's ST10F269 the way an update does, and changes
// nothing. For the first time the flash library meets a real ECU:
//   st10probe COMn
// If the ECU's firmware answers on the port, it is told to restart into its
// boot code (as an update does). Then the flash library's chip code is
// loaded (through the boot code, or the ROM bootstrap loader behind the
// bootstrap pin), and the probe prints the state the chip was found in, its
// identification, and for each flash block its CRC-32 and whether it is
// blank. Nothing is erased or written. Exit status: 0 done, 1 the chip
// could not be reached or refused, 2 wrong usage.
#include <cstdio>
#include <cstring>
#include <string>

#include "ecu/ecu.h"
#include "platform/platform.h"
#include "procedures/procedures.h"
#include "st10flasher/flash_blocks.h"
#include "st10flasher/monitor_link.h"

namespace {

constexpr uint32_t kBootstrapBaud = 9600;
constexpr uint32_t kFastBaud = 115200;

// The firmware, if it answers, restarts into its boot code.
void LeaveFirmware(const char* port) {
  ConnectPort(port);
  const EcuMode mode = QueryEcuMode();
  if (mode == kNormalMode || mode == kSafeMode) {
    std::printf("The ECU's firmware answered: it restarts into its boot code.\n");
    CurrentPortName = port;
    if (RequestBootMode()) SleepMs(1000);
  } else if (mode == kBootMode) {
    std::printf("The ECU runs its boot code.\n");
  } else {
    std::printf("No firmware answered: trying the boot code or the bootstrap loader directly.\n");
  }
  DisconnectPort();
}

void PrintState(const st10::ChipInfo& info) {
  std::printf("Chip found         : %s\n", st10::ChipDescription(info).c_str());
  std::printf("Way in             : %s (CP at entry %04Xh)\n",
              st10::EnteredThroughBootCode(info) ? "the ECU's boot code" : "the chip's ROM bootstrap loader",
              info.entryCp);
  std::printf("SYSCON             : %s\n", (info.state & st10::kStateLocked) ? "locked (EINIT executed)" : "writable");
  const unsigned roms1 = (info.state & st10::kStateRoms1) ? 1u : 0u;
  std::printf("ROMS1              : %u (blocks B0 to B2 in segment %u)\n", roms1, roms1);
  std::printf("XRAM               : %s\n",
              (info.state & st10::kStateXramSwitchedOn) ? "switched on by the chip code" : "on as found");
  if (info.state & st10::kStateWatchdog) {
    std::printf("Watchdog           : running, WDTREL %02Xh, WDTIN %u\n", info.wdtcon >> 8, info.wdtcon & 1u);
  } else {
    std::printf("Watchdog           : off\n");
  }
  std::printf("Interrupts at entry: %s\n",
              (info.state & st10::kStateInterrupts) ? "sources enabled (switched off by the first loader)"
                                                    : "no source enabled");
  std::printf("Code protection    : %s\n",
              (info.state & st10::kStateCodeProtected) ? "the flash reads 009Bh" : "not seen");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 || std::strncmp(argv[1], "COM", 3) != 0) {
    std::fprintf(stderr, "usage: st10probe COMn\n");
    return 2;
  }
  const char* port = argv[1];
  // On Linux a COM name opens the device that TavoUpdate.ini maps it to.
  LoadSettings(kSettingsFileName);
  LeaveFirmware(port);

  st10::Line line;
  std::string error;
  if (!line.Open(port, kBootstrapBaud, &error)) {
    std::printf("%s\n", error.c_str());
    return 1;
  }
  st10::Monitor monitor(line);
  st10::ChipInfo info;
  if (!monitor.Start(&info, &error)) {
    // The state a refusal was based on is worth seeing too.
    if (info.monitorMajor != 0) PrintState(info);
    std::printf("%s\n", error.c_str());
    return 1;
  }
  PrintState(info);
  if (monitor.ChangeRate(kFastBaud, &error)) {
    std::printf("Line               : %u baud\n", kFastBaud);
  } else {
    std::printf("%s\n", error.c_str());
    return 1;
  }

  std::printf("\nBlock  Address  Size    CRC-32    Contents\n");
  for (uint32_t block = 0; block < st10::kBlockCount; ++block) {
    const st10::Block& b = st10::kBlocks[block];
    bool blank = false;
    uint32_t crc = 0;
    if (!monitor.BlankCheck(b.start, b.size, &blank, &error) || !monitor.Checksum(b.start, b.size, &crc, &error)) {
      std::printf("B%u: %s\n", block, error.c_str());
      return 1;
    }
    std::printf("B%u     %06Xh  %2u KB   %08X  %s\n", block, b.start, b.size / 1024, crc, blank ? "blank" : "data");
  }
  std::printf("\nNothing was erased or written. The ECU stays in its boot code: cycle its power, then run\n"
              "tavoupdate /FORCEBOOT to start its main code again (or tavoupdate to update it).\n");
  return 0;
}
