// Inside the simulated ST10F269: its memories, registers, peripherals and
// the bootstrap loader's progress, shared by chip.cpp (bus, time) and
// bootstrap.cpp (the boot ROM's loader).
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "sim/st10/asc0.h"
#include "sim/st10/chip.h"
#include "sim/st10/chip_support.h"
#include "sim/st10/flash_controller.h"
#include "sim/st10/gpt1.h"
#include "sim/st10/watchdog.h"

namespace sim::st10 {

// SFR and ESFR addresses the chip decodes itself (ASC0's, GPT1's and the
// watchdog's are in their classes).
constexpr uint16_t kBuscon0 = 0xFF0C, kSyscon = 0xFF12, kP3 = 0xFFC4, kDp3 = 0xFFC6;
constexpr uint16_t kXpercon = 0xF024, kOdp3 = 0xF1C6;
constexpr uint16_t kIdprog = 0xF078, kIdmem = 0xF07A, kIdchip = 0xF07C, kIdmanuf = 0xF07E;
// Core SFRs the bootstrap loader sets.
constexpr uint16_t kDpp0 = 0xFE00, kCp = 0xFE10, kSp = 0xFE12, kStkov = 0xFE14, kStkun = 0xFE16, kPsw = 0xFF10;

// SYSCON bits.
constexpr uint16_t kXpen = 1u << 2, kRomen = 1u << 10, kRoms1 = 1u << 12;
// XPERCON bits.
constexpr uint16_t kCan1En = 1u << 0, kCan2En = 1u << 1, kXram1En = 1u << 2, kXram2En = 1u << 3;

constexpr uint32_t kIramStart = 0xF600, kIramSize = 0x800;
constexpr uint32_t kXram2Start = 0xC000, kXram2Size = 0x2000;
constexpr uint32_t kXram1Start = 0xE000, kXram1Size = 0x800;
constexpr uint32_t kXperStart = 0xE800, kXperSize = 0x800;  // RTC, CAN2, CAN1: plain storage
constexpr uint32_t kLoaderStart = 0xFA40;
constexpr int kLoaderBytes = 32;

struct Chip::State {
  State(Chip& chip, FlashArray& array, const ChipOptions& chipOptions);

  // Where a physical address lands.
  enum class Area { kIram, kXram, kXper, kSfr, kEsfr, kFlash, kBootRom, kUnmapped };
  Area Decode(uint32_t address, uint32_t* index) const;
  // The bus outside internal RAM (kept out of line).
  [[gnu::noinline]] uint16_t ReadWordElsewhere(uint32_t address);
  [[gnu::noinline]] uint8_t ReadByteElsewhere(uint32_t address);
  [[gnu::noinline]] void WriteWordElsewhere(uint32_t address, uint16_t value);
  [[gnu::noinline]] void WriteByteElsewhere(uint32_t address, uint8_t value);
  [[gnu::noinline]] bool FetchElsewhere(uint32_t address, uint16_t* word);
  uint16_t ReadRegister(uint16_t address);
  void WriteRegister(uint16_t address, uint16_t value);
  void Unmapped(const char* access, uint32_t address);
  void UpdateXram();

  // Time.
  void UpdateNext() {
    nextEvent = std::min(std::min(std::min(asc0.Next(), watchdog.Next()), std::min(flashController.Next(), bootstrapNext)),
                         gpt1.Next());
  }
  // The interrupt controller: hands the core the request that wins.
  void UpdateInterrupts();
  void ServiceEvents();
  void EnterReset(uint64_t at, const std::string& reason, uint16_t flags);
  // A hardware reset at `atPs`: into the bootstrap loader, or normal mode.
  void HardwareReset(uint64_t atPs, bool intoBootstrap);
  void StopCore(const std::string& reason);

  // The bootstrap loader (bootstrap.cpp).
  void BootstrapReset(uint64_t at);
  void BootstrapArm();
  void BootstrapFire();
  void BootstrapTakeByte(uint64_t at);
  void StartLoader(uint64_t at);

  // The boot code's loader emulation and its interrupt handlers (boot_code.cpp).
  void BootCodeStart(const BootCodeState& state);
  bool BootCodeEmulating() const { return mode == Mode::kBootCodeWait || mode == Mode::kBootCodeLoading; }
  void BootCodeTakeByte(uint64_t at);
  void BootCodeReceiveHandler();
  void BootCodeTimerHandler(uint64_t at);
  // A code fetch of the boot code's vector at `address` in the flash, which
  // its handler (run here) answers with RETI; false when `address` is no
  // such vector or the flash there changed since the hand-over.
  bool BootCodeVector(uint32_t address, uint16_t* word);

  ChipOptions options;
  ChipClock clock;
  DiagnosticLog log;
  FlashArray& flash;
  Core core;
  RxLine line;
  uint16_t p3 = 0, dp3 = 0, odp3 = 0;
  Asc0 asc0;
  Watchdog watchdog;
  Gpt1 gpt1;
  FlashController flashController;

  Mode mode = Mode::kReset;
  bool bootstrap = false;  // reset into bootstrap mode: boot ROM in segment 0, no fetch from the flash
  bool einitByCode = false;
  bool fetchedFromFlash = false;  // the last instruction word came from the flash
  // States the instruction's code fetches from XRAM added (the
  // xram-wait-states doubt), counted into its time.
  int fetchWaitStates = 0;
  bool coreStep = false;          // the core is executing: accesses nothing answers raise ILLBUS
  uint16_t syscon = 0, buscon0 = 0, xpercon = 0x0005;
  std::array<uint8_t, kIramSize> iram{};
  // XRAM2 then XRAM1, as they lie at 00'C000h..00'E7FFh; the part of it
  // that XPEN and XPERCON switch on is xramStart..+xramSize.
  std::array<uint8_t, kXram2Size + kXram1Size> xram{};
  uint32_t xramStart = kXram2Start, xramSize = 0;
  std::array<uint8_t, kXperSize> xper{};
  std::array<uint16_t, 256> sfr{};   // FE00h..FFFEh
  std::array<uint16_t, 256> esfr{};  // F000h..F1FEh

  uint64_t now = 0;
  uint64_t nextEvent = kNever;
  std::vector<SentFrame> sent;  // frames taken from ASC0 before a reset
  std::string stopReason;
  std::string fetchRefusal;
  std::function<void(uint32_t, const std::string&)> trace;
  std::function<bool(uint32_t, bool)> traceFold;

  // The bootstrap loader: the next host frame it looks at starts at or
  // after bootstrapFromPs; its next event; bytes loaded.
  double bootstrapFromPs = 0;
  uint64_t bootstrapNext = kNever;
  int loaded = 0;

  // The boot code's interrupt handlers are behind their vectors, and the
  // vector slots' flash contents at the hand-over.
  bool bootCodeHandlers = false;
  std::array<uint8_t, 8> bootCodeVectors{};
  uint16_t bootCodeTickReload = 0;
};

}  // namespace sim::st10
