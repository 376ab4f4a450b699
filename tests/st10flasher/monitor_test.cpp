// The chip-side code of ST10Flasher (st10flasher/chip/*.a66, as the build
// assembles them) run by the instruction-level ST10F269: the bootstrap
// chain, every command of PROTOCOL.md against the flash, the line rates,
// pipelined programming, garbled frames and the flash's faults. A small
// host puts timed frames on the chip's RxD0 and reads the frames it sends,
// at the host's own rate.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "sim/st10/flash_array.h"
#include "sim/st10/chip.h"
#include "st10flasher/chip/chip_images.h"
#include "st10flasher/line_crc.h"
#include "st10flasher/monitor_link.h"

namespace {

using sim::st10::Chip;
using sim::st10::ChipOptions;
using sim::st10::FlashArray;
using sim::st10::FlashBlock;
using sim::st10::kFlashBlocks;

constexpr uint64_t kUs = 1'000'000;  // in ps
constexpr uint64_t kMs = 1'000 * kUs;
constexpr uint64_t kS = 1'000 * kMs;

constexpr uint8_t kDone = 0x00, kGarbled = 0x01, kUnknown = 0x02, kBadArgument = 0x03, kEraseFailed = 0x04,
                  kProgramFailed = 0x05;
const std::vector<uint8_t> kIdentity = {0x69, 0x02, 0x00, 0x01, 0x07, 0x03, 0x00};  // 0269h, 256 KB, 7, 3.0

// The identification payload is kIdentity and then what the chip was found
// in: the state (2), the CP the first loader found (2), WDTCON (2).
constexpr size_t kIdentityLength = 13;
// The most data one P or R carries: the monitor's frame buffer holds no more.
constexpr size_t kMaxData = 496;
std::vector<uint8_t> IdentityOf(const std::vector<uint8_t>& payload) {
  if (payload.size() != kIdentityLength) return payload;
  return std::vector<uint8_t>(payload.begin(), payload.begin() + 7);
}
uint16_t StateOf(const std::vector<uint8_t>& payload) {
  return payload.size() == kIdentityLength ? static_cast<uint16_t>(payload[7] | payload[8] << 8) : 0xFFFF;
}
uint16_t EntryCpOf(const std::vector<uint8_t>& payload) {
  return payload.size() == kIdentityLength ? static_cast<uint16_t>(payload[9] | payload[10] << 8) : 0xFFFF;
}
// After the ROM bootstrap loader: stage 2 set ROMS1 and switched the XRAM
// on; the watchdog adds bit 6.
constexpr uint16_t kRomLoaderState = 0x0021;
constexpr uint16_t kWatchdogRuns = 0x0040;

// Short flash times, so that tests spend little simulated time.
sim::st10::FlashTiming QuickFlash() {
  sim::st10::FlashTiming timing;
  timing.programWordNs = 15'000;
  timing.eraseSmallBlockNs = 2'000'000;
  timing.erase32KbBlockNs = 3'000'000;
  timing.erase64KbBlockNs = 4'000'000;
  return timing;
}

ChipOptions Options(uint32_t cpuHz = 40'000'000) {
  ChipOptions options;
  options.cpuHz = cpuHz;
  options.timing = QuickFlash();
  return options;
}

void Put32(std::vector<uint8_t>& bytes, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

uint32_t Get32(const std::vector<uint8_t>& bytes, size_t at) {
  return bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 | static_cast<uint32_t>(bytes[at + 3]) << 24;
}

std::vector<uint8_t> Range(uint32_t address, uint32_t length) {
  std::vector<uint8_t> payload;
  Put32(payload, address);
  Put32(payload, length);
  return payload;
}

std::vector<uint8_t> ReadArgs(uint32_t address, uint16_t length) {
  std::vector<uint8_t> payload;
  Put32(payload, address);
  payload.push_back(static_cast<uint8_t>(length));
  payload.push_back(static_cast<uint8_t>(length >> 8));
  return payload;
}

// Sized once and filled in place (GCC 12 at -O3 takes an insert behind a
// short vector for an overflow).
std::vector<uint8_t> ProgramArgs(uint32_t address, const std::vector<uint8_t>& data) {
  std::vector<uint8_t> payload(4 + data.size());
  for (int i = 0; i < 4; ++i) payload[i] = static_cast<uint8_t>(address >> (8 * i));
  std::copy(data.begin(), data.end(), payload.begin() + 4);
  return payload;
}

std::vector<uint8_t> Pattern(size_t size, uint32_t seed) {
  std::vector<uint8_t> bytes(size);
  uint32_t x = seed * 2654435761u + 1;
  for (uint8_t& b : bytes) {
    x = x * 1103515245u + 12345u;
    b = static_cast<uint8_t>(x >> 16);
  }
  return bytes;
}

std::vector<uint8_t> Frame(uint8_t command, const std::vector<uint8_t>& payload) {
  std::vector<uint8_t> frame(4 + payload.size() + 2);
  frame[0] = 0x5A;
  frame[1] = command;
  frame[2] = static_cast<uint8_t>(payload.size());
  frame[3] = static_cast<uint8_t>(payload.size() >> 8);
  std::copy(payload.begin(), payload.end(), frame.begin() + 4);
  const uint16_t crc = st10::Crc16(frame.data() + 1, 3 + payload.size());
  frame[4 + payload.size()] = static_cast<uint8_t>(crc);
  frame[5 + payload.size()] = static_cast<uint8_t>(crc >> 8);
  return frame;
}

struct Reply {
  uint8_t status = 0xFF;
  std::vector<uint8_t> payload;
  uint64_t endPs = 0;  // when its last stop bit ended
};

// The host end of the line: frames on RxD0 at the host's rate, back to
// back, and the chip's frames read at the host's rate (a frame whose rate
// is more than 2.5 % off is a test failure: a real UART would garble it).
class Host {
 public:
  explicit Host(const ChipOptions& options) : chip_(flash_, options) {}

  FlashArray& Flash() { return flash_; }
  Chip& Target() { return chip_; }
  uint64_t SentByPs() const { return lineFreePs_; }
  void SetBaud(double baud) { baud_ = baud; }

  // Sends `bytes` from `atPs` or as soon as the line is free.
  void Send(const std::vector<uint8_t>& bytes, uint64_t atPs = 0) {
    const double frame = 10 * 1e12 / baud_;
    uint64_t at = std::max({atPs, lineFreePs_, chip_.NowPs()});
    for (uint8_t byte : bytes) {
      chip_.Receive(byte, baud_, at);
      at += static_cast<uint64_t>(frame);
    }
    lineFreePs_ = at;
  }

  // Runs the chip until it sent `count` more bytes or `untilPs`; false when
  // they did not come.
  const std::deque<sim::st10::SentFrame>& Received() const { return received_; }
  bool Await(size_t count, uint64_t untilPs) {
    while (received_.size() < count) {
      const uint64_t now = chip_.NowPs();
      if (now >= untilPs) return false;
      chip_.RunUntil(std::min(untilPs, now + 200 * kUs));
      for (const sim::st10::SentFrame& frame : chip_.TakeSent()) {
        EXPECT_NEAR(frame.baud, baud_, 0.025 * baud_) << "the chip sent at a rate the host cannot read";
        received_.push_back(frame);
      }
    }
    return true;
  }

  // The next reply frame (bytes before its A5h are skipped); nothing when
  // none is whole by `untilPs`.
  bool ReadReply(Reply* reply, uint64_t untilPs) {
    for (;;) {
      if (!Await(1, untilPs)) return false;
      if (received_.front().value == 0xA5) break;
      received_.pop_front();
    }
    if (!Await(4, untilPs)) return false;
    const size_t length = received_[2].value | received_[3].value << 8;
    if (!Await(6 + length, untilPs)) return false;
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i < 6 + length; ++i) bytes.push_back(received_[i].value);
    const uint64_t lastStartPs = received_[5 + length].startPs;
    const double lastBaud = received_[5 + length].baud;
    received_.erase(received_.begin(), received_.begin() + static_cast<long>(6 + length));
    const uint16_t crc = st10::Crc16(bytes.data() + 1, 3 + length);
    EXPECT_EQ(bytes[4 + length] | bytes[5 + length] << 8, crc) << "a reply with a wrong CRC";
    reply->status = bytes[1];
    reply->payload.assign(bytes.begin() + 4, bytes.begin() + 4 + static_cast<long>(length));
    reply->endPs = lastStartPs + static_cast<uint64_t>(10 * 1e12 / lastBaud);
    return true;
  }

  // The bootstrap loader's handshake: zero byte, D5h, then the first loader.
  bool Enter() {
    chip_.ResetIntoBootstrap(0);
    baud_ = 9600;
    Send({0x00}, kMs);
    if (!Await(1, SentByPs() + kS)) {
      ADD_FAILURE() << "no identification byte";
      return false;
    }
    EXPECT_EQ(received_.front().value, 0xD5);
    received_.clear();
    Send(std::vector<uint8_t>(st10::chip::kFirstLoader.bytes, st10::chip::kFirstLoader.bytes + 32));
    return true;
  }

  // Stage 2's answer to a packet: A7h 58h, the value, its complement; or
  // one of its bytes E1h..E6h (kComplaint). Other bytes are passed over.
  enum class Heard { kValue, kComplaint, kNothing };
  Heard Answer(uint16_t* value, uint8_t* complaint, uint64_t untilPs) {
    for (;;) {
      if (!Await(1, untilPs)) return Heard::kNothing;
      const uint8_t first = received_.front().value;
      if (first == 0xA7) break;
      received_.pop_front();
      if (first >= 0xE1 && first <= 0xE6) {
        *complaint = first;
        return Heard::kComplaint;
      }
    }
    if (!Await(6, untilPs)) return Heard::kNothing;
    const uint8_t b[6] = {received_[0].value, received_[1].value, received_[2].value,
                          received_[3].value, received_[4].value, received_[5].value};
    received_.erase(received_.begin(), received_.begin() + 6);
    EXPECT_EQ(b[1], 0x58);
    EXPECT_EQ(b[2] | b[3] << 8, static_cast<uint16_t>(~(b[4] | b[5] << 8))) << "an answer with a wrong check";
    *value = static_cast<uint16_t>(b[2] | b[3] << 8);
    return Heard::kValue;
  }
  // A packet of stage 2's and its answer, waited for `waitPs` after it left.
  Heard Ask(uint8_t command, uint16_t argument, const std::vector<uint8_t>& data, uint16_t* value,
            uint8_t* complaint, uint64_t waitPs = 100 * kMs) {
    Send(st10::Stage2Packet(command, argument, data.data(), data.size()));
    return Answer(value, complaint, SentByPs() + waitPs);
  }

  // Stage 2a as given; its sign (or E5h, or nothing when a byte is
  // missing); then its measure, which follows at once.
  Heard SendStage2(const std::vector<uint8_t>& stage2, uint16_t* count, uint8_t* complaint) {
    Send(stage2);
    uint16_t sign = 0xFFFF;
    const Heard heard = Answer(&sign, complaint, SentByPs() + 30 * kMs);
    if (heard != Heard::kValue) return heard;
    EXPECT_EQ(sign, 0) << "stage 2a's sign";
    const Heard measure = Answer(count, complaint, SentByPs() + 30 * kMs);
    if (measure == Heard::kValue) count_ = *count;
    return measure;
  }
  // Stage 2a's rate request: the setting and its complement, low bytes
  // first.
  static std::vector<uint8_t> RateRequest(uint16_t setting) {
    const uint8_t low = static_cast<uint8_t>(setting), high = static_cast<uint8_t>(setting >> 8);
    return {low, high, static_cast<uint8_t>(~low), static_cast<uint8_t>(~high)};
  }
  // The bootstrap reload 2a computes from its measure.
  uint16_t BootSetting() const { return static_cast<uint16_t>((count_ + 20) / 40 - 1); }
  static std::vector<uint8_t> Stage2b() {
    return std::vector<uint8_t>(st10::chip::kStage2b.bytes, st10::chip::kStage2b.bytes + st10::chip::kStage2b.size);
  }
  // The rate request for `setting` at `baud` (0: the bootstrap reload at
  // the bootstrap rate), its answer, then stage 2b as given at that rate
  // and 2a's answer to it: 2b's address once 2b is whole and sound.
  Heard SendStage2b(double baud, uint16_t setting, const std::vector<uint8_t>& stage2b, uint16_t* value,
                    uint8_t* complaint) {
    if (baud == 0) setting = BootSetting();
    Send(RateRequest(setting));
    if (Answer(value, complaint, SentByPs() + 30 * kMs) != Heard::kValue || *value != setting) {
      ADD_FAILURE() << "the rate " << setting << " not taken";
      return Heard::kNothing;
    }
    // The answer's last byte may have only begun: 2a changes 1.25 bits
    // after it.
    lineFreePs_ = std::max(lineFreePs_, chip_.NowPs()) + 2 * kMs;
    if (baud != 0) baud_ = baud;
    Send(stage2b);
    return Answer(value, complaint, SentByPs() + 30 * kMs);
  }
  static std::vector<uint8_t> Stage2() {
    return std::vector<uint8_t>(st10::chip::kStage2.bytes, st10::chip::kStage2.bytes + st10::chip::kStage2.size);
  }
  // What the first loader takes again after E5h: all but the prologue.
  static std::vector<uint8_t> Stage2Rest() {
    return std::vector<uint8_t>(st10::chip::kStage2.bytes + st10::chip::kStage2Prologue,
                                st10::chip::kStage2.bytes + st10::chip::kStage2.size);
  }

  // One piece of chip code in 128-byte blocks; `damage` (a byte's offset)
  // is changed in the first copy sent, `drop` left out of it. With
  // `cancelling`, a second byte of the same block is changed so that the
  // packet's sum of words stays as it was. Every block must be answered,
  // after one complaint at most.
  bool SendBlocks(const st10::chip::Image& image, long damage = -1, long drop = -1, bool cancelling = false) {
    for (size_t at = 0; at < image.size; at += 128) {
      std::vector<uint8_t> block(128, 0);
      std::copy(image.bytes + at, image.bytes + std::min<size_t>(image.size, at + 128), block.begin());
      const uint16_t address = static_cast<uint16_t>(image.base + at);
      uint16_t value = 0;
      uint8_t complaint = 0;
      const bool hit = damage >= static_cast<long>(at) && damage < static_cast<long>(at + 128);
      const bool lose = drop >= static_cast<long>(at) && drop < static_cast<long>(at + 128);
      if (hit || lose) {
        std::vector<uint8_t> packet = st10::Stage2Packet('B', address, block.data(), block.size());
        if (hit) {
          uint8_t& first = packet[4 + (damage - at)];
          if (cancelling) {
            // Bit 4 goes the other way in a byte of the same half of a word:
            // +10h in one word, -10h in another.
            const size_t at0 = 4 + static_cast<size_t>(damage - static_cast<long>(at));
            size_t other = 4 + at0 % 2;  // a data byte: the header says how long the packet is
            while (other < 4 + 128 && (other == at0 || ((packet[other] ^ first) & 0x10) == 0)) other += 2;
            EXPECT_LT(other, 4u + 128) << "no byte to cancel the change with";
            if (other < 4 + 128) packet[other] ^= 0x10;
          }
          first ^= 0x10;
        }
        if (lose) packet.erase(packet.begin() + 4 + (drop - static_cast<long>(at)));
        Send(packet);
        EXPECT_EQ(Answer(&value, &complaint, SentByPs() + 100 * kMs), Heard::kComplaint);
        complaints_.push_back(complaint);
      }
      if (Ask('B', address, block, &value, &complaint) != Heard::kValue || value != address) {
        ADD_FAILURE() << "block " << std::hex << address << " not taken";
        return false;
      }
    }
    return true;
  }

  // After the measure: the rate `setting` at `fastBaud` (0: none, 2b comes
  // at the bootstrap rate), stage 2b, stage 3, J and stage 3's answer at
  // that rate, the monitor, G, the ready frame.
  bool LoadRest(double fastBaud = 0, uint16_t setting = 0, long damage = -1, long drop = -1,
                bool cancelling = false) {
    uint16_t value = 0;
    uint8_t complaint = 0;
    if (SendStage2b(fastBaud, setting, Stage2b(), &value, &complaint) != Heard::kValue ||
        value != st10::chip::kStage2b.base) {
      ADD_FAILURE() << "stage 2b not taken";
      return false;
    }
    if (!SendBlocks(st10::chip::kStage3)) return false;
    if (Ask('J', st10::chip::kStage3.base, {}, &value, &complaint) != Heard::kValue) {
      ADD_FAILURE() << "stage 3 did not answer";
      return false;
    }
    stage3State_ = value;
    if (!SendBlocks(st10::chip::kMonitor, damage, drop, cancelling)) return false;
    if (Ask('G', 0xE002, {}, &value, &complaint) != Heard::kValue) return false;
    baud_ = 9600;
    imagesSentPs_ = SentByPs();
    Reply ready;
    if (!ReadReply(&ready, SentByPs() + kS)) {
      ADD_FAILURE() << "no ready frame; the chip is in mode " << static_cast<int>(chip_.CurrentMode()) << " "
                    << chip_.StopReason();
      return false;
    }
    EXPECT_EQ(ready.status, kDone);
    EXPECT_EQ(IdentityOf(ready.payload), kIdentity);
    readyPs_ = ready.endPs;
    return true;
  }

  // The whole start at 9600 baud. False (with a failure) when any step is
  // missing.
  bool Start() {
    if (!Enter()) return false;
    uint16_t count = 0;
    uint8_t complaint = 0;
    if (SendStage2(Stage2(), &count, &complaint) != Heard::kValue) {
      ADD_FAILURE() << "no measure from stage 2";
      return false;
    }
    count_ = count;
    return LoadRest();
  }
  uint16_t Count() const { return count_; }
  uint16_t Stage3State() const { return stage3State_; }
  const std::vector<uint8_t>& Complaints() const { return complaints_; }
  uint64_t ImagesSentPs() const { return imagesSentPs_; }
  uint64_t ReadyPs() const { return readyPs_; }

  // One command and its reply, waited for `waitPs` after the command left.
  Reply Exchange(uint8_t command, const std::vector<uint8_t>& payload, uint64_t waitPs = kS) {
    Send(Frame(command, payload));
    Reply reply;
    EXPECT_TRUE(ReadReply(&reply, SentByPs() + waitPs)) << "no reply to " << command;
    return reply;
  }

  // Changes the line rate on both ends; true when the chip took it.
  bool ChangeRate(uint32_t baud) {
    std::vector<uint8_t> rate;
    Put32(rate, baud);
    const Reply reply = Exchange('S', rate);
    if (reply.status != kDone) return false;
    baud_ = baud;
    lineFreePs_ = std::max(lineFreePs_, reply.endPs);
    return true;
  }

  // Runs the chip until `untilPs` and forgets what it sent.
  void Discard(uint64_t untilPs) {
    chip_.RunUntil(untilPs);
    chip_.TakeSent();
    received_.clear();
    lineFreePs_ = std::max(lineFreePs_, untilPs);
  }

  std::vector<std::string> Diagnostics() const { return chip_.Diagnostics(); }
  size_t Pending() const { return received_.size(); }

 private:
  FlashArray flash_;
  Chip chip_;
  double baud_ = 9600;
  uint64_t lineFreePs_ = 0;
  uint64_t imagesSentPs_ = 0;
  uint64_t readyPs_ = 0;
  uint16_t count_ = 0;
  uint16_t stage3State_ = 0;
  std::vector<uint8_t> complaints_;
  std::deque<sim::st10::SentFrame> received_;
};

std::string Joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

// ---- The images and the start ----

uint16_t Word(const st10::chip::Image& image, size_t at) {
  return static_cast<uint16_t>(image.bytes[at] | image.bytes[at + 1] << 8);
}

TEST(MonitorImagesTest, EachStageFitsWhereTheOneBeforePutsIt) {
  EXPECT_EQ(st10::chip::kFirstLoader.size, 32u);
  EXPECT_EQ(st10::chip::kFirstLoader.base, 0xFA40);
  // Stage 2 lies right after the first loader, which takes exactly its
  // bytes (CMPI1 R1, #last: its data word) and runs on into it; it ends
  // below the word a boot code's stack at FC00h holds the CP in. Its words
  // after its prologue, taken from the last down, sum to FFFFh modulo 65535
  // (the carry added back in, from 1), and so do the running sums: the prologue
  // checks both first. After E5h it jumps back into the first loader's
  // receive loop at FA4Ch (SRVWDT: A7h 58h A7h A7h) with the pointer past
  // its prologue, short and first.
  EXPECT_EQ(st10::chip::kStage2.base, 0xFA60);
  EXPECT_EQ(Word(st10::chip::kFirstLoader, 28), 0xFA60 + st10::chip::kStage2.size - 1);
  EXPECT_LE(0xFA60 + st10::chip::kStage2.size, 0xFBFEu);
  const auto onesAdd = [](uint16_t a, uint16_t b) {
    const uint32_t total = uint32_t{a} + b;
    return static_cast<uint16_t>((total & 0xFFFF) + (total >> 16));
  };
  uint16_t sum = 1, sums = 0;  // the sum starts at 1: FFFFh words alone make 0 modulo 65535
  for (size_t i = st10::chip::kStage2.size; i > st10::chip::kStage2Prologue; i -= 2) {
    sum = onesAdd(sum, Word(st10::chip::kStage2, i - 2));
    sums = onesAdd(sums, sum);
  }
  EXPECT_EQ(sum, 0xFFFF);
  EXPECT_EQ(sums, 0xFFFF);
  EXPECT_EQ(Word(st10::chip::kFirstLoader, 12), 0x58A7);
  EXPECT_EQ(Word(st10::chip::kFirstLoader, 14), 0xA7A7);
  EXPECT_LE(st10::chip::kStage2Prologue, 32u);
  // Stage 2b below the register bank at FA00h, clear of stage 3 at F800h;
  // it begins with its end address, and all its words, from the last down,
  // close both sums as 2a's do: 2a checks them so.
  EXPECT_EQ(st10::chip::kStage2b.base, 0xF900);
  EXPECT_EQ(Word(st10::chip::kStage2b, 0), 0xF900 + st10::chip::kStage2b.size);
  EXPECT_LE(0xF900 + st10::chip::kStage2b.size, 0xFA00u);
  sum = 1;
  sums = 0;
  for (size_t i = st10::chip::kStage2b.size; i > 0; i -= 2) {
    sum = onesAdd(sum, Word(st10::chip::kStage2b, i - 2));
    sums = onesAdd(sums, sum);
  }
  EXPECT_EQ(sum, 0xFFFF);
  EXPECT_EQ(sums, 0xFFFF);
  // Stage 3 in the monitor's ring buffer, free until the monitor runs.
  EXPECT_EQ(st10::chip::kStage3.base, 0xF800);
  EXPECT_LE(st10::chip::kStage3.size, 256u);
  // The monitor begins with its end address, even, within XRAM1.
  EXPECT_EQ(Word(st10::chip::kMonitor, 0), 0xE000 + st10::chip::kMonitor.size);
  EXPECT_LE(0xE000 + st10::chip::kMonitor.size, 0xE800u);
  EXPECT_EQ(st10::chip::kMonitor.size % 2, 0u);
  // The monitor's check word still closes its rotate-and-add sum.
  sum = 0;
  for (size_t i = 0; i < st10::chip::kMonitor.size; i += 2) {
    sum = static_cast<uint16_t>(((sum << 1) | (sum >> 15)) + Word(st10::chip::kMonitor, i));
  }
  EXPECT_EQ(sum, 0);
}

struct StartCase {
  uint32_t cpuHz;
  bool watchdogRunning;
};

TEST(MonitorStartTest, TheChainStartsTheMonitorAtAnyClockAndWithTheWatchdogRunning) {
  for (const StartCase& c : {StartCase{40'000'000, false}, StartCase{40'000'000, true}, StartCase{20'000'000, false},
                             StartCase{32'000'000, true}}) {
    SCOPED_TRACE(std::to_string(c.cpuHz) + (c.watchdogRunning ? " Hz, watchdog running" : " Hz"));
    ChipOptions options = Options(c.cpuHz);
    options.watchdogRunning = c.watchdogRunning;
    Host host(options);
    ASSERT_TRUE(host.Start());
    // The host allows 1 s after the last byte; the monitor needs a few ms
    // for its tables and 13 bytes at 9600 baud.
    EXPECT_LT(host.ReadyPs() - host.ImagesSentPs(), 50 * kMs);
    const Reply again = host.Exchange('I', {});
    EXPECT_EQ(again.status, kDone);
    EXPECT_EQ(IdentityOf(again.payload), kIdentity);
    EXPECT_EQ(StateOf(again.payload), kRomLoaderState | (c.watchdogRunning ? kWatchdogRuns : 0));
    EXPECT_EQ(EntryCpOf(again.payload), 0xFA00) << "the ROM bootstrap loader's bank";
    EXPECT_EQ(host.Target().CurrentMode(), Chip::Mode::kRunning);
    EXPECT_EQ(Joined(host.Diagnostics()), "");
  }
}

// What the line damages is taken again: stage 2 with a byte changed says
// E5h and the first loader takes it again, also when a second change the
// other way at the same place of another word keeps the words' sum (and,
// of bit 15 an even number of words apart, both sums modulo 65536); with a
// byte lost it stays silent until a filler byte completes it, then says
// E5h; a monitor block with a byte changed is answered E6h, also when a
// second change cancels the first in a sum of words, with a byte lost E4h
// once the bytes stop coming; the image then runs.
struct DamageCase {
  const char* name;
  long stage2Flip, stage2Drop;    // offsets into stage 2, or -1
  long monitorFlip, monitorDrop;  // offsets into the monitor, or -1
  std::vector<uint8_t> complaints;
  bool cancelling = false;
  uint8_t bit = 0x04;     // the bit of stage 2's byte changed
  size_t cancelStep = 2;  // how far apart the changes that cancel may lie, in bytes
};

TEST(MonitorStartTest, WhatTheLineDamagesIsTakenAgain) {
  const DamageCase cases[] = {
      {"stage 2 changed after its prologue", 60, -1, -1, -1, {0xE5}},
      {"stage 2's last word changed", static_cast<long>(st10::chip::kStage2.size) - 1, -1, -1, -1, {0xE5}},
      {"two stage 2 bytes changed, its words' sum kept", 60, -1, -1, -1, {0xE5}, true},
      {"two bits 15 changed the opposite way an even number of words apart", 61, -1, -1, -1, {0xE5}, true, 0x80, 4},
      {"a byte of stage 2 lost", -1, 200, -1, -1, {0xE5}},
      {"a monitor byte changed", -1, -1, 700, -1, {0xE6}},
      {"a monitor byte lost", -1, -1, -1, 1500, {0xE4}},
      {"two monitor bytes changed, their words' sum kept", -1, -1, 700, -1, {0xE6}, true},
      {"two monitor bytes changed in a block's last words", -1, -1, 1535, -1, {0xE6}, true},
  };
  for (const DamageCase& c : cases) {
    for (bool watchdog : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (watchdog ? ", watchdog running" : ""));
      ChipOptions options = Options();
      options.watchdogRunning = watchdog;
      Host host(options);
      ASSERT_TRUE(host.Enter());
      std::vector<uint8_t> stage2 = Host::Stage2();
      if (c.stage2Flip >= 0 && c.cancelling) {
        // The same bit of a later word's same byte, set where this one is
        // clear or the other way round: one change adds what the other takes.
        for (size_t at = static_cast<size_t>(c.stage2Flip) + c.cancelStep; at < stage2.size(); at += c.cancelStep) {
          if ((stage2[at] ^ stage2[c.stage2Flip]) & c.bit) {
            stage2[at] ^= c.bit;
            break;
          }
        }
      }
      if (c.stage2Flip >= 0) stage2[c.stage2Flip] ^= c.bit;
      if (c.stage2Drop >= 0) stage2.erase(stage2.begin() + c.stage2Drop);
      uint16_t count = 0;
      uint8_t complaint = 0;
      Host::Heard heard = host.SendStage2(stage2, &count, &complaint);
      std::vector<uint8_t> complaints;
      if (c.stage2Drop >= 0) {
        // The first loader waits for one more byte: a filler.
        EXPECT_EQ(heard, Host::Heard::kNothing);
        host.Send({0xFF});
        uint16_t value = 0;
        heard = host.Answer(&value, &complaint, host.SentByPs() + 30 * kMs);
      }
      if (heard == Host::Heard::kComplaint) {
        complaints.push_back(complaint);
        heard = host.SendStage2(Host::Stage2Rest(), &count, &complaint);
      }
      ASSERT_EQ(heard, Host::Heard::kValue) << std::hex << host.Target().Cpu().CodeAddress() << " "
                                            << host.Target().StopReason() << " " << Joined(host.Diagnostics());
      EXPECT_NEAR(count, 40 * 130, 2) << "10 bits at the chip's 9600 baud (reload 129) in T3 counts";
      ASSERT_TRUE(host.LoadRest(0, 0, c.monitorFlip, c.monitorDrop, c.cancelling));
      complaints.insert(complaints.end(), host.Complaints().begin(), host.Complaints().end());
      EXPECT_EQ(complaints, c.complaints);
      const Reply again = host.Exchange('I', {});
      EXPECT_EQ(again.status, kDone);
      EXPECT_EQ(StateOf(again.payload), kRomLoaderState | (watchdog ? kWatchdogRuns : 0));
      EXPECT_EQ(host.Target().CurrentMode(), Chip::Mode::kRunning) << host.Target().StopReason();
    }
  }
}

// Stage 2 measures 10 bits of M at 9600 baud; the library's choice from it
// is the fastest of its rates that the chip makes within 2.5 % (its
// reload 0: 1250000 baud at 40 MHz, 1000000 at 32, 625000 at 20), and the
// chip takes the monitor at it, polling each byte before the next is
// whole, and starts it at 9600 baud again.
struct ClockCase {
  uint32_t cpuHz;
  uint32_t fastest;  // 0: none, the load stays at 9600 baud
};

TEST(MonitorStartTest, TheLoadGoesAtTheFastestRateTheClockMakes) {
  for (const ClockCase& c : {ClockCase{40'000'000, 1250000}, ClockCase{32'000'000, 1000000},
                             ClockCase{20'000'000, 625000}, ClockCase{4'000'000, 0}}) {
    SCOPED_TRACE(std::to_string(c.cpuHz) + " Hz");
    Host host(Options(c.cpuHz));
    ASSERT_TRUE(host.Enter());
    uint16_t count = 0;
    uint8_t complaint = 0;
    ASSERT_EQ(host.SendStage2(Host::Stage2(), &count, &complaint), Host::Heard::kValue);
    const std::vector<st10::LineRate> rates = st10::FastLineRates(count, 9600);
    if (c.fastest == 0) {
      EXPECT_TRUE(rates.empty());
      ASSERT_TRUE(host.LoadRest());
    } else {
      ASSERT_FALSE(rates.empty());
      EXPECT_EQ(rates[0].baud, c.fastest);
      // The host reads every answer at its own rate and fails on one more
      // than 2.5 % off.
      ASSERT_TRUE(host.LoadRest(rates[0].baud, rates[0].setting));
    }
    const Reply again = host.Exchange('I', {});
    EXPECT_EQ(again.status, kDone);
    EXPECT_EQ(IdentityOf(again.payload), kIdentity);
    EXPECT_EQ(Joined(host.Diagnostics()), "");
  }
}

TEST(MonitorStartTest, ACopyOfNothingButFillerBytesIsNoStage2a) {
  // FFFFh is 0 modulo 65535: summed from 0, words of FFh bytes alone would
  // pass 2a's check, and the chip would run them. The host sends such a
  // copy when its fillers make up one the first loader took after an E5h
  // that the line lost.
  for (bool watchdog : {false, true}) {
    SCOPED_TRACE(watchdog ? "watchdog running" : "");
    ChipOptions options = Options();
    options.watchdogRunning = watchdog;
    Host host(options);
    ASSERT_TRUE(host.Enter());
    std::vector<uint8_t> stage2 = Host::Stage2();
    stage2[100] ^= 0x01;
    uint16_t count = 0;
    uint8_t complaint = 0;
    ASSERT_EQ(host.SendStage2(stage2, &count, &complaint), Host::Heard::kComplaint);
    EXPECT_EQ(complaint, 0xE5);
    complaint = 0;
    ASSERT_EQ(host.SendStage2(std::vector<uint8_t>(Host::Stage2Rest().size(), 0xFF), &count, &complaint),
              Host::Heard::kComplaint);
    EXPECT_EQ(complaint, 0xE5);
    ASSERT_EQ(host.SendStage2(Host::Stage2Rest(), &count, &complaint), Host::Heard::kValue);
    ASSERT_TRUE(host.LoadRest());
    EXPECT_EQ(host.Target().CurrentMode(), Chip::Mode::kRunning) << host.Target().StopReason();
  }
}

// Stage 2a goes back to the bootstrap rate and answers its measure there
// when what it takes does not make a rate or 2b: a request that does not
// check (the host's four fillers), 2b with a byte changed (also when a
// second change keeps a plain sum of its words) or lost, and garbage at the
// bootstrap rate while it waits for 2b at the fast one (its answer to the
// rate was lost). The load then goes on.
struct ServerCase {
  const char* name;
  bool fillers;
  long flip, drop;  // offsets into 2b, or -1
  bool cancelling = false;
  bool answerLost = false;
};

TEST(MonitorStartTest, WhatStage2aCannotTakeBringsItsMeasureAtTheBootstrapRate) {
  const ServerCase cases[] = {
      {"four fillers", true, -1, -1},
      {"a byte of 2b changed", false, 100, -1},
      {"two bytes of 2b changed, their words' sum kept", false, 100, -1, true},
      {"2b's last byte changed", false, static_cast<long>(st10::chip::kStage2b.size) - 1, -1},
      {"a byte of 2b lost", false, -1, 50},
      {"the answer to the rate lost", false, -1, -1, false, true},
  };
  for (const ServerCase& c : cases) {
    SCOPED_TRACE(c.name);
    Host host(Options());
    ASSERT_TRUE(host.Enter());
    uint16_t count = 0;
    uint8_t complaint = 0;
    ASSERT_EQ(host.SendStage2(Host::Stage2(), &count, &complaint), Host::Heard::kValue);
    const std::vector<st10::LineRate> rates = st10::FastLineRates(count, 9600);
    ASSERT_FALSE(rates.empty());
    uint16_t value = 0;
    if (c.fillers) {
      host.Send({0xFF, 0xFF, 0xFF, 0xFF});
    } else {
      host.Send(Host::RateRequest(rates[0].setting));
      const uint64_t atPs = host.SentByPs();
      if (c.answerLost) {
        // The host stays at 9600 and, hearing nothing, asks again: garbage
        // to the chip at the fast rate, and what it says garbage to the host.
        host.Discard(atPs + 20 * kMs);
        EXPECT_EQ(host.Target().S0Reload(), rates[0].setting & 0x1FFF);
        host.Send({0xFF, 0xFF, 0xFF, 0xFF});
      } else {
        ASSERT_EQ(host.Answer(&value, &complaint, atPs + 30 * kMs), Host::Heard::kValue);
        ASSERT_EQ(value, rates[0].setting);
        host.Discard(atPs + 10 * kMs);
        host.SetBaud(rates[0].baud);
        std::vector<uint8_t> stage2b = Host::Stage2b();
        if (c.flip >= 0 && c.cancelling) {
          // The same bit of the next word's same byte the other way.
          for (size_t at = static_cast<size_t>(c.flip) + 2; at < stage2b.size(); at += 2) {
            if ((stage2b[at] ^ stage2b[c.flip]) & 0x10) {
              stage2b[at] ^= 0x10;
              break;
            }
          }
        }
        if (c.flip >= 0) stage2b[c.flip] ^= 0x10;
        if (c.drop >= 0) stage2b.erase(stage2b.begin() + c.drop);
        host.Send(stage2b);
        host.SetBaud(9600);  // for what comes back: the bytes above go at the fast rate
      }
    }
    ASSERT_EQ(host.Answer(&value, &complaint, host.SentByPs() + 100 * kMs), Host::Heard::kValue);
    EXPECT_NEAR(value, count, 2) << "the measure again";
    EXPECT_EQ(host.Target().S0Reload(), 129) << "40 MHz / (32 * 130): 9600 baud";
    ASSERT_TRUE(host.LoadRest(rates[0].baud, rates[0].setting));
    EXPECT_EQ(host.Exchange('I', {}).status, kDone);
  }
}

// ---- Commands ----

class MonitorTest : public ::testing::Test {
 protected:
  void Boot(const ChipOptions& options = Options()) {
    host_ = std::make_unique<Host>(options);
    // A flash with something everywhere, to tell reads, checksums and
    // erases apart.
    for (const FlashBlock& block : kFlashBlocks) {
      host_->Flash().Store(block.start, Pattern(block.size, block.start));
    }
    ASSERT_TRUE(host_->Start());
    // The rate the library works at.
    ASSERT_TRUE(host_->ChangeRate(115200));
  }
  Host& host() { return *host_; }
  std::vector<uint8_t> FlashBytes(uint32_t address, uint32_t length) { return host_->Flash().Read(address, length); }

  std::unique_ptr<Host> host_;
};

TEST_F(MonitorTest, ReadAndChecksumGiveTheFlashAsTheHostCountsIt) {
  Boot();
  struct Case {
    uint32_t address, length;
  } cases[] = {
      {0x000000, 1},     {0x000001, 7},     {0x003FF0, 0x20},   // across B0 to B1
      {0x007E11, 0x1EF}, {0x018000, kMaxData}, {0x01FFF9, 16},  // across the segment boundary B3 to B4
      {0x04FC00, kMaxData}, {0x02FFFF, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.address) + "+" + std::to_string(c.length));
    const Reply read = host().Exchange('R', ReadArgs(c.address, static_cast<uint16_t>(c.length)));
    EXPECT_EQ(read.status, kDone);
    EXPECT_EQ(read.payload, FlashBytes(c.address, c.length));
    const Reply crc = host().Exchange('C', Range(c.address, c.length));
    ASSERT_EQ(crc.status, kDone);
    const std::vector<uint8_t> bytes = FlashBytes(c.address, c.length);
    EXPECT_EQ(Get32(crc.payload, 0), st10::Crc32(bytes.data(), bytes.size()));
  }
  // The whole flash in two ranges, as the library verifies it: well under
  // the host's wait of 1 s per 64 KB, on the chip's own clock.
  for (const FlashBlock range : {FlashBlock{0, 0x8000}, FlashBlock{0x18000, 0x38000}}) {
    host().Send(Frame('C', Range(range.start, range.size)));
    const uint64_t sentPs = host().SentByPs();
    Reply crc;
    ASSERT_TRUE(host().ReadReply(&crc, sentPs + 5 * kS));
    ASSERT_EQ(crc.status, kDone);
    const std::vector<uint8_t> bytes = FlashBytes(range.start, range.size);
    EXPECT_EQ(Get32(crc.payload, 0), st10::Crc32(bytes.data(), bytes.size()));
    EXPECT_LT(crc.endPs - sentPs, range.size * kS / 0x40000 / 2) << "more than half a second per 256 KB";
  }
  const Reply empty = host().Exchange('C', Range(0x20000, 0));
  EXPECT_EQ(Get32(empty.payload, 0), 0u);
}

TEST_F(MonitorTest, BlankCheckFindsTheFirstByteThatIsNotErased) {
  Boot();
  host().Flash().Store(0x020000, std::vector<uint8_t>(0x100, 0xFF));
  host().Flash().Store(0x007FF0, std::vector<uint8_t>(0x10, 0xFF));
  host().Flash().Store(0x020100, {0x12});
  host().Flash().Store(0x007FEF, {0x00});
  struct Case {
    uint32_t address, length;
    uint8_t blank;
    uint32_t at;
  } cases[] = {
      {0x020000, 0x100, 1, 0x020100},
      {0x020010, 0x101, 0, 0x020100},
      {0x007FF0, 0x10, 1, 0x008000},   // the end of B2: the answer is the end, past the flash
      {0x007FEF, 0x11, 0, 0x007FEF},
      {0x020000, 0, 1, 0x020000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.address) + "+" + std::to_string(c.length));
    const Reply reply = host().Exchange('B', Range(c.address, c.length));
    ASSERT_EQ(reply.status, kDone);
    ASSERT_EQ(reply.payload.size(), 5u);
    EXPECT_EQ(reply.payload[0], c.blank);
    EXPECT_EQ(Get32(reply.payload, 1), c.at);
  }
}

TEST_F(MonitorTest, EraseClearsExactlyTheBlock) {
  Boot();
  for (const FlashBlock& block : {kFlashBlocks[0], kFlashBlocks[3], kFlashBlocks[6]}) {
    SCOPED_TRACE(block.start);
    const std::vector<uint8_t> before = host().Flash().Image();
    std::vector<uint8_t> address;
    Put32(address, block.start);
    const Reply reply = host().Exchange('E', address, 16 * kS);
    EXPECT_EQ(reply.status, kDone);
    std::vector<uint8_t> expected = before;
    std::fill(expected.begin() + block.start, expected.begin() + block.start + block.size, 0xFF);
    EXPECT_TRUE(host().Flash().Image() == expected);
    const Reply blank = host().Exchange('B', Range(block.start, block.size));
    EXPECT_EQ(blank.payload[0], 1);
  }
}

TEST_F(MonitorTest, ProgramTakesAnyAddressAndLengthAndLeavesTheRestAlone) {
  Boot();
  for (const FlashBlock& block : kFlashBlocks) host().Flash().EraseBlock(FlashArray::BlockAt(block.start));
  struct Case {
    uint32_t address;
    size_t length;
  } cases[] = {
      {0x000001, kMaxData}, {0x0001F1, 1},     // odd address: the word's low byte is the last chunk's
      {0x0001F2, 1},        {0x0001F3, 495},   // a chunk that starts where the last left off
      {0x003FFD, 6},                       // across B0 to B1
      {0x01FFFB, 11},                      // across segments 1 to 2 (B3 to B4)
      {0x04FFFF, 1},                       // the last byte of the flash
  };
  std::vector<uint8_t> expected = host().Flash().Image();
  uint32_t seed = 1;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.address) + "+" + std::to_string(c.length));
    const std::vector<uint8_t> data = Pattern(c.length, seed++);
    const Reply reply = host().Exchange('P', ProgramArgs(c.address, data));
    EXPECT_EQ(reply.status, kDone);
    EXPECT_EQ(reply.payload.size(), 4u);
    if (reply.payload.size() == 4) {
      EXPECT_EQ(Get32(reply.payload, 0), c.address);
    }
    std::copy(data.begin(), data.end(), expected.begin() + c.address);
    EXPECT_TRUE(host().Flash().Image() == expected) << "the flash holds other bytes than it should";
  }
  // The same chunk again: done all the same, nothing changes.
  const std::vector<uint8_t> again(expected.begin() + 0x1F3, expected.begin() + 0x1F3 + 495);
  EXPECT_EQ(host().Exchange('P', ProgramArgs(0x1F3, again)).status, kDone);
  EXPECT_TRUE(host().Flash().Image() == expected);
  EXPECT_EQ(Joined(host().Diagnostics()), "");
}

TEST_F(MonitorTest, ProgramStopsAtTheFirstByteThatNeedsABitBackAtOne) {
  Boot();
  host().Flash().EraseBlock(4);
  host().Flash().Store(0x020000, {0xFF, 0xFF, 0xFF, 0xF0, 0xFF, 0xFF});
  // 020000h..020002h program; 020003h holds F0h and would need 0Fh: its word
  // (020002h, 020003h) stays as it was, the rest is never reached.
  const Reply reply = host().Exchange('P', ProgramArgs(0x020000, {0x11, 0x22, 0x33, 0x0F, 0x55, 0x66}));
  EXPECT_EQ(reply.status, kProgramFailed);
  ASSERT_EQ(reply.payload.size(), 4u);
  EXPECT_EQ(Get32(reply.payload, 0), 0x020003u);
  EXPECT_EQ(FlashBytes(0x020000, 6), (std::vector<uint8_t>{0x11, 0x22, 0xFF, 0xF0, 0xFF, 0xFF}));
  // Bits that only go to 0 program over what is there.
  EXPECT_EQ(host().Exchange('P', ProgramArgs(0x020003, {0x30})).status, kDone);
  EXPECT_EQ(FlashBytes(0x020003, 1), std::vector<uint8_t>{0x30});
}

TEST_F(MonitorTest, ArgumentsOutsideTheFlashOrTheCommandSetAreRefused) {
  Boot();
  const std::vector<uint8_t> before = host().Flash().Image();
  struct Case {
    const char* name;
    uint8_t command;
    std::vector<uint8_t> payload;
    uint8_t status;
  } cases[] = {
      {"erase: no block starts there", 'E', {0x00, 0x10, 0x00, 0x00}, kBadArgument},
      {"erase: the hole", 'E', {0x00, 0x80, 0x00, 0x00}, kBadArgument},
      {"erase: past the flash", 'E', {0x00, 0x00, 0x05, 0x00}, kBadArgument},
      {"erase: a short address", 'E', {0x00, 0x00, 0x02}, kBadArgument},
      {"blank check into the hole", 'B', Range(0x7FFF, 2), kBadArgument},
      {"blank check past the end", 'B', Range(0x4FFFF, 2), kBadArgument},
      {"checksum of the hole", 'C', Range(0x10000, 1), kBadArgument},
      {"checksum: a length that wraps", 'C', Range(0x18000, 0xFFFFFFF0u), kBadArgument},
      {"read nothing", 'R', ReadArgs(0x0, 0), kBadArgument},
      {"read 497 bytes", 'R', ReadArgs(0x0, kMaxData + 1), kBadArgument},
      {"program nothing", 'P', ProgramArgs(0x20000, {}), kBadArgument},
      {"program 497 bytes", 'P', ProgramArgs(0x20000, std::vector<uint8_t>(kMaxData + 1, 0)), kBadArgument},
      {"program past the end", 'P', ProgramArgs(0x4FFFF, {0, 0}), kBadArgument},
      {"a rate no host asks", 'S', {0x80, 0x25, 0x00, 0x00, 0x00}, kBadArgument},
      {"a rate the monitor does not know", 'S', {0x39, 0x30, 0x00, 0x00}, kBadArgument},
      {"an unknown command", 'W', {}, kUnknown},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Reply reply = host().Exchange(c.command, c.payload);
    EXPECT_EQ(reply.status, c.status);
    EXPECT_TRUE(reply.payload.empty());
  }
  EXPECT_TRUE(host().Flash().Image() == before);
  EXPECT_EQ(IdentityOf(host().Exchange('I', {}).payload), kIdentity);
}

// ---- Line rates ----

struct RateCase {
  uint32_t cpuHz;
  uint32_t rate;
  bool taken;
};

TEST(MonitorRateTest, ARateIsTakenOnlyWhenTheChipCanMakeIt) {
  for (const RateCase& c : {RateCase{40'000'000, 115200, true}, RateCase{20'000'000, 115200, false},
                            RateCase{32'000'000, 115200, false}, RateCase{20'000'000, 57600, true},
                            RateCase{32'000'000, 57600, true}, RateCase{40'000'000, 9600, true},
                            // T3 at fCPU / 8 wraps while it times 40 bits at 9600 baud: the
                            // bit time is unknown, so no rate is taken, not even 9600.
                            RateCase{140'000'000, 9600, false}}) {
    SCOPED_TRACE(std::to_string(c.rate) + " Bd at " + std::to_string(c.cpuHz) + " Hz");
    Host host(Options(c.cpuHz));
    ASSERT_TRUE(host.Start());
    EXPECT_EQ(host.ChangeRate(c.rate), c.taken);
    // Refused: nothing changed, the next command is at 9600 baud.
    const Reply reply = host.Exchange('I', {});
    EXPECT_EQ(reply.status, kDone);
    EXPECT_EQ(IdentityOf(reply.payload), kIdentity);
    EXPECT_EQ(Joined(host.Diagnostics()), "");
  }
}

TEST(MonitorRateTest, PipelinedProgrammingAt115200KeepsUpWithTheLine) {
  // As the library sends: two chunks on their way, the next one when the
  // first is answered.
  Host host(Options());
  ASSERT_TRUE(host.Start());
  ASSERT_TRUE(host.ChangeRate(115200));
  host.Flash().EraseBlock(5);
  constexpr size_t kChunks = 16;
  const std::vector<uint8_t> data = Pattern(kChunks * kMaxData, 77);
  auto send = [&](size_t i) {
    host.Send(Frame('P', ProgramArgs(0x030000 + static_cast<uint32_t>(i * kMaxData),
                                    std::vector<uint8_t>(data.begin() + static_cast<long>(i * kMaxData),
                                                         data.begin() + static_cast<long>((i + 1) * kMaxData)))));
  };
  const uint64_t startPs = std::max(host.SentByPs(), host.Target().NowPs());
  send(0);
  send(1);
  uint64_t lastPs = 0;
  for (size_t i = 0; i < kChunks; ++i) {
    Reply reply;
    ASSERT_TRUE(host.ReadReply(&reply, host.SentByPs() + kS)) << "chunk " << i;
    ASSERT_EQ(reply.status, kDone) << "chunk " << i;
    EXPECT_EQ(Get32(reply.payload, 0), 0x030000 + i * kMaxData);
    if (i + 2 < kChunks) send(i + 2);
    lastPs = reply.endPs;
  }
  EXPECT_TRUE(host.Flash().Read(0x030000, kChunks * kMaxData) == data);
  EXPECT_EQ(Joined(host.Diagnostics()), "") << "an overrun or a refused flash command";
  // The line carries 10 bytes a chunk beside its data and 10 back;
  // programming must not slow it down by more than a tenth.
  const double seconds = static_cast<double>(lastPs - startPs) / 1e12;
  const double lineSeconds = kChunks * (kMaxData + 20) * 10 / 115200.0;
  EXPECT_LT(seconds, 1.1 * lineSeconds);
  RecordProperty("bytes_per_second", static_cast<int>(kChunks * kMaxData / seconds));
}

// ---- Garbled frames ----

TEST_F(MonitorTest, AGarbledFrameIsAnsweredAndTheLineIgnoredUntilQuiet) {
  Boot();
  host().Flash().EraseBlock(4);
  std::vector<uint8_t> chunk = Frame('P', ProgramArgs(0x20000, Pattern(64, 3)));
  chunk[10] ^= 0x20;  // a data byte changed on the line
  // The garbled chunk, straight after it a good one (the host's pipeline):
  // neither reaches the flash, the second is dropped with the line.
  host().Send(chunk);
  host().Send(Frame('P', ProgramArgs(0x20100, Pattern(64, 4))));
  Reply reply;
  ASSERT_TRUE(host().ReadReply(&reply, host().SentByPs() + kS));
  EXPECT_EQ(reply.status, kGarbled);
  EXPECT_FALSE(host().ReadReply(&reply, host().SentByPs() + 50 * kMs)) << "the second frame was answered";
  EXPECT_EQ(FlashBytes(0x20000, 0x200), std::vector<uint8_t>(0x200, 0xFF));
  // A length over 504 is garbled at once; a frame cut off is garbled when
  // nothing comes for 100 ms.
  host().Send({0x5A, 'P', 0x11, 0x04});
  ASSERT_TRUE(host().ReadReply(&reply, host().SentByPs() + kS));
  EXPECT_EQ(reply.status, kGarbled);
  host().Send({0x5A, 'R', 0x06, 0x00, 0x00}, host().Target().NowPs() + 30 * kMs);
  ASSERT_TRUE(host().ReadReply(&reply, host().SentByPs() + kS));
  EXPECT_EQ(reply.status, kGarbled);
  EXPECT_GE(reply.endPs - host().SentByPs(), 100 * kMs);
  // Bytes outside frames are skipped; after 2 ms of quiet a command is
  // served again.
  host().Send({0x00, 0xA5, 0x13, 0x5B}, host().Target().NowPs() + 3 * kMs);
  const Reply after = host().Exchange('I', {});
  EXPECT_EQ(after.status, kDone);
  EXPECT_EQ(IdentityOf(after.payload), kIdentity);
  EXPECT_EQ(host().Pending(), 0u);
}

TEST_F(MonitorTest, ACommandRightAfterAGarbledOneIsDroppedUntilTheLineIsQuiet) {
  Boot();
  std::vector<uint8_t> garbled = Frame('I', {});
  garbled[4] ^= 1;
  host().Send(garbled);
  Reply reply;
  ASSERT_TRUE(host().ReadReply(&reply, host().SentByPs() + kS));
  EXPECT_EQ(reply.status, kGarbled);
  // Within 2 ms of the last byte: ignored. The host's own wait is 20 ms.
  host().Send(Frame('I', {}), reply.endPs + 500 * kUs);
  EXPECT_FALSE(host().ReadReply(&reply, host().SentByPs() + 100 * kMs));
  host().Send(Frame('I', {}), host().SentByPs() + 20 * kMs);
  ASSERT_TRUE(host().ReadReply(&reply, host().SentByPs() + kS));
  EXPECT_EQ(reply.status, kDone);
}

// ---- Faults of the flash ----

TEST(MonitorFaultTest, FailuresNameTheBlockOrTheFirstByte) {
  {
    SCOPED_TRACE("program fails");
    ChipOptions options = Options();
    options.programFails = true;
    Host host(options);
    ASSERT_TRUE(host.Start());
    const Reply reply = host.Exchange('P', ProgramArgs(0x020001, {0x12, 0x34, 0x56}));
    EXPECT_EQ(reply.status, kProgramFailed);
    ASSERT_EQ(reply.payload.size(), 4u);
    EXPECT_EQ(Get32(reply.payload, 0), 0x020001u);
    // The error was cleared: the flash reads as an array again.
    const Reply read = host.Exchange('R', ReadArgs(0x020000, 4));
    EXPECT_EQ(read.payload, std::vector<uint8_t>(4, 0xFF));
  }
  {
    SCOPED_TRACE("erase fails");
    ChipOptions options = Options();
    options.eraseFails = true;
    Host host(options);
    ASSERT_TRUE(host.Start());
    const Reply reply = host.Exchange('E', {0x00, 0x00, 0x03, 0x00}, 16 * kS);
    EXPECT_EQ(reply.status, kEraseFailed);
    EXPECT_EQ(reply.payload, (std::vector<uint8_t>{0x00, 0x00, 0x03, 0x00}));
  }
}

TEST(MonitorFaultTest, AnEraseThatNeverEndsIsReportedBeforeTheHostGivesUp) {
  // The host waits 1 s + 15 s after the command; the monitor gives up at
  // 14 s on its own measure of time, whatever the clock.
  for (uint32_t hz : {40'000'000u, 20'000'000u}) {
    SCOPED_TRACE(hz);
    ChipOptions options = Options(hz);
    options.eraseNeverEnds = true;
    Host host(options);
    ASSERT_TRUE(host.Start());
    const Reply reply = host.Exchange('E', {0x00, 0x40, 0x00, 0x00}, 16 * kS);
    EXPECT_EQ(reply.status, kEraseFailed);
    EXPECT_EQ(Get32(reply.payload, 0), 0x4000u);
    const uint64_t tookPs = reply.endPs - host.SentByPs();
    EXPECT_GT(tookPs, 13 * kS);
    EXPECT_LT(tookPs, 15 * kS);
  }
}

TEST(MonitorFaultTest, TheWatchdogNeverBitesThroughStartEraseProgramAndChecksum) {
  ChipOptions options = Options();
  options.watchdogRunning = true;
  options.timing.erase64KbBlockNs = 300'000'000;  // longer than the watchdog's period many times over
  Host host(options);
  ASSERT_TRUE(host.Start());
  ASSERT_TRUE(host.ChangeRate(115200));
  EXPECT_EQ(host.Exchange('E', {0x00, 0x00, 0x04, 0x00}, 16 * kS).status, kDone);
  const std::vector<uint8_t> data = Pattern(kMaxData, 9);
  EXPECT_EQ(host.Exchange('P', ProgramArgs(0x040000, data)).status, kDone);
  const Reply crc = host.Exchange('C', Range(0x18000, 0x38000), 5 * kS);
  EXPECT_EQ(crc.status, kDone);
  const std::vector<uint8_t> all = host.Flash().Read(0x18000, 0x38000);
  EXPECT_EQ(Get32(crc.payload, 0), st10::Crc32(all.data(), all.size()));
  EXPECT_EQ(host.Target().CurrentMode(), Chip::Mode::kRunning) << host.Target().StopReason();
}

}  // namespace
