// The chip side of the simulated ECU: its flash, the identity records it
// boots from, the bootstrap loader's entry rule, and the instruction-level
// chip in the ECU: the library's code running on it, the line's faults on
// the flash link, and what ends the chip's run.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "sim/chip_code.h"
#include "sim/ecu_model.h"
#include "sim/firmware_code.h"
#include "sim/identity_record.h"
#include "st10flasher/chip/chip_images.h"
#include "st10flasher/monitor_link.h"
#include "tools/c166asm/assembler.h"
#include "tools/firmware_image.h"

namespace {

using sim::ChipCode;
using sim::st10::FlashArray;
using sim::EcuModel;
using sim::EcuSetup;
using sim::st10::kFlashBlocks;
using Bytes = std::vector<uint8_t>;

Bytes Take(EcuModel& ecu, uint64_t nowUs, uint32_t baud) {
  Bytes bytes(4096);
  bytes.resize(ecu.TakeArrived(bytes.data(), bytes.size(), nowUs, baud));
  return bytes;
}

void Send(EcuModel& ecu, const Bytes& bytes, uint64_t atUs, uint32_t baud) {
  ecu.HostSends(bytes.data(), bytes.size(), atUs, baud);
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

// 0269h, 256 KB, 7 blocks, monitor 3.0; found after the boot code's
// hand-over as the model leaves it by default: SYSCON locked, interrupt
// sources on, the way in a boot code, the watchdog running (005Ah); CP
// FC00h; WDTCON 0000h.
const Bytes kIdentity = {0x69, 0x02, 0x00, 0x01, 0x07, 0x03, 0x00, 0x5A, 0x00, 0x00, 0xFC, 0x00, 0x00};
// After the ROM bootstrap loader: ROMS1 and the XRAM set by stage 3
// (0021h), CP FA00h, and WDTCON with the long hardware reset's flag.
const Bytes kPinIdentity = {0x69, 0x02, 0x00, 0x01, 0x07, 0x03, 0x00, 0x21, 0x00, 0x00, 0xFA, 0x10, 0x00};

EcuSetup BootSetup() {
  EcuSetup setup;
  setup.state.powerUpCode = sim::CodeKind::kBoot;
  setup.chip.timing.programWordNs = 15'000;
  setup.chip.timing.eraseSmallBlockNs = setup.chip.timing.erase32KbBlockNs = setup.chip.timing.erase64KbBlockNs =
      5'000'000;
  return setup;
}

// What stage 2a says once it runs, after `before`: its sign, then its
// measure, 10 bits at the chip's 9600 baud in T3 counts (40 MHz / 8 /
// (40 MHz / (32 * 130)) * 10 = 5200), to within a turn of its polling loop.
bool SignAndMeasure(const Bytes& bytes, const Bytes& before = {}) {
  const size_t n = before.size();
  if (bytes.size() != n + 12 || !std::equal(before.begin(), before.end(), bytes.begin())) return false;
  const Bytes sign = {0xA7, 0x58, 0x00, 0x00, 0xFF, 0xFF, 0xA7, 0x58};
  if (!std::equal(sign.begin(), sign.end(), bytes.begin() + static_cast<long>(n))) return false;
  const int measure = bytes[n + 8] | bytes[n + 9] << 8;
  return (bytes[n + 10] | bytes[n + 11] << 8) == (~measure & 0xFFFF) && measure >= 5198 && measure <= 5202;
}

// The library's chip code, as the build assembles it: the first loader and
// stage 2a, which then takes stage 2b, whose checked packets carry stage 3
// and the monitor.
Bytes ChipImages() {
  Bytes bytes;
  for (const st10::chip::Image* image : {&st10::chip::kFirstLoader, &st10::chip::kStage2}) {
    bytes.insert(bytes.end(), image->bytes, image->bytes + image->size);
  }
  return bytes;
}

// The rest of the load at 9600 baud, as the library sends it on a clean
// line when no faster rate is to be had, from `atUs` once the first loader
// and stage 2a went and 2a's sign and measure came: 2a's own bootstrap
// reload as the rate, stage 2b, stage 3 in blocks, J to it and its answer,
// the monitor in blocks, G to it. Every answer of stage 2's and stage 3's
// starts A7h 58h.
// Returns the time by which G's answer and the monitor's ready frame have
// come, for the caller to take (AfterGo).
uint64_t LoadRest(EcuModel& ecu, uint64_t atUs) {
  uint64_t t = atUs;
  auto raw = [&](const Bytes& bytes, uint64_t waitUs, uint16_t value) {
    Send(ecu, bytes, t, 9600);
    t += bytes.size() * 1042 + waitUs;
    const Bytes answer = Take(ecu, t, 9600);
    ASSERT_EQ(answer.size(), 6u);
    EXPECT_EQ(answer[2] | answer[3] << 8, value);
  };
  auto ask = [&](uint8_t command, uint16_t argument, const Bytes& data, uint64_t waitUs, size_t answers) {
    const Bytes packet = st10::Stage2Packet(command, argument, data.data(), data.size());
    Send(ecu, packet, t, 9600);
    t += packet.size() * 1042 + waitUs;
    const Bytes answer = Take(ecu, t, 9600);
    EXPECT_EQ(answer.size(), 6 * answers) << "answers to " << command;
    for (size_t i = 0; i + 1 < answer.size(); i += 6) EXPECT_EQ(answer[i] | answer[i + 1] << 8, 0x58A7);
  };
  raw({0x81, 0x00, 0x7E, 0xFF}, 20'000, 0x0081);
  raw(Bytes(st10::chip::kStage2b.bytes, st10::chip::kStage2b.bytes + st10::chip::kStage2b.size), 20'000,
      st10::chip::kStage2b.base);
  for (const st10::chip::Image* image : {&st10::chip::kStage3, &st10::chip::kMonitor}) {
    for (size_t at = 0; at < image->size; at += 128) {
      Bytes block(128, 0);
      std::copy(image->bytes + at, image->bytes + std::min<size_t>(image->size, at + 128), block.begin());
      ask('B', static_cast<uint16_t>(image->base + at), block, 20'000, 1);
    }
    if (image == &st10::chip::kStage3) ask('J', image->base, {}, 20'000, 1);
  }
  const Bytes go = st10::Stage2Packet('G', 0xE002, nullptr, 0);
  Send(ecu, go, t, 9600);
  return t + go.size() * 1042 + 100'000;
}

// What came after the last G: its answer, then the monitor's ready frame.
Bytes AfterGo(const Bytes& bytes) {
  EXPECT_GE(bytes.size(), 6u);
  if (bytes.size() < 6) return bytes;
  EXPECT_EQ(bytes[0] | bytes[1] << 8, 0x58A7) << "G's answer";
  return Bytes(bytes.begin() + 6, bytes.end());
}

// A 32-byte first loader of our own, assembled at 00'FA40h (filled with
// NOPs).
Bytes Loader(const std::string& source) {
  const c166asm::AsmResult result = c166asm::Assemble("ORG 0FA40h\n" + source, "loader.a66");
  EXPECT_TRUE(result.errors.empty()) << (result.errors.empty() ? "" : result.errors[0].text);
  Bytes bytes = result.bytes;
  EXPECT_LE(bytes.size(), 32u);
  while (bytes.size() < 32) bytes.push_back(bytes.size() % 2 ? 0x00 : 0xCC);  // NOP
  return bytes;
}

// An ECU in its boot code taken through the bootstrap loader and the
// library's chip code: the monitor runs at 9600 baud and its ready frame
// has been read. Returns the time reached.
uint64_t StartMonitor(EcuModel& ecu) {
  Send(ecu, Cat({0x00}, ChipImages()), 0, 9600);
  EXPECT_TRUE(SignAndMeasure(Take(ecu, 600'000, 9600), {0xD5})) << "D5h, stage 2a's sign and measure";
  const uint64_t t = LoadRest(ecu, 600'000);
  EXPECT_EQ(AfterGo(Take(ecu, t, 9600)), Reply(0x00, kIdentity));
  return t;
}

TEST(FlashArrayTest, EraseSetsFFhAndProgrammingOnlyClearsBits) {
  FlashArray flash;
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

TEST(FlashArrayTest, BlockTableOfTheST10F269) {
  struct Case {
    uint32_t address;
    int block;
  } cases[] = {{0x000000, 0}, {0x003FFF, 0}, {0x004000, 1}, {0x005FFF, 1}, {0x006000, 2}, {0x007FFF, 2},
               {0x008000, -1}, {0x017FFF, -1}, {0x018000, 3}, {0x01FFFF, 3}, {0x020000, 4}, {0x030000, 5},
               {0x04FFFF, 6}, {0x050000, -1}};
  for (const Case& c : cases) EXPECT_EQ(FlashArray::BlockAt(c.address), c.block) << std::hex << c.address;
  EXPECT_TRUE(FlashArray::IsFlash(0x018000, 0x038000));
  EXPECT_FALSE(FlashArray::IsFlash(0x007FF0, 0x20)) << "runs into the hole after B2";
  EXPECT_FALSE(FlashArray::IsFlash(0x04FFF0, 0x11));
  EXPECT_FALSE(FlashArray::IsFlash(0xFFFFFFF0u, 0x20)) << "no wrap round";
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
    FlashArray flash;
    Bytes record = good;
    record[c.at] = c.value;
    flash.Store(sim::kMainIdentityAddress, record);
    EXPECT_FALSE(sim::ReadMainIdentity(flash).valid) << c.name;
  }
  FlashArray flash;
  flash.Store(sim::kMainIdentityAddress, good);
  EXPECT_TRUE(sim::ReadMainIdentity(flash).valid);
  EXPECT_FALSE(sim::ReadBootIdentity(flash).valid) << "erased";
}

TEST(IdentityTest, WithoutItsRecordACodeDoesNotRunAndWithoutTheBootCodeNothingDoes) {
  EcuModel ecu;
  ecu.Flash().EraseBlock(6);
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
  EXPECT_EQ(ecu.State().identity.bootMajor, 1);
  EXPECT_EQ(ecu.State().identity.bootMinor, 4);

  // The boot code starts every other code: with its block erased nothing
  // answers, in whatever mode the ECU was to come up.
  for (sim::CodeKind kind : {sim::CodeKind::kBoot, sim::CodeKind::kMain}) {
    sim::PreloadFirmware(ecu.Flash(), 3, 2, 7, 1, 4);
    ecu.Flash().EraseBlock(2);
    ecu.State().powerUpCode = kind;
    ecu.PowerCycle(200000);
    ecu.RunUntil(500000);
    EXPECT_EQ(ecu.Running(), nullptr);
    Send(ecu, {'w'}, 500000, 57600);
    EXPECT_EQ(Take(ecu, 600000, 57600), Bytes{});
    ecu.RunUntil(600000);
  }
}

TEST(BootstrapPinTest, TheChipStartsItsBootstrapLoaderAtEveryPowerUpWhateverTheFlashHolds) {
  EcuSetup setup = BootSetup();
  setup.entry = EcuSetup::Entry::kBootstrapPin;
  EcuModel ecu(setup);
  ecu.Flash().EraseBlock(2);  // no boot code at all
  ecu.PowerCycle(100000);
  ecu.RunUntil(400000);
  // As the library does: the zero byte, the identification, then the code.
  Send(ecu, {0x00}, 400000, 9600);
  EXPECT_EQ(Take(ecu, 420000, 9600), Bytes{0xD5});
  Send(ecu, ChipImages(), 420000, 9600);
  EXPECT_TRUE(SignAndMeasure(Take(ecu, 1'000'000, 9600))) << "stage 2a's sign and measure";
  EXPECT_EQ(AfterGo(Take(ecu, LoadRest(ecu, 1'000'000), 9600)), Reply(0x00, kPinIdentity));
}

TEST(BootstrapPinTest, AutoUnlinkTakesTheLinkOffAtTheFirstPowerCycleAfterProgrammingOnly) {
  // After each case's history, one more power cycle: the ECU answers the
  // firmware's wakeup from its boot code once the link is off, and the ROM
  // loader answers the zero byte while it is on.
  struct Case {
    const char* name;
    bool autoUnlink;
    void (*history)(EcuModel&);
    bool unlinked;
  } cases[] = {
      {"nothing programmed", true, [](EcuModel&) {}, false},
      {"programmed since the last power-on", true, [](EcuModel& e) { e.Flash().Program(0x030000, 0xFF); }, true},
      {"programmed, without --auto-unlink", false, [](EcuModel& e) { e.Flash().Program(0x030000, 0xFF); }, false},
      {"programmed before a power cut", true,
       [](EcuModel& e) {
         e.Flash().Program(0x030000, 0xFF);
         e.PowerOff(50000);
         e.PowerOn(60000);
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EcuSetup setup = BootSetup();
    setup.state.powerUpCode = sim::CodeKind::kMain;  // what FW4 had made it before the flash was lost
    setup.entry = EcuSetup::Entry::kBootstrapPin;
    setup.autoUnlink = c.autoUnlink;
    EcuModel ecu(setup);
    c.history(ecu);
    ecu.RunUntil(100000);
    ecu.PowerCycle(100000);
    ecu.RunUntil(400000);
    EXPECT_EQ(ecu.BootLinkFitted(), !c.unlinked);
    if (c.unlinked) {
      // The newly programmed main code is not enabled yet: the boot code runs.
      Send(ecu, {'w'}, 400000, sim::kFirmwareBaud);
      EXPECT_EQ(Take(ecu, 500000, sim::kFirmwareBaud), (Bytes{'$', 3, 0x0D}));
    } else {
      Send(ecu, {0x00}, 400000, 9600);
      EXPECT_EQ(Take(ecu, 420000, 9600), Bytes{0xD5});
    }
  }
}

TEST(BootCodeEntryTest, TheBootCodeAnswersItselfHandsOverInNormalModeAndDoesSoAgainAfterAWatchdogReset) {
  // A loader that clears IEN and sends SYSCON's low byte: 04h (XPEN) from
  // the boot code's start-up, 00h from the ROM loader's 0E00h. It never
  // serves the watchdog.
  Bytes loader = {
      0xBE, 0x88,              // BCLR  IEN
      0x6E, 0xB6,              // BCLR  S0TIC.7
      0xF3, 0xF0, 0x12, 0xFF,  // MOVB  RL0, SYSCON
      0xF7, 0xF0, 0xB0, 0xFE,  // MOVB  S0TBUF, RL0
      0x0D, 0xFF,              // JMPR  cc_UC, $
  };
  while (loader.size() < 32) loader.insert(loader.end(), {0xCC, 0x00});
  const struct {
    EcuSetup::Entry entry;
    uint8_t syscon;
  } cases[] = {{EcuSetup::Entry::kBootCode, 0x04}, {EcuSetup::Entry::kBootstrapPin, 0x00}};
  for (const auto& c : cases) {
    EcuSetup setup = BootSetup();
    setup.entry = c.entry;
    EcuModel ecu(setup);
    Send(ecu, {0x00}, 100000, 9600);
    EXPECT_EQ(Take(ecu, 120000, 9600), Bytes{0xD5});
    Send(ecu, loader, 120000, 9600);
    EXPECT_EQ(Take(ecu, 200000, 9600), Bytes{c.syscon});
    if (c.entry != EcuSetup::Entry::kBootCode) continue;
    // The boot code's watchdog (3.3 ms) reset the chip; the boot code runs
    // again and answers the next zero byte itself.
    ecu.RunUntil(300000);
    EXPECT_NE(dynamic_cast<sim::FirmwareCode*>(ecu.Running()), nullptr);
    Send(ecu, {0x00}, 300000, 9600);
    EXPECT_EQ(Take(ecu, 320000, 9600), Bytes{0xD5});
    EXPECT_NE(dynamic_cast<ChipCode*>(ecu.Running()), nullptr);
  }
}

TEST(BootstrapEntryTest, OnlyAZeroByteAt9600BaudWhileTheBootCodeRunsEntersIt) {
  struct Case {
    const char* name;
    sim::CodeKind code;
    uint8_t byte;
    uint32_t baud;
    void (*fault)(EcuSetup&);
    bool entered;  // the chip now runs its bootstrap loader
    Bytes answer;
  } cases[] = {
      {"boot code", sim::CodeKind::kBoot, 0x00, 9600, nullptr, true, {0xD5}},
      {"main code", sim::CodeKind::kMain, 0x00, 9600, nullptr, false, {}},
      {"safe code", sim::CodeKind::kSafe, 0x00, 9600, nullptr, false, {}},
      {"another byte", sim::CodeKind::kBoot, 0x01, 9600, nullptr, false, {}},
      {"another rate", sim::CodeKind::kBoot, 0x00, 19200, nullptr, false, {}},
      {"silent loader", sim::CodeKind::kBoot, 0x00, 9600, [](EcuSetup& s) { s.faults.chip.bootstrapSilent = true; },
       true, {}},
      {"other identification", sim::CodeKind::kBoot, 0x00, 9600,
       [](EcuSetup& s) { s.faults.chip.identification = 0xC5; }, true, {0xC5}},
  };
  for (const Case& c : cases) {
    EcuSetup setup;
    setup.state.powerUpCode = c.code;
    if (c.fault) c.fault(setup);
    EcuModel ecu(setup);
    Send(ecu, {c.byte}, 0, c.baud);
    EXPECT_EQ(Take(ecu, 100000, c.baud), c.answer) << c.name;
    EXPECT_EQ(dynamic_cast<ChipCode*>(ecu.Running()) != nullptr, c.entered) << c.name;
  }
}

TEST(BootstrapEntryTest, WakeupsWhileTheMonitorRunsBringAPowerCycleBackToTheBootCode) {
  for (int64_t autoPowerCycleMs : {-1, 300}) {
    EcuSetup setup = BootSetup();
    setup.autoPowerCycleMs = autoPowerCycleMs;
    EcuModel ecu(setup);
    const uint64_t now = StartMonitor(ecu);
    // Bytes the monitor's own host sends at another rate ask for nothing,
    // nor does a 77h inside a packet at the firmware's rate (stage 2's G to
    // E002h, which the fast load sends at 57600 baud at 20 MHz).
    Send(ecu, {0x00, 0x77}, now, 19200);
    Send(ecu, {0x47, 0xB8, 0x02, 0xE0, 0x77, 0x63}, now + 500'000, sim::kFirmwareBaud);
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

TEST(ChipCodeTest, TheChipRunsTheLibrarysCodeAndAnswersAtItsOwnRate) {
  EcuModel ecu(BootSetup());
  uint64_t t = StartMonitor(ecu);
  ASSERT_NE(dynamic_cast<ChipCode*>(ecu.Running()), nullptr);
  ecu.Flash().Store(0x020000, {0x10, 0x20, 0x30});
  Send(ecu, Command('R', Cat(Le32(0x020000), {0x03, 0x00})), t, 9600);
  EXPECT_EQ(Take(ecu, t + 100'000, 9600), Reply(0x00, {0x10, 0x20, 0x30}));
  // Its replies are frames at the chip's rate: a host at another rate
  // hears nothing it could call a byte.
  Send(ecu, Command('I'), t + 100'000, 9600);
  EXPECT_EQ(Take(ecu, t + 200'000, 19200), Bytes{});
  // At 115200 baud the chip's rate is 1.4 % off, well within what a
  // receiver takes.
  Send(ecu, Command('S', Le32(115200)), t + 200'000, 9600);
  EXPECT_EQ(Take(ecu, t + 300'000, 9600), Reply(0x00));
  Send(ecu, Command('I'), t + 300'000, 115200);
  EXPECT_EQ(Take(ecu, t + 350'000, 115200), Reply(0x00, kIdentity));
}

TEST(ChipCodeTest, AChunkTheLineChangesIsRefusedAndNeverProgrammed) {
  EcuSetup setup = BootSetup();
  setup.faults.chip.garbleChunk = 2;
  EcuModel ecu(setup);
  uint64_t t = StartMonitor(ecu);
  const Bytes data = {0x11, 0x22, 0x33, 0x44};
  struct Step {
    uint32_t address;
    Bytes reply;
  } steps[] = {
      {0x020000, Reply(0x00, Le32(0x020000))},
      {0x020010, Reply(0x01)},  // the second program command arrives changed
      {0x020010, Reply(0x00, Le32(0x020010))},  // and once only
  };
  for (const Step& step : steps) {
    Send(ecu, Command('P', Cat(Le32(step.address), data)), t, 9600);
    t += 200'000;
    EXPECT_EQ(Take(ecu, t, 9600), step.reply);
  }
  EXPECT_EQ(ecu.FaultCounts().garbledChunks, 1);
  EXPECT_EQ(ecu.Flash().Read(0x020000, 4), data);
  EXPECT_EQ(ecu.Flash().Read(0x020010, 4), data);
}

TEST(ChipCodeTest, APowerCutWhileProgrammingSilencesTheChipAndLeavesTheRestUnprogrammed) {
  EcuSetup setup = BootSetup();
  setup.faults.chip.powerCutAfterBytes = 100;
  setup.faults.chip.powerCutMs = 300;
  EcuModel ecu(setup);
  std::vector<bool> power;
  ecu.OnPower([&](bool on, uint64_t) { power.push_back(on); });
  const uint64_t t = StartMonitor(ecu);
  Send(ecu, Command('P', Cat(Le32(0x020000), Bytes(496, 0x00))), t, 9600);
  EXPECT_EQ(Take(ecu, t + 2'000'000, 9600), Bytes{}) << "no answer";
  EXPECT_EQ(power, (std::vector<bool>{false, true}));
  const uint32_t programmed = ecu.Flash().Count().bytesProgrammed;
  EXPECT_GE(programmed, 100u);
  EXPECT_LT(programmed, 496u);
  EXPECT_EQ(ecu.Flash().At(0x020000 + 495), 0xFF);
  // Back on, the ECU runs its boot code again.
  Send(ecu, {0x77}, t + 2'000'000, sim::kFirmwareBaud);
  EXPECT_EQ(Take(ecu, t + 2'100'000, sim::kFirmwareBaud).size(), 3u);
}

TEST(ChipCodeTest, APowerCutInTheChosenEraseLeavesThatBlockHalfErasedAndTheChipSilent) {
  EcuSetup setup = BootSetup();
  setup.faults.chip.powerCutInErase = 2;
  EcuModel ecu(setup);
  ecu.Flash().Store(0x040000, Bytes(0x100, 0x12));  // code in the first half, the identity record at the end
  const Bytes before = ecu.Flash().Read(0x040000, 0x10000);
  std::vector<bool> power;
  ecu.OnPower([&](bool on, uint64_t) { power.push_back(on); });
  uint64_t t = StartMonitor(ecu);
  Send(ecu, Command('E', Le32(0x030000)), t, 9600);
  t += 500'000;
  EXPECT_EQ(Take(ecu, t, 9600), Reply(0x00)) << "the first erase ends";
  EXPECT_EQ(power, std::vector<bool>{});
  Send(ecu, Command('E', Le32(0x040000)), t, 9600);
  EXPECT_EQ(Take(ecu, t + 500'000, 9600), Bytes{}) << "no answer";
  EXPECT_EQ(power, (std::vector<bool>{false, true}));
  const Bytes after = ecu.Flash().Read(0x040000, 0x10000);
  EXPECT_EQ(Bytes(after.begin(), after.begin() + 0x8000), Bytes(before.begin(), before.begin() + 0x8000));
  EXPECT_EQ(Bytes(after.begin() + 0x8000, after.end()), Bytes(0x8000, 0xFF));
  EXPECT_FALSE(sim::ReadMainIdentity(ecu.Flash()).valid);
  EXPECT_EQ(ecu.FaultCounts().erasesStarted, 2);
}

TEST(ChipCodeTest, TheFlashLinksNoiseAndDropsStrikeBothWaysAsSeededUntilTheLineIsMended) {
  // The zero byte itself always reaches the loader; the identification byte
  // and the code behind it cross the faulty line.
  struct Case {
    const char* name;
    double noise, drop;
    bool answered;      // the host hears anything at all
    bool intact;        // ... and it is the chip's true answer
    bool cleanLoad;     // the faults spare the load and the ready frame
  } cases[] = {
      {"a clean line", 0, 0, true, true, false},
      {"every byte changed", 1, 0, true, false, false},
      {"every byte lost", 0, 1, false, false, false},
      {"every byte changed but the load's", 1, 0, true, true, true},
      {"every byte lost but the load's", 0, 1, true, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Bytes> heard;
    for (int run = 0; run < 2; ++run) {
      EcuSetup setup = BootSetup();
      setup.faults.line.seed = 7;
      setup.faults.line.noiseRate = c.noise;
      setup.faults.line.dropRate = c.drop;
      // The images, D5h and the ready frame (the zero byte is handed over, not counted).
      if (c.cleanLoad) setup.faults.line.cleanLoadBytes = ChipImages().size() + 1 + 12 + kIdentity.size();
      EcuModel ecu(setup);
      Send(ecu, Cat({0x00}, ChipImages()), 0, 9600);
      heard.push_back(Take(ecu, 3'000'000, 9600));
      if (c.cleanLoad) {
        // Past the load the faults strike again.
        Send(ecu, Command('I'), 3'000'000, 9600);
        EXPECT_NE(Take(ecu, 4'000'000, 9600), Reply(0x00, kIdentity));
      }
      const size_t lostIdentification = c.drop > 0 && !c.cleanLoad ? 1 : 0;
      if (!c.cleanLoad) {
        EXPECT_EQ(ecu.FlashLinkBytes(), ChipImages().size() + heard.back().size() + lostIdentification)
            << "every byte but the zero byte counted, lost ones too";
      }
    }
    EXPECT_EQ(heard[0], heard[1]) << "the same seed, the same faults";
    EXPECT_EQ(!heard[0].empty(), c.answered);
    EXPECT_EQ(SignAndMeasure(heard[0], {0xD5}), c.intact) << "D5h and stage 2a's sign and measure";
    if (c.noise > 0 && !c.cleanLoad && !heard[0].empty()) {
      EXPECT_EQ(__builtin_popcount(heard[0][0] ^ 0xD5), 1) << "one bit flipped";
    }
  }

  // Mended, the same ECU takes the monitor after a power cycle.
  EcuSetup setup = BootSetup();
  setup.faults.line.dropRate = 1;
  setup.autoPowerCycleMs = 100;
  EcuModel ecu(setup);
  Send(ecu, Cat({0x00}, ChipImages()), 0, 9600);
  EXPECT_EQ(Take(ecu, 3'000'000, 9600), Bytes{});
  ecu.MendLine();
  ecu.PowerCycle(3'000'000);
  ecu.RunUntil(3'500'000);
  Send(ecu, Cat({0x00}, ChipImages()), 3'500'000, 9600);
  EXPECT_TRUE(SignAndMeasure(Take(ecu, 4'100'000, 9600), {0xD5}));
  EXPECT_EQ(AfterGo(Take(ecu, LoadRest(ecu, 4'100'000), 9600)), Reply(0x00, kIdentity));
}

TEST(ChipCodeTest, AResetOrALostProcessorEndsTheChipsRun) {
  struct Case {
    const char* name;
    bool watchdogRunning;
    std::string loader;
    bool bootCodeAgainAtOnce;  // a reset runs the boot code; a lost processor waits for a power cycle
  } cases[] = {
      {"the watchdog is never serviced", true, "loop: JMPR cc_UC, loop", true},
      {"SRST", false, "SRST", true},
      {"a jump where nothing answers", false, "JMPS 1, 0000h", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EcuSetup setup = BootSetup();
    // A boot code without interrupts, so that no tick of its serves the
    // watchdog behind the loaded code's back.
    setup.bootCode.interrupts = false;
    setup.bootCode.watchdogReload = c.watchdogRunning ? 0x00 : -1;
    EcuModel ecu(setup);
    Send(ecu, Cat({0x00}, Loader(c.loader)), 0, 9600);
    EXPECT_EQ(Take(ecu, 100'000, 9600), Bytes{0xD5});
    ecu.RunUntil(200'000);
    EXPECT_EQ(dynamic_cast<ChipCode*>(ecu.Running()) == nullptr, c.bootCodeAgainAtOnce);
    Send(ecu, {0x77}, 200'000, sim::kFirmwareBaud);
    EXPECT_EQ(Take(ecu, 300'000, sim::kFirmwareBaud).size(), c.bootCodeAgainAtOnce ? 3u : 0u);
  }
}

TEST(ChipCodeTest, EveryInstructionTheChipRunsIsTold) {
  EcuModel ecu(BootSetup());
  std::vector<std::pair<uint32_t, std::string>> trace;
  ecu.OnInstruction([&](uint32_t address, const std::string& text) {
    if (trace.size() < 4) trace.emplace_back(address, text);
  });
  Send(ecu, Cat({0x00}, Loader("MOV R1, #1234h\nloop: JMPR cc_UC, loop")), 0, 9600);
  ecu.RunUntil(100'000);
  ASSERT_EQ(trace.size(), 4u);
  EXPECT_EQ(trace[0].first, 0xFA40u);
  EXPECT_NE(trace[0].second.find("R1"), std::string::npos) << trace[0].second;
  EXPECT_NE(trace[0].second.find("1234"), std::string::npos) << trace[0].second;
  EXPECT_EQ(trace[1].first, 0xFA44u);
  EXPECT_EQ(trace[2].first, 0xFA44u) << "the loop";
}

}  // namespace
