/*
 * Tests the serial port class and the single shared connection built on it, against a simulated
 * driver that logs its calls and can be told to fail them. A SerialPort opens a handle and then
 * makes three settings calls; its result code tells which step failed, and after a failure it acts
 * as a closed port that ignores writes and reads nothing. ConnectPort, SharedPort and
 * DisconnectPort manage one global port, so a connection stays until DisconnectPort ends it,
 * whatever name is asked for in between.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ecu/ecu.h"
#include "platform/testing/test_platform.h"
#include "sim/testing/sim_serial_driver.h"

namespace {

using Call = sim::SimSerialDriver::Call;

class SerialPortTest : public ::testing::Test {
 protected:
  void SetUp() override {
    driver.Attach("COM1", ecu);
    driver.Attach("COM2", other);
  }
  // The shared connection is global and would outlive the fixture's driver and ECU models, so it
  // is closed while they still exist.
  void TearDown() override { DisconnectPort(); }

  // Compares whole log entries, so "Open COM1" does not match "Open COM12".
  bool Called(const std::string& call) const {
    for (const std::string& c : driver.Calls()) {
      if (c == call) return true;
    }
    return false;
  }

  static sim::EcuSetup Silent() {
    sim::EcuSetup setup;
    setup.faults.silent = true;
    return setup;
  }

  TestPlatform platform;
  sim::SimSerialDriver driver{platform};
  // Quiet peers: only what a test puts on the line arrives.
  sim::EcuModel ecu{Silent()};
  sim::EcuModel other{Silent()};
};

// The codes are not combined as bits: when the event mask (1) and the timeouts (2) both fail, the
// result is 2, not 3, because a later failure replaces an earlier one. Any nonzero result leaves
// the port closed, with no handle left behind.
TEST_F(SerialPortTest, OpenResultCodeNamesTheLastFailingStep) {
  struct Case {
    std::vector<Call> failing;
    int32_t expected;
  } cases[] = {
      {{}, 0},
      {{Call::kSetEventMask}, 1},
      {{Call::kSetTimeouts}, 2},
      {{Call::kSetEventMask, Call::kSetTimeouts}, 2},
      {{Call::kSetLineSettings}, 4},
      {{Call::kSetEventMask, Call::kSetLineSettings}, 4},
      {{Call::kSetTimeouts, Call::kSetLineSettings}, 4},
      {{Call::kSetEventMask, Call::kSetTimeouts, Call::kSetLineSettings}, 4},
      {{Call::kOpen}, 8},
  };
  for (const Case& c : cases) {
    // Each case gets its own platform and driver, so failures and logged calls from one case do
    // not reach the next. The port is declared last and thus destroyed first, while its driver is
    // still there.
    TestPlatform local;
    sim::SimSerialDriver localDriver(local);
    sim::EcuModel localEcu;
    localDriver.Attach("COM1", localEcu);
    for (Call call : c.failing) localDriver.Fail(call);
    SerialPort port;
    EXPECT_EQ(port.Open("COM1", 57600, 0), c.expected) << "failing calls: " << c.failing.size();
    EXPECT_EQ(port.IsOpen(), c.expected == 0);
    EXPECT_EQ(localDriver.OpenPorts(), c.expected == 0 ? 1 : 0) << "a port that failed stays open";
    if (c.expected != 8) {
      // All three settings calls are made whatever the earlier ones did.
      const std::vector<std::string> begins = {"Open COM1", "SetEventMask", "SetTimeouts", "SetLineSettings"};
      ASSERT_GE(localDriver.Calls().size(), begins.size());
      EXPECT_EQ(std::vector<std::string>(localDriver.Calls().begin(), localDriver.Calls().begin() + 4), begins);
    }
  }
}

TEST_F(SerialPortTest, PortThatDoesNotExistGivesEightAndStaysHarmless) {
  SerialPort port;
  EXPECT_EQ(port.Open("COM9", 57600, 0), 8);
  EXPECT_FALSE(port.IsOpen());
  port.WriteByte('w');
  EXPECT_EQ(port.BytesWaiting(), 0);
  uint8_t untouched[4] = {0xAA, 0xAA, 0xAA, 0xAA};
  EXPECT_EQ(port.Read(untouched, 4), 0);
  EXPECT_EQ(untouched[0], 0xAA);
  EXPECT_TRUE(driver.Written("COM9").empty());
  EXPECT_TRUE(ecu.Frames().empty());
}

// Open closes the old handle before it looks at the name, but records nothing for a null name. The
// port is then closed yet still reports COM1, 9600 and 2 instead of the new 1200 and 1.
TEST_F(SerialPortTest, NullNameGivesSixteenAndKeepsWhatWasRecorded) {
  SerialPort port;
  ASSERT_EQ(port.Open("COM1", 9600, 2), 0);
  EXPECT_EQ(port.Open(nullptr, 1200, 1), 16);
  EXPECT_STREQ(port.Name(), "COM1");
  EXPECT_EQ(port.BaudRate(), 9600);
  EXPECT_EQ(port.Parity(), 2);
  EXPECT_FALSE(port.IsOpen());
  EXPECT_EQ(driver.OpenPorts(), 0) << "the open handle is closed first";
}

// The log must end with "Close" and then "Open COM2". A failed open therefore does not fall back
// to the earlier port: that one is already gone.
TEST_F(SerialPortTest, ReopenClosesTheOldHandleFirstEvenWhenTheNewOpenFails) {
  SerialPort port;
  ASSERT_EQ(port.Open("COM1", 57600, 0), 0);
  driver.Fail(Call::kOpen);
  EXPECT_EQ(port.Open("COM2", 57600, 0), 8);
  EXPECT_EQ(driver.OpenPorts(), 0);
  const std::vector<std::string>& calls = driver.Calls();
  ASSERT_GE(calls.size(), 2u);
  EXPECT_EQ(calls[calls.size() - 2], "Close");
  EXPECT_EQ(calls.back(), "Open COM2");
}

// The name has 10 characters and the field keeps 9 plus the terminator. Opening a shortened name
// could reach a different port, so the result is 8 and the log must show no open for the full name
// or a cut one.
TEST_F(SerialPortTest, NameTooLongForTheFieldOpensNothing) {
  SerialPort port;
  EXPECT_EQ(port.Open("COM1234567", 57600, 0), 8);
  EXPECT_FALSE(Called("Open COM1234567"));
  EXPECT_FALSE(Called("Open COM123456"));
  EXPECT_FALSE(Called("Open COM12345"));
  EXPECT_EQ(std::strlen(port.Name()), 9u) << "the field stays terminated";
}

TEST_F(SerialPortTest, LineIsSetUpLikeTheEcuExpects) {
  SerialPort port;
  ASSERT_EQ(port.Open("COM1", 57600, 0), 0);
  const SerialLineSettings& s = driver.LastLineSettings();
  EXPECT_EQ(s.length, 28u);
  EXPECT_EQ(s.baudRate, 57600u);
  EXPECT_EQ(s.flags, 1u) << "binary only: no parity check, no flow control, DTR and RTS disabled";
  EXPECT_EQ(s.reserved, 0);
  EXPECT_EQ(s.xonLimit, 2);
  EXPECT_EQ(s.xoffLimit, 4);
  EXPECT_EQ(s.byteSize, 8);
  EXPECT_EQ(s.parity, 0);
  EXPECT_EQ(s.stopBits, 0);
  EXPECT_EQ(s.xonChar, 0x13);
  EXPECT_EQ(s.xoffChar, 0x19);
  EXPECT_EQ(s.errorChar, 0);
  EXPECT_EQ(s.eofChar, 0);
  EXPECT_EQ(s.evtChar, 0);
  EXPECT_EQ(s.reserved1, 0);
  EXPECT_EQ(driver.LastEventMask(), 0u);
  // The OR of the five values is zero only if each of them is zero.
  const SerialTimeouts& t = driver.LastTimeouts();
  EXPECT_EQ(t.readIntervalTimeout | t.readTotalTimeoutMultiplier | t.readTotalTimeoutConstant |
                t.writeTotalTimeoutMultiplier | t.writeTotalTimeoutConstant,
            0u);
}

// Flags 3 is the binary bit (1) plus the parity check bit (2). The selector is compared as a full
// integer: 258 is 0x102, and cutting it to its low byte would wrongly select parity 2.
TEST_F(SerialPortTest, ParitySelectorSetsParityOnlyForOneAndTwo) {
  struct Case {
    int32_t selector;
    uint32_t flags;
    uint8_t parity;
  } cases[] = {{0, 1, 0}, {1, 3, 1}, {2, 3, 2}, {3, 1, 0}, {-1, 1, 0}, {258, 1, 0}};
  for (const Case& c : cases) {
    SerialPort port;
    ASSERT_EQ(port.Open("COM1", 9600, c.selector), 0);
    EXPECT_EQ(driver.LastLineSettings().flags, c.flags) << c.selector;
    EXPECT_EQ(driver.LastLineSettings().parity, c.parity) << c.selector;
    EXPECT_EQ(port.Parity(), c.selector) << "recorded unchanged";
    EXPECT_EQ(driver.LastLineSettings().baudRate, 9600u);
  }
}

TEST_F(SerialPortTest, OpenPortWritesAndReadsExactCounts) {
  SerialPort port;
  ASSERT_EQ(port.Open("COM1", 57600, 0), 0);
  port.WriteByte('w');
  const uint8_t bytes[] = {1, 2, 3};
  port.Write(bytes, 3);
  // A count of zero must add nothing to the line, which the exact list below proves.
  port.Write(bytes, 0);
  EXPECT_EQ(driver.Written("COM1"), (std::vector<uint8_t>{'w', 1, 2, 3}));

  ecu.PutOnLine({9, 8, 7, 6}, platform.NowUs(), 57600);
  // Bytes count as waiting only once the virtual clock has passed their arrival; four bytes at
  // 57600 baud need about 0.7 ms.
  platform.AdvanceUs(10000);
  EXPECT_EQ(port.BytesWaiting(), 4);
  uint8_t got[4] = {};
  EXPECT_EQ(port.Read(got, 3), 3);
  EXPECT_EQ(got[2], 7);
  EXPECT_EQ(port.BytesWaiting(), 1);
}

TEST_F(SerialPortTest, FailedQueueQueryCountsAsNothingWaiting) {
  SerialPort port;
  ASSERT_EQ(port.Open("COM1", 57600, 0), 0);
  ecu.PutOnLine({1, 2}, 0, 57600);
  platform.AdvanceUs(10000);
  // Made to fail only after two bytes have arrived, so the 0 below comes from the failed query and
  // not from an empty queue.
  driver.Fail(Call::kQueuedBytes);
  EXPECT_EQ(port.BytesWaiting(), 0);
}

// A second ConnectPort returns true without opening anything, even for another name. The result
// does not tell which port is in use; SharedPort()->Name() does. Switching ports takes a
// DisconnectPort first.
TEST_F(SerialPortTest, ConnectTwiceKeepsTheFirstPort) {
  EXPECT_TRUE(ConnectPort("COM1"));
  SerialPort* first = SharedPort();
  ASSERT_NE(first, nullptr);
  EXPECT_TRUE(first->IsOpen());
  EXPECT_EQ(first->BaudRate(), 57600);
  EXPECT_EQ(first->Parity(), 0);
  EXPECT_TRUE(PortConnected());

  EXPECT_TRUE(ConnectPort("COM2"));
  EXPECT_EQ(SharedPort(), first);
  EXPECT_STREQ(SharedPort()->Name(), "COM1");
  EXPECT_EQ(driver.Opens("COM2"), 0);
}

TEST_F(SerialPortTest, DisconnectTwiceIsHarmless) {
  ASSERT_TRUE(ConnectPort("COM1"));
  DisconnectPort();
  EXPECT_FALSE(PortConnected());
  EXPECT_EQ(SharedPort(), nullptr);
  EXPECT_EQ(driver.OpenPorts(), 0);
  DisconnectPort();
  EXPECT_FALSE(PortConnected());
  EXPECT_EQ(SharedPort(), nullptr);
  // And the next connection opens the port again.
  EXPECT_TRUE(ConnectPort("COM2"));
  EXPECT_EQ(driver.Opens("COM2"), 1);
}

// ConnectPort reports success although the open failed, so a caller has to ask IsOpen. Writes to
// the dead port are ignored and nothing is ever waiting on it.
TEST_F(SerialPortTest, ConnectingToAMissingPortStillConnectsADeadPort) {
  EXPECT_TRUE(ConnectPort("COM7"));
  EXPECT_TRUE(PortConnected());
  ASSERT_NE(SharedPort(), nullptr);
  EXPECT_FALSE(SharedPort()->IsOpen());
  SharedPort()->WriteByte('w');
  EXPECT_EQ(SharedPort()->BytesWaiting(), 0);
  // A dead connection is still a connection: another name changes nothing.
  EXPECT_TRUE(ConnectPort("COM1"));
  EXPECT_EQ(driver.Opens("COM1"), 0);
}

// Runs without a SimSerialDriver on purpose: TestPlatform alone must already replace the system's
// driver, so that a test which forgets to attach one cannot open a real port on the machine it
// runs on.
TEST(SerialGuardTest, WithoutATestDriverNoPortOpens) {
  TestPlatform platform;
  EXPECT_NE(&CurrentSerialDriver(), &SystemSerialDriver());
  SerialPort port;
  for (const char* name : {"COM1", "COM2", "COM3", "COM12"}) EXPECT_EQ(port.Open(name, 57600, 0), 8) << name;
}

}  // namespace
