/*
 * Checks how the program finds an ECU by scanning COM1 to COM20 and how it asks a connected ECU
 * for its mode, with simulated ECUs on a virtual clock. A test describes an ECU's faults in an
 * EcuSetup, attaches the model to a port of the simulated driver, calls the function, then
 * compares the result with the wakeups the ECU logged, the console text and the sleeps. The code
 * under test keeps its options, timeout, port names and connection in globals, so the fixture
 * resets them around each test. Table-driven tests build a platform, driver and ECU for each row,
 * so logs and clock start fresh.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ecu/ecu.h"
#include "platform/platform.h"
#include "platform/testing/test_platform.h"
#include "sim/testing/sim_serial_driver.h"

namespace {

// Compared with whole frames, so a 'w' that shares a frame with other bytes is not counted as a
// wakeup.
const std::vector<uint8_t> kWakeup = {'w'};

class DiscoveryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_options = UpdateOptions();
    // Differs on purpose from the 1.0 a scan leaves behind, so a test can tell that FindEcu set
    // it.
    ReceiveTimeout = 0.5;
    std::memset(FoundPortName, 0, sizeof FoundPortName);
    CurrentPortName = "";
    std::memset(portName, 0, sizeof portName);
  }
  void TearDown() override {
    // Runs before the members are destroyed, so the shared port is closed while its driver and
    // platform still exist.
    DisconnectPort();
    g_options = UpdateOptions();
  }

  // An ECU on `port`; it lives as long as the test.
  sim::EcuModel& EcuOn(const std::string& port, const sim::EcuSetup& setup = sim::EcuSetup()) {
    // Held by pointer because the driver and the tests keep references to the models, which must
    // stay valid when a later EcuOn makes the vector grow.
    ecus.push_back(std::make_unique<sim::EcuModel>(setup, platform.NowUs()));
    driver.Attach(port, *ecus.back());
    return *ecus.back();
  }
  // Takes a plain function pointer, so only lambdas without captures can be passed.
  static sim::EcuSetup With(void (*change)(sim::EcuSetup&)) {
    sim::EcuSetup setup;
    change(setup);
    return setup;
  }
  size_t Wakeups(const sim::EcuModel& ecu) {
    ecu.Frames();  // frames are logged as the line goes quiet
    size_t count = 0;
    for (const auto& frame : ecu.Frames()) count += frame == kWakeup;
    return count;
  }

  TestPlatform platform;
  sim::SimSerialDriver driver{platform};
  std::vector<std::unique_ptr<sim::EcuModel>> ecus;
  char portName[10];
};

TEST_F(DiscoveryTest, EcuOnCom3IsFoundAfterTwoAttemptsOnEachEarlierPort) {
  sim::EcuModel& com1 = EcuOn("COM1", With([](sim::EcuSetup& s) { s.faults.silent = true; }));
  sim::EcuModel& com2 = EcuOn("COM2", With([](sim::EcuSetup& s) { s.faults.silent = true; }));
  sim::EcuModel& com3 = EcuOn("COM3");

  EXPECT_TRUE(FindEcu(portName));
  EXPECT_EQ(platform.Output(), "(Found on COM3) ");
  EXPECT_STREQ(portName, "COM3");
  EXPECT_STREQ(FoundPortName, "COM3");
  EXPECT_EQ(CurrentPortName, portName) << "refers to the caller's text";
  EXPECT_EQ(ReceiveTimeout, 1.0);
  EXPECT_FALSE(PortConnected());
  EXPECT_EQ(driver.OpenPorts(), 0);
  EXPECT_EQ(Wakeups(com1), 2u);
  EXPECT_EQ(Wakeups(com2), 2u);
  EXPECT_EQ(Wakeups(com3), 1u);
  // One pair of sleeps, 10 and 100 ms, per attempt: two on COM1, two on COM2 and one on COM3 make
  // five pairs.
  EXPECT_EQ(platform.Sleeps(), (std::vector<uint32_t>{10, 100, 10, 100, 10, 100, 10, 100, 10, 100}));
  EXPECT_EQ(driver.Opens("COM4"), 0) << "the scan stops at the ECU";
}

// A scan accepts a reply that starts with "$" followed by a mode of 1 to 3, whatever comes after.
// An attempt sleeps 110 ms and a port gets two: a reply 50 ms late falls in the first, one 150 ms
// late in the second, and one 300 ms late misses both, which end at about 220 ms.
TEST_F(DiscoveryTest, WhatCountsAsAnAnswer) {
  struct Case {
    const char* name;
    void (*fault)(sim::EcuSetup&);
    bool found;
    size_t wakeups;
  } cases[] = {
      {"normal", [](sim::EcuSetup&) {}, true, 1},
      {"safe mode", [](sim::EcuSetup& s) { s.state.powerUpCode = sim::CodeKind::kSafe; }, true, 1},
      {"boot mode", [](sim::EcuSetup& s) { s.state.powerUpCode = sim::CodeKind::kBoot; }, true, 1},
      {"answers only the second wakeup", [](sim::EcuSetup& s) { s.faults.everySecondWakeup = true; }, true, 2},
      {"answers nothing", [](sim::EcuSetup& s) { s.faults.silent = true; }, false, 2},
      {"mode byte 0", [](sim::EcuSetup& s) { s.faults.modeByte = 0; }, false, 2},
      {"mode byte 4", [](sim::EcuSetup& s) { s.faults.modeByte = 4; }, false, 2},
      {"\"$\" alone", [](sim::EcuSetup& s) { s.faults.wakeupLength = 1; }, false, 2},
      {"\"$\" and the mode", [](sim::EcuSetup& s) { s.faults.wakeupLength = 2; }, true, 1},
      {"a longer reply", [](sim::EcuSetup& s) { s.faults.wakeupLength = 6; }, true, 1},
      {"noise before the reply", [](sim::EcuSetup& s) { s.faults.garbage = {'?', 2}; }, false, 2},
      {"late by 50 ms", [](sim::EcuSetup& s) { s.faults.lateMs = 50; }, true, 1},
      // The first reply arrives during the second attempt's sleep.
      {"late by 150 ms", [](sim::EcuSetup& s) { s.faults.lateMs = 150; }, true, 2},
      {"late by 300 ms", [](sim::EcuSetup& s) { s.faults.lateMs = 300; }, false, 2},
  };
  for (const Case& c : cases) {
    // The calls below take no platform argument; this one takes over from the fixture's while it
    // lives, which is why the output is read from `local`.
    TestPlatform local;
    sim::SimSerialDriver localDriver(local);
    sim::EcuModel ecu(With(c.fault));
    localDriver.Attach("COM3", ecu);
    char name[10] = {};
    EXPECT_EQ(FindEcu(name), c.found) << c.name;
    EXPECT_EQ(Wakeups(ecu), c.wakeups) << c.name;
    EXPECT_EQ(local.Output(), c.found ? "(Found on COM3) " : "") << c.name;
    // The scan writes each port's name into the caller's buffer as it goes, so a failed scan
    // leaves the last one tried, COM20.
    EXPECT_STREQ(name, c.found ? "COM3" : "COM20") << c.name;
  }
}

TEST_F(DiscoveryTest, NoEcuUnderDebugTracesEveryPort) {
  g_options.debug = true;
  // A made-up earlier result, to show that a failed scan does not overwrite it.
  std::strcpy(FoundPortName, "COM7");
  EXPECT_FALSE(FindEcu(portName));
  std::string expected;
  // One x per attempt without an answer, so two for each port; an answered attempt prints r
  // instead.
  for (int n = 1; n <= 20; ++n) expected += "\nDetecting ECU on COM" + std::to_string(n) + "......xx Failed";
  EXPECT_EQ(platform.Output(), expected);
  EXPECT_STREQ(portName, "COM20");
  EXPECT_STREQ(FoundPortName, "COM7") << "unchanged";
  EXPECT_FALSE(PortConnected());
  // Two receptions of a little over 110 ms on each port.
  EXPECT_EQ(platform.TotalSleptMs(), 20u * 220u);
}

TEST_F(DiscoveryTest, DebugTraceOfAFoundEcu) {
  g_options.debug = true;
  EcuOn("COM2", With([](sim::EcuSetup& s) { s.faults.everySecondWakeup = true; }));
  EXPECT_TRUE(FindEcu(portName));
  EXPECT_EQ(platform.Output(),
            "\nDetecting ECU on COM1......xx Failed"
            "\nDetecting ECU on COM2......xr(Found on COM2) ");
}

TEST_F(DiscoveryTest, PortsAboveNineAreScannedToo) {
  // Attached in reverse order to show that the scan goes by port number: COM12 is found and COM15
  // never opened.
  EcuOn("COM15");
  EcuOn("COM12");
  EXPECT_TRUE(FindEcu(portName));
  EXPECT_STREQ(portName, "COM12");
  EXPECT_EQ(driver.Opens("COM15"), 0);
}

TEST_F(DiscoveryTest, EcuBehindAPortThatCannotBeConfiguredIsNotFound) {
  sim::EcuModel& ecu = EcuOn("COM3");
  driver.Fail(sim::SimSerialDriver::Call::kSetLineSettings);
  EXPECT_FALSE(FindEcu(portName));
  // The ECU itself is healthy; no wakeup may be sent on a port whose settings failed, and the port
  // must not be left open.
  EXPECT_EQ(Wakeups(ecu), 0u);
  EXPECT_EQ(driver.OpenPorts(), 0);
}

// The count is the number of bytes received even when the mode is not valid: mode byte 9 in a
// 3-byte reply gives kNoAnswer with count 3. A caller needs both to tell a bad reply from silence,
// which gives count 0.
TEST_F(DiscoveryTest, ReadWakeupReplyGivesTheModeAndTheCount) {
  struct Case {
    int length;
    int modeByte;
    EcuMode mode;
    int32_t count;
  } cases[] = {
      {3, -1, kNormalMode, 3}, {3, 3, kBootMode, 3}, {3, 0, kNoAnswer, 3}, {3, 9, kNoAnswer, 3},
      {1, -1, kNoAnswer, 1},   {2, 2, kSafeMode, 2}, {5, -1, kNormalMode, 5}, {0, -1, kNoAnswer, 0},
  };
  for (const Case& c : cases) {
    TestPlatform local;
    sim::SimSerialDriver localDriver(local);
    sim::EcuSetup setup;
    setup.faults.wakeupLength = c.length;
    setup.faults.modeByte = c.modeByte;
    sim::EcuModel ecu(setup);
    localDriver.Attach("COM1", ecu);
    ASSERT_TRUE(ConnectPort("COM1"));
    // ReadWakeupReply only receives, so the test sends the wakeup itself.
    SharedPort()->WriteByte('w');
    // A value no reception can give, so the row expecting 0 proves that the count is written even
    // when nothing arrives.
    int32_t count = -7;
    EXPECT_EQ(ReadWakeupReply(count), c.mode) << c.length << " bytes, mode byte " << c.modeByte;
    EXPECT_EQ(count, c.count);
    // The connection is global and must be closed before this row's driver goes out of scope.
    DisconnectPort();
  }
}

// QueryEcuMode works on the connection already open, where FindEcu opens and closes ports itself;
// hence the added Connect.
class QueryEcuModeTest : public DiscoveryTest {
 protected:
  // Connects to an ECU on COM1.
  sim::EcuModel& Connect(const sim::EcuSetup& setup = sim::EcuSetup()) {
    sim::EcuModel& ecu = EcuOn("COM1", setup);
    EXPECT_TRUE(ConnectPort("COM1"));
    return ecu;
  }
};

TEST_F(QueryEcuModeTest, ModeComesBackAfterOneAttempt) {
  struct Case {
    sim::CodeKind code;
    EcuMode mode;
  } cases[] = {{sim::CodeKind::kMain, kNormalMode}, {sim::CodeKind::kSafe, kSafeMode}, {sim::CodeKind::kBoot, kBootMode}};
  for (const Case& c : cases) {
    TestPlatform local;
    sim::SimSerialDriver localDriver(local);
    sim::EcuSetup setup;
    setup.state.powerUpCode = c.code;
    sim::EcuModel ecu(setup);
    localDriver.Attach("COM1", ecu);
    ASSERT_TRUE(ConnectPort("COM1"));
    EXPECT_EQ(QueryEcuMode(), c.mode);
    EXPECT_EQ(Wakeups(ecu), 1u);
    // A single attempt here sleeps twice 100 ms, against 10 and 100 ms in the scan.
    EXPECT_EQ(local.Sleeps(), (std::vector<uint32_t>{100, 100}));
    EXPECT_EQ(local.Output(), "");
    DisconnectPort();
  }
}

TEST_F(QueryEcuModeTest, ReplyOfTheWrongLengthEndsAtOnceWithTheTypeWarning) {
  // The mode query wants exactly three bytes, so lengths on either side of it are tried. Unlike
  // the scan, which accepts both, it gives up after one wakeup.
  for (int length : {2, 4}) {
    TestPlatform local;
    sim::SimSerialDriver localDriver(local);
    sim::EcuSetup setup;
    setup.faults.wakeupLength = length;
    sim::EcuModel ecu(setup);
    localDriver.Attach("COM1", ecu);
    ASSERT_TRUE(ConnectPort("COM1"));
    EXPECT_EQ(QueryEcuMode(), kNoAnswer);
    EXPECT_EQ(Wakeups(ecu), 1u);
    EXPECT_EQ(local.Marked(),
              "Wakeup command sent\n"
              "<1C>Error: Did not receave correct response from ECU.\n"
              "       Only Tavo R7/R8 can use this firmware update tool\n"
              "       Check ECU type, reset ECU and run this update again\n");
    EXPECT_EQ(CurrentConsoleColour(), kColourNormal);
    DisconnectPort();
  }
}

TEST_F(QueryEcuModeTest, SilentEcuIsGivenTwentyAttempts) {
  g_options.debug = true;
  sim::EcuModel& ecu = Connect(With([](sim::EcuSetup& s) { s.faults.silent = true; }));
  EXPECT_EQ(QueryEcuMode(), kNoAnswer);
  EXPECT_EQ(Wakeups(ecu), 20u);
  std::string expected = "Wakeup request fron ECU\n";
  for (int i = 0; i < 20; ++i) expected += "xWakeup failted on last attempt\n";
  expected += "Wakeup failed\n";
  EXPECT_EQ(platform.Output(), expected);
  // Twenty attempts of two 100 ms sleeps: a silent ECU costs 4 seconds.
  EXPECT_EQ(platform.TotalSleptMs(), 20u * 200u);
}

TEST_F(QueryEcuModeTest, SecondAttemptCanSucceed) {
  g_options.debug = true;
  sim::EcuModel& ecu = Connect(With([](sim::EcuSetup& s) { s.faults.everySecondWakeup = true; }));
  EXPECT_EQ(QueryEcuMode(), kNormalMode);
  EXPECT_EQ(Wakeups(ecu), 2u);
  // The "last attempt" line follows the answered attempt too; the closing line is what tells
  // success from failure.
  EXPECT_EQ(platform.Output(),
            "Wakeup request fron ECU\n"
            "xWakeup failted on last attempt\n"
            "rWakeup failted on last attempt\n"
            "Wakeup received data from ECU\n");
}

// A three-byte reply with an unknown mode is retried like silence, and only the last one is
// decoded. Mode 0 then gives no error, just the debug line, while 7 and 255 give the error text
// with or without debug.
TEST_F(QueryEcuModeTest, ModeByteOutsideOneToThreeIsDecodedOnlyAfterTwentyAttempts) {
  struct Case {
    int modeByte;
    bool debug;
    const char* output;  // after the twenty attempts' lines
  } cases[] = {
      {0, false, ""},
      {0, true, "Wakeup received data from ECU\n"},
      {7, false, "Error: Incorrect ECU mode\n       Cannot determine current ECU mode"},
      {255, true, "Error: Incorrect ECU mode\n       Cannot determine current ECU mode"},
  };
  for (const Case& c : cases) {
    TestPlatform local;
    sim::SimSerialDriver localDriver(local);
    sim::EcuSetup setup;
    setup.faults.modeByte = c.modeByte;
    sim::EcuModel ecu(setup);
    localDriver.Attach("COM1", ecu);
    g_options.debug = c.debug;
    ASSERT_TRUE(ConnectPort("COM1"));
    EXPECT_EQ(QueryEcuMode(), kNoAnswer);
    EXPECT_EQ(Wakeups(ecu), 20u);
    std::string expected;
    if (c.debug) {
      expected = "Wakeup request fron ECU\n";
      for (int i = 0; i < 20; ++i) expected += "rWakeup failted on last attempt\n";
    }
    EXPECT_EQ(local.Output(), expected + c.output) << c.modeByte;
    // The error text is expected in the ordinary colour, unlike the type warning.
    EXPECT_EQ(local.OutputIn(kColourFailure), "");
    DisconnectPort();
  }
}

// Two '?' bytes also make a reply of the wrong length, yet they lead to retries and not to the
// type warning, so an error reply has to be recognised before the length is judged.
TEST_F(QueryEcuModeTest, ErrorRepliesCountAsSilence) {
  sim::EcuModel& ecu = Connect(With([](sim::EcuSetup& s) {
    s.faults.silent = true;
    s.faults.garbage = {'?', 2};
  }));
  EXPECT_EQ(QueryEcuMode(), kNoAnswer);
  EXPECT_EQ(Wakeups(ecu), 20u);
  EXPECT_EQ(platform.Output(), "");
  // Shows that the bytes did arrive and were set aside, not lost on the line.
  EXPECT_EQ(ReceiveBuffer[0], '?');
}

TEST_F(QueryEcuModeTest, WithoutAnOpenPortEveryAttemptFails) {
  // ConnectPort returns true even so, which means its result does not prove that a port is open.
  EXPECT_TRUE(ConnectPort("COM9"));  // no such port
  EXPECT_EQ(QueryEcuMode(), kNoAnswer);
  // Two sleeps for each of the twenty attempts: a missing port takes as long as a silent ECU.
  EXPECT_EQ(platform.Sleeps().size(), 40u);
  EXPECT_EQ(platform.Output(), "");
}

}  // namespace
