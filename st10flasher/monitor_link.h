// The library's own serial connection to the chip and the exchanges of
// PROTOCOL.md over it: the bootstrap loader's handshake, the loaders, and
// the monitor's commands, programming pipelined two chunks deep. Waits are
// timed with SleepMs and ClockMs, so that tests run them on a virtual clock.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/serial_driver.h"

namespace st10 {

class Line {
 public:
  Line() = default;
  ~Line() { Close(); }
  Line(const Line&) = delete;
  Line& operator=(const Line&) = delete;

  // Opens `name` through the serial driver in force, 8N1 without flow
  // control at `baud`; false, with `error` set, when it cannot.
  bool Open(const char* name, uint32_t baud, std::string* error);
  bool Close();  // false when the driver's close failed or nothing was open
  bool IsOpen() const { return handle_ != kInvalidSerial; }
  const std::string& Name() const { return name_; }
  uint32_t Baud() const { return baud_; }
  bool SetBaud(uint32_t baud);

  bool Send(const std::vector<uint8_t>& bytes);
  // The next byte received, waiting up to `deadlineMs` on the clock. A
  // failed system call ends the wait at once.
  bool Receive(uint8_t* byte, uint64_t deadlineMs);
  // A system call on the port failed since it was opened: the device has
  // gone (an adapter pulled out) or broke, and nothing more will cross it.
  bool Lost() const { return lost_; }
  // Bytes received since the port was opened, whatever they were: a wait
  // that hears none at all met a silent chip, not a bad line.
  uint64_t Heard() const { return heard_; }
  // When what was sent will have left the line, as the baud rate gives it.
  uint64_t SentByMs() const { return sentByMs_; }
  // Waits until what was sent has left and nothing has come for `quietMs`,
  // dropping what came.
  void Drain(uint32_t quietMs);
  // The same, bounded: false when the line is lost or not quiet by `byMs`.
  bool Quiet(uint32_t quietMs, uint64_t byMs);

 private:
  bool SetImmediateReads();

  SerialHandle handle_ = kInvalidSerial;
  std::string name_;
  uint32_t baud_ = 0;
  uint64_t sentByMs_ = 0;
  bool lost_ = false;
  uint64_t heard_ = 0;
  std::vector<uint8_t> received_;
  size_t next_ = 0;
};

// ChipInfo::state bits: what stage 2 and the monitor found (PROTOCOL.md,
// command I).
constexpr uint16_t kStateRoms1 = 0x0001;
constexpr uint16_t kStateLocked = 0x0002;  // SYSCON refused a write: a boot code executed EINIT
constexpr uint16_t kStateInterrupts = 0x0008;  // interrupt sources were enabled at entry
constexpr uint16_t kStateBootCode = 0x0010;  // the first loader found a CP other than the ROM loader's
constexpr uint16_t kStateXramSwitchedOn = 0x0020;
constexpr uint16_t kStateWatchdog = 0x0040;
constexpr uint16_t kStateCodeProtected = 0x0080;

struct ChipInfo {
  uint8_t identification = 0;  // the bootstrap loader's byte
  uint16_t chipCode = 0;
  uint16_t flashKb = 0;
  uint8_t blocks = 0;
  uint8_t monitorMajor = 0, monitorMinor = 0;
  uint16_t state = 0;    // what stage 2 and the monitor found the chip in (PROTOCOL.md, command I)
  uint16_t entryCp = 0;  // the CP the first loader found
  uint16_t wdtcon = 0;   // WDTCON as the monitor found it
};

// The most data one program or read command carries: the monitor's frame
// buffer in internal RAM holds no more (PROTOCOL.md).
constexpr uint32_t kMaxData = 496;
// The data sizes one command carries, from the largest: a clean line takes
// the first; each garbled or lost exchange takes the next smaller, which a
// noisy line lets through more often, and a run of good ones the next
// larger again.
constexpr uint32_t kDataSizes[] = {kMaxData, 256, 128, 64, 32, 16};
constexpr int kDataSizeCount = 6;
// Good exchanges in a row before the next larger size is tried.
constexpr int kGrowAfter = 8;
// How long a monitor command may go without progress (an answer that takes
// the work on) before the line is given up on: at a tenth of a second an
// attempt, many dozens of tries.
constexpr uint32_t kPatienceMs = 10000;

// Bytes to program from `address` on (flash address, ROMS1 clear), within
// one block and of any length: Program sends them in pieces of the size the
// line takes.
struct Chunk {
  uint32_t address;
  std::vector<uint8_t> data;
};

// A line rate stage 2 can make: the rate and S0BG's reload with S0BRS in
// bit 13, as 2a's request and 2b's R packet take it.
struct LineRate {
  uint32_t baud;
  uint16_t setting;
};
// The standard rates above `bootBaud`, fastest first, that the chip makes
// within 2.5 % whatever its clock within what stage 2a's measure `count`
// (10 bits at the bootstrap rate in T3 counts of fCPU / 8) leaves open.
std::vector<LineRate> FastLineRates(uint16_t count, uint32_t bootBaud);
// One of stage 2b's packets (PROTOCOL.md, "The load").
std::vector<uint8_t> Stage2Packet(uint8_t command, uint16_t argument, const uint8_t* data, size_t size);

class Monitor {
 public:
  explicit Monitor(Line& line) : line_(line) {}

  // Zero byte, identification, first loader, stage 2a (checked by itself
  // and taken again when damaged) and its measure of the line, a faster
  // rate and stage 2b at it, the monitor in checked blocks, the ready frame
  // or the monitor asked again; within one time budget.
  bool Start(ChipInfo* info, std::string* error);
  // The last Start failed before anything answered the zero byte.
  bool LoaderSilent() const { return loaderSilent_; }
  bool Identify(ChipInfo* info, std::string* error);
  // Both ends change to `baud`, and the chip answers at it.
  bool ChangeRate(uint32_t baud, std::string* error);
  bool EraseBlock(uint32_t address, uint32_t size, std::string* error);
  bool BlankCheck(uint32_t address, uint32_t length, bool* blank, std::string* error);
  bool Checksum(uint32_t address, uint32_t length, uint32_t* crc, std::string* error);
  bool Read(uint32_t address, uint32_t length, std::vector<uint8_t>* bytes, std::string* error);
  // Programs every chunk; `progress` hears the data bytes done so far.
  bool Program(const std::vector<Chunk>& chunks, const std::function<void(uint32_t)>& progress,
               std::string* error);
  // The data size the next program or read command carries (kDataSizes).
  uint32_t DataSize() const { return kDataSizes[sizeIndex_]; }

 private:
  struct Reply {
    uint8_t status = 0;
    std::vector<uint8_t> payload;
  };
  enum class Outcome { kReply, kNoAnswer, kGarbled, kStray, kLost };  // kLost: the port stopped working

  // With `stray`, a first byte that starts no reply ends the read with it
  // (kStray) instead of being passed over.
  Outcome ReadReply(Reply* reply, uint64_t deadlineMs, uint8_t* stray = nullptr);
  std::string LostText() const;  // the port stopped working
  // One command and its reply. A garbled or lost exchange is repeated once
  // the line has settled (not when `once`), until kPatienceMs have passed
  // without an answer; a chip that stays silent (not a byte) through two
  // waits and 3 s, and through an identify after them, is given up on
  // sooner.
  bool Exchange(uint8_t command, const std::vector<uint8_t>& payload, uint32_t waitMs, const char* what, bool once,
                Reply* reply, std::string* error);
  // One attempt: the frame, then its reply waited for `waitMs` beyond the
  // usual second. `silent` tells whether nothing at all came.
  Outcome Attempt(const std::vector<uint8_t>& frame, uint32_t waitMs, Reply* reply, bool* silent);
  // An identify at the line's rate now, tried twice at most: true when the
  // monitor answered it.
  bool Probe();
  // After attempts silent long enough to give the chip up: one identify,
  // true when anything at all comes back. The monitor answers every frame
  // whose 5Ah it sees, so a chip that answers it is there and the line lost
  // the start of the command each time (at 0.005 a byte, about once in
  // 40,000 exchanges for two in a row).
  bool StillThere();
  // The chunk size after a garbled or lost exchange, and after a good one.
  void Shrink();
  void Grow();

  // Stage 2's answers (PROTOCOL.md, "The load").
  enum class Heard { kValue, kNak, kStage2Damaged, kRefused, kGarbled, kNothing };
  struct Load {
    uint32_t bootBaud = 0;
    uint64_t endMs = 0;  // the time budget
    uint16_t count = 0;  // stage 2a's measure of the bootstrap rate
    std::vector<LineRate> rates;  // the faster rates the chip makes, fastest first
    size_t rate = 0;     // the one stage 2b was taken at, or the next to try
    bool fast = false;   // stage 2b runs at rates[rate], not the bootstrap rate
  };
  // `stage3` when stage 3 may answer: only then is E1h or E2h its refusal.
  Heard Listen(uint64_t deadlineMs, uint16_t* value, uint8_t* code, bool stage3 = false);
  Heard Ask(uint8_t command, uint16_t argument, const uint8_t* data, size_t size, uint32_t waitMs, uint16_t* value,
            uint8_t* code);
  bool LoadStage2(Load* load, std::string* error);
  bool LoadStage2b(Load* load, std::string* error);
  bool LoadMonitor(Load* load, ChipInfo* info, std::string* error);
  std::string LineFaultText(const char* what, uint8_t lastComplaint) const;

  Line& line_;
  bool loaderSilent_ = false;
  int sizeIndex_ = 0;
  int goodInARow_ = 0;
  size_t heardBytes_ = 0;  // by the last Listen
  uint64_t firstHeardMs_ = 0;  // when the last Listen heard its first byte
  uint8_t firstHeardByte_ = 0;  // and which
};

// What the chip's monitor is and what it must be.
bool KnownChip(const ChipInfo& info);
std::string ChipDescription(const ChipInfo& info);
// The chip came through the ECU's boot code, not the ROM bootstrap loader.
bool EnteredThroughBootCode(const ChipInfo& info);
// Why the library will not program a chip in the state the monitor
// reports, or null.
const char* ChipRefusal(const ChipInfo& info);

}  // namespace st10
