// A simulated ECU, the peer of the program's serial line: fed with the bytes
// the host sends (and the baud rate the host's line is set to), it puts its
// reply bytes on the line with the times at which each has fully arrived,
// paced at 10 bits a byte. Unit tests drive it on the virtual clock through
// the in-process serial driver (sim/testing); ecusim serves it over a
// pseudo-terminal. It shares no code with the program it answers.
//
// What the processor runs is an EcuCode: the firmware codes (main, safe,
// boot; sim/firmware_code.h) with their command frames, the instruction-level
// ST10F269 in bootstrap mode (sim/chip_code.h), and whatever other code is
// started with Run(). A firmware code hears bytes only when the host sends
// at the baud rate it listens at; bytes sent at another rate are lost, and
// so are reply bytes that the host's line is not set to receive. The chip
// takes the line bit by bit: every byte reaches its serial port, paced at
// the host's rate, and what it sends goes out at its own rate, which the
// host's receiver samples as a UART does. While the boot code runs, a zero
// byte at 9600 baud hands the chip to its bootstrap loader.
//
// The model keeps the chip's flash array (sim/st10/flash_array.h). It comes preloaded
// with firmware of the versions in the setup's EcuState, and whenever a
// firmware code starts, the versions in State() are read back from the
// identity records in the flash (sim/identity_record.h); a main code
// without a valid record does not run at all.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "sim/chip_faults.h"
#include "sim/st10/chip.h"

namespace sim {

constexpr uint64_t kNever = UINT64_MAX;
constexpr uint32_t kFirmwareBaud = 57600;
// The firmware takes a frame as complete once the line has been quiet this
// long after its last byte (about 11 byte times at 57600 baud).
constexpr uint64_t kFrameGapUs = 2000;

enum class CodeKind { kMain, kSafe, kBoot };

// How the reply to FW1 goes wrong.
enum class InfoReplyFault { kNone, kBadChecksum, kSeventeenBytes, kTwoBytes };

// Faults of the line while the chip's bootstrap loader, loaders and monitor
// hold it (the flash link), drawn from a seeded generator so that a run can
// be replayed.
struct LineFaults {
  uint64_t seed = 1;
  double noiseRate = 0;  // each byte, either way, has one bit flipped with this chance
  double dropRate = 0;   // each byte, either way, is lost with this chance
  // The serial device goes away after this many bytes on the flash link
  // (0: never). The model only counts; ecusim closes its terminal.
  uint64_t vanishAfterBytes = 0;
  // The first this many bytes of the flash link after each start of a code
  // (both ways: the chip code's load after the zero byte) cross without
  // noise or drops, so that a campaign can aim the faults at the monitor's
  // part alone (0: none).
  uint64_t cleanLoadBytes = 0;
  // The byte after the first A5h the chip sends (the status of the flash
  // monitor's first reply, its ready frame) arrives with bit 0 changed.
  bool garbleFirstReply = false;
};

// Faults for the tests: how this ECU misbehaves.
struct EcuFaults {
  bool silent = false;             // answers nothing at all
  bool everySecondWakeup = false;  // answers only the 2nd, 4th, ... wakeup
  int wakeupLength = 3;            // bytes of the wakeup reply ("$", mode, one more, then zeros)
  int modeByte = -1;               // reported in place of the true mode when 0 to 255
  uint32_t lateMs = 0;             // every reply starts this much later
  std::vector<uint8_t> garbage;    // noise on the line after each transmission of the host
  InfoReplyFault infoReply = InfoReplyFault::kNone;
  // Commands (by name, "*" for all) answered "?" and this code, not carried out.
  std::map<std::string, int> refuse;
  std::string ignore;  // a command taken but neither carried out nor answered
  // Commands (by name) carried out but answered with these bytes instead.
  std::map<std::string, std::vector<uint8_t>> answer;
  // After this many frames taken (wakeups included), the processor hangs: it
  // takes and answers nothing until the power is cycled. Strikes once.
  int hangAfterFrames = -1;
  // The code that runs at every power-up, whatever FW2 and FW4 made the
  // ECU's power-up code: an ECU that comes up in a mode nobody expected.
  // -1 none, else a CodeKind.
  int powerUpAs = -1;
  ChipFaults chip;  // the bootstrap loader's, the monitor's and the flash's
  LineFaults line;
};

// The ECU's processor: its clock, and how long its flash takes to erase and
// program.
struct ChipSetup {
  uint32_t cpuHz = 40'000'000;
  st10::FlashTiming timing;
  // The boot code leaves the watchdog running at its reset period, as a
  // boot code that executed EINIT does.
  bool watchdogRunning = false;
  // The other readings of uncertain chip facts (ecusim --doubt).
  st10::ChipDoubts doubts;
};

// What FW1 reports: the board's information and the versions of the codes in
// the ECU's flash. Kept in this one struct, whatever fills it (the setup, the
// "sn" command, or the flash as it was programmed).
struct EcuIdentity {
  int firmwareMajor = 3, firmwareMinor = 2, firmwareBuild = 7;
  int bootMajor = 1, bootMinor = 4;
  int serialNumber = 1234;   // 0 to 65535
  int ecuType = 2;           // 0 to 255
  int hardwareRevision = 1;  // 0 to 255
};

// The ECU's identity and what it keeps across restarts.
struct EcuState {
  // What runs after power-up: FW2 makes it the boot code, FW4 the code that
  // took it (main or safe).
  CodeKind powerUpCode = CodeKind::kMain;
  EcuIdentity identity;

  // Board information ("sn"): with boardInfoOnce the first programming locks
  // it, and a locked ECU refuses with "?" 7.
  bool boardInfoOnce = false;
  bool boardInfoLocked = false;
  int boardInfoWrites = 0;

  // The data reload ("Q"): reloadMs after the command, one status byte a
  // task ("$" done, "?" failed).
  uint32_t reloadMs = 1000;
  std::string reloadResults = "$$$";
  int reloads = 0;                           // times the data was cleared and reloaded
  std::vector<uint8_t> lastReloadArguments;  // the six bytes after "Q"

  bool hangStruck = false;  // the hang fault has struck already
  // The main code does not start: after FW3 it fails at once and the ECU
  // restarts into its boot code.
  bool mainCodeBroken = false;
};

struct EcuSetup {
  EcuState state;
  EcuFaults faults;
  ChipSetup chip;
  bool pace = true;  // bytes take their time on the line; false: they arrive at once
  // How the chip is reached on the flash link (ecusim --entry).
  // kBootCode: the boot code emulates the loader itself in normal mode and
  // hands over with `bootCode` (after every power-up, reset or watchdog
  // reset that runs it): the only way a running ECU has, since nothing but
  // its hardware can hold P0L.4 low through a reset (docs/st10f269.md §1.4).
  // kBootstrapPin: the chip's bootstrap pin (P0L.4) is held low: at every
  // power-up and reset the chip starts its bootstrap loader, whatever the
  // flash holds.
  enum class Entry { kBootCode, kBootstrapPin };
  Entry entry = Entry::kBootCode;
  st10::BootCodeState bootCode;
  // The flash at the start, 000000h on (as st10::FlashArray::Image gives
  // it); empty: firmware of the versions in `state` is preloaded.
  std::vector<uint8_t> flashImage;
  uint32_t powerOffMs = 200;      // how long a power cycle leaves the ECU without power
  int64_t autoPowerCycleMs = -1;  // see EcuModel::PowerCycleWanted; -1 never
  // With kBootstrapPin: the technician removes the boot link at the first
  // power cycle after programming (see EcuModel::PowerCycle).
  bool autoUnlink = false;
};

class EcuModel;

// A program the ECU's processor runs.
class EcuCode {
 public:
  virtual ~EcuCode() = default;
  virtual uint32_t ListenBaud() const = 0;
  // A byte the chip's serial port took from the line, fully arrived at `atUs`.
  virtual void ByteReceived(EcuModel& ecu, uint8_t byte, uint64_t atUs) = 0;
  // The line has been quiet for kFrameGapUs after the last byte received.
  virtual void LineQuiet(EcuModel& ecu, uint64_t atUs) = 0;

  // A code that takes the line bit by bit (the instruction-level chip) is
  // given every byte the host sends, whatever its rate, as soon as it is
  // sent: `startNs` is when its start bit begins. It runs in its own time:
  // RunTo brings it up to `atUs`, and NextWakeUs says when it next wants to
  // run though nothing arrives.
  virtual bool TakesLine() const { return false; }
  virtual void LineByte(EcuModel& /*ecu*/, uint8_t /*value*/, uint32_t /*baud*/, uint64_t /*startNs*/) {}
  virtual void RunTo(EcuModel& /*ecu*/, uint64_t /*atUs*/) {}
  // How far the code's own time has run (it may end an instruction a
  // little beyond what RunTo asked).
  virtual uint64_t RanToNs() const { return 0; }
  virtual uint64_t NextWakeUs() const { return kNever; }
};

// Makes the firmware code of the given kind (sim/firmware_code.cpp).
std::unique_ptr<EcuCode> MakeFirmwareCode(CodeKind kind);

class EcuModel {
 public:
  explicit EcuModel(const EcuSetup& setup = EcuSetup(), uint64_t nowUs = 0);
  ~EcuModel();
  EcuModel(const EcuModel&) = delete;
  EcuModel& operator=(const EcuModel&) = delete;

  // ---- The line, as the host's end sees it. ----
  // The host starts sending `count` bytes at `startUs` at `hostBaud`.
  void HostSends(const uint8_t* bytes, size_t count, uint64_t startUs, uint32_t hostBaud);
  // Runs what is due up to `nowUs`: received bytes, quiet lines, events.
  void RunUntil(uint64_t nowUs);
  // Reply bytes wholly on the line by `nowUs` and readable at `hostBaud`.
  size_t BytesArrived(uint64_t nowUs, uint32_t hostBaud);
  size_t TakeArrived(uint8_t* destination, size_t capacity, uint64_t nowUs, uint32_t hostBaud);
  // Drops reply bytes on the line by `nowUs`: nobody had the port open.
  void DiscardArrived(uint64_t nowUs);
  // When RunUntil next has something to do or a reply byte next arrives.
  uint64_t NextEventUs() const;
  uint64_t NextArrivalUs() const;

  // ---- The ECU's side. ----
  EcuState& State() { return setup_.state; }
  const EcuFaults& Faults() const { return setup_.faults; }
  const ChipSetup& Chip() const { return setup_.chip; }
  const EcuSetup& Setup() const { return setup_; }
  // Puts a reply on the line from `atUs` (later by the late fault), paced at
  // the running code's baud; nothing under the silent fault.
  void Reply(const uint8_t* bytes, size_t count, uint64_t atUs);
  void Reply(const std::vector<uint8_t>& bytes, uint64_t atUs) { Reply(bytes.data(), bytes.size(), atUs); }
  // While `into` is set, replies are added to it instead of going out.
  void CaptureReplies(std::vector<uint8_t>* into) { capture_ = into; }
  // Bytes on the line from `atUs` at `baud` whatever the ECU does (noise).
  void PutOnLine(const std::vector<uint8_t>& bytes, uint64_t atUs, uint32_t baud);
  // A frame the chip's serial port sends: its start bit at `startNs`, at the
  // chip's actual bit rate. The host's receiver samples it at its own rate.
  void Transmit(uint8_t value, uint64_t startNs, double baud);
  // The processor starts running `code` at `atUs` (a restart, a jump); a
  // frame half received by the old code is forgotten with it.
  void Run(std::unique_ptr<EcuCode> code, uint64_t atUs);
  EcuCode* Running() { return code_.get(); }  // nullptr when nothing runs
  st10::FlashArray& Flash() { return flash_; }
  ChipFaultCounts& FaultCounts() { return faultCounts_; }
  // Calls `event` when the model's time reaches `atUs`. A power-off cancels
  // the events of the ECU's own codes, not those kept without power.
  void At(uint64_t atUs, std::function<void(EcuModel&, uint64_t)> event, bool keptWithoutPower = false);
  // Without power the ECU takes nothing and sends nothing, and what it had
  // not yet sent is lost; at power-up it runs State().powerUpCode. Its boot
  // code starts first on a real ECU: without a whole boot code nothing runs
  // at all, until the bootstrap pin makes the chip start its bootstrap
  // loader instead. The model takes a valid identity record in the boot
  // code's block as a whole boot code: the boot code carries no other mark
  // of its integrity that the model could read.
  void PowerOff(uint64_t atUs);
  void PowerOn(uint64_t atUs);
  bool Powered() const { return powered_; }
  // The processor restarts at `atUs` as at power-up (a watchdog reset).
  void Restart(uint64_t atUs);
  // The processor stops at `atUs`: no code runs, nothing more is taken or
  // sent (what is on its way still goes out), the codes' timers stop, until
  // the power is cycled. A power cycle is then wanted.
  void Hang(uint64_t atUs);
  // Off at `atUs`, on again the setup's powerOffMs later. With the setup's
  // autoUnlink, a cycle that finds the flash programmed since the last
  // power-on (any byte written through the flash's controller) also takes
  // the boot link off: the chip then starts from its flash, and the boot
  // code runs, as after an update that has not yet enabled the main code.
  void PowerCycle(uint64_t atUs);
  bool BootLinkFitted() const { return setup_.entry == EcuSetup::Entry::kBootstrapPin; }
  // The ECU can go on only after a power cycle (it hung, or a code took over
  // that does not answer the firmware's wakeup). With the setup's
  // autoPowerCycleMs the model cycles the power that much later, as a
  // technician would; a cycle already on its way is not doubled.
  void PowerCycleWanted(uint64_t atUs);
  int PowerCycles() const { return powerCycles_; }
  // Told of each switch of the power: on (true) or off.
  void OnPower(std::function<void(bool on, uint64_t atUs)> listener) { powerListener_ = std::move(listener); }

  // Every command frame and wakeup byte the firmware took, in order.
  void LogFrame(const std::vector<uint8_t>& frame);
  const std::vector<std::vector<uint8_t>>& Frames() const { return frames_; }
  void OnFrame(std::function<void(const std::vector<uint8_t>&)> listener) { frameListener_ = std::move(listener); }
  size_t LostBytes() const { return lostBytes_; }  // host bytes sent at a rate the code does not listen at
  // Bytes on the flash link so far, both ways, lost ones included.
  uint64_t FlashLinkBytes() const { return flashLinkBytes_; }
  // The line is mended: its noise, drops and vanishing, and the power cut,
  // strike no more.
  void MendLine();
  // Told of every instruction the chip executes: its address and text. With
  // `fold`, as the chip's OnInstruction: asked first, and when it answers
  // true the text is not made and the listener not told.
  void OnInstruction(std::function<void(uint32_t, const std::string&)> listener,
                     std::function<bool(uint32_t, bool)> fold = {}) {
    instructionListener_ = std::move(listener);
    instructionFold_ = std::move(fold);
  }
  const std::function<void(uint32_t, const std::string&)>& InstructionListener() const {
    return instructionListener_;
  }
  const std::function<bool(uint32_t, bool)>& InstructionFold() const { return instructionFold_; }

  // Microseconds one byte takes on the line at `baud` (0 when not paced).
  uint64_t ByteTimeUs(uint32_t baud) const;

 private:
  struct LineByte {
    uint8_t value;
    uint64_t doneUs;
    uint32_t baud;      // the nominal rate it was sent at (0 for the chip's frames)
    double rate = 0;    // the chip's actual rate, for its frames
    bool followed = false;  // the next frame starts right after this one
  };
  struct Event {
    uint64_t atUs;
    uint64_t order;
    bool keptWithoutPower;
    std::function<void(EcuModel&, uint64_t)> action;
  };

  void Queue(std::deque<LineByte>& line, uint64_t& freeUs, const uint8_t* bytes, size_t count, uint64_t startUs,
             uint32_t baud);
  uint64_t NextInternalUs() const;
  void DropLost(uint64_t nowUs, uint32_t hostBaud);
  // Puts `code` in charge; a firmware code first reads the identity records.
  void Start(std::unique_ptr<EcuCode> code);
  // A byte the running code does not listen for; true when it was the
  // bootstrap loader's zero byte and the loader now runs.
  bool EntersBootstrapLoader(const LineByte& byte);
  // What runs after power-up or a reset.
  std::unique_ptr<EcuCode> PowerUpCode(uint64_t atUs);
  // A byte on the flash link meets the line's faults: false when it is
  // lost, else `value` as it arrives.
  bool CrossFlashLink(uint8_t* value);
  double Draw();  // uniform in [0, 1)
  EcuSetup setup_;
  st10::FlashArray flash_;
  ChipFaultCounts faultCounts_;
  std::unique_ptr<EcuCode> code_;
  bool powered_ = true;
  uint64_t nowUs_ = 0;
  std::deque<LineByte> toEcu_;
  uint64_t toEcuFreeUs_ = 0;
  std::deque<LineByte> toHost_;
  uint64_t toHostFreeUs_ = 0;
  uint64_t quietAtUs_ = kNever;
  std::vector<Event> events_;
  uint64_t eventOrder_ = 0;
  std::vector<std::vector<uint8_t>> frames_;
  std::function<void(const std::vector<uint8_t>&)> frameListener_;
  size_t lostBytes_ = 0;
  std::function<void(bool, uint64_t)> powerListener_;
  std::function<void(uint32_t, const std::string&)> instructionListener_;
  std::function<bool(uint32_t, bool)> instructionFold_;
  uint64_t toChipFreeNs_ = 0;  // when the line to a chip that takes it bit by bit is free
  uint64_t hostSentEndUs_ = 0;  // when the host's last bytes had crossed, at the host's rate
  uint64_t lastSentEndNs_ = 0;
  std::vector<uint8_t>* capture_ = nullptr;
  int powerCycles_ = 0;
  bool powerCycleComing_ = false;
  uint32_t programmedAtPowerOn_ = 0;  // the flash's count of bytes programmed at the last power-on
  uint64_t flashLinkBytes_ = 0;
  uint64_t linkBytesSinceStart_ = 0;  // flash link bytes since the running code started
  int firstReplyStep_ = 0;  // garbleFirstReply: 1 once A5h went, 2 once the byte after it was changed
  uint64_t random_;  // splitmix64 state, the same sequence on every system
};

}  // namespace sim
