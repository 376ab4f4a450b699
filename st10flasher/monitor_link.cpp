#include "st10flasher/monitor_link.h"

#include <algorithm>
#include <deque>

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
constexpr size_t kWindow = 2;  // program commands on their way at once

constexpr uint16_t kST10F269 = 0x0269;
constexpr size_t kIdentityLength = 13;  // the identification payload (PROTOCOL.md, command I)


// The byte stage 2 sends instead of starting the monitor, and what it means.
const char* Stage2Refusal(uint8_t byte) {
  switch (byte) {
    case 0xE1:
      return "The ECU's boot code left the chip's XRAM off and locked it (EINIT), so the flash monitor has no "
             "memory to run in; nothing was erased. Have the ECU reprogrammed through its bootstrap pin";
    case 0xE2:
      return "The ECU's boot code switched the chip's X-bus on without its XRAM1 and locked it (EINIT), so the "
             "flash monitor has no memory to run in; nothing was erased. Have the ECU reprogrammed through its "
             "bootstrap pin";
    case 0xE3:
      return "The flash monitor arrived damaged (its check failed), so the chip did not start it; nothing was "
             "erased. Cycle the ECU's power and try again";
    case 0xE4:
      return "The chip stopped receiving the flash monitor halfway (the line went quiet); nothing was erased. "
             "Cycle the ECU's power and try again";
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
// fault), or when the chip has gone silent (see Gone), whichever comes
// first. A silent attempt alone never spends the patience: one wait for an
// erase is longer than it.
class Patience {
 public:
  Patience() : sinceMs_(ClockMs()) {}
  void Progress() {
    sinceMs_ = ClockMs();
    silences_ = 0;
    silentMs_ = 0;
  }
  // After a failed attempt that took `tookMs`: true when nothing at all came
  // back through two attempts in a row and kDeadMs.
  bool Gone(bool silent, uint64_t tookMs) {
    if (!silent) {
      silences_ = 0;
      silentMs_ = 0;
      return false;
    }
    ++silences_;
    silentMs_ += tookMs;
    return silences_ >= 2 && silentMs_ >= kDeadMs;
  }
  bool Spent() const { return ClockMs() - sinceMs_ >= kPatienceMs; }

 private:
  uint64_t sinceMs_;
  int silences_ = 0;
  uint64_t silentMs_ = 0;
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
  const uint64_t now = ClockMs();
  const uint64_t lineMs = (uint64_t{bytes.size()} * 10000 + baud_ - 1) / baud_;
  sentByMs_ = (sentByMs_ > now ? sentByMs_ : now) + lineMs;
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

void Line::Drain(uint32_t quietMs) {
  const uint64_t now = ClockMs();
  if (sentByMs_ > now) SleepMs(static_cast<uint32_t>(sentByMs_ - now));
  next_ = received_.size();
  uint8_t byte;
  while (Receive(&byte, ClockMs() + quietMs)) next_ = received_.size();
}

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
  do {
    if (!line_.Receive(&byte, deadlineMs)) return Outcome::kNoAnswer;
    if (stray && byte != kReplyStart) {
      *stray = byte;
      return Outcome::kStray;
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
  Patience patience;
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
    const bool gone = patience.Gone(silent, ClockMs() - startMs);
    if (outcome == Outcome::kNoAnswer && (gone || once)) {
      *error = Format("No answer from the chip to the %s command", what);
      return false;
    }
    if (once) {
      *error = Format("The %s command or its answer was garbled on the line", what);
      return false;
    }
    if (!silent && patience.Spent()) {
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
    *error = line_.Lost() ? LostText()
                          : Format("No answer from the chip's bootstrap loader at %u baud: the ECU must be running "
                                   "its boot code",
                                   line_.Baud());
    return false;
  }
  loaderSilent_ = false;
  if (identification != kIdentificationByte) {
    *error = Format("The chip's bootstrap loader answered %02Xh, not D5h: this is no ST10 with identification "
                    "registers such as the ST10F269",
                    identification);
    return false;
  }
  // The three stages back to back: the first loader takes stage 2, stage 2
  // the monitor, each as soon as the one before has it.
  std::vector<uint8_t> stages;
  for (const chip::Image* image : {&chip::kFirstLoader, &chip::kStage2, &chip::kMonitor}) {
    stages.insert(stages.end(), image->bytes, image->bytes + image->size);
  }
  if (!line_.Send(stages)) {
    *error = LostText();
    return false;
  }
  Reply ready;
  uint8_t stray = 0;
  const Outcome outcome = ReadReply(&ready, line_.SentByMs() + kAnswerMs, &stray);
  if (outcome == Outcome::kStray && Stage2Refusal(stray)) {
    *error = Stage2Refusal(stray);
    return false;
  }
  if (outcome != Outcome::kReply || ready.status != kDone || ready.payload.size() != kIdentityLength) {
    // The chip runs whatever arrived of its code: only a reset ends it.
    *error = line_.Lost() ? LostText()
             : outcome == Outcome::kNoAnswer
                 ? "The chip did not start the flash monitor: no ready frame came (cycle the ECU's power before "
                   "trying again)"
                 : "The flash monitor's ready frame came garbled (cycle the ECU's power before trying again)";
    return false;
  }
  info->identification = identification;
  TakeIdentity(ready.payload, info);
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
  Patience patience;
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
    if (patience.Gone(silent, ClockMs() - startMs)) {
      *error = Format("No answer from the chip to the read command at %06Xh: has the ECU lost power?", at);
      return false;
    }
    if (!silent && patience.Spent()) {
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
  Patience patience;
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
    if (patience.Gone(silent, ClockMs() - startMs)) {
      *error = Format("No answer from the chip while programming %s: has the ECU lost power?", where(piece).c_str());
      return false;
    }
    if (!silent && patience.Spent()) {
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
