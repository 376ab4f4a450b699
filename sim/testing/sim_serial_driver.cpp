/*
 * Answers serial port calls from ECU models instead of hardware, in the virtual time of the test
 * platform. A port name must be attached to a model before it can be opened; the handle then leads
 * each call to that model. Writes go to the model with the current time and baud rate, and reads
 * advance the platform's clock until bytes arrive or a time-out ends the wait. Each call passes
 * through one check that records it and can make it fail on request, and a test can afterwards
 * inspect what was called, set and written.
 */
#include "sim/testing/sim_serial_driver.h"

#include <algorithm>

namespace sim {

// The driver installed before is kept and put back by the destructor, so nested instances have to
// be destroyed in reverse order of creation.
SimSerialDriver::SimSerialDriver(TestPlatform& platform) : platform_(platform), previous_(InstallSerialDriver(this)) {}

SimSerialDriver::~SimSerialDriver() { InstallSerialDriver(previous_); }

// Only the address is kept, so the model must outlive its use here. Attaching another model to the
// name affects later opens; a port already open keeps the one it has.
void SimSerialDriver::Attach(const std::string& portName, EcuModel& ecu) { ecus_[portName] = &ecu; }

void SimSerialDriver::Fail(Call call, bool fail) {
  // Removing first keeps at most one entry per call, so a single Fail with false is enough to
  // clear it.
  failing_.erase(std::remove(failing_.begin(), failing_.end(), call), failing_.end());
  if (fail) failing_.push_back(call);
}

void SimSerialDriver::LimitRates(uint32_t taken, uint32_t carried) {
  taken_ = taken;
  carried_ = carried;
}

int SimSerialDriver::Opens(const std::string& portName) const {
  auto found = opens_.find(portName);
  return found == opens_.end() ? 0 : found->second;
}

const std::vector<uint8_t>& SimSerialDriver::Written(const std::string& portName) const {
  // Static, so that the returned reference stays valid for a port that was never written.
  static const std::vector<uint8_t> kNothing;
  auto found = written_.find(portName);
  return found == written_.end() ? kNothing : found->second;
}

bool SimSerialDriver::Fails(Call call, const char* name) {
  // Recorded before the failure is decided, so calls that fail are in the list too. Callers run
  // this check before looking up the handle, which records calls on invalid handles as well.
  calls_.push_back(name);
  return std::find(failing_.begin(), failing_.end(), call) != failing_.end();
}

SimSerialDriver::OpenPort* SimSerialDriver::Find(SerialHandle port) {
  auto found = open_.find(port);
  return found == open_.end() ? nullptr : &found->second;
}

SerialHandle SimSerialDriver::Open(const char* portName) {
  const std::string name = portName ? portName : "";
  if (Fails(Call::kOpen, ("Open " + name).c_str())) return kInvalidSerial;
  auto ecu = ecus_.find(name);
  if (ecu == ecus_.end()) return kInvalidSerial;
  for (const auto& port : open_) {
    if (port.second.name == name) return kInvalidSerial;  // no sharing
  }
  // Whatever reached the line while nobody listened is gone.
  ecu->second->DiscardArrived(platform_.NowUs());
  const SerialHandle handle = nextHandle_++;
  // The baud rate is 0 until SetLineSettings succeeds. Handles count up and are not reused after a
  // close, so an old handle does not reach a newer port.
  open_[handle] = OpenPort{name, ecu->second, 0, SerialTimeouts()};
  ++opens_[name];
  return handle;
}

bool SimSerialDriver::SetEventMask(SerialHandle port, uint32_t mask) {
  if (Fails(Call::kSetEventMask, "SetEventMask") || !Find(port)) return false;
  lastEventMask_ = mask;
  return true;
}

bool SimSerialDriver::SetTimeouts(SerialHandle port, const SerialTimeouts& timeouts) {
  if (Fails(Call::kSetTimeouts, "SetTimeouts")) return false;
  OpenPort* open = Find(port);
  if (!open) return false;
  open->timeouts = timeouts;
  lastTimeouts_ = timeouts;
  return true;
}

bool SimSerialDriver::SetLineSettings(SerialHandle port, const SerialLineSettings& settings) {
  if (Fails(Call::kSetLineSettings, "SetLineSettings")) return false;
  OpenPort* open = Find(port);
  if (!open) return false;
  // A refused rate leaves the port's former settings in place and is not added to ratesSet_. A
  // limit of 0 means no limit.
  if (taken_ != 0 && settings.baudRate > taken_) return false;
  lastLineSettings_ = settings;
  open->baud = settings.baudRate;
  ratesSet_.push_back(settings.baudRate);
  return true;
}

bool SimSerialDriver::QueuedBytes(SerialHandle port, uint32_t* count) {
  *count = 0;
  if (Fails(Call::kQueuedBytes, "QueuedBytes")) return false;
  OpenPort* open = Find(port);
  if (!open) return false;
  if (!Carried(*open)) open->ecu->DiscardArrived(platform_.NowUs());
  *count = static_cast<uint32_t>(open->ecu->BytesArrived(platform_.NowUs(), open->baud));
  return true;
}

// A read waits in virtual time, by the rules of the Windows time-outs: with
// all of them 0 until the whole count has arrived; an interval of MAXDWORD
// with no total takes what is there at once; MAXDWORD for interval and
// multiplier with a constant waits up to the constant for the first byte;
// otherwise a total (multiplier x count + constant) and an interval between
// bytes, each unused when 0.
bool SimSerialDriver::Read(SerialHandle port, void* bytes, uint32_t count, uint32_t* done) {
  *done = 0;
  if (Fails(Call::kRead, "Read")) return false;
  OpenPort* open = Find(port);
  if (!open) return false;
  constexpr uint32_t kMax = 0xFFFFFFFF;
  const SerialTimeouts& t = open->timeouts;
  const bool immediate =
      t.readIntervalTimeout == kMax && t.readTotalTimeoutMultiplier == 0 && t.readTotalTimeoutConstant == 0;
  const bool firstByteOnly = t.readIntervalTimeout == kMax && t.readTotalTimeoutMultiplier == kMax &&
                             t.readTotalTimeoutConstant != 0 && t.readTotalTimeoutConstant != kMax;
  const uint64_t startUs = platform_.NowUs();
  uint64_t deadlineUs = kNever;
  if (firstByteOnly) {
    deadlineUs = startUs + uint64_t{t.readTotalTimeoutConstant} * 1000;
  } else if (!immediate && (t.readTotalTimeoutMultiplier || t.readTotalTimeoutConstant)) {
    // In microseconds: multiplier 2, constant 100 and count 10 give 120 ms, or 120000. The 64-bit
    // product keeps a large multiplier or count from wrapping.
    deadlineUs = startUs + (uint64_t{t.readTotalTimeoutMultiplier} * count + t.readTotalTimeoutConstant) * 1000;
  }
  const uint64_t intervalUs =
      immediate || firstByteOnly || t.readIntervalTimeout == 0 ? kNever : uint64_t{t.readIntervalTimeout} * 1000;
  // Beyond a minute of waiting without a time-out, nothing is coming.
  const uint64_t giveUpUs = startUs + 60'000'000u;
  uint64_t lastByteUs = startUs;
  uint8_t* into = static_cast<uint8_t*>(bytes);
  for (;;) {
    if (!Carried(*open)) open->ecu->DiscardArrived(platform_.NowUs());
    // Each pass appends behind the bytes already taken and asks for no more than the rest of the
    // count.
    const size_t got = open->ecu->TakeArrived(into + *done, count - *done, platform_.NowUs(), open->baud);
    if (got > 0) {
      *done += static_cast<uint32_t>(got);
      lastByteUs = platform_.NowUs();
    }
    if (*done == count || immediate || (firstByteOnly && *done > 0)) return true;
    uint64_t limitUs = deadlineUs;
    // The interval runs from the last pass that brought bytes, so it cannot end a read before the
    // first byte.
    if (intervalUs != kNever && *done > 0) limitUs = std::min(limitUs, lastByteUs + intervalUs);
    // The wait also stops at the model's own events, so each pass looks again at what has arrived
    // after one of them.
    const uint64_t next = std::min(open->ecu->NextArrivalUs(), open->ecu->NextEventUs());
    if (next > limitUs) {
      // Time moves to the limit even though nothing more came, so the caller sees the full wait go
      // by. As on Windows, a time-out is a success with a short count in *done.
      if (limitUs > platform_.NowUs()) platform_.AdvanceUs(limitUs - platform_.NowUs());
      return true;  // timed out
    }
    // With no limit and nothing due, both values are kNever and the test above doesn't catch it.
    // The read is counted and returns what it has, without advancing the clock, so that the test
    // can go on.
    if (next == kNever || next > giveUpUs) {
      ++readsThatWouldHang_;
      return true;
    }
    if (next > platform_.NowUs()) platform_.AdvanceUs(next - platform_.NowUs());
  }
}

bool SimSerialDriver::Write(SerialHandle port, const void* bytes, uint32_t count, uint32_t* done) {
  *done = 0;
  if (Fails(Call::kWrite, "Write")) return false;
  OpenPort* open = Find(port);
  if (!open) return false;
  const uint8_t* from = static_cast<const uint8_t*>(bytes);
  std::vector<uint8_t>& log = written_[open->name];
  log.insert(log.end(), from, from + count);
  // Bytes on a line that doesn't carry the rate are logged and reported as written, but the model
  // never gets them.
  if (Carried(*open)) open->ecu->HostSends(from, count, platform_.NowUs(), open->baud);
  *done = count;
  return true;
}

bool SimSerialDriver::Close(SerialHandle port) {
  if (Fails(Call::kClose, "Close")) {
    open_.erase(port);  // a failed close still ends the handle
    return false;
  }
  // False for a handle that is not open, such as one closed before.
  return open_.erase(port) != 0;
}

}  // namespace sim
