/*
 * Drives the ECU model with framed commands over a simulated line and checks its answers, its
 * change between main, safe and boot code, and what it keeps over a power cycle. A test fills an
 * EcuSetup, builds an EcuModel from it and talks to it through Host, which owns the clock: time
 * passes only when Host or the test moves it on. Frame adds the checksum, while the wakeup goes
 * out as a bare byte. The mode in the wakeup reply tells which code is running, and State() tells
 * what the commands have stored. The later tests set faults that refuse, replace or ignore
 * commands, or hang the processor.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sim/ecu_model.h"
#include "sim/firmware_code.h"
#include "sim/firmware_commands.h"

namespace {

using sim::CodeKind;
using sim::EcuModel;
using sim::EcuSetup;
using Bytes = std::vector<uint8_t>;

constexpr uint32_t kBaud = 57600;
// Microseconds in a millisecond: the model's clock counts in microseconds, so 50 * kMs is 50 ms.
constexpr uint64_t kMs = 1000;

// The checksum covers the command bytes and goes out low byte first, so 0x1234 would be sent as
// 0x34, 0x12. It has to be taken before the first push_back, or it would cover itself.
Bytes Frame(const Bytes& command) {
  Bytes frame = command;
  const uint16_t checksum = sim::LineChecksum(frame.data(), frame.size());
  frame.push_back(static_cast<uint8_t>(checksum & 0xFF));
  frame.push_back(static_cast<uint8_t>(checksum >> 8));
  return frame;
}
Bytes Frame(const std::string& command) { return Frame(Bytes(command.begin(), command.end())); }

// The six bytes after the Q are the arguments, which the model keeps in lastReloadArguments
// without the Q and the checksum.
Bytes ReloadFrame() { return Frame(Bytes{'Q', 13, 0, 26, 0, 35, 0}); }
// The serial number goes in low byte first, at offsets 4 and 5: 0x1170 becomes 0x70, 0x11. The
// command is filled with zeros to 18 bytes, which makes a frame of 20; a command one byte shorter
// is refused with code 3.
Bytes BoardInfoFrame(uint16_t serial, uint8_t type, uint8_t revision) {
  Bytes command = {'s', 'n', 0, 0, static_cast<uint8_t>(serial & 0xFF), static_cast<uint8_t>(serial >> 8), type,
                   revision};
  command.resize(18, 0);
  return Frame(command);
}

// Lets a test change a setup within the expression that builds the model. The parameter is a plain
// function pointer, so a lambda passed here cannot capture anything.
EcuSetup With(void (*change)(EcuSetup&)) {
  EcuSetup setup;
  change(setup);
  return setup;
}

// A host on the line: sends a frame, then takes what came back within a
// while (50 ms unless told), all on the model's own clock.
class Host {
 public:
  explicit Host(EcuModel& ecu) : ecu_(ecu) {}
  // Sends at the present time, moves the clock on by the whole wait, and then takes what has
  // arrived by then. The reply may therefore hold several answers, or late bytes of an earlier
  // command. The wait is spent in full even if the answer came early, so each exchange adds 50 ms
  // to the times a test reckons with.
  Bytes Exchange(const Bytes& frame, uint64_t waitUs = 50 * kMs) {
    ecu_.HostSends(frame.data(), frame.size(), nowUs_, kBaud);
    nowUs_ += waitUs;
    Bytes reply(256);
    // The model returns how many bytes it handed over, and the buffer is cut to that; silence
    // gives an empty vector.
    reply.resize(ecu_.TakeArrived(reply.data(), reply.size(), nowUs_, kBaud));
    return reply;
  }
  // The mode byte of the wakeup reply, or -1 for no reply.
  int Mode() {
    const Bytes reply = Exchange({'w'});
    // Only a reply of three bytes that starts with the dollar sign counts; the third byte is not
    // looked at. The mode is 1 for the main code, 2 for safe mode and 3 for the boot code.
    return reply.size() == 3 && reply[0] == '$' ? reply[1] : -1;
  }
  // Runs the model without taking anything: bytes that arrive meanwhile stay waiting for the next
  // TakeArrived.
  void Wait(uint64_t us) {
    nowUs_ += us;
    ecu_.RunUntil(nowUs_);
  }
  // The second of waiting lets the power come back and the code start before the test sends its
  // next frame.
  void PowerCycle() {
    ecu_.PowerCycle(nowUs_);
    Wait(1000 * kMs);
  }
  uint64_t Now() const { return nowUs_; }

 private:
  EcuModel& ecu_;
  // Moves forward only. A test that calls the model directly passes Now() or a time of its own
  // that fits this clock.
  uint64_t nowUs_ = 0;
};

TEST(FirmwareInfoTest, SixteenBytesFromTheIdentityInEveryCode) {
  for (CodeKind code : {CodeKind::kMain, CodeKind::kSafe, CodeKind::kBoot}) {
    EcuSetup setup;
    setup.state.powerUpCode = code;
    sim::EcuIdentity& id = setup.state.identity;
    id = {2, 1, 0, 1, 3, 4660, 2, 3};  // firmware 2.1.0, boot 1.3, S/N 4660, type 2, revision 3
    EcuModel ecu(setup);
    Host host(ecu);
    const Bytes reply = host.Exchange(Frame("FW1"));
    ASSERT_EQ(reply.size(), 16u);
    // The serial number 4660 is 0x1234 and comes low byte first as 0x34, 0x12, then type 2 and
    // revision 3. The firmware version 2.1.0 is sent backwards as 0, 1, 2, and after a zero byte
    // the boot version 1.3 as 3, 1. Four zeros fill up the 14 bytes that the checksum covers.
    EXPECT_EQ(Bytes(reply.begin(), reply.begin() + 14),
              (Bytes{0x34, 0x12, 2, 3, 0, 1, 2, 0, 3, 1, 0, 0, 0, 0}));
    const uint16_t checksum = sim::LineChecksum(reply.data(), 14);
    EXPECT_EQ(reply[14], checksum & 0xFF);
    EXPECT_EQ(reply[15], checksum >> 8);
  }
}

TEST(FirmwareInfoTest, ReplyFaults) {
  struct Case {
    sim::InfoReplyFault fault;
    size_t length;
    // Tells whether the last two bytes fit the rest. The 17-byte reply carries a checksum that
    // fits its 15 bytes before it, so a host can notice that fault by the length alone.
    bool checksumOfAllButTheLastTwo;
  } cases[] = {
      {sim::InfoReplyFault::kNone, 16, true},
      {sim::InfoReplyFault::kBadChecksum, 16, false},
      {sim::InfoReplyFault::kSeventeenBytes, 17, true},
      {sim::InfoReplyFault::kTwoBytes, 2, false},
  };
  for (const Case& c : cases) {
    EcuSetup setup;
    setup.faults.infoReply = c.fault;
    EcuModel ecu(setup);
    Host host(ecu);
    const Bytes reply = host.Exchange(Frame("FW1"));
    const int fault = static_cast<int>(c.fault);
    // Must stop the test on a wrong length: with fewer than two bytes, reply.size() - 2 below
    // would wrap around.
    ASSERT_EQ(reply.size(), c.length) << fault;
    const uint16_t checksum = sim::LineChecksum(reply.data(), reply.size() - 2);
    EXPECT_EQ(reply[c.length - 2] == (checksum & 0xFF) && reply[c.length - 1] == (checksum >> 8),
              c.checksumOfAllButTheLastTwo)
        << fault;
  }
}

TEST(FirmwareCommandsTest, EachCodeKnowsItsOwnCommandsAndChecksTheirArguments) {
  Bytes shortBoardInfo = BoardInfoFrame(1, 2, 3);
  // Takes out the last of the 18 command bytes, which leaves 17 and the old checksum.
  shortBoardInfo.erase(shortBoardInfo.end() - 3);
  // Drops the old checksum and adds one that fits the 17 bytes, so that the refusal is for the
  // length and not for a damaged frame.
  shortBoardInfo = Frame(Bytes(shortBoardInfo.begin(), shortBoardInfo.end() - 2));
  struct Case {
    CodeKind code;
    Bytes frame;
    // Code 11 means that the running code does not have the command, code 3 that it has it but the
    // arguments are wrong. FW2 is carried out without an answer, so its reply is empty.
    Bytes reply;
  } cases[] = {
      {CodeKind::kMain, Frame("FW3"), {'?', 11}},
      {CodeKind::kSafe, Frame("FW3"), {'?', 11}},
      {CodeKind::kBoot, Frame("FW4"), {'?', 11}},
      {CodeKind::kBoot, ReloadFrame(), {'?', 11}},
      {CodeKind::kBoot, BoardInfoFrame(1, 2, 3), {'?', 11}},
      {CodeKind::kMain, Frame("FW4"), {'$'}},
      {CodeKind::kSafe, Frame("FW4"), {'$'}},
      {CodeKind::kBoot, Frame("FW3"), {'$'}},
      {CodeKind::kMain, Frame("FW2"), {}},
      {CodeKind::kBoot, Frame("FW2"), {}},
      {CodeKind::kMain, Frame("FW1x"), {'?', 3}},
      {CodeKind::kMain, Frame("FW2x"), {'?', 3}},
      {CodeKind::kBoot, Frame("FW3x"), {'?', 3}},
      {CodeKind::kMain, Frame("FW4x"), {'?', 3}},
      {CodeKind::kMain, Frame(Bytes{'Q', 13, 0, 26, 0, 35}), {'?', 3}},
      {CodeKind::kSafe, shortBoardInfo, {'?', 3}},
  };
  for (const Case& c : cases) {
    // A new ECU for each row, because FW2 and FW3 change which code runs.
    EcuSetup setup;
    setup.state.powerUpCode = c.code;
    EcuModel ecu(setup);
    Host host(ecu);
    const std::string name(c.frame.begin(), c.frame.begin() + 3);
    EXPECT_EQ(host.Exchange(c.frame), c.reply) << name << " in code " << static_cast<int>(c.code);
  }
}

TEST(BootCommandsTest, Fw2RestartsIntoTheBootCodeAMomentLater) {
  EcuModel ecu;
  Host host(ecu);
  // Only 5 ms, so that the next wakeup reaches the main code before the restart takes place.
  EXPECT_EQ(host.Exchange(Frame("FW2"), 5 * kMs), Bytes{}) << "no answer";
  EXPECT_EQ(host.Mode(), 1) << "the main code still runs for a moment";
  host.Wait(sim::kRestartUs);
  EXPECT_EQ(host.Mode(), 3);
  // FW2 also marks the boot code for the next power-up, and that mark outlasts a return to the
  // main code by FW3.
  EXPECT_EQ(ecu.State().powerUpCode, CodeKind::kBoot);
}

TEST(BootCommandsTest, Fw3StartsTheMainCodeAfterItsAnswer) {
  EcuSetup setup;
  setup.state.powerUpCode = CodeKind::kBoot;
  EcuModel ecu(setup);
  Host host(ecu);
  EXPECT_EQ(host.Exchange(Frame("FW3")), Bytes{'$'});
  EXPECT_EQ(host.Mode(), 1);
  EXPECT_EQ(ecu.State().powerUpCode, CodeKind::kBoot) << "until FW4";
}

TEST(BootCommandsTest, BrokenMainCodeFallsBackIntoTheBootCode) {
  EcuSetup setup;
  setup.state.powerUpCode = CodeKind::kBoot;
  setup.state.mainCodeBroken = true;
  EcuModel ecu(setup);
  Host host(ecu);
  EXPECT_EQ(host.Exchange(Frame("FW3")), Bytes{'$'});
  // The answer to FW3 is the same as with a good main code, so the wakeup's mode is what shows
  // that the start failed.
  EXPECT_EQ(host.Mode(), 3);
}

// What runs after a power cycle follows from the commands before it.
TEST(BootCommandsTest, CodeAtPowerUp) {
  // FW2 marks the boot code, FW3 starts the main code without touching the mark, and FW4 sent to
  // the main code moves the mark there. So FW2 and FW3 alone come up in mode 3, and with FW4 in
  // mode 1. FW4 is answered in safe mode but does not end it. A powerUpAs other than -1 overrides
  // the mark.
  struct Case {
    const char* name;
    CodeKind start;
    std::vector<std::string> commands;
    int powerUpAs;
    int mode;
  } cases[] = {
      {"main code marked", CodeKind::kMain, {}, -1, 1},
      {"held in the boot code", CodeKind::kBoot, {}, -1, 3},
      {"safe mode stays", CodeKind::kSafe, {}, -1, 2},
      {"after FW2", CodeKind::kMain, {"FW2"}, -1, 3},
      {"after FW2 and FW3", CodeKind::kMain, {"FW2", "FW3"}, -1, 3},
      {"after FW2, FW3 and FW4", CodeKind::kMain, {"FW2", "FW3", "FW4"}, -1, 1},
      {"FW3 and FW4 from the boot code", CodeKind::kBoot, {"FW3", "FW4"}, -1, 1},
      {"FW4 in safe mode", CodeKind::kSafe, {"FW4"}, -1, 2},
      {"comes up in safe mode unexpectedly", CodeKind::kBoot, {}, static_cast<int>(CodeKind::kSafe), 2},
      {"comes up in the main code unexpectedly", CodeKind::kMain, {"FW2"}, static_cast<int>(CodeKind::kMain), 1},
  };
  for (const Case& c : cases) {
    EcuSetup setup;
    setup.state.powerUpCode = c.start;
    setup.faults.powerUpAs = c.powerUpAs;
    EcuModel ecu(setup);
    Host host(ecu);
    for (const std::string& command : c.commands) host.Exchange(Frame(command));
    host.PowerCycle();
    EXPECT_EQ(host.Mode(), c.mode) << c.name;
    EXPECT_EQ(ecu.PowerCycles(), 1) << c.name;
  }
}

TEST(PowerCycleTest, NothingIsAnsweredWhileThePowerIsOff) {
  EcuSetup setup;
  setup.powerOffMs = 300;
  EcuModel ecu(setup);
  std::vector<std::pair<bool, uint64_t>> switches;
  ecu.OnPower([&switches](bool on, uint64_t atUs) { switches.push_back({on, atUs}); });
  Host host(ecu);
  // The power is off from 10 to 310 ms. The clock stands at 20 ms after the wait, the wakeup and
  // FW1 take it to 120, and the next wait to 370, when the ECU is up again.
  ecu.PowerCycle(10 * kMs);
  host.Wait(20 * kMs);
  EXPECT_EQ(host.Mode(), -1);
  EXPECT_EQ(host.Exchange(Frame("FW1")), Bytes{});
  host.Wait(250 * kMs);
  EXPECT_EQ(host.Mode(), 1);
  // The callback gets the time of the switch itself, not the time up to which the model was run:
  // 10 ms, although the run went on to 20.
  EXPECT_EQ(switches, (std::vector<std::pair<bool, uint64_t>>{{false, 10 * kMs}, {true, 310 * kMs}}));
}

TEST(PowerCycleTest, ReloadUnderwayIsLostWithThePower) {
  EcuModel ecu;
  Host host(ecu);
  // Only 1 ms passes, so the power goes while the results are still to come. The two seconds
  // afterwards would be enough for a reload that had survived.
  host.Exchange(ReloadFrame(), 1 * kMs);
  ecu.PowerCycle(host.Now());
  host.Wait(2000 * kMs);
  Bytes arrived(16);
  EXPECT_EQ(ecu.TakeArrived(arrived.data(), arrived.size(), host.Now(), kBaud), 0u);
}

TEST(ReloadTest, TaskResultsComeAfterTheReloadTime) {
  EcuSetup setup;
  setup.state.reloadMs = 3000;
  setup.state.reloadResults = "$$?";
  EcuModel ecu(setup);
  Host host(ecu);
  // Stops 10 ms short of the 3000 set; the next 20 ms go past it.
  EXPECT_EQ(host.Exchange(ReloadFrame(), 2990 * kMs), Bytes{});
  host.Wait(20 * kMs);
  Bytes reply(16);
  // Taken from the model directly, because Exchange would put another frame on the line.
  reply.resize(ecu.TakeArrived(reply.data(), reply.size(), host.Now(), kBaud));
  EXPECT_EQ(reply, (Bytes{'$', '$', '?'}));
  EXPECT_EQ(ecu.State().reloads, 1);
  EXPECT_EQ(ecu.State().lastReloadArguments, (Bytes{13, 0, 26, 0, 35, 0}));
}

TEST(BoardInfoTest, StoredAndReportedByFw1) {
  EcuModel ecu;
  Host host(ecu);
  EXPECT_EQ(host.Exchange(BoardInfoFrame(0x1170, 44, 9)), Bytes{'$'});
  const Bytes info = host.Exchange(Frame("FW1"));
  ASSERT_EQ(info.size(), 16u);
  EXPECT_EQ(Bytes(info.begin(), info.begin() + 4), (Bytes{0x70, 0x11, 44, 9}));
  EXPECT_EQ(ecu.State().boardInfoWrites, 1);
  EXPECT_EQ(host.Exchange(BoardInfoFrame(5, 1, 1)), Bytes{'$'}) << "written again while not locked";
}

TEST(BoardInfoTest, WrittenOnceThenRefusedWithCode7) {
  struct Case {
    bool lockedAlready;
    Bytes first;
    // The first row stores 4660 and locks, so the later 999 is refused. In the second row neither
    // write gets in, and the default 1234 stays.
    int serialAfterwards;
  } cases[] = {{false, {'$'}, 4660}, {true, {'?', 7}, 1234}};
  for (const Case& c : cases) {
    EcuSetup setup;
    setup.state.boardInfoOnce = true;
    setup.state.boardInfoLocked = c.lockedAlready;
    EcuModel ecu(setup);
    Host host(ecu);
    EXPECT_EQ(host.Exchange(BoardInfoFrame(4660, 2, 3)), c.first);
    EXPECT_EQ(host.Exchange(BoardInfoFrame(999, 1, 1)), (Bytes{'?', 7}));
    EXPECT_EQ(ecu.State().identity.serialNumber, c.serialAfterwards);
  }
}

TEST(CommandFaultsTest, RefusedCommandsAreNotCarriedOut) {
  EcuSetup setup;
  setup.state.powerUpCode = CodeKind::kBoot;
  setup.faults.refuse["FW3"] = 5;
  EcuModel ecu(setup);
  Host host(ecu);
  EXPECT_EQ(host.Exchange(Frame("FW3")), (Bytes{'?', 5}));
  EXPECT_EQ(host.Mode(), 3);
  EXPECT_EQ(host.Exchange(Frame("FW1")).size(), 16u) << "other commands go on";
}

TEST(CommandFaultsTest, RefusalOfEveryCommandLeavesTheWakeupAlone) {
  EcuSetup setup;
  setup.faults.refuse["*"] = 200;
  EcuModel ecu(setup);
  Host host(ecu);
  EXPECT_EQ(host.Exchange(Frame("FW1")), (Bytes{'?', 200}));
  // The long wait is there so that task results of a reload carried out in spite of the refusal
  // would turn up behind the two bytes.
  EXPECT_EQ(host.Exchange(ReloadFrame(), 2000 * kMs), (Bytes{'?', 200}));
  EXPECT_EQ(host.Mode(), 1);
  EXPECT_EQ(ecu.State().reloads, 0);
}

TEST(CommandFaultsTest, ReplacedAnswerGoesOutAndTheCommandIsCarriedOut) {
  EcuSetup setup;
  setup.state.powerUpCode = CodeKind::kBoot;
  setup.faults.answer["FW3"] = {0x2A};
  setup.faults.answer["FW4"] = {'O', 'K'};
  EcuModel ecu(setup);
  Host host(ecu);
  EXPECT_EQ(host.Exchange(Frame("FW3")), Bytes{0x2A});
  EXPECT_EQ(host.Mode(), 1);
  // This reaches the main code, because FW3 was carried out in spite of its strange answer; the
  // boot code does not have FW4 and would not move the mark.
  EXPECT_EQ(host.Exchange(Frame("FW4")), (Bytes{'O', 'K'}));
  EXPECT_EQ(ecu.State().powerUpCode, CodeKind::kMain);
  EXPECT_EQ(host.Exchange(Frame("FW1")).size(), 16u) << "only the named commands";
}

TEST(CommandFaultsTest, IgnoredCommandIsNeitherAnsweredNorCarriedOut) {
  EcuSetup setup;
  setup.state.powerUpCode = CodeKind::kBoot;
  setup.faults.ignore = "FW3";
  EcuModel ecu(setup);
  Host host(ecu);
  EXPECT_EQ(host.Exchange(Frame("FW3")), Bytes{});
  EXPECT_EQ(host.Mode(), 3);
  EXPECT_EQ(host.Exchange(Frame("FW4")), (Bytes{'?', 11})) << "only the named command";
}

TEST(HangTest, EcuAnswersNothingFromTheHangUntilItsPowerIsCycled) {
  // The wakeup counts as a frame too: it is the first and FW1 the second, which is still answered
  // before the hang.
  EcuModel ecu(With([](EcuSetup& s) { s.faults.hangAfterFrames = 2; }));
  Host host(ecu);
  EXPECT_EQ(host.Mode(), 1);
  EXPECT_EQ(host.Exchange(Frame("FW1")).size(), 16u);
  EXPECT_EQ(host.Mode(), -1);
  EXPECT_EQ(host.Exchange(Frame("FW1")), Bytes{});
  EXPECT_EQ(ecu.Frames().size(), 2u) << "a hung code takes nothing";
  host.Wait(5000 * kMs);
  EXPECT_EQ(host.Mode(), -1) << "without an automatic power cycle it stays hung";
  host.PowerCycle();
  EXPECT_EQ(host.Mode(), 1);
  EXPECT_EQ(host.Mode(), 1) << "the hang strikes once";
}

TEST(HangTest, HungProcessorDoesNotStartTheCodeItWasAboutToStart) {
  EcuSetup setup;
  setup.state.powerUpCode = CodeKind::kBoot;
  setup.faults.hangAfterFrames = 1;
  EcuModel ecu(setup);
  Host host(ecu);
  // The hang comes with this very frame: the dollar sign still goes out, but the start of the main
  // code that should follow is lost. The mark was the boot code all along, so the power cycle ends
  // in mode 3.
  EXPECT_EQ(host.Exchange(Frame("FW3")), Bytes{'$'}) << "the answer was on its way";
  host.Wait(100 * kMs);
  EXPECT_EQ(host.Mode(), -1);
  host.PowerCycle();
  EXPECT_EQ(host.Mode(), 3);
}

TEST(HangTest, AutomaticPowerCycleComesTheSetTimeAfterTheHang) {
  EcuSetup setup;
  setup.faults.hangAfterFrames = 1;
  setup.state.powerUpCode = CodeKind::kBoot;
  setup.autoPowerCycleMs = 300;
  setup.powerOffMs = 200;
  EcuModel ecu(setup);
  std::vector<std::pair<bool, uint64_t>> switches;
  ecu.OnPower([&switches](bool on, uint64_t atUs) { switches.push_back({on, atUs}); });
  Host host(ecu);
  EXPECT_EQ(host.Mode(), 3);
  ASSERT_EQ(ecu.Frames().size(), 1u);
  host.Wait(1000 * kMs);
  ASSERT_EQ(switches.size(), 2u);
  // The hang struck when the wakeup was taken: one byte time and the frame
  // gap after it was sent at 0.
  const uint64_t hungAtUs = ecu.ByteTimeUs(kBaud) + sim::kFrameGapUs;
  // Power goes off 300 ms after the hang, not after the last request, and comes back after the 200
  // ms of powerOffMs, which makes 500 ms in all.
  EXPECT_EQ(switches[0], std::make_pair(false, hungAtUs + 300 * kMs));
  EXPECT_EQ(switches[1], std::make_pair(true, hungAtUs + 500 * kMs));
  EXPECT_EQ(host.Mode(), 3) << "back in its boot code";
  EXPECT_EQ(ecu.PowerCycles(), 1);
}

TEST(PowerCycleTest, WantedCycleComesOnlyWhenConfiguredAndIsNotDoubled) {
  for (int64_t autoMs : {int64_t{-1}, int64_t{100}}) {
    EcuSetup setup;
    setup.autoPowerCycleMs = autoMs;
    EcuModel ecu(setup);
    ecu.PowerCycleWanted(0);
    // At 50 ms the cycle wanted at 0 is still to come, being due after 100 ms, so this second wish
    // joins it and does not add one.
    ecu.PowerCycleWanted(50 * kMs);
    ecu.RunUntil(2000 * kMs);
    EXPECT_EQ(ecu.PowerCycles(), autoMs < 0 ? 0 : 1) << autoMs;
    // By now the first cycle is over, so the same call starts a new one. With -1 both wishes come
    // to nothing.
    ecu.PowerCycleWanted(2000 * kMs);
    ecu.RunUntil(4000 * kMs);
    EXPECT_EQ(ecu.PowerCycles(), autoMs < 0 ? 0 : 2) << "one cycle for each time it is wanted";
  }
}

}  // namespace
