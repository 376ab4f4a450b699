/*
 * Drives a simulated ECU over a serial line in virtual time: the tests pass in microsecond
 * timestamps instead of sleeping, so replies can be checked to the exact microsecond. Bytes go in
 * through Send and come back through Take or BytesArrived, both of which need a baud rate, because
 * a mismatch between host and ECU loses data. Within a test the timestamps move forward, since
 * taken bytes, logged frames and power state carry over from step to step. The later tests cover
 * line faults, power loss, timers, a replacement code and the checksum itself.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "sim/ecu_model.h"
#include "sim/firmware_code.h"

namespace {

using sim::EcuModel;
using sim::EcuSetup;
using Bytes = std::vector<uint8_t>;

constexpr uint32_t kBaud = 57600;
constexpr uint64_t kByteUs = 174;  // 10 bits at 57600 baud, rounded up

// The checksum goes out low byte first. For "FW1" the bytes sum to 0xCE, the checksum is 0x10000 -
// 0xCE = 0xFF32, and the frame ends in 0x32 0xFF.
Bytes Frame(const std::string& command) {
  Bytes frame(command.begin(), command.end());
  const uint16_t checksum = sim::LineChecksum(frame.data(), frame.size());
  frame.push_back(static_cast<uint8_t>(checksum & 0xFF));
  frame.push_back(static_cast<uint8_t>(checksum >> 8));
  return frame;
}

// Everything the ECU has put on the line by `nowUs`, read at `baud`.
Bytes Take(EcuModel& ecu, uint64_t nowUs, uint32_t baud = kBaud) {
  // The buffer caps one call at 256 bytes, far above the longest reply expected here, and is then
  // shrunk to the count that arrived.
  Bytes bytes(256);
  bytes.resize(ecu.TakeArrived(bytes.data(), bytes.size(), nowUs, baud));
  return bytes;
}

void Send(EcuModel& ecu, const Bytes& bytes, uint64_t atUs, uint32_t baud = kBaud) {
  ecu.HostSends(bytes.data(), bytes.size(), atUs, baud);
}

// A plain function pointer accepts only lambdas without captures, which lets the fault table store
// them directly. The change is applied on top of the default setup.
EcuSetup With(void (*change)(EcuSetup&)) {
  EcuSetup setup;
  change(setup);
  return setup;
}

TEST(EcuModelTest, WakeupReplyFollowsTheFrameGapPacedAtTheBaudRate) {
  EcuModel ecu;
  Send(ecu, {'w'}, 1000);
  // The "w" is on the line after one byte time; the ECU answers once the
  // line has been quiet for the frame gap.
  const uint64_t firstByteUs = 1000 + kByteUs + sim::kFrameGapUs + kByteUs;
  EXPECT_EQ(ecu.BytesArrived(firstByteUs - 1, kBaud), 0u);
  EXPECT_EQ(ecu.BytesArrived(firstByteUs, kBaud), 1u);
  EXPECT_EQ(ecu.BytesArrived(firstByteUs + kByteUs, kBaud), 2u);
  EXPECT_EQ(ecu.BytesArrived(firstByteUs + 2 * kByteUs, kBaud), 3u);
  // Asking for the count at the matching rate takes nothing off the line, so the first byte is
  // still the next arrival after four queries.
  EXPECT_EQ(ecu.NextArrivalUs(), firstByteUs);
  EXPECT_EQ(Take(ecu, 100000), (Bytes{'$', 1, sim::kWakeupTail}));
  EXPECT_EQ(ecu.Frames(), (std::vector<Bytes>{{'w'}}));
  EXPECT_EQ(ecu.BytesArrived(1000000, kBaud), 0u);
}

// Without pacing, neither the "w" nor the reply costs line time. The frame gap is the only delay
// left, and all three bytes appear in the same microsecond.
TEST(EcuModelTest, UnpacedReplyArrivesAllAtOnce) {
  EcuSetup setup;
  setup.pace = false;
  EcuModel ecu(setup);
  Send(ecu, {'w'}, 0);
  EXPECT_EQ(ecu.BytesArrived(sim::kFrameGapUs - 1, kBaud), 0u);
  EXPECT_EQ(ecu.BytesArrived(sim::kFrameGapUs, kBaud), 3u);
}

TEST(EcuModelTest, EachCodeReportsItsMode) {
  struct Case {
    sim::CodeKind code;
    uint8_t mode;
  } cases[] = {{sim::CodeKind::kMain, 1}, {sim::CodeKind::kSafe, 2}, {sim::CodeKind::kBoot, 3}};
  for (const Case& c : cases) {
    EcuSetup setup;
    setup.state.powerUpCode = c.code;
    EcuModel ecu(setup);
    Send(ecu, {'w'}, 0);
    EXPECT_EQ(Take(ecu, 10000), (Bytes{'$', c.mode, sim::kWakeupTail}));
  }
}

TEST(EcuModelTest, FrameCheckerAnswersBadChecksumAndUnknownCommand) {
  Bytes badChecksum = Frame("FW1");
  // Flipping one bit turns the high byte 0xFF into 0xFE, so the length stays valid and just the
  // checksum comparison can fail.
  badChecksum.back() ^= 0x01;
  Bytes wrongOrder = Frame("ZZ");
  // Two command bytes come first, so indexes 2 and 3 hold the checksum: 0x4C 0xFF becomes 0xFF
  // 0x4C.
  std::swap(wrongOrder[2], wrongOrder[3]);
  struct Case {
    const char* name;
    Bytes frame;
    Bytes reply;
  } cases[] = {
      {"unknown command", Frame("ZZ"), {'?', 11}},
      {"unknown one-letter command", Frame("k"), {'?', 11}},
      {"checksum wrong", badChecksum, {'?', 2}},
      {"checksum high byte first", wrongOrder, {'?', 2}},
      {"too short to hold a checksum", {'F', 'W'}, {'?', 2}},
      {"one byte that is not the wakeup", {'x'}, {'?', 2}},
      {"wakeup with more bytes behind it", {'w', 'w'}, {'?', 2}},
      {"all-zero command, checksum 65536 sent as 00 00", {0x00, 0x00, 0x00}, {'?', 11}},
  };
  for (const Case& c : cases) {
    EcuModel ecu;
    Send(ecu, c.frame, 0);
    EXPECT_EQ(Take(ecu, 20000), c.reply) << c.name;
    // Refused frames are logged too, with their checksum bytes exactly as they were sent.
    EXPECT_EQ(ecu.Frames(), (std::vector<Bytes>{c.frame})) << c.name;
  }
}

TEST(EcuModelTest, FramesSeparatedByAGapAreAnsweredInTurn) {
  EcuModel ecu;
  Send(ecu, {'w'}, 0);
  Send(ecu, Frame("ZZ"), 2500);  // while the wakeup reply is on the line
  EXPECT_EQ(Take(ecu, 50000), (Bytes{'$', 1, sim::kWakeupTail, '?', 11}));
  EXPECT_EQ(ecu.Frames().size(), 2u);
}

TEST(EcuModelTest, OverlongFrameIsCutAndRefused) {
  EcuModel ecu;
  // 200 letters plus two checksum bytes make 202 bytes. The excess must not start a second frame,
  // hence one refusal and one logged frame cut to the limit.
  Bytes frame = Frame(std::string(200, 'A'));
  Send(ecu, frame, 0);
  EXPECT_EQ(Take(ecu, 100000), (Bytes{'?', 2}));
  ASSERT_EQ(ecu.Frames().size(), 1u);
  EXPECT_EQ(ecu.Frames()[0].size(), sim::kMaxFrameBytes);
}

TEST(EcuModelTest, BytesAtAnotherBaudRateAreLost) {
  EcuModel ecu;
  Send(ecu, {'w'}, 0, 9600);
  EXPECT_EQ(Take(ecu, 50000, 9600), Bytes{});
  EXPECT_EQ(ecu.LostBytes(), 1u);
  EXPECT_TRUE(ecu.Frames().empty());

  // Heard at the right rate, but the host's line is set to another one.
  Send(ecu, {'w'}, 60000);
  // This query is not free of side effects: reading at the wrong rate uses up the reply, which is
  // why the Take at the correct rate then finds nothing.
  EXPECT_EQ(ecu.BytesArrived(100000, 115200), 0u);
  EXPECT_EQ(Take(ecu, 100000), Bytes{}) << "a reply that was not received is gone";
}

TEST(EcuModelTest, Faults) {
  struct Case {
    const char* name;
    void (*fault)(EcuSetup&);
    Bytes firstReply;
    Bytes secondReply;
  } cases[] = {
      {"silent", [](EcuSetup& s) { s.faults.silent = true; }, {}, {}},
      {"every second wakeup", [](EcuSetup& s) { s.faults.everySecondWakeup = true; }, {}, {'$', 1, 0x0D}},
      {"\"$\" alone", [](EcuSetup& s) { s.faults.wakeupLength = 1; }, {'$'}, {'$'}},
      {"no mode tail", [](EcuSetup& s) { s.faults.wakeupLength = 2; }, {'$', 1}, {'$', 1}},
      {"long", [](EcuSetup& s) { s.faults.wakeupLength = 5; }, {'$', 1, 0x0D, 0, 0}, {'$', 1, 0x0D, 0, 0}},
      {"wrong mode byte", [](EcuSetup& s) { s.faults.modeByte = 9; }, {'$', 9, 0x0D}, {'$', 9, 0x0D}},
      {"garbage", [](EcuSetup& s) { s.faults.garbage = {0xF0, 0x0F}; }, {0xF0, 0x0F, '$', 1, 0x0D},
       {0xF0, 0x0F, '$', 1, 0x0D}},
      {"garbage on a silent line", [](EcuSetup& s) {
         s.faults.silent = true;
         s.faults.garbage = {'?', 2};
       }, {'?', 2}, {'?', 2}},
  };
  for (const Case& c : cases) {
    EcuModel ecu(With(c.fault));
    Send(ecu, {'w'}, 0);
    EXPECT_EQ(Take(ecu, 100000), c.firstReply) << c.name;
    // The same ECU gets the second wakeup, because a fault such as answering every second one
    // depends on what came before.
    Send(ecu, {'w'}, 200000);
    EXPECT_EQ(Take(ecu, 300000), c.secondReply) << c.name;
  }
}

TEST(EcuModelTest, LateReplyStartsThatMuchLater) {
  EcuModel ecu(With([](EcuSetup& s) { s.faults.lateMs = 40; }));
  Send(ecu, {'w'}, 0);
  const uint64_t onTimeUs = kByteUs + sim::kFrameGapUs + kByteUs;
  EXPECT_EQ(ecu.BytesArrived(onTimeUs + 40000 - 1, kBaud), 0u);
  EXPECT_EQ(ecu.BytesArrived(onTimeUs + 40000, kBaud), 1u);
}

TEST(EcuModelTest, WithoutPowerNothingIsHeardOrSent) {
  EcuModel ecu;
  Send(ecu, {'w'}, 0);
  // Power goes while the reply is on the line: the rest of it never comes.
  const uint64_t firstByteUs = kByteUs + sim::kFrameGapUs + kByteUs;
  // Ten microseconds after the first byte is well short of the 174 the next one needs, so "$" is
  // all that gets through.
  ecu.PowerOff(firstByteUs + 10);
  EXPECT_EQ(Take(ecu, 50000), (Bytes{'$'}));
  EXPECT_FALSE(ecu.Powered());
  Send(ecu, {'w'}, 60000);
  EXPECT_EQ(Take(ecu, 100000), Bytes{});

  // The new code is chosen while the power is off, and PowerOn then starts it, as mode byte 3 in
  // the next reply shows.
  ecu.State().powerUpCode = sim::CodeKind::kBoot;
  ecu.PowerOn(150000);
  Send(ecu, {'w'}, 160000);
  EXPECT_EQ(Take(ecu, 200000), (Bytes{'$', 3, 0x0D}));
  EXPECT_TRUE(ecu.Powered());
  EXPECT_EQ(ecu.Frames().size(), 2u) << "the wakeup sent without power was never received";
}

TEST(EcuModelTest, PowerOffCancelsTheCodesTimersButNotTheKeptOnes) {
  EcuModel ecu;
  std::vector<std::string> ran;
  ecu.At(5000, [&ran](EcuModel&, uint64_t) { ran.push_back("code timer"); });
  // The final argument marks the timer as kept. Both timers are due after the power-off at 1000,
  // so that flag alone decides which one runs.
  ecu.At(6000, [&ran](EcuModel&, uint64_t) { ran.push_back("kept"); }, true);
  ecu.PowerOff(1000);
  ecu.RunUntil(10000);
  EXPECT_EQ(ran, (std::vector<std::string>{"kept"}));
}

// A code of another kind, listening at 9600 baud, that answers each byte
// with its complement: what a bootstrap loader or a monitor would look like.
class ComplementCode : public sim::EcuCode {
 public:
  uint32_t ListenBaud() const override { return 9600; }
  void ByteReceived(EcuModel& ecu, uint8_t byte, uint64_t atUs) override {
    // The complement is computed as an int, so the cast cuts it back to one byte: 0x0F gives 0xF0.
    ecu.Reply({static_cast<uint8_t>(~byte)}, atUs);
  }
  // Each byte has already been answered on arrival, so a quiet line leaves nothing to do.
  void LineQuiet(EcuModel&, uint64_t) override {}
};

TEST(EcuModelTest, RunSwitchesTheCodeAndItsBaudRate) {
  EcuModel ecu;
  ecu.Run(std::make_unique<ComplementCode>(), 1000);
  Send(ecu, {'w'}, 2000);  // at 57600: not heard
  EXPECT_EQ(Take(ecu, 20000), Bytes{});
  Send(ecu, {0x00, 0x0F}, 30000, 9600);
  EXPECT_EQ(Take(ecu, 40000, 9600), (Bytes{0xFF, 0xF0}));
  Send(ecu, {0x00}, 40000, 9600);
  EXPECT_EQ(ecu.BytesArrived(45000, kBaud), 0u) << "it answers at 9600";
  // Each reply byte takes 10 bits at 9600 baud on the line.
  Send(ecu, {0x01}, 50000, 9600);
  const uint64_t byteUs9600 = 1042;
  // One byte time carries the request and one the reply, with no frame gap between them: 50000 + 2
  // * 1042 = 52084. The unread answer to the previous byte must be gone by now, or it would be
  // counted here.
  EXPECT_EQ(ecu.BytesArrived(50000 + 2 * byteUs9600 - 1, 9600), 0u);
  EXPECT_EQ(ecu.BytesArrived(50000 + 2 * byteUs9600, 9600), 1u);
}

TEST(EcuModelTest, FrameListenerSeesEveryFrame) {
  EcuModel ecu;
  std::vector<Bytes> seen;
  ecu.OnFrame([&seen](const Bytes& frame) { seen.push_back(frame); });
  Send(ecu, {'w'}, 0);
  Send(ecu, Frame("FW1"), 10000);
  // Advancing the clock is enough to deliver frames to the listener; no reply has to be read.
  ecu.RunUntil(50000);
  EXPECT_EQ(seen, (std::vector<Bytes>{{'w'}, {0x46, 0x57, 0x31, 0x32, 0xFF}}));
}

TEST(LineChecksumTest, AgreesWithTheWorkedExamples) {
  const uint8_t fw1[] = {'F', 'W', '1'};
  EXPECT_EQ(sim::LineChecksum(fw1, 3), 0xFF32);
  EXPECT_EQ(sim::LineChecksum(nullptr, 0), 0x0000);  // 65536 on the line
  const uint8_t one[] = {0x01};
  EXPECT_EQ(sim::LineChecksum(one, 1), 0xFFFF);
  Bytes top(257, 0xFF);
  top.back() = 0xFE;
  EXPECT_EQ(sim::LineChecksum(top.data(), top.size()), 0x0001);  // 65537 on the line
}

}  // namespace
