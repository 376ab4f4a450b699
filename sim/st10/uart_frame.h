// How an asynchronous receiver of the ST10 kind takes an 8N1 frame: it
// synchronises on the falling start edge at 1/16 of its own bit time and
// takes each bit as the majority of its 7th, 8th and 9th sub-samples, the
// 8th falling in the middle of the bit. A sender whose rate is too far off
// gives wrong bits and/or a stop bit sampled 0 (a framing error). Used by
// the chip's ASC0 and by a host that listens to the chip.
#pragma once

#include <cstdint>

namespace sim::st10 {

struct SampledFrame {
  uint8_t value;
  bool framingError;  // the stop bit was sampled 0
};

// When the receiver has its byte, after the start edge, in its bit times:
// the last sub-sample of the stop bit.
constexpr double kFrameDoneBits = 9.5 + 1.0 / 16;

// The receiver's rule over any line: `level(ps)` is the line at `ps`
// (true = high), `edgePs` the start edge it synchronised on, `bitPs` its own
// bit time.
template <typename Level>
SampledFrame SampleAfterEdge(const Level& level, double edgePs, double bitPs) {
  const double sub = bitPs / 16;
  auto bit = [&](int k) {
    const double middle = edgePs + (k + 0.5) * bitPs;
    return int{level(middle - sub)} + int{level(middle)} + int{level(middle + sub)} >= 2;
  };
  uint8_t value = 0;
  for (int k = 1; k <= 8; ++k) {
    if (bit(k)) value = static_cast<uint8_t>(value | (1u << (k - 1)));
  }
  return SampledFrame{value, !bit(9)};
}

// One frame of `value` sent at `senderBaud` and taken at `receiverBaud`.
// After its stop bit the line is idle (high) or, when
// `nextFrameFollowsAtOnce`, carries the same frame again at once.
SampledFrame SampleFrame(uint8_t value, double senderBaud, double receiverBaud, bool nextFrameFollowsAtOnce);

}  // namespace sim::st10
