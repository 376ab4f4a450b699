// The ST10F269's serial channel ASC0 in 8N1 asynchronous mode, with the
// bit timing of its baud generator: the receiver samples the RxD0 line as
// the host drove it, the transmitter puts frames on TxD0 at the chip's
// actual rate. Also the RxD0 line itself, which the bootstrap loader
// watches too.
#pragma once

#include <cstdint>
#include <deque>
#include <vector>

#include "sim/st10/chip.h"
#include "sim/st10/chip_support.h"

namespace sim::st10 {

// The RxD0 line: the host's frames in order of their start.
class RxLine {
 public:
  struct Frame {
    uint8_t value;
    double startPs;
    double bitPs;
    double EndPs() const { return startPs + 10 * bitPs; }
  };
  void Add(uint8_t value, double baud, double startPs);
  void Clear() { frames_.clear(); }
  // The line at `ps`: high when idle.
  bool Level(double ps) const;
  // The first falling edge at or after `fromPs`.
  bool NextFallingEdge(double fromPs, double* edgePs) const;
  // The first frame that starts at or after `fromPs`, or null.
  const Frame* FrameFrom(double fromPs) const;
  // Forgets frames that ended before `ps`.
  void DropEndedBefore(double ps);

 private:
  std::deque<Frame> frames_;
};

class Asc0 {
 public:
  // SFR and ESFR addresses.
  static constexpr uint16_t kS0Tbuf = 0xFEB0, kS0Rbuf = 0xFEB2, kS0Bg = 0xFEB4, kS0Con = 0xFFB0;
  static constexpr uint16_t kS0Tic = 0xFF6C, kS0Ric = 0xFF6E, kS0Eic = 0xFF70, kS0Tbic = 0xF19C;
  static constexpr uint16_t kIr = 0x0080;  // the request flag of an interrupt control register

  // `p3` and `dp3` are the port latch and direction of P3, which gate TxD0.
  // `doubts` picks the readings of the uncertain facts (overrun, framing
  // error, the point S0TIR is set).
  Asc0(const ChipClock& clock, DiagnosticLog& log, RxLine& line, const uint16_t& p3, const uint16_t& dp3,
       const ChipDoubts& doubts);

  // Reset values, both directions idle, at cycle `now`.
  void Reset(uint64_t now);
  static bool IsRegister(uint16_t address);
  // A register at cycle `now` (S0BG reads the baud timer's count then).
  uint16_t Read(uint16_t address, uint64_t now) const;
  void Write(uint16_t address, uint16_t value, uint64_t now);

  // The host put a frame on RxD0 (already in the line).
  void LineChanged(uint64_t now);
  // The next cycle at which something happens, and doing it.
  uint64_t Next() const { return next_; }
  void Fire();

  std::vector<SentFrame> TakeSent();
  // One bit in CPU cycles at the current S0BRL and S0BRS.
  uint64_t BitCycles() const;
  // The reload register S0BRL, the last value written to S0BG (a read of
  // S0BG gives the baud timer's count instead).
  uint16_t Reload() const { return bg_; }
  // S0R and S0REN: the receiver listens, waiting for a start edge since
  // ReceiverReadyPs() or taking a frame that started after it.
  bool ReceiverOn() const { return (con_ & 0x8010) == 0x8010; }
  double ReceiverReadyPs() const { return rxReadyPs_; }

 private:
  void ArmReceiver();
  void CompleteReception(uint64_t at);
  void StartFrame(uint8_t value, uint64_t at);
  void EndFrame(uint64_t at);
  void UpdateNext();
  // The baud timer's count at `now`, and restarting it from `count`.
  uint16_t BaudCount(uint64_t now) const;
  void RebaseBaudTimer(uint64_t now, uint16_t count);

  const ChipClock& clock_;
  DiagnosticLog& log_;
  RxLine& line_;
  const uint16_t& p3_;
  const uint16_t& dp3_;
  const ChipDoubts& doubts_;

  uint16_t con_ = 0, bg_ = 0, rbuf_ = 0, tbuf_ = 0;  // bg_: S0BRL
  uint16_t tic_ = 0, ric_ = 0, eic_ = 0, tbic_ = 0;
  bool warnedMode_ = false;

  // The baud timer: it held baudCount_ at cycle baudBase_ and, while S0R
  // is set, counts down from there.
  uint64_t baudBase_ = 0;
  uint16_t baudCount_ = 0;

  // Receiver: waiting for an edge from rxReadyPs_, or taking the frame
  // whose start edge was at rxEdgePs_ until cycle rxDone_.
  double rxReadyPs_ = 0;
  double rxEdgePs_ = 0;
  double rxBitPs_ = 0;
  uint64_t rxDone_ = kNever;

  // Transmitter: the frame in the shift register, and S0TBUF waiting.
  bool shifting_ = false;
  bool bufferFull_ = false;
  uint8_t buffered_ = 0;
  uint64_t txTir_ = kNever;
  uint64_t txEnd_ = kNever;
  std::vector<SentFrame> sent_;

  uint64_t next_ = kNever;
};

}  // namespace sim::st10
