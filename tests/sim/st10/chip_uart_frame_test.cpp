// The receiver's sampling rule on one frame: rates within its tolerance
// give the byte, rates beyond it give wrong bits and/or a stop bit sampled
// 0. Expected values worked out by hand from the sample points
// (k + 0.5) bit times after the start edge.
#include <gtest/gtest.h>

#include "sim/st10/uart_frame.h"

namespace sim::st10 {
namespace {

struct RateCase {
  double senderOff;  // the sender's rate relative to the receiver's, e.g. +0.06
  uint8_t sent;
  bool nextFollows;
  uint8_t received;
  bool framingError;
};

TEST(SampleFrameTest, SenderRateAgainstTheReceiversTolerance) {
  const RateCase cases[] = {
      {0.0, 0x55, false, 0x55, false},
      {0.0, 0xA5, true, 0xA5, false},
      {+0.014, 0x00, true, 0x00, false},
      {-0.014, 0x55, true, 0x55, false},
      {+0.03, 0xA5, true, 0xA5, false},
      {-0.03, 0x00, true, 0x00, false},
      // 6 % fast: bit 7 is sampled in the stop bit; the stop bit in the
      // idle line, or in the next start bit.
      {+0.06, 0x00, false, 0x80, false},
      {+0.06, 0x00, true, 0x80, true},
      // 6 % slow: bit 7 is sampled in bit 6, the stop bit in bit 7.
      {-0.06, 0x55, false, 0xD5, true},
      // 9 %: two bits slip.
      {+0.09, 0x55, false, 0xB5, false},
      {+0.09, 0x55, true, 0xB5, true},
      {-0.09, 0x55, false, 0xB5, true},
      {-0.09, 0x00, true, 0x00, true},
      // All ones has no edge to slip over.
      {+0.09, 0xFF, false, 0xFF, false},
      {-0.09, 0xFF, true, 0xFF, false},
  };
  for (const RateCase& c : cases) {
    for (double receiver : {9600.0, 115200.0}) {
      const SampledFrame got = SampleFrame(c.sent, receiver * (1 + c.senderOff), receiver, c.nextFollows);
      EXPECT_EQ(got.value, c.received) << "sent " << int{c.sent} << " at " << c.senderOff << " follows " << c.nextFollows;
      EXPECT_EQ(got.framingError, c.framingError) << "sent " << int{c.sent} << " at " << c.senderOff;
    }
  }
}

TEST(SampleFrameTest, MajorityOfThreeSubSamplesOutvotesAGlitch) {
  // A line high everywhere except one sub-sample width in the middle of
  // data bit 0: the two neighbours outvote it.
  const double bit = 1e12 / 9600;
  auto level = [bit](double ps) {
    if (ps >= 0 && ps < bit) return false;  // start bit
    const double middle = 1.5 * bit;
    return !(ps > middle - bit / 32 && ps < middle + bit / 32);
  };
  const SampledFrame frame = SampleAfterEdge(level, 0.0, bit);
  EXPECT_EQ(frame.value, 0xFF);
  EXPECT_FALSE(frame.framingError);
}

}  // namespace
}  // namespace sim::st10
