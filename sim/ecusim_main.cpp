// ecusim: one simulated ECU served on a pseudo-terminal. The terminal's
// device is linked from the path given with --link, which a test maps to a
// COM name. The ECU hears the host only while the host has the terminal
// open, as on a real cable (bytes the host sent just before it closed the
// port included); what the ECU sends meanwhile is lost. SIGUSR1 cycles the
// ECU's power; SIGUSR2 mends the line (its random faults, power cut and
// vanishing stop). The host's baud rate is read from the terminal's
// settings, which the master shares with the device the host opened. With
// --vanish-after the terminal closes mid-run, as a pulled USB adapter goes
// away, and a new one appears at the same link a while later.
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "sim/ecu_model.h"
#include "sim/ecusim_options.h"
#include "sim/pty_rate.h"
#include "sim/trace_folder.h"

namespace {

volatile sig_atomic_t g_stop = 0;
volatile sig_atomic_t g_powerCyclesAsked = 0;
volatile sig_atomic_t g_mendsAsked = 0;

void Stop(int) { g_stop = 1; }
void CyclePower(int) { g_powerCyclesAsked = g_powerCyclesAsked + 1; }
void MendLine(int) { g_mendsAsked = g_mendsAsked + 1; }

// How long a pulled adapter stays away before it is back.
constexpr uint64_t kVanishedUs = 2'000'000;
// A lag of the chip behind real time worth telling at the end: a simulated
// 100 ms of an idle line takes some 40 ms to run, 70 ms with a trace.
constexpr uint64_t kBehindToldUs = 250'000;

struct Rate {
  speed_t speed;
  uint32_t bitsPerSecond;
};

const Rate kRates[] = {
    {B300, 300},       {B600, 600},       {B1200, 1200},     {B2400, 2400},     {B4800, 4800},
    {B9600, 9600},     {B19200, 19200},   {B38400, 38400},   {B57600, 57600},   {B115200, 115200},
    {B230400, 230400}, {B460800, 460800}, {B921600, 921600},
};

uint32_t LineBaud(int terminal) {
  struct termios line;
  if (tcgetattr(terminal, &line) != 0) return 0;
  const speed_t speed = cfgetospeed(&line);
  for (const Rate& rate : kRates) {
    if (rate.speed == speed) return rate.bitsPerSecond;
  }
  return OtherLineRate(terminal);
}

uint64_t NowUs() {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<uint64_t>(now.tv_sec) * 1000000u + static_cast<uint64_t>(now.tv_nsec) / 1000u;
}

void SleepUs(uint64_t us) {
  struct timespec wait = {static_cast<time_t>(us / 1000000u), static_cast<long>(us % 1000000u) * 1000L};
  nanosleep(&wait, nullptr);
}

// A pseudo-terminal in raw mode at 57600 baud; its device name in `device`.
int OpenTerminal(std::string& device) {
  int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0) return -1;
  char name[128];
  if (grantpt(master) != 0 || unlockpt(master) != 0 || ptsname_r(master, name, sizeof name) != 0) {
    close(master);
    return -1;
  }
  device = name;
  // The settings belong to the terminal: they stay after this open ends.
  int slave = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  struct termios line;
  if (slave < 0 || tcgetattr(slave, &line) != 0) {
    if (slave >= 0) close(slave);
    close(master);
    return -1;
  }
  cfmakeraw(&line);
  line.c_cflag |= CLOCAL | CREAD;
  cfsetispeed(&line, B57600);
  cfsetospeed(&line, B57600);
  tcsetattr(slave, TCSANOW, &line);
  close(slave);
  return master;
}

// Removes the link only while it still leads to our terminal.
void RemoveLink(const std::string& link, const std::string& device) {
  char target[256];
  ssize_t length = readlink(link.c_str(), target, sizeof target - 1);
  if (length > 0) {
    target[length] = '\0';
    if (device == target) unlink(link.c_str());
  }
}

bool ReadFile(const std::string& path, std::vector<uint8_t>& bytes) {
  FILE* in = std::fopen(path.c_str(), "rb");
  if (!in) return false;
  uint8_t buffer[4096];
  size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, in)) > 0) bytes.insert(bytes.end(), buffer, buffer + got);
  const bool ok = !std::ferror(in);
  std::fclose(in);
  return ok;
}

bool WriteAll(int fd, const uint8_t* bytes, size_t count) {
  while (count > 0) {
    ssize_t put = write(fd, bytes, count);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    bytes += put;
    count -= static_cast<size_t>(put);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  sim::EcusimOptions options;
  std::string error;
  if (!sim::ParseEcusimOptions(std::vector<std::string>(argv + 1, argv + argc), options, error)) {
    std::fprintf(stderr, "ecusim: %s\nTry ecusim --help\n", error.c_str());
    return 2;
  }
  if (options.help) {
    std::fputs(sim::EcusimUsage().c_str(), stdout);
    return 0;
  }

  if (!options.flashInPath.empty() && !ReadFile(options.flashInPath, options.setup.flashImage)) {
    std::fprintf(stderr, "ecusim: cannot read %s: %s\n", options.flashInPath.c_str(), std::strerror(errno));
    return 1;
  }

  FILE* log = nullptr;
  if (!options.logPath.empty()) {
    log = std::fopen(options.logPath.c_str(), "w");
    if (!log) {
      std::fprintf(stderr, "ecusim: cannot write %s: %s\n", options.logPath.c_str(), std::strerror(errno));
      return 1;
    }
  }

  FILE* trace = nullptr;
  // The trace goes out in large writes: a line at a time is too slow for a
  // chip that must keep up with the line.
  if (!options.tracePath.empty()) {
    trace = std::fopen(options.tracePath.c_str(), "w");
    if (!trace) {
      std::fprintf(stderr, "ecusim: cannot write %s: %s\n", options.tracePath.c_str(), std::strerror(errno));
      if (log) std::fclose(log);
      return 1;
    }
    // Static: the buffer outlives main, for the streams exit flushes.
    static char traceBuffer[1 << 20];
    std::setvbuf(trace, traceBuffer, _IOFBF, sizeof traceBuffer);
  }

  std::string device;
  int master = OpenTerminal(device);
  if (master < 0) {
    std::fprintf(stderr, "ecusim: no pseudo-terminal: %s\n", std::strerror(errno));
    return 1;
  }

  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  action.sa_handler = Stop;  // no SA_RESTART: a signal ends the wait at once
  sigemptyset(&action.sa_mask);
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGHUP, &action, nullptr);
  action.sa_handler = CyclePower;
  sigaction(SIGUSR1, &action, nullptr);
  action.sa_handler = MendLine;
  sigaction(SIGUSR2, &action, nullptr);
  std::signal(SIGPIPE, SIG_IGN);

  const uint64_t start = NowUs();
  auto now = [start] { return NowUs() - start; };
  sim::EcuModel ecu(options.setup, 0);
  std::unique_ptr<sim::TraceFolder> folder;
  if (trace) {
    folder = std::make_unique<sim::TraceFolder>([trace](const std::string& line) {
      std::fwrite(line.data(), 1, line.size(), trace);
      std::fputc('\n', trace);
    });
    sim::TraceFolder* f = folder.get();
    ecu.OnInstruction([f](uint32_t, const std::string& text) { f->Write(text); },
                      [f](uint32_t address, bool instruction) { return f->Fold(address, instruction); });
  }
  if (log) {
    ecu.OnFrame([log](const std::vector<uint8_t>& frame) {
      for (size_t i = 0; i < frame.size(); ++i) std::fprintf(log, i ? " %02X" : "%02X", frame[i]);
      std::fputc('\n', log);
      std::fflush(log);
    });
    ecu.OnPower([log, &ecu, linked = ecu.BootLinkFitted()](bool on, uint64_t) mutable {
      if (linked && !ecu.BootLinkFitted()) std::fputs("boot link removed\n", log);
      linked = ecu.BootLinkFitted();
      std::fputs(on ? "power on\n" : "power off\n", log);
      std::fflush(log);
    });
  }

  // The link comes last: once it is there, the ECU answers.
  if (symlink(device.c_str(), options.link.c_str()) != 0) {
    std::fprintf(stderr, "ecusim: cannot make the link %s: %s\n", options.link.c_str(), std::strerror(errno));
    close(master);
    return 1;
  }

  std::vector<uint8_t> bytes(4096);
  sig_atomic_t powerCyclesDone = 0;
  sig_atomic_t mendsDone = 0;
  bool vanishDone = false;
  uint64_t vanishedAtUs = 0;
  int status = 0;
  uint64_t behindUs = 0;
  while (!g_stop) {
    if (g_powerCyclesAsked != powerCyclesDone) {
      powerCyclesDone = g_powerCyclesAsked;
      ecu.PowerCycle(now());
    }
    if (g_mendsAsked != mendsDone) {
      mendsDone = g_mendsAsked;
      ecu.MendLine();
    }
    const uint64_t vanishAfter = ecu.Faults().line.vanishAfterBytes;
    if (master >= 0 && !vanishDone && vanishAfter != 0 && ecu.FlashLinkBytes() >= vanishAfter) {
      // The adapter is pulled: the host's device hangs up, and what was on
      // its way in either direction is lost.
      vanishDone = true;
      vanishedAtUs = now();
      RemoveLink(options.link, device);
      close(master);
      master = -1;
    }
    if (master < 0) {
      const uint64_t t = now();
      if (t >= vanishedAtUs + kVanishedUs) {
        master = OpenTerminal(device);
        if (master < 0 || symlink(device.c_str(), options.link.c_str()) != 0) {
          std::fprintf(stderr, "ecusim: cannot bring the terminal back at %s: %s\n", options.link.c_str(),
                       std::strerror(errno));
          status = 1;
          break;
        }
        continue;
      }
      ecu.RunUntil(t);
      ecu.DiscardArrived(t);
      SleepUs(1000);
      continue;
    }
    struct pollfd terminal = {master, POLLIN, 0};
    if (poll(&terminal, 1, 0) < 0) terminal.revents = 0;
    const bool input = (terminal.revents & POLLIN) != 0;
    // A hang-up: nobody has the port open (bytes sent just before the
    // close are still there to read).
    const bool hostThere = (terminal.revents & POLLHUP) == 0;
    const uint32_t baud = LineBaud(master);
    if (input) {
      ssize_t got = read(master, bytes.data(), bytes.size());
      if (got > 0) {
        // They were on the line before they could be read.
        const uint64_t onLineUs = static_cast<uint64_t>(got) * ecu.ByteTimeUs(baud);
        const uint64_t t = now();
        ecu.HostSends(bytes.data(), static_cast<size_t>(got), t > onLineUs ? t - onLineUs : 0, baud);
      }
    }
    const uint64_t t = now();
    ecu.RunUntil(t);
    // A chip slower than real time answers late: a host that gives up on it
    // then fails for the simulator's sake, which the end of the run tells.
    behindUs = std::max(behindUs, now() - t);
    if (!hostThere) {
      // What the ECU sends meanwhile goes nowhere.
      ecu.DiscardArrived(t);
      if (!input) SleepUs(1000);
      continue;
    }
    const size_t arrived = ecu.TakeArrived(bytes.data(), bytes.size(), t, baud);
    if (arrived > 0) WriteAll(master, bytes.data(), arrived);
    if (input) continue;

    const uint64_t next = std::min(ecu.NextEventUs(), ecu.NextArrivalUs());
    const uint64_t later = now();
    uint64_t waitUs = next == sim::kNever ? 100000 : (next > later ? next - later : 0);
    if (waitUs > 100000) waitUs = 100000;
    struct timespec timeout = {static_cast<time_t>(waitUs / 1000000u), static_cast<long>(waitUs % 1000000u) * 1000L};
    terminal.revents = 0;
    ppoll(&terminal, 1, &timeout, nullptr);
  }

  // Only our own link goes.
  if (master >= 0) {
    RemoveLink(options.link, device);
    close(master);
  }
  if (log) std::fclose(log);
  if (behindUs >= kBehindToldUs) {
    std::fprintf(stderr, "ecusim: the chip fell up to %llu ms behind real time\n",
                 static_cast<unsigned long long>(behindUs / 1000));
  }
  // A loop the chip was in when it stopped gets its count.
  if (folder) folder->Flush();
  if (trace && std::fclose(trace) != 0) {
    std::fprintf(stderr, "ecusim: cannot write %s\n", options.tracePath.c_str());
    return 1;
  }
  if (!options.flashOutPath.empty()) {
    const std::vector<uint8_t>& image = ecu.Flash().Image();
    FILE* out = std::fopen(options.flashOutPath.c_str(), "wb");
    const bool written = out && std::fwrite(image.data(), 1, image.size(), out) == image.size();
    if ((out && std::fclose(out) != 0) || !written) {
      std::fprintf(stderr, "ecusim: cannot write %s\n", options.flashOutPath.c_str());
      return 1;
    }
  }
  return status;
}
