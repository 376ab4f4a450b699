// The simulated ST10F269 around its C166 core: internal RAM, XRAM (once
// XPEN is set), the SFR and ESFR areas, the 256 KB flash with its ROMS1
// mapping and its Erase/Program Controller, ASC0 with real bit timing, the
// serial bootstrap loader, the watchdog and GPT1's timer T3. Time runs in
// CPU clock periods; the line sees picoseconds.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "sim/st10/core.h"
#include "sim/st10/flash_array.h"

namespace sim::st10 {

// How long the Erase/Program Controller takes. The references give no
// figures for this chip; these are the orders of magnitude they suggest.
struct FlashTiming {
  uint64_t programWordNs = 15'000;
  uint64_t eraseSmallBlockNs = 500'000'000;  // B0 to B2 (16 and 8 KB)
  uint64_t erase32KbBlockNs = 1'000'000'000;  // B3
  uint64_t erase64KbBlockNs = 1'500'000'000;  // B4 to B6
  uint64_t eraseWindowNs = 80'000;            // blocks can still be added to an erase

  // How long erasing the blocks of `mask` takes (bit n: block n).
  uint64_t EraseNs(uint8_t mask) const;

  // The worst case the references allow (docs/st10f269.md §2.8 [L]: "up to
  // a few hundred us" a word, "several seconds" a block): 300 us a word;
  // 3 s for an 8 or 16 KB block, 5 s for 32 KB, 8 s for 64 KB.
  static FlashTiming WorstCase();
};

// The other plausible reading of a chip fact the references leave
// uncertain (docs/st10f269.md §9), each the one hardest on the chip code.
// All off: the readings the simulator takes by default.
struct ChipDoubts {
  // §2.6 [L]: programming a 1 over a 0 keeps the 0 and ends without the
  // error bit, so only a read-back finds it.
  bool programOneSilent = false;
  // §4.2 [L]: an overrun keeps the new byte in S0RBUF, the unread one lost.
  bool overrunKeepsNew = false;
  // §4.2 [H, yet the exact point is not to be relied on]: S0TIR is set at
  // the end of the stop bit, not before it.
  bool s0tirLate = false;
  // §4.2 [L]: a byte with a framing error (stop bit 0) is dropped, S0RIR
  // not set.
  bool framingDrop = false;
  // §3 [L]: the internal XRAM costs no more than internal RAM. The doubt:
  // each word the core fetches from XRAM adds this many states.
  int xramWaitStates = 0;
};

struct ChipOptions {
  uint32_t cpuHz = 40'000'000;
  // The first loader starts with the watchdog running at its reset period,
  // as after a boot code that executed EINIT.
  bool watchdogRunning = false;
  FlashTiming timing;
  uint8_t identification = 0xD5;  // the bootstrap loader's identification byte
  bool bootstrapSilent = false;   // the bootstrap loader never answers
  bool eraseFails = false;        // every erase ends with the error bit, the block unchanged
  bool eraseNeverEnds = false;    // an erase keeps the controller busy for ever
  bool programFails = false;      // every word program ends with the error bit, the word unchanged
  ChipDoubts doubts;
};

// What an ECU's boot code has left set when it emulates the bootstrap
// loader in normal mode (docs/st10f269.md §1.4): its start-up ran and ended
// with EINIT, so SYSCON, XPERCON and the watchdog's state are locked.
// Every value here is the boot code's choice and unknown on a real ECU;
// the defaults are the likeliest boot code's (ecusim --help says why).
struct BootCodeState {
  enum class Xram { kOff, kXram1, kAll };
  bool roms1 = false;       // SYSCON.12
  Xram xram = Xram::kXram1;  // kOff: XPEN 0; kXram1: XPEN 1, XPERCON 0005h; kAll: XPEN 1, XPERCON 000Dh
  int watchdogReload = 0x00;  // WDTREL with WDTIN = 0, running; -1: disabled before EINIT
  // IEN set, ASC0's receive interrupt and a 1 ms T3 tick enabled, each
  // with the boot code's handler in the flash behind its vector.
  bool interrupts = true;
};

// A frame the chip put on TxD0: its value, when its start bit began, the
// chip's actual bit rate.
struct SentFrame {
  uint8_t value;
  uint64_t startPs;
  double baud;
};

class Chip : public Bus {
 public:
  enum class Mode {
    kBootstrapWait,     // the bootstrap loader waits for its zero byte
    kBootstrapLoading,  // it takes the 32 bytes
    kBootCodeWait,      // normal mode: the boot code waits for its zero byte
    kBootCodeLoading,   // the boot code takes the 32 bytes
    kRunning,           // the core runs (loaded code, or the flash's in normal mode)
    kStopped,           // the core stopped: a fetch the chip refused, or IDLE (StopReason())
    kReset,             // a watchdog reset or SRST ended bootstrap mode
  };

  // `flash` is the modelled array that the ECU keeps across power cycles.
  // A new chip is held in reset (kReset) until ResetIntoBootstrap.
  Chip(FlashArray& flash, const ChipOptions& options);
  ~Chip() override;

  // A hardware reset with the bootstrap pin low, at `atPs`.
  void ResetIntoBootstrap(uint64_t atPs);
  // A hardware reset with the bootstrap pin high, at `atPs`: normal mode,
  // the core starts at the reset vector 00'0000h in the flash with the
  // watchdog running.
  void ResetNormal(uint64_t atPs);
  // A normal reset at `atPs` after which the ECU's boot code (modelled in
  // C++) has run its start-up with `state` and emulates the bootstrap
  // loader: a 00h byte at 9600 baud, the identification byte back, 32
  // bytes to 00'FA40h, a jump there.
  void ResetIntoBootCode(uint64_t atPs, const BootCodeState& state);
  // A frame the host sends on RxD0 from `startPs` at `baud`. Frames are
  // given in order of their start; the chip takes them as its receiver
  // samples them at its own rate.
  void Receive(uint8_t value, double baud, uint64_t startPs);
  // Runs the chip until its time reaches `ps`: afterwards NowPs() >= ps
  // (the last instruction may end a few states past it).
  void RunUntil(uint64_t ps);
  uint64_t NowPs() const;
  // The frames put on TxD0 since the last call.
  std::vector<SentFrame> TakeSent();

  Mode CurrentMode() const;
  // The flash blocks an erase is working on right now (bit n: block n).
  uint8_t FlashBlocksErasing() const;
  // Why the core stopped (kStopped) or the chip reset (kReset).
  std::string StopReason() const;
  // CPU clock periods since the chip was made; NowPs() is this in ps.
  uint64_t Cycles() const;
  // ASC0's reload register S0BRL, which sets the rate: the last value
  // written to S0BG. Code on the chip cannot see it (a read of S0BG gives the
  // baud timer's count); tests and the debugger can.
  uint16_t S0Reload() const;
  // Rule breaks seen so far (unmapped accesses, refused or ignored flash
  // commands, ASC0 overruns, ...), each with its time; capped.
  std::vector<std::string> Diagnostics() const;
  // Called with every instruction executed: its address and A166 text.
  // With `fold`, that is asked first, with the address and whether it is an
  // instruction (not a trap's or interrupt's entry, nor code that cannot be
  // fetched); when it answers true, no text is made and `trace` is not
  // called.
  void OnInstruction(std::function<void(uint32_t address, const std::string& text)> trace,
                     std::function<bool(uint32_t address, bool instruction)> fold = {});
  Core& Cpu();

  // Bus
  uint16_t ReadWord(uint32_t address) override;
  uint8_t ReadByte(uint32_t address) override;
  void WriteWord(uint32_t address, uint16_t value) override;
  void WriteByte(uint32_t address, uint8_t value) override;
  bool FetchWord(uint32_t address, uint16_t* word) override;
  std::string FetchRefusal() const override;
  void System(SystemOp op) override;
  void InterruptTaken(int number) override;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace sim::st10
