/*
 * Checks a serial driver that answers port calls from an ECU model instead of a device, all in
 * virtual time. The fixture attaches the model to COM4. A test opens the port, sets its line,
 * writes the wakeup byte and reads the reply, while the platform's clock moves on through a
 * waiting Read or an explicit AdvanceUs. So the tests can hold waits to exact microseconds without
 * sleeping. They also cover calls made to fail, reads that would never end, and bytes lost to a
 * wrong baud rate or a closed port.
 */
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

  // The model hears only what is sent at its own speed, so a test that wants a reply has to set
  // 57600 here; another rate serves to show the loss.
  SerialHandle OpenAt(uint32_t baud) {
    SerialHandle port = driver.Open("COM4");
    SerialLineSettings line;
    line.baudRate = baud;
    EXPECT_TRUE(driver.SetLineSettings(port, line));
    return port;
  }

  TestPlatform platform;
  // Built on platform, whose clock it runs on, so platform has to be declared first: members are
  // built in this order and destroyed in reverse.
  sim::SimSerialDriver driver{platform};
  sim::EcuModel ecu;
};

TEST_F(SimSerialDriverTest, IsTheDriverInForceWhileItLives) {
  EXPECT_EQ(&CurrentSerialDriver(), &driver);
  {
    TestPlatform inner;
    // Building a driver puts it in force and destroying it brings back the one before, so drivers
    // nest like scopes.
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
  // The refused attempt in between is not counted: three tries on COM4, two opens.
  EXPECT_EQ(driver.Opens("COM4"), 2);
}

TEST_F(SimSerialDriverTest, FailedCallsAreRecordedAndReportFailure) {
  SerialHandle port = OpenAt(57600);
  driver.Fail(Call::kWrite);
  // A value that no write here could give, so that the 0 below proves the driver wrote to it.
  uint32_t done = 99;
  EXPECT_FALSE(driver.Write(port, "w", 1, &done));
  EXPECT_EQ(done, 0u);
  EXPECT_TRUE(driver.Written("COM4").empty());
  // The failure stays switched on until it is taken back; it does not end with one failed call.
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
  // No time-outs are set, so Read itself moves the clock on until the third byte is in.
  EXPECT_GT(platform.NowUs(), sentUs + 2000) << "time ran on to the reply";
  EXPECT_LT(platform.NowUs(), sentUs + 5000);
  EXPECT_EQ(driver.ReadsThatWouldHang(), 0);

  // More than will ever come: a real read would never return.
  EXPECT_TRUE(driver.Read(port, reply, 1, &done));
  EXPECT_EQ(done, 0u);
  EXPECT_EQ(driver.ReadsThatWouldHang(), 1);
}

TEST_F(SimSerialDriverTest, ReadTimeoutsEndAShortReadInVirtualTime) {
  // The wakeup reply's three bytes are wholly on the line about 2.5 ms
  // after the "w" is sent.
  struct Case {
    const char* name;
    // The second and third values make the total time-out, in milliseconds: {0, 10, 5} with 8
    // bytes asked gives 8 * 10 + 5 = 85 ms, or 85000 us. An interval of 1 ends the read about 1 ms
    // after the last byte, near 3.5 ms. 0xFFFFFFFF there means not to wait between bytes.
    SerialTimeouts timeouts;
    uint32_t asked;
    uint32_t got;
    uint64_t minUs, maxUs;  // virtual time the read took
  } cases[] = {
      {"what is there at once", {0xFFFFFFFF, 0, 0, 0, 0}, 8, 0, 0, 0},
      {"total time-out", {0, 0, 50, 0, 0}, 8, 3, 50000, 50000},
      {"multiplier counts each byte asked", {0, 10, 5, 0, 0}, 8, 3, 85000, 85000},
      {"interval after the last byte", {1, 0, 0, 0, 0}, 8, 3, 2500, 4000},
      {"first byte, then what is there", {0xFFFFFFFF, 0xFFFFFFFF, 50, 0, 0}, 8, 1, 2000, 3000},
      {"whole count before the time-out", {0, 0, 50, 0, 0}, 3, 3, 2000, 3000},
  };
  for (const Case& c : cases) {
    // A platform, driver and ECU for each row, so that no clock reading or leftover reply byte
    // passes into the next.
    TestPlatform local;
    sim::SimSerialDriver localDriver(local);
    sim::EcuModel localEcu;
    localDriver.Attach("COM4", localEcu);
    SerialHandle port = localDriver.Open("COM4");
    SerialLineSettings line;
    line.baudRate = 57600;
    ASSERT_TRUE(localDriver.SetLineSettings(port, line));
    ASSERT_TRUE(localDriver.SetTimeouts(port, c.timeouts));
    uint32_t done = 0;
    ASSERT_TRUE(localDriver.Write(port, "w", 1, &done));
    const uint64_t start = local.NowUs();
    uint8_t reply[8] = {};
    EXPECT_TRUE(localDriver.Read(port, reply, c.asked, &done)) << c.name;
    EXPECT_EQ(done, c.got) << c.name;
    EXPECT_GE(local.NowUs() - start, c.minUs) << c.name;
    EXPECT_LE(local.NowUs() - start, c.maxUs) << c.name;
    EXPECT_EQ(localDriver.ReadsThatWouldHang(), 0) << c.name;
  }
}

TEST_F(SimSerialDriverTest, QueueCountFollowsTheVirtualClock) {
  SerialHandle port = OpenAt(57600);
  uint32_t done = 0, count = 99;
  ASSERT_TRUE(driver.Write(port, "w", 1, &done));
  // Asking for the count does not move the clock, so right after the write nothing has arrived
  // yet.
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
  // The byte did reach the ECU's end of the line, but at the wrong speed, so it counts as lost and
  // brings no reply.
  EXPECT_EQ(ecu.LostBytes(), 1u);
}

TEST_F(SimSerialDriverTest, WhatArrivedWhileThePortWasClosedIsGone) {
  SerialHandle port = OpenAt(57600);
  uint32_t done = 0, count = 0;
  ASSERT_TRUE(driver.Write(port, "w", 1, &done));
  driver.Close(port);
  // The reply falls due in this time, with the port closed; the driver must not keep it for the
  // next open.
  platform.AdvanceUs(100000);
  port = OpenAt(57600);
  EXPECT_TRUE(driver.QueuedBytes(port, &count));
  EXPECT_EQ(count, 0u);
}

}  // namespace
