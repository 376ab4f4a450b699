#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ecu/ecu.h"

namespace {

int32_t ChecksumOf(const std::vector<uint8_t>& bytes) {
  return FrameChecksum(bytes.data(), static_cast<int32_t>(bytes.size()));
}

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
  EXPECT_EQ(FrameChecksum(nullptr, -5), 65536);
}

TEST(FrameChecksumTest, SumOf65534GivesTheTopValue) {
  // 257 bytes of 0xFF sum to 65535 (0 modulo 65535); one byte less sums to 65280.
  std::vector<uint8_t> bytes(257, 0xFF);
  bytes.back() = 0xFE;  // sum 65534
  EXPECT_EQ(ChecksumOf(bytes), 65537);
}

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

}  // namespace
