// One 8N1 frame through the receiver's sampling rule.
#include "sim/st10/uart_frame.h"

#include <cmath>

namespace sim::st10 {

SampledFrame SampleFrame(uint8_t value, double senderBaud, double receiverBaud, bool nextFrameFollowsAtOnce) {
  const double senderBitPs = 1e12 / senderBaud;
  const int frames = nextFrameFollowsAtOnce ? 2 : 1;
  auto level = [&](double ps) {
    if (ps < 0) return true;
    const int index = static_cast<int>(std::floor(ps / senderBitPs));
    if (index >= 10 * frames) return true;
    const int inFrame = index % 10;
    if (inFrame == 0) return false;  // start bit
    if (inFrame == 9) return true;   // stop bit
    return ((value >> (inFrame - 1)) & 1) != 0;
  };
  return SampleAfterEdge(level, 0.0, 1e12 / receiverBaud);
}

}  // namespace sim::st10
