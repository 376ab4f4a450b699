// The ECU's boot code as the simulated chip meets it on the other way in
// (docs/st10f269.md §1.4): after a normal reset its start-up has run from
// the flash and ended with EINIT; it emulates the bootstrap loader in
// software and hands over to the 32 bytes it took. Its code is modelled in
// C++, not executed; its register state, its interrupt sources and the
// fetches of its vectors are the chip's.
//
// Choices where the references are silent (every one is the boot code's
// and not known [L]; where a choice was open, the one harder on loaded
// code was taken):
// - start-up state of a Keil- or Tasking-style C start-up: register bank
//   at CP = FC00h (R0..R15 at FC00h..FC1Fh), system stack SP = FC00h
//   growing down to STKOV = FB00h (256 bytes), STKUN = FC00h; DPP0 = 0,
//   DPP1 = 1, DPP2 = 3 (near data in internal RAM's page), DPP3 = 3;
// - ASC0 at 9600 baud the boot code's own way: S0BG the reload nearest to
//   9600 at the chip's clock with S0BRS = 0, S0CON = 8011h, TxD0 an output;
// - the emulation takes only a 00h byte as the start, ignoring others; it
//   answers the identification byte and takes the 32 bytes without echo;
//   S0TIR is left set by the identification byte;
// - the boot code serves the watchdog in time while it emulates, and once
//   more just before it jumps (a fresh period for the loaded code);
// - with interrupts: IEN = 1, ILVL 0; S0RIC = 0078h (IE, ILVL 14), T3IC =
//   0074h (IE, ILVL 13), T3 in timer mode at fCPU/8 reloaded for a 1 ms
//   tick. The receive handler reads S0RBUF into a 16-byte ring at
//   FC24h..FC33h counting bytes at FC22h; the tick handler reloads T3,
//   counts ticks at FC20h and serves the watchdog. Those variables lie
//   above the bank and below the PEC pointers, clear of FA40h..FA5Fh;
// - a handler runs in no time; its vector fetch goes through the flash as
//   any fetch does (a busy flash stops the core), and it returns by a RETI
//   the core executes. Once the flash behind a vector slot changed, the
//   handler counts as gone and the slot's contents are fetched as code.
#include "sim/st10/chip_state.h"

namespace sim::st10 {
namespace {

constexpr uint16_t kBootCodeTicks = 0xFC20, kBootCodeRxCount = 0xFC22, kBootCodeRxBuffer = 0xFC24;
constexpr int kBootCodeRxSize = 16;
constexpr uint32_t kT3Vector = 0x8C, kS0RVector = 0xAC;  // trap numbers 23h, 2Bh (chip.cpp)
constexpr uint16_t kReti = 0x88FB;
constexpr uint16_t kIen = 0x0800;
constexpr uint32_t kBootCodeBaud = 9600;

}  // namespace

void Chip::ResetIntoBootCode(uint64_t atPs, const BootCodeState& state) {
  State& s = *state_;
  s.HardwareReset(atPs, false);
  s.BootCodeStart(state);
}

void Chip::State::BootCodeStart(const BootCodeState& state) {
  // SYSCON and XPERCON as the start-up wrote them, XPERCON first.
  xpercon = state.xram == BootCodeState::Xram::kAll ? (kCan1En | kXram1En | kXram2En) : (kCan1En | kXram1En);
  syscon = static_cast<uint16_t>(kRomen | (state.roms1 ? kRoms1 : 0) |
                                 (state.xram != BootCodeState::Xram::kOff ? kXpen : 0));
  UpdateXram();
  if (state.watchdogReload < 0) {
    watchdog.Disable(now);
  } else {
    watchdog.WriteCon(static_cast<uint16_t>(state.watchdogReload << 8), now);
    watchdog.Service(now);
  }
  watchdog.EndInit();
  einitByCode = true;

  core.WriteSfr(kCp, 0xFC00);
  core.WriteSfr(kSp, 0xFC00);
  core.WriteSfr(kStkun, 0xFC00);
  core.WriteSfr(kStkov, 0xFB00);
  const uint16_t dpps[4] = {0, 1, 3, 3};
  for (uint16_t n = 0; n < 4; ++n) core.WriteSfr(static_cast<uint16_t>(kDpp0 + 2 * n), dpps[n]);

  p3 |= 1u << 10;
  dp3 |= 1u << 10;
  const uint32_t hz = clock.Hz();
  const uint32_t reload = (hz + 16 * kBootCodeBaud) / (32 * kBootCodeBaud) - 1;
  WriteRegister(Asc0::kS0Bg, static_cast<uint16_t>(reload));
  WriteRegister(Asc0::kS0Con, 0x8011);

  bootCodeHandlers = state.interrupts;
  if (state.interrupts) {
    bootCodeTickReload = static_cast<uint16_t>(0x10000 - hz / 8 / 1000);
    WriteRegister(Gpt1::kT3, bootCodeTickReload);
    WriteRegister(Gpt1::kT3Con, 0x0040);  // T3R, timer mode, fCPU/8, up
    WriteRegister(Gpt1::kT3Ic, 0x0074);
    WriteRegister(Asc0::kS0Ric, 0x0078);
    core.WriteSfr(kPsw, kIen);
    for (uint32_t i = 0; i < 4; ++i) {
      bootCodeVectors[i] = flash.At(kT3Vector + i);
      bootCodeVectors[4 + i] = flash.At(kS0RVector + i);
    }
  }
  mode = Mode::kBootCodeWait;
  loaded = 0;
  UpdateNext();
  UpdateInterrupts();
}

void Chip::State::BootCodeReceiveHandler() {
  const uint16_t count = static_cast<uint16_t>(iram[kBootCodeRxCount - kIramStart] |
                                               iram[kBootCodeRxCount + 1 - kIramStart] << 8);
  iram[kBootCodeRxBuffer - kIramStart + count % kBootCodeRxSize] = static_cast<uint8_t>(ReadRegister(Asc0::kS0Rbuf));
  const uint16_t next = static_cast<uint16_t>(count + 1);
  iram[kBootCodeRxCount - kIramStart] = static_cast<uint8_t>(next);
  iram[kBootCodeRxCount + 1 - kIramStart] = static_cast<uint8_t>(next >> 8);
}

void Chip::State::BootCodeTimerHandler(uint64_t at) {
  WriteRegister(Gpt1::kT3, bootCodeTickReload);
  const uint32_t ticks = kBootCodeTicks - kIramStart;
  const uint16_t count = static_cast<uint16_t>((iram[ticks] | iram[ticks + 1] << 8) + 1);
  iram[ticks] = static_cast<uint8_t>(count);
  iram[ticks + 1] = static_cast<uint8_t>(count >> 8);
  if (watchdog.Running()) watchdog.Service(at);
  UpdateNext();
}

void Chip::State::BootCodeTakeByte(uint64_t at) {
  const uint16_t ric = asc0.Read(Asc0::kS0Ric, at);
  if (!(ric & Asc0::kIr)) return;
  const uint8_t value = static_cast<uint8_t>(asc0.Read(Asc0::kS0Rbuf, at));
  if (bootCodeHandlers) BootCodeReceiveHandler();  // its handler takes every byte into the ring
  asc0.Write(Asc0::kS0Ric, static_cast<uint16_t>(ric & ~Asc0::kIr), at);
  if (mode == Mode::kBootCodeWait) {
    if (value != 0x00) {
      log.Add(at, "boot code: " + FormatHex(value, 2) + " ignored while waiting for the zero byte");
      return;
    }
    mode = Mode::kBootCodeLoading;
    loaded = 0;
    if (!options.bootstrapSilent) asc0.Write(Asc0::kS0Tbuf, options.identification, at);
    UpdateNext();
    return;
  }
  iram[kLoaderStart - kIramStart + static_cast<uint32_t>(loaded)] = value;
  if (++loaded < kLoaderBytes) return;
  if (watchdog.Running()) watchdog.Service(at);
  core.Jump(0, static_cast<uint16_t>(kLoaderStart));
  mode = Mode::kRunning;
  UpdateNext();
}

bool Chip::State::BootCodeVector(uint32_t address, uint16_t* word) {
  const int slot = address == kT3Vector ? 0 : address == kS0RVector ? 4 : -1;
  if (slot < 0 || !bootCodeHandlers) return false;
  for (uint32_t i = 0; i < 4; ++i) {
    if (flash.At(address + i) != bootCodeVectors[slot + i]) return false;
  }
  *word = kReti;
  // Only the core's own fetch runs the handler, not a trace's look ahead.
  if (!coreStep) return true;
  if (slot == 0) {
    BootCodeTimerHandler(now);
  } else {
    BootCodeReceiveHandler();
  }
  return true;
}

}  // namespace sim::st10
