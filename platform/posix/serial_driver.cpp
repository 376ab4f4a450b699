// The serial device on POSIX. A COM name opens the device that the settings
// file maps it to ("COM3=/dev/ttyUSB0"); a name without such a line opens
// nothing, exactly like a port that does not exist, so no device is ever
// opened that the technician did not name. The port is opened for this
// process alone (TIOCEXCL and an flock), set raw through termios, and read
// with the semantics of the Windows time-outs.
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <ctime>
#include <map>

#include "platform/platform.h"
#include "platform/posix/line_rate.h"
#include "platform/serial_driver.h"

namespace {

constexpr uint32_t kMaxDword = 0xFFFFFFFF;

struct Rate {
  uint32_t bitsPerSecond;
  speed_t speed;
};

const Rate kRates[] = {
    {300, B300},     {600, B600},     {1200, B1200},     {2400, B2400},     {4800, B4800},
    {9600, B9600},   {19200, B19200}, {38400, B38400},   {57600, B57600},   {115200, B115200},
    {230400, B230400}, {460800, B460800}, {921600, B921600},
};

// Rates set as rates of their own once the rest is (line_rate.h): what an
// ST10 makes exactly at 40, 32 and 20 MHz (1250000, 625000 and 250000;
// 1000000 and 500000; 625000), which common adapters take. termios has no
// constant for some, and glibc's for the others vary by system.
const uint32_t kOtherRates[] = {250000, 500000, 625000, 1000000, 1250000};

bool OtherRate(uint32_t bitsPerSecond) {
  for (uint32_t rate : kOtherRates) {
    if (rate == bitsPerSecond) return true;
  }
  return false;
}

bool SpeedFor(uint32_t bitsPerSecond, speed_t* speed) {
  for (const Rate& rate : kRates) {
    if (rate.bitsPerSecond == bitsPerSecond) {
      *speed = rate.speed;
      return true;
    }
  }
  return false;
}

int Fd(SerialHandle port) { return static_cast<int>(port); }

// Raises or drops one modem line. A device without modem lines (a
// pseudo-terminal) has nothing to hold, which is no failure.
bool SetModemLine(int fd, int line, bool on) {
  if (ioctl(fd, on ? TIOCMBIS : TIOCMBIC, &line) == 0) return true;
  return errno == ENOTTY || errno == EINVAL;
}

int64_t NowMs() {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec * 1000LL + now.tv_nsec / 1000000L;
}

class PosixSerialDriver : public SerialDriver {
 public:
  SerialHandle Open(const char* portName) override {
    if (!portName) return kInvalidSerial;
    const char* device = GetSetting(portName);
    if (!device || !*device) return kInvalidSerial;
    // Without O_NONBLOCK the open of a modem port would wait for a carrier.
    int fd = open(device, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return kInvalidSerial;
    if (!isatty(fd) || ioctl(fd, TIOCEXCL) != 0 || flock(fd, LOCK_EX | LOCK_NB) != 0) {
      close(fd);
      return kInvalidSerial;
    }
    int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
      CloseFd(fd);
      return kInvalidSerial;
    }
    // The open raises DTR and RTS; they stay low as on Windows. Bytes that
    // reached the device while nobody had it open are not part of any reply.
    SetModemLine(fd, TIOCM_DTR, false);
    SetModemLine(fd, TIOCM_RTS, false);
    tcflush(fd, TCIOFLUSH);
    timeouts_[fd] = SerialTimeouts();
    return fd;
  }

  bool SetEventMask(SerialHandle port, uint32_t) override { return Known(port); }

  bool SetTimeouts(SerialHandle port, const SerialTimeouts& timeouts) override {
    if (!Known(port)) return false;
    timeouts_[Fd(port)] = timeouts;
    return true;
  }

  bool SetLineSettings(SerialHandle port, const SerialLineSettings& settings) override {
    if (!Known(port)) return false;
    int fd = Fd(port);
    struct termios line;
    speed_t speed = B38400;
    const bool other = OtherRate(settings.baudRate);
    if (tcgetattr(fd, &line) != 0 || (!other && !SpeedFor(settings.baudRate, &speed))) return false;
    cfmakeraw(&line);
    line.c_cflag &= static_cast<tcflag_t>(~(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS));
    line.c_cflag |= CLOCAL | CREAD;
    line.c_iflag &= static_cast<tcflag_t>(~(INPCK | IXON | IXOFF | IXANY));
    switch (settings.byteSize) {
      case 5: line.c_cflag |= CS5; break;
      case 6: line.c_cflag |= CS6; break;
      case 7: line.c_cflag |= CS7; break;
      case 8: line.c_cflag |= CS8; break;
      default: return false;
    }
    switch (settings.parity) {
      case 0: break;
      case 1: line.c_cflag |= PARENB | PARODD; break;
      case 2: line.c_cflag |= PARENB; break;
      default: return false;  // mark and space parity
    }
    switch (settings.stopBits) {
      case 0: break;
      case 2: line.c_cflag |= CSTOPB; break;
      default: return false;  // one and a half
    }
    const uint32_t flags = settings.flags;
    const uint32_t dtrControl = (flags >> 4) & 3;
    const uint32_t rtsControl = (flags >> 12) & 3;
    if (flags & (1u << 1)) line.c_iflag |= INPCK;
    if ((flags & (1u << 2)) || rtsControl == 2) line.c_cflag |= CRTSCTS;
    if (flags & (1u << 8)) line.c_iflag |= IXON;
    if (flags & (1u << 9)) line.c_iflag |= IXOFF;
    line.c_cc[VSTART] = static_cast<cc_t>(settings.xonChar);
    line.c_cc[VSTOP] = static_cast<cc_t>(settings.xoffChar);
    line.c_cc[VMIN] = 1;
    line.c_cc[VTIME] = 0;
    if (cfsetispeed(&line, speed) != 0 || cfsetospeed(&line, speed) != 0) return false;
    if (tcsetattr(fd, TCSANOW, &line) != 0) return false;
    if (other && !SetOtherLineRate(fd, settings.baudRate)) return false;
    return SetModemLine(fd, TIOCM_DTR, dtrControl != 0) && SetModemLine(fd, TIOCM_RTS, rtsControl != 0);
  }

  bool QueuedBytes(SerialHandle port, uint32_t* count) override {
    *count = 0;
    int waiting = 0;
    if (!Known(port) || ioctl(Fd(port), FIONREAD, &waiting) != 0) return false;
    *count = waiting > 0 ? static_cast<uint32_t>(waiting) : 0;
    return true;
  }

  // Windows' rules: all time-outs 0 waits for the whole count; an interval
  // of MAXDWORD with no total returns what is there at once; MAXDWORD for
  // interval and multiplier with a constant waits up to the constant for the
  // first byte; otherwise a total time-out (multiplier x count + constant)
  // and an interval time-out between bytes, each 0 when unused.
  bool Read(SerialHandle port, void* bytes, uint32_t count, uint32_t* done) override {
    *done = 0;
    if (!Known(port)) return false;
    int fd = Fd(port);
    const SerialTimeouts& t = timeouts_[fd];
    const bool immediate = t.readIntervalTimeout == kMaxDword && t.readTotalTimeoutMultiplier == 0 &&
                           t.readTotalTimeoutConstant == 0;
    const bool firstByteOnly = t.readIntervalTimeout == kMaxDword && t.readTotalTimeoutMultiplier == kMaxDword &&
                               t.readTotalTimeoutConstant != 0 && t.readTotalTimeoutConstant != kMaxDword;
    int64_t totalMs = -1;
    if (firstByteOnly) {
      totalMs = t.readTotalTimeoutConstant;
    } else if (!immediate && (t.readTotalTimeoutMultiplier || t.readTotalTimeoutConstant)) {
      totalMs = int64_t{t.readTotalTimeoutMultiplier} * count + t.readTotalTimeoutConstant;
    }
    const int64_t intervalMs = (immediate || firstByteOnly || t.readIntervalTimeout == 0) ? -1 : t.readIntervalTimeout;
    const int64_t start = NowMs();
    int64_t lastByte = start;
    uint8_t* into = static_cast<uint8_t*>(bytes);
    while (*done < count) {
      int waitMs = -1;
      if (immediate || (firstByteOnly && *done > 0)) {
        waitMs = 0;
      } else {
        int64_t now = NowMs();
        int64_t limit = -1;
        if (totalMs >= 0) limit = start + totalMs - now;
        if (intervalMs >= 0 && *done > 0) {
          int64_t gap = lastByte + intervalMs - now;
          limit = limit < 0 ? gap : (gap < limit ? gap : limit);
        }
        if (limit != -1) waitMs = static_cast<int>(limit < 0 ? 0 : limit);
      }
      struct pollfd input = {fd, POLLIN, 0};
      int ready = poll(&input, 1, waitMs);
      if (ready < 0 && errno == EINTR) continue;
      if (ready < 0) return false;
      if (ready == 0) break;  // time is up
      ssize_t got = read(fd, into + *done, count - *done);
      if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      // 0: the device hung up (a pulled USB adapter, a closed terminal).
      // Nothing will come any more: the read fails at once, whatever came.
      if (got <= 0) return false;
      *done += static_cast<uint32_t>(got);
      lastByte = NowMs();
    }
    return true;
  }

  bool Write(SerialHandle port, const void* bytes, uint32_t count, uint32_t* done) override {
    *done = 0;
    if (!Known(port)) return false;
    const uint8_t* from = static_cast<const uint8_t*>(bytes);
    while (*done < count) {
      ssize_t put = write(Fd(port), from + *done, count - *done);
      if (put < 0 && errno == EINTR) continue;
      if (put <= 0) return false;
      *done += static_cast<uint32_t>(put);
    }
    return true;
  }

  bool Close(SerialHandle port) override {
    if (!Known(port)) return false;
    CloseFd(Fd(port));
    return true;
  }

 private:
  // Only descriptors this driver opened are ports.
  bool Known(SerialHandle port) const { return port >= 0 && port <= INT32_MAX && timeouts_.count(Fd(port)) != 0; }

  // The exclusive mode outlives the descriptor on a device that someone
  // else also holds open (a simulator holding a pseudo-terminal): drop it.
  void CloseFd(int fd) {
    ioctl(fd, TIOCNXCL);
    close(fd);
    timeouts_.erase(fd);
  }

  std::map<int, SerialTimeouts> timeouts_;
};

}  // namespace

SerialDriver& SystemSerialDriver() {
  static PosixSerialDriver driver;
  return driver;
}
