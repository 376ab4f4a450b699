#include "st10flasher/monitor_link.h"

#include <algorithm>
#include <cmath>
#include <deque>
#include <functional>
#include <utility>

#include "platform/platform.h"
#include "st10flasher/chip/chip_images.h"
#include "st10flasher/line_crc.h"
#include "st10flasher/text.h"

namespace st10 {

namespace {

constexpr uint32_t kMaxDword = 0xFFFFFFFF;
constexpr uint32_t kReadBytes = 4096;

constexpr uint8_t kIdentificationByte = 0xD5;
constexpr uint8_t kCommandStart = 0x5A;
constexpr uint8_t kReplyStart = 0xA5;
constexpr size_t kMaxPayload = 504;  // the monitor's frame buffer

enum Status : uint8_t {
  kDone = 0x00,
  kGarbled = 0x01,
  kUnknownCommand = 0x02,
  kBadArgument = 0x03,
  kEraseFailed = 0x04,
  kProgramFailed = 0x05,
};

// How long the chip may take, after the last byte sent.
constexpr uint32_t kAnswerMs = 1000;
constexpr uint32_t kEraseMs = 15000;
constexpr uint32_t kScanMsPer64Kb = 1000;
// Once a reply has begun, its bytes follow one another at once: a gap this
// long inside it means a byte was lost (no real adapter holds a byte back
// so long).
constexpr uint32_t kReplyGapMs = 200;
constexpr uint32_t kSettleQuietMs = 20;
// A chip that sends not a single byte through two waits in a row, and for
// this long in all, has gone (its power, most likely): a command lost on the
// line whole is rare, twice running rarer still.
constexpr uint32_t kDeadMs = 3000;
// What a chip that answers nothing, an identify included, most likely means.
constexpr const char* kSilentCauses = "has the ECU lost power, or the cable come off?";
constexpr size_t kWindow = 2;  // program commands on their way at once

constexpr uint16_t kST10F269 = 0x0269;
constexpr size_t kIdentityLength = 13;  // the identification payload (PROTOCOL.md, command I)


// The bytes stage 2 sends instead of an answer (PROTOCOL.md, "The load"):
// E5h stage 2a's, the others stage 2b's and stage 3's.
constexpr uint8_t kNoXram = 0xE1;
constexpr uint8_t kNoXram1 = 0xE2;
constexpr uint8_t kPacketLate = 0xE4;
constexpr uint8_t kStage2Damaged = 0xE5;
constexpr uint8_t kPacketDamaged = 0xE6;
// Stage 2's answers and packets.
constexpr uint8_t kSyncByte = 0x55;
constexpr uint8_t kAnswerStart = 0xA7;
constexpr uint8_t kFiller = 0xFF;
constexpr uint8_t kRate = 'R', kBlock = 'B', kJump = 'J', kGo = 'G';
constexpr size_t kRateRequestSize = 4;  // stage 2a's: the rate and its complement
constexpr size_t kStage2PacketSize = 6;  // a packet without data: command, its complement, argument, check
constexpr size_t kMonitorBlock = 128;  // the monitor's bytes in one B packet

// The load's waits. Stage 2's own: a wrap of T3 without a byte (13 ms at
// 40 MHz) ends 2a's take of 2b and 2b's packets (E4h); 16 such spells or
// answers E4h/E6h without a good packet between return 2b to the bootstrap
// rate.
constexpr uint32_t kLoadBudgetMs = 20000;
constexpr uint32_t kSignWaitMs = 30;      // after stage 2a's last byte, for its sign or E5h
constexpr uint32_t kFillerWaitMs = 20;    // after a filler byte, for the same
constexpr size_t kSingleFillers = 16;     // sent one at a time before the rest of a retake goes at once
// Fillers one at a time without an answer after a whole retake went: no
// loader of ours takes bytes any more (below, the boot code asked again).
constexpr size_t kSilentFillers = 32;
// A quiet line that long gives broken code a whole watchdog period to reset
// the chip at 40 MHz (210 ms at the longest, docs/st10f269.md §5); a longer
// period is met by the next zero byte.
constexpr uint32_t kRestartQuietMs = 250;
constexpr uint32_t kRestartAnswerMs = 100;  // for D5h to the zero byte that asks the boot code again
constexpr uint16_t kLeastCount = 40;      // less makes no bootstrap reload: garbage
constexpr uint32_t kRateChangeMs = 1;     // for stage 2 to change the rate after its answer
constexpr uint32_t kAnswerMarginMs = 30;
constexpr uint32_t kPacketAnswerMs = 100;  // after four bytes that make no rate, for stage 2a's measure
constexpr uint32_t kAnswerRestMs = 50;     // for the rest of an answer once it began
constexpr uint32_t kProbeMs = 300;          // for the monitor's answer to I while the state is unknown
constexpr int kRateTries = 4;               // R without an answer before the next slower rate
constexpr int kFastTries = 4;               // packets in a row without an answer before coming down
constexpr double kRateTolerance = 0.025;

// The byte stage 2 sends when it cannot go on at all, and what it means.
const char* Stage2Refusal(uint8_t byte) {
  switch (byte) {
    case kNoXram:
      return "The ECU's boot code left the chip's XRAM off and locked it (EINIT), so the flash monitor has no "
             "memory to run in; nothing was erased. Have the ECU reprogrammed through its bootstrap pin";
    case kNoXram1:
      return "The ECU's boot code switched the chip's X-bus on without its XRAM1 and locked it (EINIT), so the "
             "flash monitor has no memory to run in; nothing was erased. Have the ECU reprogrammed through its "
             "bootstrap pin";
    default:
      return nullptr;
  }
}

void TakeIdentity(const std::vector<uint8_t>& payload, ChipInfo* info) {
  info->chipCode = static_cast<uint16_t>(payload[0] | payload[1] << 8);
  info->flashKb = static_cast<uint16_t>(payload[2] | payload[3] << 8);
  info->blocks = payload[4];
  info->monitorMajor = payload[5];
  info->monitorMinor = payload[6];
  info->state = static_cast<uint16_t>(payload[7] | payload[8] << 8);
  info->entryCp = static_cast<uint16_t>(payload[9] | payload[10] << 8);
  info->wdtcon = static_cast<uint16_t>(payload[11] | payload[12] << 8);
}

void Put32(std::vector<uint8_t>& bytes, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

uint32_t Get32(const std::vector<uint8_t>& bytes, size_t at) {
  return bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 | static_cast<uint32_t>(bytes[at + 3]) << 24;
}

// The frame is sized once and filled in place: start, command, length (low
// byte first), payload, CRC-16 of all but the start byte.
std::vector<uint8_t> Frame(uint8_t command, const std::vector<uint8_t>& payload) {
  const size_t length = payload.size();
  std::vector<uint8_t> frame(4 + length + 2);
  frame[0] = kCommandStart;
  frame[1] = command;
  frame[2] = static_cast<uint8_t>(length & 0xFF);
  frame[3] = static_cast<uint8_t>(length >> 8);
  std::copy(payload.begin(), payload.end(), frame.begin() + 4);
  const uint16_t crc = Crc16(frame.data() + 1, 3 + length);
  frame[4 + length] = static_cast<uint8_t>(crc & 0xFF);
  frame[5 + length] = static_cast<uint8_t>(crc >> 8);
  return frame;
}

std::vector<uint8_t> Range(uint32_t address, uint32_t length) {
  std::vector<uint8_t> payload;
  Put32(payload, address);
  Put32(payload, length);
  return payload;
}

SerialLineSettings LineSettings(uint32_t baud) {
  SerialLineSettings settings;
  settings.length = 28;  // the size of a DCB
  settings.baudRate = baud;
  settings.flags = 1;  // binary; no parity check, no flow control, DTR and RTS low
  settings.byteSize = 8;
  settings.parity = 0;
  settings.stopBits = 0;
  settings.xonChar = 0x11;  // unused without XON/XOFF, but they must differ
  settings.xoffChar = 0x13;
  return settings;
}

uint32_t ScanWaitMs(uint32_t length) { return kScanMsPer64Kb * (length / 0x10000 + 1); }

// When to give up on a piece of monitor work: after kPatienceMs without
// progress, once an attempt has failed with something heard (the line's
// fault), or when the chip has gone silent (see Judge), whichever comes
// first. A silent attempt alone never spends the patience: one wait for an
// erase is longer than it.
class Patience {
 public:
  enum class Silence { kBearable, kLine, kGone };

  // `stillThere` asks the chip once it seems gone (Monitor::StillThere);
  // without it, such a chip is gone.
  explicit Patience(std::function<bool()> stillThere = nullptr)
      : sinceMs_(ClockMs()), stillThere_(std::move(stillThere)) {}
  void Progress() {
    sinceMs_ = ClockMs();
    silences_ = 0;
    silentMs_ = 0;
  }
  // After a failed attempt that took `tookMs`. When nothing at all came back
  // through two attempts in a row and kDeadMs, the chip is asked: kGone when
  // it is silent to that too. When it answers, the silences were the line's
  // and the count starts again, but the third time in one piece of work
  // gives kLine: a line that loses commands so often is given up on.
  Silence Judge(bool silent, uint64_t tookMs) {
    if (!silent) {
      silences_ = 0;
      silentMs_ = 0;
      return Silence::kBearable;
    }
    ++silences_;
    silentMs_ += tookMs;
    if (silences_ < 2 || silentMs_ < kDeadMs) return Silence::kBearable;
    if (!stillThere_ || !stillThere_()) return Silence::kGone;
    silences_ = 0;
    silentMs_ = 0;
    return ++answered_ < 3 ? Silence::kBearable : Silence::kLine;
  }
  bool Spent() const { return ClockMs() - sinceMs_ >= kPatienceMs; }

 private:
  uint64_t sinceMs_;
  std::function<bool()> stillThere_;
  int silences_ = 0;
  uint64_t silentMs_ = 0;
  int answered_ = 0;
};

// The failure when the line, not the chip, wore out the patience.
std::string LineText(const char* what) {
  return Format("The serial line garbled the %s command or its answers for %u s on end: check the cable and its "
                "connectors, cycle the ECU's power and run the update again",
                what, kPatienceMs / 1000);
}

}  // namespace

// ---- The line. ----

bool Line::Open(const char* name, uint32_t baud, std::string* error) {
  Close();
  name_ = name ? name : "";
  SerialDriver& driver = CurrentSerialDriver();
  handle_ = driver.Open(name_.c_str());
  if (handle_ == kInvalidSerial) {
    *error = Format("Cannot open %.40s: the port is missing or another program holds it", name_.c_str());
    return false;
  }
  baud_ = baud;
  sentByMs_ = 0;
  lost_ = false;
  heard_ = 0;
  received_.clear();
  next_ = 0;
  if (!driver.SetEventMask(handle_, 0) || !driver.SetLineSettings(handle_, LineSettings(baud)) ||
      !SetImmediateReads()) {
    *error = Format("Cannot set up %.40s for %u baud, 8 data bits, no parity, 1 stop bit", name_.c_str(), baud);
    Close();
    return false;
  }
  return true;
}

bool Line::Close() {
  if (handle_ == kInvalidSerial) return false;
  const bool closed = CurrentSerialDriver().Close(handle_);
  handle_ = kInvalidSerial;
  return closed;
}

bool Line::SetBaud(uint32_t baud) {
  if (!CurrentSerialDriver().SetLineSettings(handle_, LineSettings(baud))) return false;
  baud_ = baud;
  return true;
}

// Reads take what is waiting and return at once.
bool Line::SetImmediateReads() {
  SerialTimeouts timeouts;
  timeouts.readIntervalTimeout = kMaxDword;
  return CurrentSerialDriver().SetTimeouts(handle_, timeouts);
}

bool Line::Send(const std::vector<uint8_t>& bytes) {
  if (handle_ == kInvalidSerial) return false;
  // The bytes start on the line when the write begins: a driver whose write
  // returns only once they have gone would otherwise put their end a whole
  // send too late, and an answer to them would seem to come before they left.
  const uint64_t startMs = ClockMs();
  uint32_t sent = 0;
  while (sent < bytes.size()) {
    uint32_t done = 0;
    if (!CurrentSerialDriver().Write(handle_, bytes.data() + sent, static_cast<uint32_t>(bytes.size() - sent),
                                     &done) ||
        done == 0) {
      lost_ = true;
      return false;
    }
    sent += done;
  }
  const uint64_t lineMs = (uint64_t{bytes.size()} * 10000 + baud_ - 1) / baud_;
  sentByMs_ = (sentByMs_ > startMs ? sentByMs_ : startMs) + lineMs;
  return true;
}

// Polls the count of bytes waiting every millisecond: a read that waits
// for its first byte does not return early on every system's serial
// driver, a poll does.
bool Line::Receive(uint8_t* byte, uint64_t deadlineMs) {
  if (handle_ == kInvalidSerial || lost_) return false;
  if (next_ < received_.size()) {
    *byte = received_[next_++];
    return true;
  }
  received_.clear();
  next_ = 0;
  SerialDriver& driver = CurrentSerialDriver();
  for (;;) {
    uint32_t waiting = 0;
    if (!driver.QueuedBytes(handle_, &waiting)) {
      lost_ = true;
      return false;
    }
    if (waiting > 0) {
      received_.resize(waiting < kReadBytes ? waiting : kReadBytes);
      uint32_t done = 0;
      if (!driver.Read(handle_, received_.data(), static_cast<uint32_t>(received_.size()), &done)) {
        received_.clear();
        lost_ = true;
        return false;
      }
      received_.resize(done < received_.size() ? done : received_.size());
      heard_ += received_.size();
      if (!received_.empty()) {
        *byte = received_[next_++];
        return true;
      }
    }
    if (ClockMs() >= deadlineMs) return false;
    SleepMs(1);
  }
}

bool Line::Quiet(uint32_t quietMs, uint64_t byMs) {
  const uint64_t now = ClockMs();
  if (sentByMs_ > now) SleepMs(static_cast<uint32_t>(sentByMs_ - now));
  next_ = received_.size();
  uint8_t byte;
  for (;;) {
    const uint64_t quietByMs = ClockMs() + quietMs;
    if (quietByMs > byMs) return false;
    if (!Receive(&byte, quietByMs)) return !lost_;
    next_ = received_.size();
  }
}

void Line::Drain(uint32_t quietMs) { Quiet(quietMs, UINT64_MAX); }

// ---- The monitor. ----

std::string Monitor::LostText() const {
  return Format("The serial port %.40s stopped working: was the adapter unplugged?", line_.Name().c_str());
}

bool KnownChip(const ChipInfo& info) {
  return info.chipCode == kST10F269 && info.flashKb == 256 && info.blocks == 7;
}

std::string ChipDescription(const ChipInfo& info) {
  std::string watchdog = "off";
  if (info.state & kStateWatchdog) watchdog = Format("%02Xh", info.wdtcon >> 8);
  const char* wayIn = EnteredThroughBootCode(info) ? "boot code" : "ROM loader";
  return Format("ST10F269, %u KB flash in %u blocks (bootstrap loader %02Xh, monitor %u.%u); %s, ROMS1 %u, "
                "watchdog %s%s",
                info.flashKb, info.blocks, info.identification, info.monitorMajor, info.monitorMinor, wayIn,
                info.state & kStateRoms1 ? 1u : 0u, watchdog.c_str(),
                (info.state & kStateInterrupts) ? ", interrupts on" : "");
}

bool EnteredThroughBootCode(const ChipInfo& info) { return (info.state & (kStateBootCode | kStateLocked)) != 0; }

const char* ChipRefusal(const ChipInfo& info) {
  if (info.state & kStateCodeProtected) {
    return "The ECU's flash is read-protected (code protection): code loaded over the serial line can neither "
           "read nor program it; nothing was erased";
  }
  return nullptr;
}

Monitor::Outcome Monitor::ReadReply(Reply* reply, uint64_t deadlineMs, uint8_t* stray) {
  uint8_t byte = 0;
  bool strayHeard = false;
  uint64_t untilMs = deadlineMs;
  do {
    if (!line_.Receive(&byte, untilMs)) return strayHeard ? Outcome::kGarbled : Outcome::kNoAnswer;
    if (stray && byte != kReplyStart) {
      *stray = byte;
      return Outcome::kStray;
    }
    if (byte != kReplyStart) {
      // A reply whose first byte was lost or changed: the rest of it comes
      // at once and then the line falls quiet. Waiting out the command's own
      // time (15 s for an erase) would only spend the patience for nothing.
      strayHeard = true;
      untilMs = std::min(deadlineMs, ClockMs() + kReplyGapMs);
    }
  } while (byte != kReplyStart);
  // Once a reply has begun, the rest follows at once: a gap means a byte
  // was lost.
  std::vector<uint8_t> bytes;
  for (int i = 0; i < 3; ++i) {
    if (!line_.Receive(&byte, ClockMs() + kReplyGapMs)) return Outcome::kGarbled;
    bytes.push_back(byte);
  }
  const size_t length = bytes[1] | bytes[2] << 8;
  if (length > kMaxPayload) return Outcome::kGarbled;
  for (size_t i = 0; i < length + 2; ++i) {
    if (!line_.Receive(&byte, ClockMs() + kReplyGapMs)) return Outcome::kGarbled;
    bytes.push_back(byte);
  }
  const uint16_t crc = Crc16(bytes.data(), 3 + length);
  if (bytes[3 + length] != (crc & 0xFF) || bytes[4 + length] != (crc >> 8)) return Outcome::kGarbled;
  reply->status = bytes[0];
  reply->payload.assign(bytes.begin() + 3, bytes.begin() + 3 + static_cast<long>(length));
  return Outcome::kReply;
}

Monitor::Outcome Monitor::Attempt(const std::vector<uint8_t>& frame, uint32_t waitMs, Reply* reply, bool* silent) {
  const uint64_t heard = line_.Heard();
  *silent = false;
  if (!line_.Send(frame)) return Outcome::kLost;
  const Outcome outcome = ReadReply(reply, line_.SentByMs() + kAnswerMs + waitMs);
  if (line_.Lost()) return Outcome::kLost;
  *silent = line_.Heard() == heard;
  return outcome;
}

void Monitor::Shrink() {
  if (sizeIndex_ + 1 < kDataSizeCount) ++sizeIndex_;
  goodInARow_ = 0;
}

void Monitor::Grow() {
  if (++goodInARow_ < kGrowAfter) return;
  goodInARow_ = 0;
  if (sizeIndex_ > 0) --sizeIndex_;
}

bool Monitor::Exchange(uint8_t command, const std::vector<uint8_t>& payload, uint32_t waitMs, const char* what,
                       bool once, Reply* reply, std::string* error) {
  const std::vector<uint8_t> frame = Frame(command, payload);
  Patience patience([this] { return StillThere(); });
  for (;;) {
    const uint64_t startMs = ClockMs();
    bool silent = false;
    const Outcome outcome = Attempt(frame, waitMs, reply, &silent);
    if (outcome == Outcome::kLost) {
      *error = LostText();
      return false;
    }
    if (outcome == Outcome::kReply && reply->status == kUnknownCommand) {
      *error = Format("The chip's monitor does not know the %s command", what);
      return false;
    }
    if (outcome == Outcome::kReply && reply->status != kGarbled) return true;
    // Garbled one way or the other, or lost. Any command may go again: the
    // monitor answers each in order, and the only ones that change the
    // flash leave it as one run would (an erase erases again, a program of
    // the bytes a word holds leaves it alone).
    if (once) {
      *error = outcome == Outcome::kNoAnswer
                   ? Format("No answer from the chip to the %s command: %s", what, kSilentCauses)
                   : Format("The %s command or its answer was garbled on the line", what);
      return false;
    }
    const Patience::Silence silence = patience.Judge(silent, ClockMs() - startMs);
    if (silence == Patience::Silence::kGone) {
      *error = line_.Lost() ? LostText() : Format("No answer from the chip to the %s command: %s", what, kSilentCauses);
      return false;
    }
    if (silence == Patience::Silence::kLine || (!silent && patience.Spent())) {
      *error = LineText(what);
      return false;
    }
    line_.Drain(kSettleQuietMs);
  }
}

bool Monitor::Start(ChipInfo* info, std::string* error) {
  loaderSilent_ = true;
  if (!line_.Send({0x00})) {
    *error = LostText();
    return false;
  }
  uint8_t identification = 0;
  if (!line_.Receive(&identification, line_.SentByMs() + kAnswerMs)) {
    // A chip that is not in its boot code and a line that lost the zero
    // byte or D5h look the same from here: the text gives both.
    *error = line_.Lost() ? LostText()
                          : Format("No answer from the chip's bootstrap loader at %u baud: the ECU must be running "
                                   "its boot code, and the serial line must carry the zero byte and its answer. "
                                   "Nothing was erased: check the cable, cycle the ECU's power and try again",
                                   line_.Baud());
    return false;
  }
  loaderSilent_ = false;
  if (identification != kIdentificationByte) {
    // One byte cannot tell another chip from a line that changed a bit of
    // D5h: the text gives both (README: the same byte twice is the chip).
    *error = Format("The chip's bootstrap loader answered %02Xh, not D5h: this is no ST10 with identification "
                    "registers such as the ST10F269, or the serial line changed it. Nothing was erased: check the "
                    "cable, cycle the ECU's power and try again",
                    identification);
    return false;
  }
  // From here on every wait is bounded and the whole load has one time
  // budget: a bad line costs retakes, never a hang.
  Load load;
  load.bootBaud = line_.Baud();
  load.endMs = ClockMs() + kLoadBudgetMs;
  if (!LoadStage2(&load, error) || !LoadStage2b(&load, error) || !LoadMonitor(&load, info, error)) return false;
  info->identification = identification;
  if (!KnownChip(*info)) {
    *error = Format("The monitor reports chip %04Xh with %u KB flash in %u blocks; this library programs the "
                    "ST10F269 (0269h, 256 KB in 7 blocks)",
                    info->chipCode, info->flashKb, info->blocks);
    return false;
  }
  if (ChipRefusal(*info)) {
    *error = ChipRefusal(*info);
    return false;
  }
  return true;
}

// ---- The load: stage 2 checked by itself, the rest in stage 2's packets. ----

std::vector<uint8_t> Stage2Packet(uint8_t command, uint16_t argument, const uint8_t* data, size_t size) {
  std::vector<uint8_t> packet(kStage2PacketSize + size);
  packet[0] = command;
  packet[1] = static_cast<uint8_t>(~command);
  packet[2] = static_cast<uint8_t>(argument & 0xFF);
  packet[3] = static_cast<uint8_t>(argument >> 8);
  std::copy(data, data + size, packet.begin() + 4);
  // The CRC high byte first: stage 2's CRC over the whole packet is then 0.
  const uint16_t check = Crc16(packet.data(), 4 + size);
  packet[4 + size] = static_cast<uint8_t>(check >> 8);
  packet[5 + size] = static_cast<uint8_t>(check & 0xFF);
  return packet;
}

namespace {

double CpuHz(uint16_t count, uint32_t bootBaud) { return count * 8.0 * bootBaud / 10.0; }

// Stage 2's wait: a whole wrap of T3, which counts fCPU / 8.
uint32_t SpellMs(uint16_t count, uint32_t bootBaud) {
  return static_cast<uint32_t>(65536.0 * 8.0 * 1000.0 / CpuHz(count, bootBaud)) + 1;
}

}  // namespace

std::vector<LineRate> FastLineRates(uint16_t count, uint32_t bootBaud) {
  std::vector<LineRate> rates;
  if (count == 0) return rates;
  // count = 10 bits of stage 2a's sign at the chip's bootstrap rate, in T3
  // counts of fCPU / 8, to within a turn of its polling loop and one count.
  // That rate is the host's only to within the reload step the bootstrap
  // loader rounded to: half of one, 20 counts (a reload step is 40).
  const double cpuHz = CpuHz(count, bootBaud);
  const double doubt = 25.0 / count;
  // The common adapters' rates, and the fastest the chip makes at the
  // usual clocks (S0BRL 0 and 1 at 40, 32 and 20 MHz: docs/st10f269.md
  // §4.4), which the adapters that take any rate make too.
  for (uint32_t baud : {1250000u, 1000000u, 921600u, 625000u, 500000u, 460800u, 250000u, 230400u, 115200u, 57600u,
                        38400u, 19200u}) {
    if (baud <= bootBaud) continue;
    double bestError = 1.0;
    uint16_t bestSetting = 0;
    for (uint32_t brs : {0u, 1u}) {  // a bit of 16 * (2 + S0BRS) clocks per reload step (docs/st10f269.md §4.3)
      const double divisor = 16.0 * (2 + brs);
      const double steps = std::floor(cpuHz / (divisor * baud) + 0.5);
      if (steps < 1 || steps > 8192) continue;
      const double error = std::fabs(cpuHz / (divisor * steps) / baud - 1.0) + doubt;
      if (error < bestError) {
        bestError = error;
        bestSetting = static_cast<uint16_t>((static_cast<uint32_t>(steps) - 1) | brs << 13);
      }
    }
    if (bestError <= kRateTolerance) rates.push_back({baud, bestSetting});
  }
  return rates;
}

Monitor::Heard Monitor::Listen(uint64_t deadlineMs, uint16_t* value, uint8_t* code, bool stage3) {
  bool garbled = false;
  uint8_t byte = 0;
  heardBytes_ = 0;
  while (line_.Receive(&byte, deadlineMs)) {
    if (heardBytes_++ == 0) {
      firstHeardMs_ = ClockMs();
      firstHeardByte_ = byte;
    }
    if (stage3 && (byte == kNoXram || byte == kNoXram1)) {
      // Stage 3 stops once it has said why, so nothing follows a refusal.
      // A byte that follows makes it a byte of an answer the line changed,
      // and anywhere but in J's answer E1h or E2h is what the line made of
      // bytes at the other rate: ending the load on either would blame the
      // ECU for the line.
      uint8_t next = 0;
      if (!line_.Receive(&next, ClockMs() + kAnswerRestMs)) {
        if (line_.Lost()) return Heard::kNothing;
        *code = byte;
        return Heard::kRefused;
      }
      garbled = true;
      continue;
    }
    if (byte == kStage2Damaged || byte == kPacketLate || byte == kPacketDamaged) {
      *code = byte;
      return byte == kStage2Damaged ? Heard::kStage2Damaged : Heard::kNak;
    }
    if (byte == kSyncByte) continue;
    if (byte != kAnswerStart) {
      garbled = true;
      continue;
    }
    // The rest of an answer follows at once.
    uint8_t rest[5];
    const uint64_t restByMs = ClockMs() + kAnswerRestMs;
    size_t got = 0;
    while (got < 5 && line_.Receive(&rest[got], restByMs)) {
      ++got;
      ++heardBytes_;
    }
    const uint16_t word = static_cast<uint16_t>(rest[1] | rest[2] << 8);
    if (got == 5 && rest[0] == static_cast<uint8_t>(~kAnswerStart) && rest[3] == static_cast<uint8_t>(~rest[1]) &&
        rest[4] == static_cast<uint8_t>(~rest[2])) {
      *value = word;
      return Heard::kValue;
    }
    garbled = true;
  }
  return garbled ? Heard::kGarbled : Heard::kNothing;
}

Monitor::Heard Monitor::Ask(uint8_t command, uint16_t argument, const uint8_t* data, size_t size, uint32_t waitMs,
                            uint16_t* value, uint8_t* code) {
  if (!line_.Send(Stage2Packet(command, argument, data, size))) return Heard::kNothing;
  return Listen(line_.SentByMs() + waitMs, value, code, command == kJump);
}

std::string Monitor::LineFaultText(const char* what, uint8_t lastComplaint) const {
  const char* said = "";
  switch (lastComplaint) {
    case kStage2Damaged:
      said = " (the chip last said its loader arrived damaged)";
      break;
    case kPacketLate:
      said = " (the chip last said bytes stopped coming)";
      break;
    case kPacketDamaged:
      said = " (the chip last said a block arrived damaged)";
      break;
    default:
      break;
  }
  return Format("%s within %u s%s: the serial line is likely at fault; nothing was erased. Check the cable, cycle "
                "the ECU's power and try again",
                what, kLoadBudgetMs / 1000, said);
}

bool Monitor::LoadStage2(Load* load, std::string* error) {
  const chip::Image& first = chip::kFirstLoader;
  const chip::Image& stage2 = chip::kStage2;
  if (!line_.Send(std::vector<uint8_t>(first.bytes, first.bytes + first.size))) {
    *error = LostText();
    return false;
  }
  // The first loader takes exactly the bytes of stage 2a and runs on into
  // it. 2a answers E5h when its sum is wrong, and the first loader takes it
  // again; else it sends its sign and its measure. Nothing goes after 2a
  // until one of them comes, so that no byte can start a copy out of step.
  // After E5h the first loader takes all but 2a's prologue again: the
  // prologue did its work and stays, unchecked only once.
  // When neither comes, either bytes of the copy were lost and the first
  // loader waits for a few more, or E5h was lost and it waits for a whole
  // retake. Both are served by the retake's own bytes: first one at a time
  // (a few lost bytes take a few of them, and the E5h they bring comes
  // before the next), then the rest of the retake at once, which makes it
  // whole. Should the first loader still wait after that, a filler byte
  // at a time, until it answers. An answer heard well before the host's
  // bytes had left means the first loader's copy ended inside them, out of
  // step with the host's: filler bytes one at a time end that copy too.
  const std::vector<uint8_t> image(stage2.bytes, stage2.bytes + stage2.size);
  const std::vector<uint8_t> rest(stage2.bytes + chip::kStage2Prologue, stage2.bytes + stage2.size);
  bool retake = false;
  bool send = true;
  bool filling = false;
  size_t taken = 0;      // bytes of the retake sent one at a time since the last copy
  bool bareFill = false;  // the first loader waits for an unknown number of bytes: FFh one at a time
  bool running = false;  // the sign came: stage 2a runs
  bool answered = false;  // stage 2a answered with a value: it runs beyond doubt
  size_t silent = 0;      // fillers sent one at a time since the last byte heard
  uint8_t complaint = 0;
  // The boot code answered a zero byte with D5h and takes the next 32 bytes
  // as a loader: the first loader's, and the load starts over.
  auto startOver = [&]() {
    if (!line_.Send(std::vector<uint8_t>(first.bytes, first.bytes + first.size))) return false;
    retake = false;
    send = true;
    bareFill = false;
    answered = false;
    complaint = 0;
    return true;
  };
  for (;;) {
    if (ClockMs() >= load->endMs) {
      *error = LineFaultText(running ? "The chip's loader did not answer" : "The chip's loader did not arrive whole",
                             complaint);
      return false;
    }
    uint8_t code = 0;
    uint16_t value = 0;
    if (running) {
      // Stage 2a answers its measure after its sign, and again after any
      // four bytes that make no rate: four fillers ask for it.
      uint16_t count = 0;
      if (!line_.Send(std::vector<uint8_t>(kRateRequestSize, kFiller))) break;
      const Heard heard = Listen(line_.SentByMs() + kPacketAnswerMs, &count, &code);
      if (line_.Lost()) break;
      if (heard == Heard::kNothing && !answered) {
        // 2a answers any four bytes, so nothing at all means it does not
        // run: what was taken for its sign was an E5h the line changed,
        // and the first loader is taking 2a again, with the fillers as its
        // first bytes. More fillers make up the rest of that copy, whose
        // E5h then brings a retake in step (the first loader waits for
        // more when bytes of either were lost).
        running = false;
        if (!line_.Send(std::vector<uint8_t>(rest.size() - kRateRequestSize, kFiller))) break;
        bareFill = true;
        continue;
      }
      if (heard == Heard::kValue && count >= kLeastCount) {
        load->count = count;
        return true;
      }
      if (heard == Heard::kValue) answered = true;
      if (heard == Heard::kStage2Damaged) {
        // What was taken for the sign was not one: the first loader was
        // still taking 2a, and the fillers ended that copy.
        complaint = code;
        running = false;
        line_.Drain(kSettleQuietMs);
        send = true;
        retake = true;
        continue;
      }
      if (heard == Heard::kNak) complaint = code;
      line_.Drain(kSettleQuietMs);
      continue;
    }
    if (send) {
      if (!line_.Send(retake ? rest : image)) break;
      taken = 0;
      bareFill = false;
    }
    send = false;
    const Heard heard = Listen(line_.SentByMs() + (filling ? kFillerWaitMs : kSignWaitMs), &value, &code);
    if (line_.Lost()) break;
    if (heard != Heard::kNothing) silent = 0;
    filling = false;
    if (heard == Heard::kNak) {
      // Stage 2a never answers E4h or E6h: this is its E5h with a bit
      // flipped, or garbage. Taken for 2a running, the fillers that ask
      // for its measure go into the first loader's copy until it ends, and
      // its E5h sends the host back to the retake.
      complaint = code;
      running = true;
      line_.Drain(kSettleQuietMs);
      continue;
    }
    if (heard != Heard::kNothing && heard != Heard::kValue && firstHeardMs_ + kFillerWaitMs < line_.SentByMs()) {
      // The first loader's copy ended inside the bytes still on their way:
      // those start a copy out of step with the host's. End it with fillers.
      complaint = kStage2Damaged;
      bareFill = true;
      if (!line_.Send({kFiller})) break;
      filling = true;
      continue;
    }
    if (heard == Heard::kValue) {
      running = true;
      answered = true;
      // The sign, whose measure follows at once; or the measure itself,
      // the sign having been garbled.
      if (value < kLeastCount && Listen(ClockMs() + kPacketAnswerMs, &value, &code) != Heard::kValue) {
        if (line_.Lost()) break;
        line_.Drain(kSettleQuietMs);
        continue;
      }
      if (value >= kLeastCount) {
        load->count = value;
        return true;
      }
      line_.Drain(kSettleQuietMs);
    } else if (heard == Heard::kStage2Damaged) {
      complaint = code;
      send = true;
      retake = true;
    } else if (heard == Heard::kNothing) {
      if (bareFill && ++silent > kSilentFillers) {
        // A whole retake and a loader's worth of fillers after it brought
        // nothing: no first loader takes bytes. A byte of the first loader
        // or of 2a's prologue was changed or lost, and what runs is broken
        // code. Where the ECU's boot code left the watchdog running, it
        // resets the chip into the boot code, which waits for a zero byte
        // again (docs/st10f269.md §1.4, §5). On a quiet line, one zero
        // byte asks; D5h alone starts the load over. Anything else is
        // answered as a filler's answer would be. A chip whose watchdog
        // does not run stays lost until its power is cycled: the load
        // runs out of its time budget and says so.
        silent = 0;
        if (!line_.Quiet(kRestartQuietMs, load->endMs)) {
          if (line_.Lost()) break;
          continue;
        }
        if (!line_.Send({0x00})) break;
        uint8_t byte = 0;
        if (!line_.Receive(&byte, line_.SentByMs() + kRestartAnswerMs)) continue;
        uint8_t more = 0;
        if (byte == kIdentificationByte && !line_.Receive(&more, ClockMs() + kFillerWaitMs)) {
          if (!startOver()) break;
          continue;
        }
        if (byte == kStage2Damaged && !line_.Lost()) {
          // The zero byte ended a copy the first loader was still taking.
          complaint = byte;
          send = true;
          retake = true;
        }
        line_.Drain(kSettleQuietMs);
      } else if (bareFill) {
        if (!line_.Send({kFiller})) break;
        filling = true;
      } else if (taken < kSingleFillers) {
        if (!line_.Send({rest[taken++]})) break;
        filling = true;
      } else {
        if (!line_.Send(std::vector<uint8_t>(rest.begin() + static_cast<long>(taken), rest.end()))) break;
        bareFill = true;
      }
    } else if (heardBytes_ == 1 && firstHeardByte_ == kIdentificationByte) {
      // D5h alone (E5h with one bit changed is never D5h): the chip was
      // reset into its boot code, by its watchdog or its power, and the
      // boot code answered a zero byte of the host's, most likely one of
      // the retake's bytes sent one at a time, after which it waits for
      // its 32. Had it taken more, what it runs fails again, and the
      // zero byte on a quiet line finds it.
      if (!startOver()) break;
    } else if (heardBytes_ > 2) {
      // More than E5h: the sign and the measure, garbled.
      running = true;
      line_.Drain(kSettleQuietMs);
    } else {
      // E5h garbled: the first loader waits for the rest again.
      complaint = kStage2Damaged;
      line_.Drain(kSettleQuietMs);
      send = true;
      retake = true;
    }
  }
  *error = LostText();
  return false;
}

// Stage 2a takes the rate the host picks and stage 2b at it. A request that
// does not come whole or does not check is answered with the measure; the
// rate is answered at the old one and 2a changes once the answer has left
// the line. 2b that does not come whole or does not sum right sends 2a back
// to the bootstrap rate, where it answers the measure again.
bool Monitor::LoadStage2b(Load* load, std::string* error) {
  const chip::Image& server = chip::kStage2b;
  const std::vector<uint8_t> image(server.bytes, server.bytes + server.size);
  load->rates = FastLineRates(load->count, load->bootBaud);
  // Without a faster rate, 2b comes at the bootstrap one: its reload as 2a
  // computed it from the measure.
  const uint16_t bootSetting = static_cast<uint16_t>((load->count + 20) / 40 - 1);
  // 2a's waits end on T3's wrap, whose time its measure gives; an answer of
  // its takes six bytes.
  const uint32_t spellMs = SpellMs(load->count, load->bootBaud);
  auto answerMs = [&](uint32_t baud) { return 60000 / baud + kAnswerMarginMs; };
  size_t rate = 0;
  int failures = 0;         // at this rate, in a row
  bool askMeasure = false;  // where the chip is is not known
  // A request or a copy of 2b that came to nothing: where the chip is must
  // be asked, and after kRateTries in a row the next slower rate is tried.
  auto failed = [&]() {
    askMeasure = true;
    if (++failures >= kRateTries) {
      ++rate;
      failures = 0;
    }
  };
  while (ClockMs() < load->endMs && !line_.Lost()) {
    uint16_t value = 0;
    uint8_t code = 0;
    if (askMeasure) {
      // R to the bootstrap rate tells the two stages apart: 2a takes its
      // first four bytes for a rate that does not check and answers the
      // measure; 2b at the bootstrap rate answers the rate. 2a still taking
      // 2b at another rate hears garbage, gives up a wait after it and
      // answers the measure back at the bootstrap rate; 2b at another rate
      // comes back to it after 16 waits without a good packet.
      line_.Drain(kSettleQuietMs);
      const Heard heard = Ask(kRate, bootSetting, nullptr, 0, spellMs + answerMs(load->bootBaud), &value, &code);
      if (heard == Heard::kValue && value == bootSetting) {
        load->rate = rate;
        load->fast = false;
        return true;
      }
      if (heard == Heard::kValue && value >= kLeastCount) askMeasure = false;
      continue;
    }
    if (rate < load->rates.size() &&
        !(line_.SetBaud(load->rates[rate].baud) && line_.SetBaud(load->bootBaud))) {
      // Only a rate the port takes: the next slower one otherwise.
      line_.SetBaud(load->bootBaud);
      ++rate;
      continue;
    }
    const bool fast = rate < load->rates.size();
    const uint32_t baud = fast ? load->rates[rate].baud : load->bootBaud;
    const uint16_t setting = fast ? load->rates[rate].setting : bootSetting;
    const uint8_t low = static_cast<uint8_t>(setting & 0xFF), high = static_cast<uint8_t>(setting >> 8);
    if (!line_.Send({low, high, static_cast<uint8_t>(~low), static_cast<uint8_t>(~high)})) break;
    const Heard heard = Listen(line_.SentByMs() + answerMs(load->bootBaud), &value, &code);
    if (heard == Heard::kValue && value != setting) continue;  // the measure: the request arrived damaged
    if (heard != Heard::kValue) {
      // Lost or garbled: the answer may be, with 2a at the new rate.
      failed();
      continue;
    }
    if (fast) {
      line_.SetBaud(baud);
      SleepMs(kRateChangeMs);
    }
    if (!line_.Send(image)) break;
    if (Listen(line_.SentByMs() + spellMs + answerMs(baud), &value, &code) == Heard::kValue && value == server.base) {
      load->rate = rate;
      load->fast = fast;
      return true;
    }
    if (fast) line_.SetBaud(load->bootBaud);
    failed();
  }
  if (line_.Lost()) {
    *error = LostText();
    return false;
  }
  *error = LineFaultText("The chip's loader did not take its packet server", 0);
  return false;
}

namespace {

// A piece of chip code in stage 2's blocks, padded with zeros.
struct Blocks {
  uint16_t base = 0;
  std::vector<uint8_t> bytes;
  std::vector<bool> stored;
  explicit Blocks(const chip::Image& image) : base(image.base) {
    const size_t count = (image.size + kMonitorBlock - 1) / kMonitorBlock;
    bytes.assign(count * kMonitorBlock, 0);
    std::copy(image.bytes, image.bytes + image.size, bytes.begin());
    stored.assign(count, false);
  }
  size_t Next() const { return static_cast<size_t>(std::find(stored.begin(), stored.end(), false) - stored.begin()); }
  bool Whole() const { return Next() == stored.size(); }
};

}  // namespace

bool Monitor::LoadMonitor(Load* load, ChipInfo* info, std::string* error) {
  Blocks stage3(chip::kStage3);
  Blocks monitor(chip::kMonitor);
  bool stage3Ran = false;
  const std::vector<LineRate>& rates = load->rates;
  // Stage 2b's waits end on T3's wrap, whose time the measure gives: an
  // answer comes within one of them and the answer's own time; it returns
  // to the bootstrap rate after 16 of them.
  const uint32_t spellMs = SpellMs(load->count, load->bootBaud);
  auto answerMs = [&]() { return spellMs + 60000 / line_.Baud() + kAnswerMarginMs; };
  const uint32_t fallbackMs = 18 * spellMs + kAnswerMarginMs;
  size_t rate = load->rate;
  bool fast = load->fast;  // the chip runs at rates[rate]
  int failures = 0;   // in a row: no answer or a garbled one
  uint8_t complaint = 0;
  bool probe = false;  // G was sent for the monitor and its answer did not come

  // To the bootstrap rate, where stage 2 returns after a spell without a
  // good packet.
  auto toBootRate = [&]() {
    if (fast) line_.SetBaud(load->bootBaud);
    fast = false;
    failures = 0;
    line_.Drain(fallbackMs);
  };

  while (ClockMs() < load->endMs && !line_.Lost()) {
    uint16_t value = 0;
    uint8_t code = 0;
    if (probe) {
      // The monitor answers I; stage 2, back at the bootstrap rate, calls
      // it a damaged packet and takes G again.
      probe = false;
      if (!line_.Send(Frame('I', {}))) break;
      Reply reply;
      const Outcome outcome = ReadReply(&reply, line_.SentByMs() + kProbeMs);
      if (outcome == Outcome::kReply && reply.status == kDone && reply.payload.size() == kIdentityLength) {
        TakeIdentity(reply.payload, info);
        return true;
      }
      line_.Drain(kSettleQuietMs);
      continue;
    }
    if (!fast && rate < rates.size()) {
      // Only a rate the port takes: the next slower one otherwise.
      if (!line_.SetBaud(rates[rate].baud) || !line_.SetBaud(load->bootBaud)) {
        line_.SetBaud(load->bootBaud);
        ++rate;
        continue;
      }
      const Heard heard = Ask(kRate, rates[rate].setting, nullptr, 0, answerMs(), &value, &code);
      if (heard == Heard::kValue && value == rates[rate].setting) {
        // The chip changes once its answer has left the line.
        line_.SetBaud(rates[rate].baud);
        SleepMs(kRateChangeMs);
        fast = true;
        failures = 0;
        continue;
      }
      if (heard == Heard::kNak) {
        complaint = code;
        line_.Drain(kSettleQuietMs);
        continue;
      }
      // The answer may be lost with the chip at the new rate already; it
      // comes back on its own, which the longer wait covers.
      ++failures;
      line_.Drain(failures >= 2 ? fallbackMs : kSettleQuietMs);
      if (failures >= kRateTries) {
        ++rate;
        failures = 0;
      }
      continue;
    }
    Blocks& piece = stage3Ran ? monitor : stage3;
    Heard heard;
    if (!piece.Whole()) {
      const size_t block = piece.Next();
      const uint16_t address = static_cast<uint16_t>(piece.base + block * kMonitorBlock);
      heard = Ask(kBlock, address, piece.bytes.data() + block * kMonitorBlock, kMonitorBlock, answerMs(), &value,
                  &code);
      if (heard == Heard::kValue && value == address) {
        piece.stored[block] = true;
        failures = 0;
        continue;
      }
    } else if (!stage3Ran) {
      // J: stage 2 runs stage 3 at this rate; its answer says what it
      // found. Lost, J goes again: stage 3 finds the XRAM on and says so.
      heard = Ask(kJump, piece.base, nullptr, 0, answerMs(), &value, &code);
      if (heard == Heard::kValue) {
        stage3Ran = true;
        failures = 0;
        continue;
      }
      if (heard == Heard::kRefused) {
        *error = Stage2Refusal(code);
        return false;
      }
    } else {
      // G: stage 2 answers, returns to the bootstrap rate once the answer
      // has left and jumps to the monitor, which sends its ready frame.
      heard = Ask(kGo, static_cast<uint16_t>(piece.base + 2), nullptr, 0, answerMs(), &value, &code);
      if (heard == Heard::kValue || heard == Heard::kNothing || heard == Heard::kGarbled) {
        if (fast) line_.SetBaud(load->bootBaud);
        fast = false;
        if (heard == Heard::kValue) {
          // A garbled ready frame is no reason to stop: the monitor is
          // asked again.
          Reply ready;
          const Outcome outcome = ReadReply(&ready, ClockMs() + kAnswerMs);
          if (outcome == Outcome::kReply && ready.status == kDone && ready.payload.size() == kIdentityLength) {
            TakeIdentity(ready.payload, info);
            return true;
          }
          line_.Drain(kSettleQuietMs);
        } else {
          toBootRate();
        }
        probe = true;
        continue;
      }
    }
    if (heard == Heard::kNak) {
      complaint = code;  // stage 2 hears this rate: the packet goes again once the line is quiet
      failures = 0;
      line_.Drain(kSettleQuietMs);
      continue;
    }
    line_.Drain(kSettleQuietMs);
    if (++failures >= kFastTries && fast) {
      toBootRate();
      ++rate;  // a slower one, or none
    }
  }
  if (line_.Lost()) {
    *error = LostText();
    return false;
  }
  *error = LineFaultText(stage3Ran && monitor.Whole() ? "The flash monitor was loaded but did not answer"
                                                      : "The flash monitor did not arrive whole",
                         complaint);
  return false;
}

bool Monitor::Identify(ChipInfo* info, std::string* error) {
  Reply reply;
  if (!Exchange('I', {}, 0, "identify", false, &reply, error)) return false;
  if (reply.status != kDone || reply.payload.size() != kIdentityLength) {
    *error = Format("The chip answered the identify command with status %02Xh", reply.status);
    return false;
  }
  TakeIdentity(reply.payload, info);
  return true;
}

bool Monitor::Probe() {
  const std::vector<uint8_t> frame = Frame('I', {});
  for (int attempt = 0; attempt < 2; ++attempt) {
    Reply reply;
    bool silent = false;
    const Outcome outcome = Attempt(frame, 0, &reply, &silent);
    if (outcome == Outcome::kLost) return false;
    if (outcome == Outcome::kReply && reply.status == kDone && reply.payload.size() == kIdentityLength) return true;
    line_.Drain(kSettleQuietMs);
  }
  return false;
}

bool Monitor::StillThere() {
  line_.Drain(kSettleQuietMs);
  Reply reply;
  bool silent = false;
  const Outcome outcome = Attempt(Frame('I', {}), 0, &reply, &silent);
  line_.Drain(kSettleQuietMs);
  return outcome != Outcome::kLost && !silent;
}

bool Monitor::ChangeRate(uint32_t baud, std::string* error) {
  std::vector<uint8_t> rate;
  Put32(rate, baud);
  const std::vector<uint8_t> frame = Frame('S', rate);
  const uint32_t oldBaud = line_.Baud();
  auto setBaud = [&](uint32_t to) {
    if (line_.SetBaud(to)) return true;
    *error = Format("Cannot set %.40s to %u baud", line_.Name().c_str(), to);
    return false;
  };
  Patience patience;
  for (;;) {
    Reply reply;
    bool silent = false;
    const Outcome outcome = Attempt(frame, 0, &reply, &silent);
    if (outcome == Outcome::kLost) {
      *error = LostText();
      return false;
    }
    if (outcome == Outcome::kReply && reply.status == kDone) break;
    if (outcome == Outcome::kReply && reply.status == kBadArgument) {
      *error =
          Format("The chip cannot run its line at %u baud: no rate its clock makes is within 2.5 %% of it", baud);
      return false;
    }
    if (outcome == Outcome::kReply && reply.status != kGarbled) {
      *error = Format("The chip answered the line rate command with status %02Xh", reply.status);
      return false;
    }
    line_.Drain(kSettleQuietMs);
    if (outcome != Outcome::kReply) {
      // The answer was lost or garbled, so the command may have been taken:
      // the monitor then listens at the new rate already, and another S at
      // the old one would only garble there. Ask where it is, new rate
      // first. (A 01h answer came at the old rate: nothing was taken.)
      if (!setBaud(baud)) return false;
      if (Probe()) return true;
      if (!setBaud(oldBaud)) return false;
      if (!Probe() && line_.Lost()) {
        *error = LostText();
        return false;
      }
    }
    if (patience.Spent()) {
      *error = LineText("line rate");
      return false;
    }
  }
  if (!setBaud(baud)) return false;
  ChipInfo info;
  std::string why;
  if (!Identify(&info, &why)) {
    *error = Format("The chip did not answer at %u baud after the change: %s", baud, why.c_str());
    return false;
  }
  return true;
}

bool Monitor::EraseBlock(uint32_t address, uint32_t size, std::string* error) {
  std::vector<uint8_t> payload;
  Put32(payload, address);
  Reply reply;
  if (!Exchange('E', payload, kEraseMs, "erase", false, &reply, error)) return false;
  if (reply.status == kDone) return true;
  if (reply.status == kEraseFailed) {
    *error = Format("Erasing the flash at %06Xh-%06Xh failed", address, address + size - 1);
  } else {
    *error = Format("The chip answered the erase of %06Xh with status %02Xh", address, reply.status);
  }
  return false;
}

bool Monitor::BlankCheck(uint32_t address, uint32_t length, bool* blank, std::string* error) {
  Reply reply;
  if (!Exchange('B', Range(address, length), ScanWaitMs(length), "blank check", false, &reply, error)) return false;
  if (reply.status != kDone || reply.payload.size() != 5) {
    *error = Format("The chip answered the blank check of %06Xh with status %02Xh", address, reply.status);
    return false;
  }
  *blank = reply.payload[0] == 1;
  return true;
}

bool Monitor::Checksum(uint32_t address, uint32_t length, uint32_t* crc, std::string* error) {
  Reply reply;
  if (!Exchange('C', Range(address, length), ScanWaitMs(length), "checksum", false, &reply, error)) return false;
  if (reply.status != kDone || reply.payload.size() != 4) {
    *error = Format("The chip answered the checksum of %06Xh with status %02Xh", address, reply.status);
    return false;
  }
  *crc = Get32(reply.payload, 0);
  return true;
}

bool Monitor::Read(uint32_t address, uint32_t length, std::vector<uint8_t>* bytes, std::string* error) {
  bytes->clear();
  Patience patience([this] { return StillThere(); });
  while (bytes->size() < length) {
    const uint32_t at = address + static_cast<uint32_t>(bytes->size());
    const uint32_t size = std::min(DataSize(), length - static_cast<uint32_t>(bytes->size()));
    std::vector<uint8_t> payload;
    Put32(payload, at);
    payload.push_back(static_cast<uint8_t>(size & 0xFF));
    payload.push_back(static_cast<uint8_t>(size >> 8));
    const uint64_t startMs = ClockMs();
    Reply reply;
    bool silent = false;
    const Outcome outcome = Attempt(Frame('R', payload), 0, &reply, &silent);
    if (outcome == Outcome::kLost) {
      *error = LostText();
      return false;
    }
    if (outcome == Outcome::kReply && reply.status != kGarbled) {
      if (reply.status != kDone || reply.payload.size() != size) {
        *error = Format("The chip answered the read of %06Xh with status %02Xh", at, reply.status);
        return false;
      }
      bytes->insert(bytes->end(), reply.payload.begin(), reply.payload.end());
      patience.Progress();
      Grow();
      continue;
    }
    const Patience::Silence silence = patience.Judge(silent, ClockMs() - startMs);
    if (silence == Patience::Silence::kGone) {
      *error = line_.Lost() ? LostText()
                            : Format("No answer from the chip to the read command at %06Xh: %s", at, kSilentCauses);
      return false;
    }
    if (silence == Patience::Silence::kLine || (!silent && patience.Spent())) {
      *error = LineText("read");
      return false;
    }
    Shrink();
    line_.Drain(kSettleQuietMs);
  }
  return true;
}

bool Monitor::Program(const std::vector<Chunk>& chunks, const std::function<void(uint32_t)>& progress,
                      std::string* error) {
  // A piece of a chunk on its way: sent, not yet answered.
  struct Piece {
    size_t chunk;
    uint32_t offset, size;
  };
  size_t chunk = 0;     // the next byte to send: chunks[chunk].data[offset]
  uint32_t offset = 0;
  std::deque<Piece> unanswered;
  Patience patience([this] { return StillThere(); });
  uint32_t done = 0;
  auto where = [&chunks](const Piece& piece) {
    const uint32_t start = chunks[piece.chunk].address + piece.offset;
    return Format("%06Xh-%06Xh", start, start + piece.size - 1);
  };
  auto skipEmpty = [&]() {
    while (chunk < chunks.size() && offset >= chunks[chunk].data.size()) {
      ++chunk;
      offset = 0;
    }
  };

  skipEmpty();
  while (chunk < chunks.size() || !unanswered.empty()) {
    while (unanswered.size() < kWindow && chunk < chunks.size()) {
      const std::vector<uint8_t>& data = chunks[chunk].data;
      const Piece piece{chunk, offset, std::min(DataSize(), static_cast<uint32_t>(data.size()) - offset)};
      std::vector<uint8_t> payload;
      Put32(payload, chunks[chunk].address + offset);
      payload.insert(payload.end(), data.begin() + offset, data.begin() + offset + piece.size);
      if (!line_.Send(Frame('P', payload))) {
        *error = LostText();
        return false;
      }
      unanswered.push_back(piece);
      offset += piece.size;
      skipEmpty();
    }

    const Piece piece = unanswered.front();
    const uint32_t address = chunks[piece.chunk].address + piece.offset;
    const uint64_t heard = line_.Heard();
    const uint64_t startMs = ClockMs();
    Reply reply;
    const Outcome outcome = ReadReply(&reply, line_.SentByMs() + kAnswerMs);
    if (line_.Lost()) {
      *error = LostText();
      return false;
    }
    if (outcome == Outcome::kReply) {
      // Done only when the monitor names this piece's address: a reply that
      // names another belongs to no piece on its way, and all go again.
      if (reply.status == kDone && reply.payload.size() == 4 && Get32(reply.payload, 0) == address) {
        unanswered.pop_front();
        done += piece.size;
        patience.Progress();
        Grow();
        if (progress) progress(done);
        continue;
      }
      if (reply.status == kProgramFailed && reply.payload.size() == 4) {
        *error = Format("Programming the flash failed at %06Xh: the byte would not program (is its block erased?)",
                        Get32(reply.payload, 0));
        return false;
      }
      if (reply.status == kBadArgument || reply.status == kUnknownCommand) {
        *error = Format("The chip refused to program %s (status %02Xh)", where(piece).c_str(), reply.status);
        return false;
      }
    }
    const bool silent = outcome == Outcome::kNoAnswer && line_.Heard() == heard;
    // An identify Judge sends goes after what is still unanswered, which the
    // monitor answers first (or has lost): those pieces go again below.
    const Patience::Silence silence = patience.Judge(silent, ClockMs() - startMs);
    if (silence == Patience::Silence::kGone) {
      *error = line_.Lost() ? LostText()
                            : Format("No answer from the chip while programming %s: %s", where(piece).c_str(),
                                     kSilentCauses);
      return false;
    }
    if (silence == Patience::Silence::kLine || (!silent && patience.Spent())) {
      *error = Format("The serial line garbled the data for %s or its answers for %u s on end: check the cable and "
                      "its connectors, cycle the ECU's power and run the update again",
                      where(piece).c_str(), kPatienceMs / 1000);
      return false;
    }
    // Garbled one way or the other, or lost: once the line has settled,
    // everything unanswered goes again, in smaller pieces. A piece the
    // monitor did program is programmed again with the same bytes, which
    // leaves its words as they are.
    Shrink();
    line_.Drain(kSettleQuietMs);
    chunk = piece.chunk;
    offset = piece.offset;
    unanswered.clear();
  }
  return true;
}

}  // namespace st10
