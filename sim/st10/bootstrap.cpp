// The boot ROM's serial bootstrap loader, modelled in C++: it waits for a
// zero byte on RxD0, measures its low time with T6 at fCPU/4, programs ASC0
// with S0BRL = (T6 - 36) / 72, sends the identification byte, takes 32
// bytes through ASC0 into 00'FA40h..00'FA5Fh and starts them.
//
// Choices where the references are silent or uncertain:
// - frames other than a zero byte are ignored while the loader waits, and
//   so is a zero byte too slow to measure (T6 beyond FFFFh): no answer, the
//   loader keeps waiting;
// - the loader programs ASC0 and sends its answer as soon as the zero
//   byte's stop bit ends;
// - with bootstrapSilent it sends nothing but still takes the 32 bytes;
// - the state it leaves is the C16x family's (docs/st10f269.md §1.2), SYSCON
//   0E00h included, which is the C167's value.
#include <cmath>
#include <cstdio>

#include "sim/st10/chip_state.h"

namespace sim::st10 {

void Chip::State::BootstrapReset(uint64_t atPs) {
  bootstrapFromPs = static_cast<double>(atPs);
  loaded = 0;
  BootstrapArm();
}

void Chip::State::BootstrapArm() {
  const RxLine::Frame* frame = mode == Mode::kBootstrapWait ? line.FrameFrom(bootstrapFromPs) : nullptr;
  bootstrapNext = frame ? clock.CycleAtOrAfter(frame->EndPs()) : kNever;
}

void Chip::State::BootstrapFire() {
  const uint64_t at = bootstrapNext;
  bootstrapNext = kNever;
  const RxLine::Frame* waiting = line.FrameFrom(bootstrapFromPs);
  if (waiting == nullptr) return;
  const RxLine::Frame frame = *waiting;
  // A frame starting past the middle of this one is the next.
  bootstrapFromPs = frame.startPs + 5 * frame.bitPs;
  const bool ownEdge = line.Level(std::nextafter(frame.startPs, -1.0));
  line.DropEndedBefore(frame.startPs);
  if (frame.value != 0 || !ownEdge) {
    log.Add(at, "bootstrap loader: " + FormatHex(frame.value, 2) + " ignored while waiting for the zero byte");
    BootstrapArm();
    return;
  }
  // T6 counts at fCPU/4 through the start bit and the eight zero bits.
  const double t6 = std::floor(9.0 * frame.bitPs * clock.Hz() / 4e12 + 1e-6);
  if (t6 > 0xFFFF) {
    char text[120];
    std::snprintf(text, sizeof text,
                  "bootstrap loader: a zero byte at %.0f Bd is too slow to measure (T6 overflows); no answer",
                  1e12 / frame.bitPs);
    log.Add(at, text);
    BootstrapArm();
    return;
  }
  const uint16_t reload = t6 >= 36 ? static_cast<uint16_t>((static_cast<uint32_t>(t6) - 36) / 72) : 0;
  // TxD0 becomes an output only now, idle high.
  p3 |= 1u << 10;
  dp3 |= 1u << 10;
  asc0.Write(Asc0::kS0Bg, reload, at);
  asc0.Write(Asc0::kS0Con, 0x8011, at);
  mode = Mode::kBootstrapLoading;
  loaded = 0;
  if (!options.bootstrapSilent) asc0.Write(Asc0::kS0Tbuf, options.identification, at);
}

void Chip::State::BootstrapTakeByte(uint64_t at) {
  const uint16_t ric = asc0.Read(Asc0::kS0Ric, at);
  if (!(ric & Asc0::kIr)) return;
  iram[kLoaderStart - kIramStart + static_cast<uint32_t>(loaded)] = static_cast<uint8_t>(asc0.Read(Asc0::kS0Rbuf, at));
  asc0.Write(Asc0::kS0Ric, static_cast<uint16_t>(ric & ~Asc0::kIr), at);
  if (++loaded == kLoaderBytes) StartLoader(at);
}

void Chip::State::StartLoader(uint64_t at) {
  core.WriteSfr(kCp, 0xFA00);
  core.WriteSfr(kSp, 0xFA40);
  core.WriteSfr(kStkun, 0xFA40);
  core.WriteSfr(kStkov, 0xFA0C);
  for (uint16_t n = 0; n < 4; ++n) core.WriteSfr(static_cast<uint16_t>(kDpp0 + 2 * n), n);
  core.WriteSfr(kPsw, 0);
  syscon = 0x0E00;
  UpdateXram();
  p3 |= 1u << 10;
  dp3 |= 1u << 10;
  // S0TIR stays set from the identification byte.
  asc0.Write(Asc0::kS0Tic, static_cast<uint16_t>(asc0.Read(Asc0::kS0Tic, at) | Asc0::kIr), at);
  if (options.watchdogRunning) {
    // As after a boot code that executed EINIT: only SRVWDT keeps it alive.
    watchdog.Reset(at, 0, true);
    watchdog.EndInit();
  }
  core.Jump(0, static_cast<uint16_t>(kLoaderStart));
  mode = Mode::kRunning;
  UpdateNext();
}

}  // namespace sim::st10
