// The chip around the core: its memory map as the core's bus, its time
// (the core's states advance the CPU clock; the peripherals' events are
// served at their exact cycles between instructions) and the API.
//
// Choices where the references are silent:
// - the ECU is single-chip: an access of the core's where nothing answers
//   (the ROMS1 hole, X-bus areas XPEN and XPERCON leave off, external space,
//   the unused range F200h..F5FFh) would go to the external bus, which is
//   not configured, and raises the class-B trap ILLBUS (docs/c166-isa.md
//   §1.11; docs/st10f269.md §2.1, §3) with a diagnostic. That the reserved
//   range F200h..F5FFh traps too is the reading hardest on the code [L];
// - the same access by a test or a debugger through the bus reads 0000h
//   (not FFFFh, so that it never passes for erased flash) or is lost, with
//   a diagnostic;
// - a code fetch from the flash while its controller works (a vector
//   included) stops the core: it would execute status words;
// - in bootstrap mode 00'0000h..00'7FFFh is the boot ROM, whose contents
//   are not known: reads return a fixed pattern that is neither 0000h nor
//   FFFFh, writes are lost; both are diagnostics;
// - the CAN1, CAN2 and RTC register areas (once enabled) are plain storage;
// - SYSCON and BUSCON0 ignore writes after the loaded code executed EINIT;
// - RAM keeps its contents across a reset.
#include "sim/st10/chip.h"

#include <utility>

#include "sim/st10/chip_state.h"

namespace sim::st10 {
namespace {

constexpr uint16_t kBootRomFallback = 0x5A5A;

// The interrupt sources the chip models: their control registers (every
// xxIC: bits 1..0 GLVL, 5..2 ILVL, 6 IE, 7 IR; docs/st10f269.md §4.1 [H])
// and their trap numbers, whose vectors are at 4·n in segment 0
// (docs/c166-isa.md §1.11 [H]). The numbers are the C167 family's interrupt
// table (T3INT 23h at 00'008Ch; S0TINT 2Ah, S0RINT 2Bh, S0EINT 2Ch at
// 00'00A8h..00'00B0h; S0TBINT 47h at 00'011Ch). Our docs do not list them:
// they are taken from the C167CR data sheet's table as remembered, not
// checked against an ST10F269 text [L].
struct InterruptSource {
  uint16_t ic;
  int number;
};
constexpr InterruptSource kInterruptSources[] = {
    {Gpt1::kT3Ic, 0x23}, {Asc0::kS0Tic, 0x2A}, {Asc0::kS0Ric, 0x2B}, {Asc0::kS0Eic, 0x2C}, {Asc0::kS0Tbic, 0x47},
};
constexpr uint16_t kIcRequest = 0x0080, kIcEnable = 0x0040;

// A stand-in for the boot ROM's unknown contents.
uint16_t BootRomWord(uint32_t offset) {
  const uint16_t word = static_cast<uint16_t>((offset * 0x9E37u) ^ 0xC3A5u);
  return word == 0 || word == 0xFFFF ? kBootRomFallback : word;
}

}  // namespace

Chip::State::State(Chip& chip, FlashArray& array, const ChipOptions& chipOptions)
    : options(chipOptions),
      clock(chipOptions.cpuHz),
      log(clock),
      flash(array),
      core(chip),
      asc0(clock, log, line, p3, dp3, options.doubts),
      gpt1(log),
      flashController(flash, options, clock, log) {}

Chip::State::Area Chip::State::Decode(uint32_t address, uint32_t* index) const {
  const uint32_t segment = address >> 16;
  const uint32_t offset = address & 0xFFFF;
  if (segment == 0) {
    if (offset >= kIramStart) {
      *index = offset - kIramStart;
      return offset < 0xFE00 ? Area::kIram : Area::kSfr;
    }
    if (offset >= 0xF000) {
      *index = offset;
      return offset < 0xF200 ? Area::kEsfr : Area::kUnmapped;
    }
    if (offset >= kXram2Start) {
      if (!(syscon & kXpen)) return Area::kUnmapped;
      if (offset < kXperStart) {
        *index = offset - kXram2Start;
        return offset - xramStart < xramSize ? Area::kXram : Area::kUnmapped;
      }
      *index = offset - kXperStart;
      // The RTC is decoded whenever XPEN is set (an erratum of this chip).
      const bool on = offset >= 0xEF00   ? (xpercon & kCan1En) != 0
                      : offset >= 0xEE00 ? (xpercon & kCan2En) != 0
                                         : offset >= 0xEC00;
      return on ? Area::kXper : Area::kUnmapped;
    }
    if (offset < 0x8000) {
      *index = offset;
      if (bootstrap) return Area::kBootRom;
      return (syscon & kRomen) && !(syscon & kRoms1) ? Area::kFlash : Area::kUnmapped;
    }
    return Area::kUnmapped;
  }
  if (segment <= 4 && (syscon & kRomen)) {
    if (segment == 1 && offset < 0x8000) {
      *index = offset;  // blocks 0 to 2 with ROMS1 set; the hole without
      return (syscon & kRoms1) ? Area::kFlash : Area::kUnmapped;
    }
    *index = address;
    return Area::kFlash;
  }
  return Area::kUnmapped;
}

void Chip::State::Unmapped(const char* access, uint32_t address) {
  log.Add(now, std::string(coreStep ? "ILLBUS: " : "") + access + " of " + FormatAddress(address) +
                   ": nothing is mapped there" +
                   ((address >> 16) == 0 && (address & 0xFFFF) >= kXram2Start && (address & 0xFFFF) < 0xF000
                        ? " (XPEN and XPERCON decide the X-bus areas)"
                        : (address >> 16) <= 1 && (address & 0xFFFF) < 0x8000 ? " (ROMS1 decides where blocks 0 to 2 are)"
                                                                              : ""));
  if (coreStep) throw BusFault{};
}

// Among the sources with IR and IE set, the highest ILVL wins, then the
// highest GLVL (the family's rules). ILVL 0 never interrupts the CPU, whose
// own level is at least 0. Two sources with the same ILVL and GLVL are a
// programming error the references leave undefined; the lower trap number
// wins here [L].
void Chip::State::UpdateInterrupts() {
  int best = 0, number = 0;
  for (const InterruptSource& source : kInterruptSources) {
    const uint16_t ic = source.ic == Gpt1::kT3Ic ? gpt1.Ic() : asc0.Read(source.ic, now);
    if ((ic & (kIcRequest | kIcEnable)) != (kIcRequest | kIcEnable)) continue;
    const int priority = ic & 0x3F;  // ILVL, then GLVL
    if (priority > best && priority >= 4) {
      best = priority;
      number = source.number;
    }
  }
  core.RequestInterrupt(best >> 2, number);
}

void Chip::InterruptTaken(int number) {
  State& s = *state_;
  for (const InterruptSource& source : kInterruptSources) {
    if (source.number != number) continue;
    // The request flag is cleared as the CPU takes the request.
    if (source.ic == Gpt1::kT3Ic) {
      s.gpt1.Write(source.ic, static_cast<uint16_t>(s.gpt1.Ic() & ~kIcRequest), s.now);
    } else {
      s.asc0.Write(source.ic, static_cast<uint16_t>(s.asc0.Read(source.ic, s.now) & ~kIcRequest), s.now);
    }
  }
  s.UpdateNext();
  s.UpdateInterrupts();
}

void Chip::State::UpdateXram() {
  const bool xram2On = (syscon & kXpen) && (xpercon & kXram2En);
  const bool xram1On = (syscon & kXpen) && (xpercon & kXram1En);
  xramStart = xram2On ? kXram2Start : kXram1Start;
  xramSize = (xram2On ? kXram2Size : 0) + (xram1On ? kXram1Size : 0);
}

uint16_t Chip::State::ReadRegister(uint16_t address) {
  if (Asc0::IsRegister(address)) return asc0.Read(address, now);
  if (Gpt1::IsRegister(address)) {
    const uint16_t value = gpt1.Read(address, now);
    UpdateNext();
    return value;
  }
  switch (address) {
    case Watchdog::kWdt: return watchdog.Counter(now);
    case Watchdog::kWdtCon: return watchdog.Con();
    case kSyscon: return syscon;
    case kBuscon0: return buscon0;
    case kP3: return p3;
    case kDp3: return dp3;
    case kOdp3: return odp3;
    case kXpercon: return xpercon;
    case kIdmanuf: return 0x0401;
    case kIdchip: return 0x10D1;  // ST10F269, silicon revision 1
    case kIdmem: return 0x3040;
    case kIdprog: return 0x0040;
    default: break;
  }
  // The core's own SFRs never reach the bus from the core; a test or a
  // debugger reading them through the bus sees the core's values.
  uint16_t value = 0;
  if (core.ReadSfr(address, &value)) return value;
  return address >= 0xFE00 ? sfr[(address - 0xFE00) >> 1] : esfr[(address - 0xF000) >> 1];
}

void Chip::State::WriteRegister(uint16_t address, uint16_t value) {
  if (Asc0::IsRegister(address)) {
    asc0.Write(address, value, now);
    UpdateNext();
    UpdateInterrupts();
    return;
  }
  if (Gpt1::IsRegister(address)) {
    gpt1.Write(address, value, now);
    UpdateNext();
    UpdateInterrupts();
    return;
  }
  switch (address) {
    case Watchdog::kWdt:
      log.Add(now, "write of " + FormatHex(value, 4) + " to WDT, which is read-only");
      return;
    case Watchdog::kWdtCon:
      watchdog.WriteCon(value, now);
      UpdateNext();
      return;
    case kSyscon:
    case kBuscon0:
      if (einitByCode) {
        log.Add(now, std::string(address == kSyscon ? "SYSCON" : "BUSCON0") + " write of " + FormatHex(value, 4) +
                         " after EINIT; ignored");
      } else if (address == kSyscon) {
        syscon = value;
        UpdateXram();
      } else {
        buscon0 = value;
      }
      return;
    case kP3: p3 = value; return;
    case kDp3: dp3 = value; return;
    case kOdp3: odp3 = value; return;
    case kXpercon:
      if (syscon & kXpen) {
        log.Add(now, "XPERCON write of " + FormatHex(value, 4) + " after XPEN was set; ignored");
      } else {
        xpercon = value & 0x1F;
        UpdateXram();
      }
      return;
    case kIdmanuf:
    case kIdchip:
    case kIdmem:
    case kIdprog:
      log.Add(now, "write of " + FormatHex(value, 4) + " to the identification register at " +
                       FormatAddress(address) + ", which is read-only");
      return;
    default:
      break;
  }
  if (core.WriteSfr(address, value)) return;
  (address >= 0xFE00 ? sfr[(address - 0xFE00) >> 1] : esfr[(address - 0xF000) >> 1]) = value;
}

void Chip::State::ServiceEvents() {
  for (;;) {
    UpdateNext();
    if (nextEvent > now) return;
    const uint64_t at = nextEvent;
    if (flashController.Next() == at) {
      flashController.Fire();
    } else if (asc0.Next() == at) {
      asc0.Fire();
      if (mode == Mode::kBootstrapLoading) BootstrapTakeByte(at);
      if (BootCodeEmulating()) BootCodeTakeByte(at);
      UpdateInterrupts();
    } else if (gpt1.Next() == at) {
      gpt1.Fire();
      if (BootCodeEmulating() && bootCodeHandlers) {
        // The boot code's tick, taken while it emulates the loader.
        gpt1.Write(Gpt1::kT3Ic, static_cast<uint16_t>(gpt1.Ic() & ~kIcRequest), at);
        BootCodeTimerHandler(at);
      }
      UpdateInterrupts();
    } else if (bootstrapNext == at) {
      BootstrapFire();
    } else if (BootCodeEmulating()) {
      watchdog.Service(at);  // the boot code serves it while it emulates the loader
    } else {
      EnterReset(at, "the watchdog expired", Watchdog::kWdtr);
    }
  }
}

void Chip::State::EnterReset(uint64_t at, const std::string& reason, uint16_t flags) {
  log.Add(at, "reset: " + reason);
  mode = Mode::kReset;
  bootCodeHandlers = false;
  stopReason = reason;
  for (const SentFrame& frame : asc0.TakeSent()) sent.push_back(frame);
  asc0.Reset(at);
  gpt1.Reset(at);
  flashController.Reset();
  watchdog.Reset(at, flags, false);
  bootstrapNext = kNever;
  UpdateNext();
  UpdateInterrupts();
}

void Chip::State::StopCore(const std::string& reason) {
  log.Add(now, "core stopped: " + reason);
  mode = Mode::kStopped;
  stopReason = reason;
}

Chip::Chip(FlashArray& flash, const ChipOptions& options) : state_(std::make_unique<State>(*this, flash, options)) {
  state_->watchdog.Reset(0, 0, false);
  state_->stopReason = "not reset yet";
}

Chip::~Chip() = default;

void Chip::State::HardwareReset(uint64_t atPs, bool intoBootstrap) {
  now = std::max(now, clock.CycleAtOrAfter(atPs));
  for (const SentFrame& frame : asc0.TakeSent()) sent.push_back(frame);
  bootstrap = intoBootstrap;
  stopReason.clear();
  fetchRefusal.clear();
  einitByCode = false;
  fetchedFromFlash = false;
  bootCodeHandlers = false;
  core.Reset();
  sfr.fill(0);
  esfr.fill(0);
  buscon0 = 0;
  xpercon = 0x0005;
  p3 = dp3 = odp3 = 0;
  asc0.Reset(now);
  gpt1.Reset(now);
  flashController.Reset();
  bootstrapNext = kNever;
  if (intoBootstrap) {
    mode = Mode::kBootstrapWait;
    // The boot ROM leaves SYSCON at the C167's bootstrap value (not verified
    // for this chip): ROMEN, SGTDIS and bit 9 set; XPEN and ROMS1 clear.
    syscon = 0x0E00;
    watchdog.Reset(now, Watchdog::kLhwr, false);  // off in bootstrap mode
    BootstrapReset(atPs);
  } else {
    mode = Mode::kRunning;
    // Single-chip start from the internal flash: ROMEN set, segmentation
    // on, XPEN and ROMS1 clear (the reset value on this chip is not in our
    // docs; the one a single-chip C167 derives from its pins [L]). The
    // watchdog runs from reset (docs/st10f269.md §5 [H]); the core starts
    // at the reset vector 00'0000h in the flash.
    syscon = 0x0400;
    watchdog.Reset(now, Watchdog::kLhwr, true);
  }
  UpdateXram();
  UpdateNext();
  UpdateInterrupts();
}

void Chip::ResetIntoBootstrap(uint64_t atPs) { state_->HardwareReset(atPs, true); }

void Chip::ResetNormal(uint64_t atPs) { state_->HardwareReset(atPs, false); }

void Chip::Receive(uint8_t value, double baud, uint64_t startPs) {
  State& s = *state_;
  s.line.Add(value, baud, static_cast<double>(startPs));
  s.asc0.LineChanged(s.now);
  if (s.mode == Mode::kBootstrapWait) s.BootstrapArm();
  // Frames that ended before anything still listens are of no more use.
  double needed = s.clock.PsExact(s.now);
  if (s.mode == Mode::kBootstrapWait) needed = std::min(needed, s.bootstrapFromPs);
  if (s.asc0.ReceiverOn()) needed = std::min(needed, s.asc0.ReceiverReadyPs());
  s.line.DropEndedBefore(needed);
  s.UpdateNext();
}

void Chip::RunUntil(uint64_t ps) {
  State& s = *state_;
  const uint64_t target = s.clock.CycleAtOrAfter(ps);
  while (s.now < target) {
    if (s.now >= s.nextEvent) {
      s.ServiceEvents();
      continue;
    }
    if (s.mode != Mode::kRunning) {
      s.now = std::min(target, s.nextEvent);
      continue;
    }
    if (s.trace && !(s.traceFold && s.traceFold(s.core.CodeAddress(), s.core.InstructionNext()))) {
      uint32_t address = 0;
      const std::string text = s.core.DisassembleNext(&address);
      s.trace(address, text);
    }
    s.coreStep = true;
    const int states = s.core.Step();
    s.coreStep = false;
    if (states > 0) {
      s.now += static_cast<uint64_t>(states + s.fetchWaitStates);
      s.fetchWaitStates = 0;
    } else if (s.core.Stopped()) {
      s.StopCore(s.core.StopReason());
    } else {
      s.log.Add(s.now, "the core took no time for an instruction");
      ++s.now;
    }
  }
  if (s.now >= s.nextEvent) s.ServiceEvents();
}

uint64_t Chip::NowPs() const { return state_->clock.Ps(state_->now); }
uint64_t Chip::Cycles() const { return state_->now; }
uint16_t Chip::S0Reload() const { return state_->asc0.Reload(); }

std::vector<SentFrame> Chip::TakeSent() {
  State& s = *state_;
  std::vector<SentFrame> sent;
  sent.swap(s.sent);
  for (const SentFrame& frame : s.asc0.TakeSent()) sent.push_back(frame);
  return sent;
}

Chip::Mode Chip::CurrentMode() const { return state_->mode; }

uint64_t FlashTiming::EraseNs(uint8_t mask) const {
  uint64_t ns = 0;
  for (int block = 0; block < kFlashBlockCount; ++block) {
    if (!((mask >> block) & 1)) continue;
    const uint32_t size = kFlashBlocks[block].size;
    ns += size >= 0x10000 ? erase64KbBlockNs : size >= 0x8000 ? erase32KbBlockNs : eraseSmallBlockNs;
  }
  return ns;
}

FlashTiming FlashTiming::WorstCase() {
  FlashTiming timing;
  timing.programWordNs = 300'000;
  timing.eraseSmallBlockNs = 3'000'000'000;
  timing.erase32KbBlockNs = 5'000'000'000;
  timing.erase64KbBlockNs = 8'000'000'000;
  return timing;
}

uint8_t Chip::FlashBlocksErasing() const { return state_->flashController.BlocksErasing(); }
std::string Chip::StopReason() const { return state_->stopReason; }
std::vector<std::string> Chip::Diagnostics() const { return state_->log.List(); }

void Chip::OnInstruction(std::function<void(uint32_t address, const std::string& text)> trace,
                         std::function<bool(uint32_t address, bool instruction)> fold) {
  state_->trace = std::move(trace);
  state_->traceFold = std::move(fold);
}

Core& Chip::Cpu() { return state_->core; }

// The bus: internal RAM (the GPRs, the stack, loaded code) and XRAM (a
// monitor's code) are served inline; everything else out of line, so that
// the common paths stay short.

uint16_t Chip::ReadWord(uint32_t address) {
  State& s = *state_;
  const uint32_t ram = address - kIramStart;
  if (ram < kIramSize) return static_cast<uint16_t>(s.iram[ram] | s.iram[ram + 1] << 8);
  if (address - s.xramStart < s.xramSize) {
    const uint32_t x = address - kXram2Start;
    return static_cast<uint16_t>(s.xram[x] | s.xram[x + 1] << 8);
  }
  return s.ReadWordElsewhere(address);
}

uint8_t Chip::ReadByte(uint32_t address) {
  State& s = *state_;
  const uint32_t ram = address - kIramStart;
  if (ram < kIramSize) return s.iram[ram];
  if (address - s.xramStart < s.xramSize) return s.xram[address - kXram2Start];
  return s.ReadByteElsewhere(address);
}

void Chip::WriteWord(uint32_t address, uint16_t value) {
  State& s = *state_;
  const uint32_t ram = address - kIramStart;
  uint8_t* bytes = nullptr;
  if (ram < kIramSize) {
    bytes = &s.iram[ram];
  } else if (address - s.xramStart < s.xramSize) {
    bytes = &s.xram[address - kXram2Start];
  } else {
    s.WriteWordElsewhere(address, value);
    return;
  }
  bytes[0] = static_cast<uint8_t>(value);
  bytes[1] = static_cast<uint8_t>(value >> 8);
}

void Chip::WriteByte(uint32_t address, uint8_t value) {
  State& s = *state_;
  const uint32_t ram = address - kIramStart;
  if (ram < kIramSize) {
    s.iram[ram] = value;
  } else if (address - s.xramStart < s.xramSize) {
    s.xram[address - kXram2Start] = value;
  } else {
    s.WriteByteElsewhere(address, value);
  }
}

bool Chip::FetchWord(uint32_t address, uint16_t* word) {
  State& s = *state_;
  const uint32_t ram = address - kIramStart;
  const uint8_t* bytes = nullptr;
  if (ram < kIramSize) {
    bytes = &s.iram[ram];
  } else if (address - s.xramStart < s.xramSize) {
    bytes = &s.xram[address - kXram2Start];
    if (s.coreStep) s.fetchWaitStates += s.options.doubts.xramWaitStates;
  } else {
    return s.FetchElsewhere(address, word);
  }
  *word = static_cast<uint16_t>(bytes[0] | bytes[1] << 8);
  s.fetchedFromFlash = false;
  return true;
}

uint16_t Chip::State::ReadWordElsewhere(uint32_t address) {
  if (address - 0xFE00 < 0x200) return ReadRegister(static_cast<uint16_t>(address));  // polled flags
  uint32_t index = 0;
  switch (Decode(address, &index)) {
    case Area::kIram: return static_cast<uint16_t>(iram[index] | iram[index + 1] << 8);
    case Area::kXram: return static_cast<uint16_t>(xram[index] | xram[index + 1] << 8);
    case Area::kXper: return static_cast<uint16_t>(xper[index] | xper[index + 1] << 8);
    case Area::kSfr:
    case Area::kEsfr: return ReadRegister(static_cast<uint16_t>(address));
    case Area::kFlash: return flashController.Read(index & ~1u);
    case Area::kBootRom:
      log.Add(now, "read of " + FormatAddress(address) + " in bootstrap mode reaches the boot ROM, not the flash");
      return BootRomWord(index);
    case Area::kUnmapped: Unmapped("read", address); return 0;
  }
  return 0;
}

uint8_t Chip::State::ReadByteElsewhere(uint32_t address) {
  uint32_t index = 0;
  switch (Decode(address, &index)) {
    case Area::kXram: return xram[index];
    case Area::kXper: return xper[index];
    default: {
      const uint16_t word = ReadWordElsewhere(address & ~1u);
      return static_cast<uint8_t>((address & 1) ? word >> 8 : word);
    }
  }
}

void Chip::State::WriteWordElsewhere(uint32_t address, uint16_t value) {
  uint32_t index = 0;
  uint8_t* bytes = nullptr;
  switch (Decode(address, &index)) {
    case Area::kIram: bytes = &iram[index]; break;
    case Area::kXram: bytes = &xram[index]; break;
    case Area::kXper: bytes = &xper[index]; break;
    case Area::kSfr:
    case Area::kEsfr: WriteRegister(static_cast<uint16_t>(address), value); return;
    case Area::kFlash:
      if (fetchedFromFlash) {
        log.Add(now, "flash: command cycle " + FormatHex(value, 4) + " at " + FormatAddress(address) +
                         " written by code running from the flash; ignored");
        return;
      }
      flashController.Write(address, index, value, now);
      UpdateNext();
      return;
    case Area::kBootRom:
      log.Add(now, "write of " + FormatHex(value, 4) + " to " + FormatAddress(address) +
                       " in bootstrap mode reaches the boot ROM, not the flash; lost");
      return;
    case Area::kUnmapped: Unmapped("write", address); return;
  }
  bytes[0] = static_cast<uint8_t>(value);
  bytes[1] = static_cast<uint8_t>(value >> 8);
}

void Chip::State::WriteByteElsewhere(uint32_t address, uint8_t value) {
  uint32_t index = 0;
  switch (Decode(address, &index)) {
    case Area::kIram: iram[index] = value; return;
    case Area::kXram: xram[index] = value; return;
    case Area::kXper: xper[index] = value; return;
    case Area::kSfr:
    case Area::kEsfr: {
      // The other byte of the register keeps its value.
      const uint16_t word = static_cast<uint16_t>(address & ~1u);
      const uint16_t old = ReadRegister(word);
      WriteRegister(word, (address & 1) ? static_cast<uint16_t>((old & 0x00FF) | value << 8)
                                        : static_cast<uint16_t>((old & 0xFF00) | value));
      return;
    }
    case Area::kFlash:
      flashController.WriteByte(address, value, now);
      UpdateNext();
      return;
    case Area::kBootRom:
      log.Add(now, "byte write of " + FormatHex(value, 2) + " to " + FormatAddress(address) +
                       " in bootstrap mode reaches the boot ROM, not the flash; lost");
      return;
    case Area::kUnmapped: Unmapped("byte write", address); return;
  }
}

bool Chip::State::FetchElsewhere(uint32_t address, uint16_t* word) {
  uint32_t index = 0;
  switch (Decode(address, &index)) {
    case Area::kIram:
      *word = static_cast<uint16_t>(iram[index] | iram[index + 1] << 8);
      fetchedFromFlash = false;
      return true;
    case Area::kXram:
      *word = static_cast<uint16_t>(xram[index] | xram[index + 1] << 8);
      fetchedFromFlash = false;
      return true;
    case Area::kFlash:
      if (bootstrap) {
        fetchRefusal = "code fetch from the internal flash at " + FormatAddress(address) +
                       ": no code can be fetched from the flash in bootstrap mode";
      } else if (flashController.ShowsStatus()) {
        // docs/st10f269.md §2.4 [H]: every read of the flash, code and
        // vectors included, returns the status word while the controller
        // works. The core would execute status words, whose toggle bits
        // change from one fetch to the next: what follows is arbitrary and
        // no code can rely on it, so the core stops here, loudly, and the
        // ECU needs a power cycle, as it would in the field.
        fetchRefusal = "code fetched from the flash while it was busy: " + FormatAddress(address) +
                       " reads as the flash's status word";
      } else {
        if (!BootCodeVector(address, word)) *word = flashController.Read(index);
        fetchedFromFlash = true;
        return true;
      }
      break;
    case Area::kBootRom:
      fetchRefusal = "code fetch from " + FormatAddress(address) + ": the boot ROM's code is not modelled";
      break;
    case Area::kUnmapped:
      fetchRefusal = "code fetch from " + FormatAddress(address) + ": nothing is mapped there";
      if (coreStep) {
        log.Add(now, "ILLBUS: " + fetchRefusal);
        throw BusFault{};
      }
      break;
    default:
      fetchRefusal = "code fetch from " + FormatAddress(address) + ": no code can run from the register areas";
      break;
  }
  log.Add(now, fetchRefusal);
  return false;
}

std::string Chip::FetchRefusal() const { return state_->fetchRefusal; }

void Chip::System(SystemOp op) {
  State& s = *state_;
  switch (op) {
    case SystemOp::kSrst:
      s.EnterReset(s.now, "SRST", Watchdog::kSwr);
      return;
    case SystemOp::kIdle:
      s.StopCore("IDLE: the idle mode and its wake-up are not modelled");
      return;
    case SystemOp::kPwrdn:
      s.log.Add(s.now, "PWRDN with the NMI pin high has no effect");
      return;
    case SystemOp::kSrvwdt:
      // Monitors serve the watchdog in every polling round: keep it cheap.
      s.watchdog.Service(s.now);
      if (!s.watchdog.Running()) return;
      break;
    case SystemOp::kDiswdt:
      if (!s.watchdog.Disable(s.now)) s.log.Add(s.now, "DISWDT after EINIT or SRVWDT has no effect");
      break;
    case SystemOp::kEinit:
      s.watchdog.EndInit();
      s.einitByCode = true;
      break;
  }
  s.UpdateNext();
}

}  // namespace sim::st10
