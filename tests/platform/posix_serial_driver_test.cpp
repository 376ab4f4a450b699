// The POSIX serial driver on pseudo-terminals that each test makes for
// itself; the settings file's COMn lines are set to them.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/platform.h"
#include "platform/serial_driver.h"

namespace {

// Plays the device at the other end of the line: the driver opens device() as its port, while the
// test reads and writes master(). If a step of the setup fails, device() stays empty.
class PseudoTerminal {
 public:
  PseudoTerminal() {
    // O_NOCTTY keeps it from becoming the controlling terminal of the test process.
    master_ = posix_openpt(O_RDWR | O_NOCTTY);
    // The other end can be opened only after grantpt and unlockpt have succeeded.
    if (master_ >= 0 && grantpt(master_) == 0 && unlockpt(master_) == 0) device_ = ptsname(master_);
  }
  ~PseudoTerminal() { Close(); }
  // The far end goes away: the device hangs up, as a pulled adapter does.
  void Close() {
    if (master_ >= 0) close(master_);
    // Marks it as closed, so that the destructor does not close the number a second time after a
    // test has done so.
    master_ = -1;
  }
  int master() const { return master_; }
  const std::string& device() const { return device_; }

  // Returns what has arrived by now, possibly nothing.
  std::string ReadAvailable() {
    std::string bytes;
    char buffer[256];
    ssize_t got;
    int flags = fcntl(master_, F_GETFL);
    // Non-blocking, the last read fails at once instead of waiting for more, which ends the loop.
    // The old flags are put back afterwards.
    fcntl(master_, F_SETFL, flags | O_NONBLOCK);
    // Gives the bytes 20 ms to come through.
    usleep(20000);
    while ((got = read(master_, buffer, sizeof buffer)) > 0) bytes.append(buffer, static_cast<size_t>(got));
    fcntl(master_, F_SETFL, flags);
    return bytes;
  }

 private:
  int master_ = -1;
  std::string device_;
};

// A line of 8 data bits in the form the driver takes it. With parity a second bit is set in the
// flags, which makes 3 out of 1.
SerialLineSettings EcuLine(uint32_t baud, uint8_t parity = 0) {
  SerialLineSettings line;
  line.length = 28;
  line.baudRate = baud;
  line.flags = parity ? 3 : 1;
  line.xonLimit = 2;
  line.xoffLimit = 4;
  line.byteSize = 8;
  line.parity = parity;
  line.xonChar = 0x13;
  line.xoffChar = 0x19;
  return line;
}

// The driver is one shared object, so a port left open would outlast its test; the terminal and
// the COM7 setting are new each time.
class PosixSerialDriverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running without a device.
    ASSERT_FALSE(pty.device().empty());
    ClearSettings();
    SetSetting("COM7", pty.device());
  }
  void TearDown() override { ClearSettings(); }

  SerialDriver& driver = SystemSerialDriver();
  PseudoTerminal pty;
};

// Names must match a setting exactly: COM70 is not taken for COM7, and com7 fails for its case.
// The mapping is looked up at each open, so settings changed in between count.
TEST_F(PosixSerialDriverTest, OnlyMappedNamesOpen) {
  for (const char* name : {"COM1", "COM3", "COM8", "COM70", "com7", ""}) {
    EXPECT_EQ(driver.Open(name), kInvalidSerial) << name;
  }
  EXPECT_EQ(driver.Open(nullptr), kInvalidSerial);
  SetSetting("COM9", "");
  EXPECT_EQ(driver.Open("COM9"), kInvalidSerial) << "an empty mapping opens nothing";
  SetSetting("COM9", "/nonexistent/tty");
  EXPECT_EQ(driver.Open("COM9"), kInvalidSerial);
}

TEST_F(PosixSerialDriverTest, DeviceThatIsNoTerminalDoesNotOpen) {
  // An array and not a literal, because mkstemp writes the final name over the six X's.
  char path[] = "/tmp/tavo-not-a-tty-XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  SetSetting("COM9", path);
  // The file exists and can be opened, so only a check for a terminal can refuse it.
  EXPECT_EQ(driver.Open("COM9"), kInvalidSerial);
  std::remove(path);
}

// The second open fails even though it comes from the same process, so a port has one handle at a
// time.
TEST_F(PosixSerialDriverTest, PortIsOpenedForThisProcessAlone) {
  SerialHandle port = driver.Open("COM7");
  ASSERT_NE(port, kInvalidSerial);
  EXPECT_EQ(driver.Open("COM7"), kInvalidSerial);
  EXPECT_TRUE(driver.Close(port));
  SerialHandle again = driver.Open("COM7");
  EXPECT_NE(again, kInvalidSerial) << "free again once closed";
  driver.Close(again);
  EXPECT_FALSE(driver.Close(again)) << "a closed handle is no port";
}

// Each case opens the port afresh, so it does not depend on what the last one set.
TEST_F(PosixSerialDriverTest, LineSettingsMakeARawLineWithoutFlowControl) {
  struct Case {
    uint32_t baud;
    uint8_t parity;
    speed_t speed;
  } cases[] = {{57600, 0, B57600}, {9600, 0, B9600}, {115200, 2, B115200}, {57600, 1, B57600}};
  for (const Case& c : cases) {
    SerialHandle port = driver.Open("COM7");
    ASSERT_NE(port, kInvalidSerial);
    EXPECT_TRUE(driver.SetEventMask(port, 0));
    EXPECT_TRUE(driver.SetTimeouts(port, SerialTimeouts()));
    EXPECT_TRUE(driver.SetLineSettings(port, EcuLine(c.baud, c.parity))) << c.baud;
    struct termios line;
    // On a pseudo-terminal both ends share one set of line settings, so what the driver set on its
    // end can be read from this one.
    ASSERT_EQ(tcgetattr(pty.master(), &line), 0);
    EXPECT_EQ(cfgetospeed(&line), c.speed) << c.baud;
    EXPECT_EQ(cfgetispeed(&line), c.speed) << c.baud;
    EXPECT_EQ(line.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(line.c_cflag & CSTOPB, 0u);
    // A pseudo-terminal keeps 8 bits without parity whatever is asked, so
    // parity shows only in being accepted.
    EXPECT_EQ(line.c_cflag & CRTSCTS, 0u);
    // CLOCAL ignores the modem lines and CREAD turns the receiver on; without them the port could
    // wait for a carrier or get no bytes.
    EXPECT_EQ(line.c_cflag & (CLOCAL | CREAD), static_cast<tcflag_t>(CLOCAL | CREAD));
    // Any of these would swallow or change bytes of a binary protocol, for example a carriage
    // return turned into a line feed.
    EXPECT_EQ(line.c_iflag & (IXON | IXOFF | ICRNL | INLCR | ISTRIP), 0u);
    // Otherwise input would be held until a line end, sent back to the device, or turned into
    // signals.
    EXPECT_EQ(line.c_lflag & (ICANON | ECHO | ISIG), 0u);
    EXPECT_EQ(line.c_oflag & OPOST, 0u);
    driver.Close(port);
  }
}

TEST_F(PosixSerialDriverTest, TheRatesAnST10MakesExactlyAreSetOutsideTermiosTable) {
  // What the chip makes at 40 MHz (250000, 625000, 1250000 baud) and at
  // 32 MHz (500000, 1000000): each is set as a rate of its own (BOTHER,
  // the extra-speed bit alone), whether termios has a constant or not.
  SerialHandle port = driver.Open("COM7");
  ASSERT_NE(port, kInvalidSerial);
  // One port stays open for all rates, so each is set on top of the 9600 of the round before.
  for (uint32_t rate : {250000u, 500000u, 625000u, 1000000u, 1250000u}) {
    SCOPED_TRACE(rate);
    ASSERT_TRUE(driver.SetLineSettings(port, EcuLine(rate)));
    struct termios line;
    ASSERT_EQ(tcgetattr(pty.master(), &line), 0);
    // This reads the code of the speed and not its number, so it shows that a free rate is in
    // force but not which.
    EXPECT_EQ(cfgetospeed(&line), static_cast<speed_t>(CBAUDEX));
    EXPECT_EQ(line.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    // And back to a rate of the table.
    ASSERT_TRUE(driver.SetLineSettings(port, EcuLine(9600)));
    ASSERT_EQ(tcgetattr(pty.master(), &line), 0);
    // Shows that the extra-speed bit is cleared again and does not stick to later rates.
    EXPECT_EQ(cfgetospeed(&line), static_cast<speed_t>(B9600));
  }
  driver.Close(port);
}

// Each setting differs in one point from a line that is accepted: a rate of 12345, parity 3, or 9
// data bits. They are refused rather than replaced by something near.
TEST_F(PosixSerialDriverTest, SettingsTermiosCannotGiveAreRefused) {
  SerialHandle port = driver.Open("COM7");
  ASSERT_NE(port, kInvalidSerial);
  SerialLineSettings odd = EcuLine(12345);
  EXPECT_FALSE(driver.SetLineSettings(port, odd));
  SerialLineSettings mark = EcuLine(57600, 3);
  EXPECT_FALSE(driver.SetLineSettings(port, mark));
  SerialLineSettings nine = EcuLine(57600);
  nine.byteSize = 9;
  EXPECT_FALSE(driver.SetLineSettings(port, nine));
  driver.Close(port);
}

TEST_F(PosixSerialDriverTest, BytesGoBothWaysAndTheQueueIsCounted) {
  SerialHandle port = driver.Open("COM7");
  ASSERT_NE(port, kInvalidSerial);
  ASSERT_TRUE(driver.SetLineSettings(port, EcuLine(57600)));
  uint32_t done = 0;
  // The bytes include FF, and the length is given, so nothing depends on a closing zero.
  EXPECT_TRUE(driver.Write(port, "FW1\x32\xff", 5, &done));
  EXPECT_EQ(done, 5u);
  EXPECT_EQ(pty.ReadAvailable(), std::string("FW1\x32\xff", 5));

  // Starts at 99 so that the 0 has to come from the driver.
  uint32_t count = 99;
  EXPECT_TRUE(driver.QueuedBytes(port, &count));
  EXPECT_EQ(count, 0u);
  ASSERT_EQ(write(pty.master(), "$\x01\r\n", 4), 4);
  usleep(20000);
  EXPECT_TRUE(driver.QueuedBytes(port, &count));
  EXPECT_EQ(count, 4u);
  char reply[4] = {};
  // Asks for less than the four bytes queued, so it need not wait, and the last byte must stay for
  // a later read.
  EXPECT_TRUE(driver.Read(port, reply, 3, &done));
  EXPECT_EQ(done, 3u);
  EXPECT_EQ(std::string(reply, 3), "$\x01\r") << "raw: no line-end translation";
  EXPECT_TRUE(driver.QueuedBytes(port, &count));
  EXPECT_EQ(count, 1u);
  driver.Close(port);
}

// A lost device must show as a failure and not as an empty queue, or a caller would go on waiting
// for an answer. Setting the time-outs and closing still succeed, so the handle can be given back.
TEST_F(PosixSerialDriverTest, OnADeviceThatWentAwayEveryCallFails) {
  SerialHandle port = driver.Open("COM7");
  ASSERT_NE(port, kInvalidSerial);
  ASSERT_TRUE(driver.SetLineSettings(port, EcuLine(57600)));
  // The port was opened first, as the hang-up has to meet a handle in use.
  pty.Close();
  uint32_t count = 0, done = 0;
  char bytes[4] = {};
  EXPECT_FALSE(driver.QueuedBytes(port, &count));
  // Waiting for four bytes without a time-out would wait for ever on a
  // device that only hung up.
  SerialTimeouts forever;
  ASSERT_TRUE(driver.SetTimeouts(port, forever));
  // A read from a device that hung up returns no bytes at once; the driver has to take that as the
  // end and not as a reason to try again.
  EXPECT_FALSE(driver.Read(port, bytes, 4, &done));
  EXPECT_EQ(done, 0u);
  EXPECT_FALSE(driver.Write(port, "w", 1, &done));
  EXPECT_TRUE(driver.Close(port));
}

// Left-over bytes could be taken for the answer to the first command of a new session.
TEST_F(PosixSerialDriverTest, BytesFromBeforeTheOpenAreDropped) {
  SerialHandle first = driver.Open("COM7");
  ASSERT_TRUE(driver.SetLineSettings(first, EcuLine(57600)));
  ASSERT_EQ(write(pty.master(), "stale", 5), 5);
  // Lets the bytes reach the queue before the close; otherwise the test could pass without having
  // anything to drop.
  usleep(20000);
  driver.Close(first);
  SerialHandle port = driver.Open("COM7");
  uint32_t count = 99;
  EXPECT_TRUE(driver.QueuedBytes(port, &count));
  EXPECT_EQ(count, 0u);
  driver.Close(port);
}

// A time-out is no failure: Read returns true and done tells how many bytes came, possibly none.
// Callers must look at both.
TEST_F(PosixSerialDriverTest, ReadTimeoutsFollowTheWindowsRules) {
  SerialHandle port = driver.Open("COM7");
  ASSERT_TRUE(driver.SetLineSettings(port, EcuLine(57600)));
  ASSERT_EQ(write(pty.master(), "ab", 2), 2);
  usleep(20000);
  char bytes[8] = {};
  uint32_t done = 0;

  SerialTimeouts immediate;
  // The largest interval with no total time-outs means no waiting at all.
  immediate.readIntervalTimeout = 0xFFFFFFFF;
  ASSERT_TRUE(driver.SetTimeouts(port, immediate));
  EXPECT_TRUE(driver.Read(port, bytes, 8, &done));
  EXPECT_EQ(done, 2u) << "what is there, at once";
  EXPECT_TRUE(driver.Read(port, bytes, 8, &done));
  EXPECT_EQ(done, 0u);

  SerialTimeouts total;
  // Eight bytes are asked for and one is there, so only the 30 ms can end the read. No sleep is
  // needed after the write, as the read itself waits that long.
  total.readTotalTimeoutConstant = 30;
  ASSERT_TRUE(driver.SetTimeouts(port, total));
  ASSERT_EQ(write(pty.master(), "c", 1), 1);
  EXPECT_TRUE(driver.Read(port, bytes, 8, &done));
  EXPECT_EQ(done, 1u) << "the total time-out ends a short read";

  SerialTimeouts firstByte;
  // With the multiplier at its largest value too, the read waits up to the constant for a first
  // byte and then returns with what is there, without waiting for all eight.
  firstByte.readIntervalTimeout = 0xFFFFFFFF;
  firstByte.readTotalTimeoutMultiplier = 0xFFFFFFFF;
  firstByte.readTotalTimeoutConstant = 30;
  ASSERT_TRUE(driver.SetTimeouts(port, firstByte));
  EXPECT_TRUE(driver.Read(port, bytes, 8, &done));
  EXPECT_EQ(done, 0u) << "nothing came within the constant";
  ASSERT_EQ(write(pty.master(), "de", 2), 2);
  usleep(20000);
  EXPECT_TRUE(driver.Read(port, bytes, 8, &done));
  EXPECT_EQ(done, 2u);
  EXPECT_EQ(std::string(bytes, 2), "de");
  driver.Close(port);
}

}  // namespace
