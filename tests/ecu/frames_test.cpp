/*
 * Exercises the layer that turns ECU commands into frames and frames back into replies: checksum,
 * byte helpers, sending, receiving, verifying and the printed error lines. The exchange tests talk
 * through the shared port to a silent simulated ECU on a virtual clock, so a test must put its
 * bytes on the line, with their arrival time, before ReceiveReply goes through its sleep and poll.
 * ReceiveBuffer, ReceiveTimeout and g_options are globals that these tests share with the code
 * they call, which is why they are reset or filled with a known pattern first.
 */
#include <gtest/gtest.h>

#include <cstring>

#include <string>
#include <vector>

#include "ecu/ecu.h"
#include "platform/platform.h"
#include "platform/testing/test_platform.h"
#include "sim/testing/sim_serial_driver.h"

namespace {

int32_t ChecksumOf(const std::vector<uint8_t>& bytes) {
  return FrameChecksum(bytes.data(), static_cast<int32_t>(bytes.size()));
}

// The expected values equal 65536 minus the remainder of the byte sum modulo 65535. 'F', 'W', '1'
// sum to 70 + 87 + 49 = 206, giving 65330; 258 bytes of 0xFF sum to 65790, remainder 255, giving
// 65281. No bytes, zero bytes and a sum of exactly 65535 therefore share the value 65536.
TEST(FrameChecksumTest, WorkedExamples) {
  struct Case {
    std::vector<uint8_t> bytes;
    int32_t expected;
  } cases[] = {
      {{'F', 'W', '1'}, 65330},
      {{'F', 'W', '2'}, 65329},
      {{'F', 'W', '3'}, 65328},
      {{'F', 'W', '4'}, 65327},
      {{}, 65536},
      {{0x00}, 65536},
      {{0x01}, 65535},
      {std::vector<uint8_t>(257, 0xFF), 65536},
      {std::vector<uint8_t>(258, 0xFF), 65281},
      {std::vector<uint8_t>(14, 0x00), 65536},
  };
  for (const Case& c : cases) EXPECT_EQ(ChecksumOf(c.bytes), c.expected) << c.bytes.size() << " bytes";
  // A negative count has to behave like no bytes at all, so the null pointer is not read.
  EXPECT_EQ(FrameChecksum(nullptr, -5), 65536);
}

// Here a remainder of 65534 counts as -1, so the result is 65536 + 1 and not 2. Arithmetic with a
// plain modulo would pass the worked examples above and fail this one.
TEST(FrameChecksumTest, SumOf65534GivesTheTopValue) {
  // 257 bytes of 0xFF sum to 65535 (0 modulo 65535); one byte less sums to 65280.
  std::vector<uint8_t> bytes(257, 0xFF);
  bytes.back() = 0xFE;  // sum 65534
  EXPECT_EQ(ChecksumOf(bytes), 65537);
}

// 65330 is 0xFF32 and 70000 is 0x11170, so bits above the low 16 are dropped. HighByte(-1) is 0
// because -1 / 256 truncates to 0, where a right shift would normally give 0xFF. WordFromBytes
// takes the low byte first, and signed arguments must not spread their sign into the other byte.
TEST(ByteHelpersTest, TruncateTowardZeroAndKeepLowBits) {
  EXPECT_EQ(LowByte(65330), 0x32);
  EXPECT_EQ(HighByte(65330), 0xFF);
  EXPECT_EQ(HighByte(65536), 0x00);
  EXPECT_EQ(HighByte(65537), 0x00);
  EXPECT_EQ(LowByte(65537), 0x01);
  EXPECT_EQ(LowByte(-1), 0xFF);
  EXPECT_EQ(HighByte(-1), 0x00);
  EXPECT_EQ(LowByte(70000), 0x70);
  EXPECT_EQ(HighByte(70000), 0x11);
  EXPECT_EQ(WordFromBytes(0x80, 0xFF), 0xFF80);
  EXPECT_EQ(WordFromBytes(static_cast<int8_t>(0x80), static_cast<int8_t>(0xFF)), 0xFF80);
}

// A connection to an ECU model on COM1 that stays quiet unless a test puts
// bytes on its line.
class ExchangeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_options = UpdateOptions();
    ReceiveTimeout = 1.0;
    driver.Attach("COM1", ecu);
    ASSERT_TRUE(ConnectPort("COM1"));
    // ConnectPort also returns true for a port that could not be opened, so only IsOpen proves
    // that the line works.
    ASSERT_TRUE(SharedPort()->IsOpen());
  }
  void TearDown() override {
    DisconnectPort();
    g_options = UpdateOptions();
  }

  // Bytes wholly on the line `afterUs` from now.
  void ReplyArrives(const std::vector<uint8_t>& bytes, uint64_t afterUs = 0) {
    ecu.PutOnLine(bytes, platform.NowUs() + afterUs, 57600);
  }

  // Scans to the end of the whole shared buffer, so leftovers far behind a short reply are found
  // too.
  static bool AllZeroFrom(size_t index) {
    for (size_t i = index; i < sizeof ReceiveBuffer; ++i) {
      if (ReceiveBuffer[i] != 0) return false;
    }
    return true;
  }

  // Members are constructed in this order, and the driver is built on the platform, so the
  // platform has to come first.
  TestPlatform platform;
  sim::SimSerialDriver driver{platform};
  sim::EcuModel ecu{[] {
    sim::EcuSetup setup;
    setup.faults.silent = true;
    return setup;
  }()};
};

// The two checksum bytes follow the command, low byte first: 65330 is 0xFF32, sent as 0x32, 0xFF.
// The model has seen no frame until the clock moves and RunUntil lets it work; 10 ms is ample for
// five bytes at 57600 baud, under 1 ms.
TEST_F(ExchangeTest, SendCommandWritesTheFrameInOneWrite) {
  const uint8_t fw1[] = {'F', 'W', '1'};
  SendCommand(fw1, 3);
  EXPECT_EQ(driver.Written("COM1"), (std::vector<uint8_t>{0x46, 0x57, 0x31, 0x32, 0xFF}));
  EXPECT_EQ(ecu.Frames(), (std::vector<std::vector<uint8_t>>{}));
  platform.AdvanceUs(10000);
  ecu.RunUntil(platform.NowUs());
  ASSERT_EQ(ecu.Frames().size(), 1u) << "one write: the ECU sees one frame";
  EXPECT_EQ(ecu.Frames()[0].size(), 5u);
}

// 65536 is 0x10000, and only its low 16 bits fit into the two checksum bytes.
TEST_F(ExchangeTest, ChecksumOf65536GoesOutAsTwoZeroBytes) {
  const uint8_t zero[] = {0x00};
  SendCommand(zero, 1);
  EXPECT_EQ(driver.Written("COM1"), (std::vector<uint8_t>{0x00, 0x00, 0x00}));
}

// Counts outside 1 to 18 are dropped whole, not cut down. The longest frame is 18 command bytes
// plus 2 checksum bytes, 20 in all. The array has 40 bytes so that even the largest count tried
// stays inside it.
TEST_F(ExchangeTest, SendCommandTakesOneToEighteenBytes) {
  uint8_t command[40] = {'s', 'n'};
  for (int32_t count : {0, -1, 19, 40}) {
    SendCommand(command, count);
    EXPECT_TRUE(driver.Written("COM1").empty()) << count;
  }
  SendCommand(command, 18);
  EXPECT_EQ(driver.Written("COM1").size(), 20u);
}

TEST_F(ExchangeTest, SendCommandWithoutAConnectionSendsNothing) {
  DisconnectPort();
  const uint8_t fw1[] = {'F', 'W', '1'};
  SendCommand(fw1, 3);
  EXPECT_TRUE(driver.Written("COM1").empty());
}

TEST_F(ExchangeTest, NothingArrivingGivesZeroAfterTheSleepAndAShortPoll) {
  for (bool debug : {false, true}) {
    g_options.debug = debug;
    platform.ClearOutput();
    // The pattern shows that a reception with no reply still zeroes the buffer instead of leaving
    // old bytes for a caller to misread.
    std::memset(ReceiveBuffer, 0xAA, sizeof ReceiveBuffer);
    const size_t sleepsBefore = platform.Sleeps().size();
    const uint64_t start = platform.NowUs();
    EXPECT_EQ(ReceiveReply(ReceiveBuffer, kReceiveBufferCapacity), 0);
    ASSERT_EQ(platform.Sleeps().size(), sleepsBefore + 1);
    EXPECT_EQ(platform.Sleeps().back(), 100u);
    // Takes off the one 100 ms sleep, leaving the time spent polling.
    const uint64_t polledUs = platform.NowUs() - start - 100000;
    EXPECT_GE(polledUs, 1000u) << "the poll lasts until the clock has moved on by 1 ms";
    EXPECT_LE(polledUs, 2000u);
    EXPECT_EQ(platform.Output(), debug ? "x" : "");
    EXPECT_TRUE(AllZeroFrom(0));
  }
}

TEST_F(ExchangeTest, WaitingReplyIsTakenWholeAndTheRestOfTheBufferIsZero) {
  std::memset(ReceiveBuffer, 0xAA, sizeof ReceiveBuffer);
  ReplyArrives({'$', 0x01, 0x0D});
  EXPECT_EQ(ReceiveReply(ReceiveBuffer, kReceiveBufferCapacity), 3);
  EXPECT_EQ(ReceiveBuffer[0], '$');
  EXPECT_EQ(ReceiveBuffer[1], 0x01);
  EXPECT_EQ(ReceiveBuffer[2], 0x0D);
  EXPECT_TRUE(AllZeroFrom(3));
  EXPECT_EQ(platform.Output(), "");
}

// ReceiveReply clears ReceiveBuffer even when its destination is another array, so bytes kept
// there do not survive a later reception. The caller's own array is not cleared: past the reply it
// still holds 0x55.
TEST_F(ExchangeTest, ReplyIntoACallersBufferStillClearsTheSharedBuffer) {
  g_options.debug = true;
  std::memset(ReceiveBuffer, 0xAA, sizeof ReceiveBuffer);
  uint8_t own[100];
  std::memset(own, 0x55, sizeof own);
  ReplyArrives({1, 2, 3, 4});
  EXPECT_EQ(ReceiveReply(own, sizeof own), 4);
  EXPECT_EQ(own[3], 4);
  EXPECT_EQ(own[4], 0x55) << "nothing is written beyond the reply";
  EXPECT_TRUE(AllZeroFrom(0));
  EXPECT_EQ(platform.Output(), "r");
}

// The destination size limits what is taken from the port's queue, so bytes 4 and 5 are not lost
// but open the next reply. A caller that wants a fresh reply has to use up such a rest first.
TEST_F(ExchangeTest, ReplyLongerThanTheDestinationLeavesTheRestForTheNextReception) {
  uint8_t small[3];
  ReplyArrives({1, 2, 3, 4, 5});
  EXPECT_EQ(ReceiveReply(small, sizeof small), 3);
  EXPECT_EQ(small[2], 3);
  EXPECT_EQ(ReceiveReply(ReceiveBuffer, kReceiveBufferCapacity), 2);
  EXPECT_EQ(ReceiveBuffer[0], 4);
  EXPECT_EQ(ReceiveBuffer[1], 5);
}

// The count must not pass through an 8-bit type: 200 would turn negative in a signed byte and 256
// would become 0, which reads as no reply.
TEST_F(ExchangeTest, CountAboveAByteStaysAFullPositiveInteger) {
  for (size_t length : {128u, 200u, 256u, 300u}) {
    ReplyArrives(std::vector<uint8_t>(length, 0x3F));
    EXPECT_EQ(ReceiveReply(ReceiveBuffer, kReceiveBufferCapacity), static_cast<int32_t>(length));
    EXPECT_EQ(ReceiveBuffer[length - 1], 0x3F);
    EXPECT_TRUE(AllZeroFrom(length));
  }
}

// With the first byte at 99000 us, both arrive within the sleep and 2 are taken. At 100300 us the
// poll sees the first byte while the second is due at 100474, so 1 is taken. At 102500 us the poll
// is over. Both timeouts tried give the same counts.
TEST_F(ExchangeTest, PollTakesWhatHasArrivedWhenTheFirstByteIsThere) {
  // Two bytes, 174 us apart at 57600 baud. The poll starts 100 us after the
  // sleep (one clock read) and ends in the first pass 1 ms on.
  struct Case {
    uint64_t arrivesAfterUs;  // the first byte, counted from the reception's start
    int32_t expected;
  } cases[] = {{99000, 2}, {100300, 1}, {102500, 0}};
  for (const Case& c : cases) {
    for (double timeout : {0.5, 1.0}) {
      ReceiveTimeout = timeout;
      // Starts each case on a whole millisecond, so the poll's 1 ms step falls at the same place
      // each time. A clock already there moves on by a full 1000 us.
      platform.AdvanceUs(1000 - platform.NowUs() % 1000);
      ReplyArrives({'$', 1}, c.arrivesAfterUs - 174);
      EXPECT_EQ(ReceiveReply(ReceiveBuffer, kReceiveBufferCapacity), c.expected)
          << c.arrivesAfterUs << " us, timeout " << timeout;
      // Lets bytes that came too late finish arriving and drops them; otherwise the next case
      // would count them as its own.
      platform.AdvanceUs(10000);
      ecu.DiscardArrived(platform.NowUs());
    }
  }
}

TEST_F(ExchangeTest, WithoutAConnectionNothingIsReceived) {
  DisconnectPort();
  EXPECT_EQ(ReceiveReply(ReceiveBuffer, kReceiveBufferCapacity), 0);
}

// Builds a valid 16-byte reply: 14 data bytes, then their checksum, low byte first. The data sums
// to 92, so the checksum is 65444, 0xFFA4, and the trailer is 0xA4, 0xFF.
std::vector<uint8_t> FirmwareInfoReply() {
  std::vector<uint8_t> reply = {0x34, 0x12, 0x02, 0x03, 0x00, 0x02, 0x03, 0x07, 0x04, 0x01, 0, 0, 0, 0};
  const int32_t checksum = FrameChecksum(reply.data(), 14);
  reply.push_back(LowByte(checksum));
  reply.push_back(HighByte(checksum));
  return reply;
}

TEST(VerifyReplyTest, TrailingChecksumMustMatchEveryByte) {
  const std::vector<uint8_t> good = FirmwareInfoReply();
  EXPECT_TRUE(VerifyReply(good.data(), 16));
  for (size_t i = 0; i < good.size(); ++i) {
    for (uint8_t flip : {0x01, 0x80, 0xFF}) {
      std::vector<uint8_t> bad = good;
      bad[i] ^= flip;
      EXPECT_FALSE(VerifyReply(bad.data(), 16)) << "byte " << i << " flipped by " << int{flip};
    }
  }
}

// The checksum of zero data is 65536, one more than two bytes can hold, and VerifyReply compares
// the full value, not its low 16 bits. So the trailer 0x00, 0x00, which SendCommand would write
// for such data, is refused in a reply.
TEST(VerifyReplyTest, AllZeroDataNeverVerifies) {
  std::vector<uint8_t> reply(16, 0);
  for (int trailer = 0; trailer <= 0xFFFF; ++trailer) {
    reply[14] = static_cast<uint8_t>(trailer & 0xFF);
    reply[15] = static_cast<uint8_t>(trailer >> 8);
    ASSERT_FALSE(VerifyReply(reply.data(), 16)) << trailer;
  }
}

TEST(VerifyReplyTest, ReplyShorterThanItsChecksumNeverVerifies) {
  // The checksum over no bytes is 65536: no two bytes can match it.
  const uint8_t bytes[2] = {0x00, 0x00};
  EXPECT_FALSE(VerifyReply(bytes, 0));
  EXPECT_FALSE(VerifyReply(bytes, 1));
  EXPECT_FALSE(VerifyReply(bytes, 2));
  EXPECT_FALSE(VerifyReply(bytes, -3));
  const uint8_t oneByte[3] = {0x01, 0xFF, 0xFF};  // checksum of 0x01 is 65535
  EXPECT_TRUE(VerifyReply(oneByte, 3));
}

// Only the low 8 bits of the code count: 0x107 prints as error 7 and -1 as error 255. Codes
// without a text of their own still print a line with their number.
TEST(PrintEcuErrorTest, EachCodeHasItsLine) {
  struct Case {
    int code;
    const char* line;
  } cases[] = {
      {0, "Error 0:  Unknown\n"},
      {1, "Error 1:  Unknown\n"},
      {2, "Error 2:  Checksum invalid\n"},
      {3, "Error 3:  Initial command ok, but remaining command invalid\n"},
      {4, "Error 4:  RPM not zero \n"},
      {5, "Error 5:  Could not programme dataflash\n"},
      {6, "Error 6:  Could not verify data programmed\n"},
      {7, "Error 7:  Cannot program - Already been programmed and cannot be re-programmed\n"},
      {8, "Error 8:  Current MAP outside tollerence +-5kPa of BAR\n"},
      {9, "Error 9:  MAP calibration outside tollerence +-5kPa of BAR\n"},
      {10, "Error 10: MAP calibration outside tollerence and could not store zero correction\n"},
      {11, "Error 11: Initial command unknown\n"},
      {12, "Error 12: Store base address invalid\n"},
      {13, "Error 13: Reload base address invalid\n"},
      {14, "Error 14: Number of bytes to store invalid\n"},
      {15, "Error 15: Number of bytes to store in main tables invalid\n"},
      {16, "Error 16:  Unknown\n"},
      {255, "Error 255:  Unknown\n"},
      {0x107, "Error 7:  Cannot program - Already been programmed and cannot be re-programmed\n"},
      {-1, "Error 255:  Unknown\n"},
  };
  for (const Case& c : cases) {
    TestPlatform platform;
    // Set before the call to show that PrintEcuError prints in whatever colour is in force and
    // does not choose one itself.
    SetConsoleColour(kColourFailure);
    PrintEcuError(c.code);
    EXPECT_EQ(platform.Output(), c.line) << c.code;
    EXPECT_EQ(platform.OutputIn(kColourFailure), c.line) << "the caller's colour stays";
    SetConsoleColour(kColourNormal);
  }
}

}  // namespace
