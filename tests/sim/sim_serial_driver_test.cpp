#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/serial_driver.h"
#include "platform/testing/test_platform.h"
#include "sim/testing/sim_serial_driver.h"

namespace {

using Call = sim::SimSerialDriver::Call;
using Bytes = std::vector<uint8_t>;

class SimSerialDriverTest : public ::testing::Test {
 protected:
  void SetUp() override { driver.Attach("COM4", ecu); }

  SerialHandle OpenAt(uint32_t baud) {
    SerialHandle port = driver.Open("COM4");
    SerialLineSettings line;
    line.baudRate = baud;
    EXPECT_TRUE(driver.SetLineSettings(port, line));
    return port;
  }

  TestPlatform platform;
  sim::SimSerialDriver driver{platform};
  sim::EcuModel ecu;
};

TEST_F(SimSerialDriverTest, IsTheDriverInForceWhileItLives) {
  EXPECT_EQ(&CurrentSerialDriver(), &driver);
  {
    TestPlatform inner;
    sim::SimSerialDriver nested(inner);
    EXPECT_EQ(&CurrentSerialDriver(), &nested);
  }
  EXPECT_EQ(&CurrentSerialDriver(), &driver);
}

TEST_F(SimSerialDriverTest, OnlyAttachedNamesOpenAndEachOnlyOnce) {
  EXPECT_EQ(driver.Open("COM5"), kInvalidSerial);
  EXPECT_EQ(driver.Open(nullptr), kInvalidSerial);
  SerialHandle port = driver.Open("COM4");
  ASSERT_NE(port, kInvalidSerial);
  EXPECT_EQ(driver.Open("COM4"), kInvalidSerial) << "not shared";
  EXPECT_TRUE(driver.Close(port));
  EXPECT_FALSE(driver.Close(port));
  EXPECT_NE(driver.Open("COM4"), kInvalidSerial);
  EXPECT_EQ(driver.Opens("COM4"), 2);
}

TEST_F(SimSerialDriverTest, FailedCallsAreRecordedAndReportFailure) {
  SerialHandle port = OpenAt(57600);
  driver.Fail(Call::kWrite);
  uint32_t done = 99;
  EXPECT_FALSE(driver.Write(port, "w", 1, &done));
  EXPECT_EQ(done, 0u);
  EXPECT_TRUE(driver.Written("COM4").empty());
  driver.Fail(Call::kWrite, false);
  EXPECT_TRUE(driver.Write(port, "w", 1, &done));
  EXPECT_EQ(done, 1u);
  EXPECT_EQ(driver.Calls(), (std::vector<std::string>{"Open COM4", "SetLineSettings", "Write", "Write"}));
}

TEST_F(SimSerialDriverTest, ReadWaitsInVirtualTimeForTheWholeCount) {
  SerialHandle port = OpenAt(57600);
  uint32_t done = 0;
  ASSERT_TRUE(driver.Write(port, "w", 1, &done));
  const uint64_t sentUs = platform.NowUs();
  uint8_t reply[3] = {};
  EXPECT_TRUE(driver.Read(port, reply, 3, &done));
  EXPECT_EQ(done, 3u);
  EXPECT_EQ(reply[0], '$');
  EXPECT_GT(platform.NowUs(), sentUs + 2000) << "time ran on to the reply";
  EXPECT_LT(platform.NowUs(), sentUs + 5000);
  EXPECT_EQ(driver.ReadsThatWouldHang(), 0);

  // More than will ever come: a real read would never return.
  EXPECT_TRUE(driver.Read(port, reply, 1, &done));
  EXPECT_EQ(done, 0u);
  EXPECT_EQ(driver.ReadsThatWouldHang(), 1);
}

TEST_F(SimSerialDriverTest, QueueCountFollowsTheVirtualClock) {
  SerialHandle port = OpenAt(57600);
  uint32_t done = 0, count = 99;
  ASSERT_TRUE(driver.Write(port, "w", 1, &done));
  EXPECT_TRUE(driver.QueuedBytes(port, &count));
  EXPECT_EQ(count, 0u);
  platform.AdvanceUs(100000);
  EXPECT_TRUE(driver.QueuedBytes(port, &count));
  EXPECT_EQ(count, 3u);
}

TEST_F(SimSerialDriverTest, TheLinesBaudRateDecidesWhatIsHeard) {
  SerialHandle port = OpenAt(9600);
  uint32_t done = 0, count = 0;
  ASSERT_TRUE(driver.Write(port, "w", 1, &done));
  platform.AdvanceUs(100000);
  EXPECT_TRUE(driver.QueuedBytes(port, &count));
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(ecu.LostBytes(), 1u);
}

TEST_F(SimSerialDriverTest, WhatArrivedWhileThePortWasClosedIsGone) {
  SerialHandle port = OpenAt(57600);
  uint32_t done = 0, count = 0;
  ASSERT_TRUE(driver.Write(port, "w", 1, &done));
  driver.Close(port);
  platform.AdvanceUs(100000);
  port = OpenAt(57600);
  EXPECT_TRUE(driver.QueuedBytes(port, &count));
  EXPECT_EQ(count, 0u);
}

}  // namespace
