// ASC0: registers, the receiver's sampling of RxD0 and the transmitter's
// frames, driven by events at exact CPU cycles.
//
// Choices where the references are silent (docs/st10f269.md §4.2 [L]):
// - a byte completed while S0RIR is still set is lost and S0RBUF keeps the
//   unread byte (S0OE and S0EIR only with S0OEN), with a diagnostic; the
//   overrun-keeps-new doubt puts the new byte in S0RBUF instead;
// - a byte with a framing error is still delivered (S0RIR); S0FE and S0EIR
//   only with S0FEN; the framing-drop doubt drops it (S0RIR not set,
//   S0RBUF unchanged), logged;
// - S0TIR is set before the stop bit (§4.2 [H]); the s0tir-late doubt sets
//   it at the end of the stop bit, so code that counts on the exact point
//   shows;
// - the receiver takes the rate in force at the start edge; it needs a
//   falling edge, so it misses a start bit that began while it was still
//   sampling a stop bit;
// - a frame reaches TxD0 only with P3.10 = 1 and DP3.10 = 1;
// - only 8N1 is modelled (no parity, synchronous or loop-back mode); the
//   request flags S0TIR, S0RIR, S0EIR and S0TBIR go to the chip's
//   interrupt controller.
//
// S0BG (docs/st10f269.md §4.1: write [H], read [M]): a write sets the
// reload register S0BRL; a read returns the baud timer's count, a value
// in 0..S0BRL that changes every count, so code cannot learn the rate by
// reading it back (tests see S0BRL through Reload()). The timer is a
// 13-bit down-counter behind a prescaler of 2 (3 with S0BRS): it counts at
// fCPU/(2 + S0BRS), runs from S0BRL down to 0 and reloads, so it underflows
// once every (2 + S0BRS)·(S0BRL + 1) cycles, 16 times per bit, which is the
// rate B = fCPU/(16·(2 + S0BRS)·(S0BRL + 1)) of §4.3. Where the reference
// is silent:
// - the timer runs only while S0R is set and keeps its count while S0R is
//   clear; setting S0R starts it from S0BRL;
// - a write with S0R set reloads it at once; one with S0R clear leaves the
//   count as it was (0 after reset), the reload coming when S0R is set;
// - a change of S0BRS keeps the count and changes the rate from then on;
// - the count is not tied to the phase of the frames, which start when
//   S0TBUF is written or the receiver sees a start edge.
#include "sim/st10/asc0.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "sim/st10/uart_frame.h"

namespace sim::st10 {
namespace {

// S0CON bits.
constexpr uint16_t kS0Fen = 1u << 6, kS0Oen = 1u << 7, kS0Fe = 1u << 9, kS0Oe = 1u << 10;
constexpr uint16_t kS0Brs = 1u << 13, kS0Lb = 1u << 14, kS0R = 1u << 15;
constexpr uint16_t kTxdBit = 1u << 10;  // P3.10

// Bit `index` of a frame: 0 the start bit, 1 to 8 the data bits, 9 the stop bit.
bool FrameBit(uint8_t value, int index) {
  if (index <= 0) return false;
  if (index >= 9) return true;
  return ((value >> (index - 1)) & 1) != 0;
}

}  // namespace

void RxLine::Add(uint8_t value, double baud, double startPs) {
  const Frame frame{value, startPs, 1e12 / baud};
  auto at = std::upper_bound(frames_.begin(), frames_.end(), startPs,
                             [](double ps, const Frame& f) { return ps < f.startPs; });
  frames_.insert(at, frame);
}

bool RxLine::Level(double ps) const {
  auto after = std::upper_bound(frames_.begin(), frames_.end(), ps,
                                [](double t, const Frame& f) { return t < f.startPs; });
  if (after == frames_.begin()) return true;
  const Frame& f = *(after - 1);
  return FrameBit(f.value, static_cast<int>(std::floor((ps - f.startPs) / f.bitPs)));
}

bool RxLine::NextFallingEdge(double fromPs, double* edgePs) const {
  auto after = std::upper_bound(frames_.begin(), frames_.end(), fromPs,
                                [](double t, const Frame& f) { return t < f.startPs; });
  size_t i = after == frames_.begin() ? 0 : static_cast<size_t>(after - frames_.begin()) - 1;
  for (; i < frames_.size(); ++i) {
    const Frame& f = frames_[i];
    const double limit = i + 1 < frames_.size() ? std::min(f.EndPs(), frames_[i + 1].startPs) : f.EndPs();
    if (limit <= fromPs) continue;
    // A frame that starts while an earlier one still drives a low bit
    // (a host that overlaps its frames) has no edge of its own.
    if (f.startPs >= fromPs && (i == 0 || Level(std::nextafter(f.startPs, -1.0)))) {
      *edgePs = f.startPs;
      return true;
    }
    for (int b = 1; b <= 9; ++b) {
      const double t = f.startPs + b * f.bitPs;
      if (t >= limit) break;
      if (t >= fromPs && FrameBit(f.value, b - 1) && !FrameBit(f.value, b)) {
        *edgePs = t;
        return true;
      }
    }
  }
  return false;
}

const RxLine::Frame* RxLine::FrameFrom(double fromPs) const {
  auto at = std::lower_bound(frames_.begin(), frames_.end(), fromPs,
                             [](const Frame& f, double t) { return f.startPs < t; });
  return at == frames_.end() ? nullptr : &*at;
}

void RxLine::DropEndedBefore(double ps) {
  while (!frames_.empty() && frames_.front().EndPs() < ps) frames_.pop_front();
}

Asc0::Asc0(const ChipClock& clock, DiagnosticLog& log, RxLine& line, const uint16_t& p3, const uint16_t& dp3,
           const ChipDoubts& doubts)
    : clock_(clock), log_(log), line_(line), p3_(p3), dp3_(dp3), doubts_(doubts) {}

void Asc0::Reset(uint64_t now) {
  con_ = bg_ = rbuf_ = tbuf_ = 0;
  RebaseBaudTimer(now, 0);
  tic_ = ric_ = eic_ = tbic_ = 0;
  warnedMode_ = false;
  rxReadyPs_ = clock_.PsExact(now);
  rxDone_ = kNever;
  shifting_ = bufferFull_ = false;
  txTir_ = txEnd_ = kNever;
  sent_.clear();
  UpdateNext();
}

bool Asc0::IsRegister(uint16_t address) {
  switch (address) {
    case kS0Tbuf: case kS0Rbuf: case kS0Bg: case kS0Con: case kS0Tic: case kS0Ric: case kS0Eic: case kS0Tbic:
      return true;
    default:
      return false;
  }
}

uint16_t Asc0::Read(uint16_t address, uint64_t now) const {
  switch (address) {
    case kS0Tbuf: return tbuf_;
    case kS0Rbuf: return rbuf_;
    case kS0Bg: return BaudCount(now);
    case kS0Con: return con_;
    case kS0Tic: return tic_;
    case kS0Ric: return ric_;
    case kS0Eic: return eic_;
    case kS0Tbic: return tbic_;
    default: return 0;
  }
}

void Asc0::Write(uint16_t address, uint16_t value, uint64_t now) {
  const double nowPs = clock_.PsExact(now);
  switch (address) {
    case kS0Tbuf:
      tbuf_ = value & 0xFF;
      if (!shifting_ && (con_ & kS0R)) {
        StartFrame(static_cast<uint8_t>(value), now);
      } else {
        if (bufferFull_) {
          log_.Add(now, "ASC0: S0TBUF written while it still held " + FormatHex(buffered_, 2) + ", which is lost");
        }
        bufferFull_ = true;
        buffered_ = static_cast<uint8_t>(value);
      }
      break;
    case kS0Rbuf:
      log_.Add(now, "ASC0: write of " + FormatHex(value, 4) + " to S0RBUF, which is read-only");
      break;
    case kS0Bg:
      bg_ = value & 0x1FFF;
      if (con_ & kS0R) RebaseBaudTimer(now, bg_);
      break;
    case kS0Con: {
      const bool wasOn = ReceiverOn();
      const bool wasRunning = (con_ & kS0R) != 0;
      const uint16_t count = BaudCount(now);
      con_ = value;
      RebaseBaudTimer(now, !wasRunning && (con_ & kS0R) ? bg_ : count);
      if ((con_ & kS0R) && (con_ & 7) != 1 && !warnedMode_) {
        warnedMode_ = true;
        log_.Add(now, "ASC0: mode S0M = " + std::to_string(con_ & 7) + " is not modelled; frames are taken as 8N1");
      }
      if (con_ & kS0Lb) log_.Add(now, "ASC0: loop-back (S0LB) is not modelled");
      if (!wasOn && ReceiverOn()) rxReadyPs_ = nowPs;
      if (!ReceiverOn()) rxDone_ = kNever;
      if ((con_ & kS0R) && bufferFull_ && !shifting_) {
        bufferFull_ = false;
        StartFrame(buffered_, now);
      }
      break;
    }
    case kS0Tic: tic_ = value; break;
    case kS0Ric: ric_ = value; break;
    case kS0Eic: eic_ = value; break;
    case kS0Tbic: tbic_ = value; break;
    default: break;
  }
  // A new rate or a receiver switched on applies to a frame whose start
  // edge has not come yet.
  if ((address == kS0Bg || address == kS0Con) && ReceiverOn() && (rxDone_ == kNever || rxEdgePs_ >= nowPs)) {
    ArmReceiver();
  }
  UpdateNext();
}

void Asc0::LineChanged(uint64_t now) {
  (void)now;
  if (ReceiverOn() && rxDone_ == kNever) {
    ArmReceiver();
    UpdateNext();
  }
}

uint64_t Asc0::BitCycles() const {
  return 16ull * ((con_ & kS0Brs) ? 3 : 2) * (static_cast<uint64_t>(bg_) + 1);
}

uint16_t Asc0::BaudCount(uint64_t now) const {
  if (!(con_ & kS0R)) return baudCount_;
  const uint64_t counts = (now - baudBase_) / ((con_ & kS0Brs) ? 3 : 2);
  if (counts <= baudCount_) return static_cast<uint16_t>(baudCount_ - counts);
  // Past the first underflow: whole periods of S0BRL + 1 counts from S0BRL.
  return static_cast<uint16_t>(bg_ - (counts - baudCount_ - 1) % (static_cast<uint64_t>(bg_) + 1));
}

void Asc0::RebaseBaudTimer(uint64_t now, uint16_t count) {
  baudBase_ = now;
  baudCount_ = count;
}

void Asc0::ArmReceiver() {
  double edge = 0;
  if (!ReceiverOn() || !line_.NextFallingEdge(rxReadyPs_, &edge)) {
    rxDone_ = kNever;
    return;
  }
  rxEdgePs_ = edge;
  rxBitPs_ = clock_.PsExact(BitCycles());
  rxDone_ = clock_.CycleAtOrAfter(edge + kFrameDoneBits * rxBitPs_);
}

void Asc0::CompleteReception(uint64_t at) {
  const SampledFrame frame = SampleAfterEdge([this](double ps) { return line_.Level(ps); }, rxEdgePs_, rxBitPs_);
  if (frame.framingError && doubts_.framingDrop) {
    log_.Add(at, "ASC0: " + FormatHex(frame.value, 2) + " received with a framing error is dropped (framing-drop)");
  } else if (ric_ & kIr) {
    if (con_ & kS0Oen) {
      con_ |= kS0Oe;
      eic_ |= kIr;
    }
    if (doubts_.overrunKeepsNew) {
      log_.Add(at, "ASC0: overrun, " + FormatHex(frame.value, 2) + " received while S0RBUF (" +
                       FormatHex(rbuf_ & 0xFF, 2) + ") was still unread; the unread byte is lost (overrun-keeps-new)");
      rbuf_ = frame.value;
    } else {
      // S0RBUF keeps the byte that was not read; the new one is lost.
      log_.Add(at, "ASC0: overrun, " + FormatHex(frame.value, 2) + " received while S0RBUF (" +
                       FormatHex(rbuf_ & 0xFF, 2) + ") was still unread; the new byte is lost");
    }
  } else {
    rbuf_ = frame.value;
    ric_ |= kIr;
  }
  if (frame.framingError && (con_ & kS0Fen)) {
    con_ |= kS0Fe;
    eic_ |= kIr;
  }
  rxReadyPs_ = rxEdgePs_ + kFrameDoneBits * rxBitPs_;
  line_.DropEndedBefore(rxReadyPs_);
  ArmReceiver();
}

void Asc0::StartFrame(uint8_t value, uint64_t at) {
  const uint64_t bit = BitCycles();
  shifting_ = true;
  tbic_ |= kIr;  // S0TBUF moved into the shift register: free again
  txTir_ = at + (doubts_.s0tirLate ? 10 : 9) * bit;
  txEnd_ = at + 10 * bit;
  if ((p3_ & kTxdBit) && (dp3_ & kTxdBit)) {
    sent_.push_back(SentFrame{value, clock_.Ps(at), static_cast<double>(clock_.Hz()) / static_cast<double>(bit)});
  } else {
    log_.Add(at, "ASC0: " + FormatHex(value, 2) + " sent while TxD0 is not driven (P3.10 = " +
                     std::to_string((p3_ >> 10) & 1) + ", DP3.10 = " + std::to_string((dp3_ >> 10) & 1) +
                     "); it never reaches the line");
  }
}

void Asc0::EndFrame(uint64_t at) {
  shifting_ = false;
  txEnd_ = kNever;
  if (bufferFull_ && (con_ & kS0R)) {
    bufferFull_ = false;
    StartFrame(buffered_, at);
  }
}

void Asc0::Fire() {
  const uint64_t at = next_;
  if (at == rxDone_) {
    rxDone_ = kNever;
    CompleteReception(at);
  } else if (at == txTir_) {
    txTir_ = kNever;
    tic_ |= kIr;  // before the stop bit (or at its end): the previous byte is as good as sent
  } else if (at == txEnd_) {
    EndFrame(at);
  }
  UpdateNext();
}

void Asc0::UpdateNext() { next_ = std::min({rxDone_, txTir_, txEnd_}); }

std::vector<SentFrame> Asc0::TakeSent() {
  std::vector<SentFrame> sent;
  sent.swap(sent_);
  return sent;
}

}  // namespace sim::st10
