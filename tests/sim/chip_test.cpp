// The chip side of the simulated ECU: its flash, the identity records it
// boots from, the bootstrap loader's entry rule, the loader stages and the
// monitor's frames.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "sim/chip_code.h"
#include "sim/chip_flash.h"
#include "sim/ecu_model.h"
#include "sim/firmware_code.h"
#include "sim/identity_record.h"
#include "tools/firmware_image.h"

namespace {

using sim::ChipCode;
using sim::ChipFlash;
using sim::EcuModel;
using sim::EcuSetup;
using Bytes = std::vector<uint8_t>;

Bytes Take(EcuModel& ecu, uint64_t nowUs, uint32_t baud) {
  Bytes bytes(4096);
  bytes.resize(ecu.TakeArrived(bytes.data(), bytes.size(), nowUs, baud));
  return bytes;
}

void Send(EcuModel& ecu, const Bytes& bytes, uint64_t atUs, uint32_t baud) {
  ecu.HostSends(bytes.data(), bytes.size(), atUs, baud);
}

Bytes FirstLoader() {
  const char text[] = "ST10 first loader for tavo v1.0.";
  return Bytes(text, text + 32);
}

// The monitor's length and its bytes, as PROTOCOL.md gives them.
Bytes Monitor() {
  const std::string title = "ST10 flash monitor for tavo v1.0";
  Bytes bytes(2 + 256);
  bytes[1] = 0x01;  // 256, low byte first
  for (size_t i = 0; i < 256; ++i) {
    bytes[2 + i] = i < title.size() ? static_cast<uint8_t>(title[i]) : static_cast<uint8_t>(i);
  }
  return bytes;
}

Bytes Framed(uint8_t start, uint8_t first, const Bytes& payload) {
  const size_t length = payload.size();
  Bytes frame(4 + length + 2);
  frame[0] = start;
  frame[1] = first;
  frame[2] = static_cast<uint8_t>(length & 0xFF);
  frame[3] = static_cast<uint8_t>(length >> 8);
  std::copy(payload.begin(), payload.end(), frame.begin() + 4);
  const uint16_t crc = sim::ChipCrc16(frame.data() + 1, 3 + length);
  frame[4 + length] = static_cast<uint8_t>(crc & 0xFF);
  frame[5 + length] = static_cast<uint8_t>(crc >> 8);
  return frame;
}

Bytes Command(uint8_t command, const Bytes& payload = {}) { return Framed(0x5A, command, payload); }
Bytes Reply(uint8_t status, const Bytes& payload = {}) { return Framed(0xA5, status, payload); }

Bytes Le32(uint32_t value) {
  return {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value >> 16),
          static_cast<uint8_t>(value >> 24)};
}

Bytes Cat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

const Bytes kIdentity = {0x69, 0x02, 0x00, 0x01, 0x07, 0x01, 0x00};

EcuSetup BootSetup() {
  EcuSetup setup;
  setup.state.powerUpCode = sim::CodeKind::kBoot;
  return setup;
}

// An ECU in its boot code taken through the loaders: the monitor runs at
// 9600 baud and its ready frame has been read. Returns the time reached.
uint64_t StartMonitor(EcuModel& ecu) {
  Send(ecu, Cat(Cat({0x00}, FirstLoader()), Monitor()), 0, 9600);
  EXPECT_EQ(Take(ecu, 1'000'000, 9600), Cat({0xD5}, Reply(0x00, kIdentity)));
  return 1'000'000;
}

TEST(ChipFlashTest, EraseSetsFFhAndProgrammingOnlyClearsBits) {
  ChipFlash flash;
  EXPECT_EQ(flash.At(0x000010), 0xFF);
  EXPECT_TRUE(flash.Program(0x000010, 0xF0));
  EXPECT_EQ(flash.At(0x000010), 0xF0);
  EXPECT_FALSE(flash.Program(0x000010, 0x0F)) << "the high bits cannot come back";
  EXPECT_EQ(flash.At(0x000010), 0x00);
  EXPECT_TRUE(flash.Program(0x000010, 0x00)) << "programming the same value again holds";
  flash.EraseBlock(0);
  EXPECT_EQ(flash.At(0x000010), 0xFF);
  EXPECT_FALSE(flash.Program(0x008000, 0x00)) << "no flash there";
  EXPECT_EQ(flash.At(0x008000), 0xFF);
}

TEST(ChipFlashTest, BlockTableOfTheST10F269) {
  struct Case {
    uint32_t address;
    int block;
  } cases[] = {{0x000000, 0}, {0x003FFF, 0}, {0x004000, 1}, {0x005FFF, 1}, {0x006000, 2}, {0x007FFF, 2},
               {0x008000, -1}, {0x017FFF, -1}, {0x018000, 3}, {0x01FFFF, 3}, {0x020000, 4}, {0x030000, 5},
               {0x04FFFF, 6}, {0x050000, -1}};
  for (const Case& c : cases) EXPECT_EQ(ChipFlash::BlockAt(c.address), c.block) << std::hex << c.address;
  EXPECT_TRUE(ChipFlash::IsFlash(0x018000, 0x038000));
  EXPECT_FALSE(ChipFlash::IsFlash(0x007FF0, 0x20)) << "runs into the hole after B2";
  EXPECT_FALSE(ChipFlash::IsFlash(0x04FFF0, 0x11));
  EXPECT_FALSE(ChipFlash::IsFlash(0xFFFFFFF0u, 0x20)) << "no wrap round";
}

TEST(ChipCrcTest, StandardCheckValues) {
  const char text[] = "123456789";
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(text);
  EXPECT_EQ(sim::ChipCrc16(bytes, 9), 0x29B1);
  EXPECT_EQ(sim::ChipCrc32(bytes, 9), 0xCBF43926u);
}

TEST(IdentityTest, TheEcuBootsWithTheVersionsItsFlashHolds) {
  EcuSetup setup;
  setup.state.identity.firmwareMajor = 6;
  setup.state.identity.firmwareMinor = 5;
  setup.state.identity.firmwareBuild = 4;
  setup.state.identity.bootMajor = 3;
  setup.state.identity.bootMinor = 2;
  EcuModel ecu(setup);
  EXPECT_TRUE(sim::ReadMainIdentity(ecu.Flash()).valid);
  EXPECT_EQ(ecu.State().identity.firmwareMajor, 6);

  // Records written by the test image maker are read the same way.
  ecu.Flash().EraseBlock(6);
  ecu.Flash().Store(sim::kMainIdentityAddress, IdentityRecord('M', 9, 8, 7));
  ecu.Flash().EraseBlock(2);
  ecu.Flash().Store(sim::kBootIdentityAddress, IdentityRecord('B', 2, 1, 0));
  ecu.PowerOff(1000);
  ecu.PowerOn(2000);
  ecu.RunUntil(3000);
  EXPECT_EQ(ecu.State().identity.firmwareMajor, 9);
  EXPECT_EQ(ecu.State().identity.firmwareMinor, 8);
  EXPECT_EQ(ecu.State().identity.firmwareBuild, 7);
  EXPECT_EQ(ecu.State().identity.bootMajor, 2);
  EXPECT_EQ(ecu.State().identity.bootMinor, 1);
  Send(ecu, {'w'}, 4000, 57600);
  EXPECT_EQ(Take(ecu, 50000, 57600), (Bytes{'$', 1, 0x0D}));
}

TEST(IdentityTest, DamagedRecordsAreNotValid) {
  const Bytes good = IdentityRecord('M', 1, 2, 3);
  struct Case {
    const char* name;
    size_t at;
    uint8_t value;
  } cases[] = {{"magic", 0, 'X'}, {"kind", 4, 'B'}, {"version", 6, 9}, {"reserved", 10, 1}, {"check", 15, 0}};
  for (const Case& c : cases) {
    ChipFlash flash;
    Bytes record = good;
    record[c.at] = c.value;
    flash.Store(sim::kMainIdentityAddress, record);
    EXPECT_FALSE(sim::ReadMainIdentity(flash).valid) << c.name;
  }
  ChipFlash flash;
  flash.Store(sim::kMainIdentityAddress, good);
  EXPECT_TRUE(sim::ReadMainIdentity(flash).valid);
  EXPECT_FALSE(sim::ReadBootIdentity(flash).valid) << "erased";
}

TEST(IdentityTest, MainCodeWithoutARecordDoesNotRunButBootCodeDoes) {
  EcuModel ecu;
  ecu.Flash().EraseBlock(6);
  ecu.Flash().EraseBlock(2);
  ecu.PowerOff(1000);
  ecu.PowerOn(2000);
  ecu.RunUntil(3000);
  EXPECT_EQ(ecu.Running(), nullptr);
  EXPECT_EQ(ecu.State().identity.firmwareMajor, 0);
  Send(ecu, {'w'}, 4000, 57600);
  EXPECT_EQ(Take(ecu, 50000, 57600), Bytes{});

  ecu.State().powerUpCode = sim::CodeKind::kBoot;
  ecu.PowerOff(60000);
  ecu.PowerOn(70000);
  Send(ecu, {'w'}, 80000, 57600);
  EXPECT_EQ(Take(ecu, 150000, 57600), (Bytes{'$', 3, 0x0D}));
  EXPECT_EQ(ecu.State().identity.bootMajor, 0);
  EXPECT_EQ(ecu.State().identity.bootMinor, 0);
}

TEST(BootstrapEntryTest, OnlyAZeroByteAt9600BaudWhileTheBootCodeRunsEntersIt) {
  struct Case {
    const char* name;
    sim::CodeKind code;
    uint8_t byte;
    uint32_t baud;
    void (*fault)(EcuSetup&);
    Bytes answer;
  } cases[] = {
      {"boot code", sim::CodeKind::kBoot, 0x00, 9600, nullptr, {0xD5}},
      {"main code", sim::CodeKind::kMain, 0x00, 9600, nullptr, {}},
      {"safe code", sim::CodeKind::kSafe, 0x00, 9600, nullptr, {}},
      {"another byte", sim::CodeKind::kBoot, 0x01, 9600, nullptr, {}},
      {"another rate", sim::CodeKind::kBoot, 0x00, 19200, nullptr, {}},
      {"silent loader", sim::CodeKind::kBoot, 0x00, 9600, [](EcuSetup& s) { s.faults.chip.bootstrapSilent = true; },
       {}},
      {"other identification", sim::CodeKind::kBoot, 0x00, 9600,
       [](EcuSetup& s) { s.faults.chip.identification = 0xC5; }, {0xC5}},
  };
  for (const Case& c : cases) {
    EcuSetup setup;
    setup.state.powerUpCode = c.code;
    if (c.fault) c.fault(setup);
    EcuModel ecu(setup);
    Send(ecu, {c.byte}, 0, c.baud);
    EXPECT_EQ(Take(ecu, 100000, c.baud), c.answer) << c.name;
    EXPECT_EQ(dynamic_cast<ChipCode*>(ecu.Running()) != nullptr, !c.answer.empty()) << c.name;
  }
}

TEST(BootstrapEntryTest, WakeupsWhileTheMonitorRunsBringAPowerCycleBackToTheBootCode) {
  for (int64_t autoPowerCycleMs : {-1, 300}) {
    EcuSetup setup = BootSetup();
    setup.autoPowerCycleMs = autoPowerCycleMs;
    EcuModel ecu(setup);
    const uint64_t now = StartMonitor(ecu);
    // Bytes the monitor's own host sends at another rate ask for nothing.
    Send(ecu, {0x00, 0x77}, now, 19200);
    ecu.RunUntil(now + 2'000'000);
    EXPECT_EQ(ecu.PowerCycles(), 0);
    // The program calls the firmware at its rate: the monitor never answers.
    Send(ecu, {0x77}, now + 2'000'000, sim::kFirmwareBaud);
    ecu.RunUntil(now + 4'000'000);
    EXPECT_EQ(ecu.PowerCycles(), autoPowerCycleMs < 0 ? 0 : 1);
    EXPECT_EQ(dynamic_cast<ChipCode*>(ecu.Running()) == nullptr, autoPowerCycleMs >= 0);
    Send(ecu, {0x77}, now + 4'000'000, sim::kFirmwareBaud);
    EXPECT_EQ(Take(ecu, now + 4'100'000, sim::kFirmwareBaud).size(), autoPowerCycleMs < 0 ? 0u : 3u)
        << "after the cycle the boot code answers the wakeup";
  }
}

TEST(LoaderStagesTest, TheMonitorRunsOnlyFromTheDocumentedImages) {
  Bytes wrongLoader = FirstLoader();
  wrongLoader[31] = '!';
  Bytes wrongMonitor = Monitor();
  wrongMonitor.back() ^= 1;
  Bytes shortMonitor = Monitor();
  shortMonitor[0] = 0xFF;  // a length of 255
  shortMonitor[1] = 0x00;
  shortMonitor.pop_back();
  struct Case {
    const char* name;
    Bytes loader;
    Bytes monitor;
    ChipCode::Stage stage;
  } cases[] = {
      {"both right", FirstLoader(), Monitor(), ChipCode::Stage::kMonitor},
      {"first loader changed", wrongLoader, Monitor(), ChipCode::Stage::kLost},
      {"monitor changed", FirstLoader(), wrongMonitor, ChipCode::Stage::kLost},
      {"monitor one byte short", FirstLoader(), shortMonitor, ChipCode::Stage::kLost},
  };
  for (const Case& c : cases) {
    EcuModel ecu(BootSetup());
    Send(ecu, Cat(Cat({0x00}, c.loader), c.monitor), 0, 9600);
    const Bytes answer = Take(ecu, 1'000'000, 9600);
    ChipCode* chip = dynamic_cast<ChipCode*>(ecu.Running());
    ASSERT_NE(chip, nullptr) << c.name;
    EXPECT_EQ(chip->CurrentStage(), c.stage) << c.name;
    const Bytes expected = c.stage == ChipCode::Stage::kMonitor ? Cat({0xD5}, Reply(0x00, kIdentity)) : Bytes{0xD5};
    EXPECT_EQ(answer, expected) << c.name;
    // A lost chip answers nothing more.
    Send(ecu, Command('I'), 1'000'000, 9600);
    EXPECT_EQ(Take(ecu, 2'000'000, 9600).empty(), c.stage == ChipCode::Stage::kLost) << c.name;
  }
}

TEST(MonitorTest, CommandsAndTheirReplies) {
  EcuSetup setup = BootSetup();
  EcuModel ecu(setup);
  ecu.Flash().Store(0x020000, {0x10, 0x20, 0x30});
  uint64_t t = StartMonitor(ecu);
  const char check[] = "123456789";
  ecu.Flash().EraseBlock(5);
  ecu.Flash().Store(0x030000, Bytes(check, check + 9));
  struct Case {
    const char* name;
    Bytes command;
    Bytes reply;
  } cases[] = {
      {"identify", Command('I'), Reply(0x00, kIdentity)},
      {"read", Command('R', {0x00, 0x00, 0x02, 0x00, 0x03, 0x00}), Reply(0x00, {0x10, 0x20, 0x30})},
      {"read beyond the flash", Command('R', {0xFF, 0xFF, 0x04, 0x00, 0x02, 0x00}), Reply(0x03)},
      {"checksum", Command('C', Cat(Le32(0x030000), Le32(9))), Reply(0x00, Le32(0xCBF43926u))},
      {"blank check, not blank", Command('B', Cat(Le32(0x02FFF0), Le32(0x20))), Reply(0x00, Cat({0}, Le32(0x030000)))},
      {"blank check, blank", Command('B', Cat(Le32(0x030009), Le32(0xFFF7))), Reply(0x00, Cat({1}, Le32(0x040000)))},
      {"blank check across the hole", Command('B', Cat(Le32(0x007000), Le32(0x2000))), Reply(0x03)},
      {"erase, not a block's start", Command('E', Le32(0x004001)), Reply(0x03)},
      {"program outside the flash", Command('P', Cat(Le32(0x008000), {1, 2})), Reply(0x03)},
      {"program", Command('P', Cat(Le32(0x004000), {0x5A, 0xA5})), Reply(0x00, Le32(0x004000))},
      {"program a bit back to 1", Command('P', Cat(Le32(0x004000), {0xFF, 0xA5})), Reply(0x05, Le32(0x004000))},
      {"a rate it cannot make", Command('S', Le32(12345)), Reply(0x03)},
      {"unknown command", Command('Z'), Reply(0x02)},
  };
  for (const Case& c : cases) {
    Send(ecu, c.command, t, 9600);
    t += 1'000'000;
    EXPECT_EQ(Take(ecu, t, 9600), c.reply) << c.name;
  }
  EXPECT_EQ(ecu.Flash().At(0x004000), 0x5A);
}

TEST(MonitorTest, AGarbledFrameIsAnsweredAndTheLineIgnoredUntilItIsQuiet) {
  EcuModel ecu(BootSetup());
  uint64_t t = StartMonitor(ecu);
  Bytes bad = Command('I');
  bad.back() ^= 0x01;
  // Straight behind the bad frame, a good one is not heard.
  Send(ecu, Cat(bad, Command('I')), t, 9600);
  EXPECT_EQ(Take(ecu, t + 1'000'000, 9600), Reply(0x01));
  // After a quiet line, it is.
  Send(ecu, Command('I'), t + 1'000'000, 9600);
  EXPECT_EQ(Take(ecu, t + 2'000'000, 9600), Reply(0x00, kIdentity));

  Bytes tooLong = {0x5A, 'P', 0x11, 0x04};  // 1041 bytes announced
  Send(ecu, tooLong, t + 2'000'000, 9600);
  EXPECT_EQ(Take(ecu, t + 3'000'000, 9600), Reply(0x01));
}

TEST(MonitorTest, TheRateChangeIsAnsweredAtTheOldRateAndHeardAtTheNewOne) {
  EcuModel ecu(BootSetup());
  uint64_t t = StartMonitor(ecu);
  Send(ecu, Command('S', Le32(115200)), t, 9600);
  EXPECT_EQ(Take(ecu, t + 100'000, 9600), Reply(0x00));
  EXPECT_EQ(ecu.Running()->ListenBaud(), 115200u);
  Send(ecu, Command('I'), t + 100'000, 9600);
  EXPECT_EQ(Take(ecu, t + 200'000, 9600), Bytes{}) << "9600 baud is no longer heard";
  Send(ecu, Command('I'), t + 200'000, 115200);
  EXPECT_EQ(Take(ecu, t + 300'000, 115200), Reply(0x00, kIdentity));
}

TEST(MonitorTest, EraseAndProgramTakeTheChipsTime) {
  EcuModel ecu(BootSetup());
  uint64_t t = StartMonitor(ecu);
  const Bytes erase = Command('E', Le32(0x000000));
  Send(ecu, erase, t, 9600);
  const uint64_t sentUs = t + erase.size() * ecu.ByteTimeUs(9600);
  const uint64_t replyUs = Reply(0x00).size() * ecu.ByteTimeUs(9600);
  // 10 ms and 2 ms a KB for the 16 KB of B0.
  EXPECT_EQ(ecu.BytesArrived(sentUs + 42'000 + replyUs - 1, 9600), Reply(0x00).size() - 1);
  EXPECT_EQ(Take(ecu, sentUs + 42'000 + replyUs, 9600), Reply(0x00));
}

}  // namespace
