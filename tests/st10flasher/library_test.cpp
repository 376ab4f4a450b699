// The library against the simulated chip, in-process on the virtual clock:
// the handshake, the rate change, erasing, programming and verifying, and
// what goes wrong on the way.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "flash/flash_library.h"
#include "tests/flash/core_table.h"
#include "tests/testing/package_fixture.h"
#include "platform/platform.h"
#include "platform/testing/test_platform.h"
#include "sim/chip_code.h"
#include "sim/ecu_model.h"
#include "sim/testing/sim_serial_driver.h"
#include "st10flasher/chip/chip_images.h"
#include "st10flasher/line_crc.h"
#include "st10flasher/core.h"
#include "st10flasher/monitor_link.h"
#include "tools/firmware_image.h"

namespace {

// `text` holds `part`.
::testing::AssertionResult Holds(const std::string& text, const std::string& part) {
  if (text.find(part) != std::string::npos) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "\"" << text << "\" does not hold \"" << part << "\"";
}

// The simulated ECU's boot code hands over with ROMS1 clear, its watchdog
// running at the reset period and interrupts on.
const char kChip[] = "ST10F269, 256 KB flash in 7 blocks (bootstrap loader D5h, monitor 3.0); boot code, ROMS1 0, "
                     "watchdog 00h, interrupts on";

std::vector<ImageSegment> Image(const FirmwareImageOptions& choice) {
  std::vector<ImageSegment> segments;
  std::string problem;
  EXPECT_TRUE(MakeFirmwareImage(choice, &segments, &problem)) << problem;
  return segments;
}

FirmwareImageOptions MainCode(uint32_t size, int major = 2, int minor = 1, int build = 0) {
  FirmwareImageOptions choice;
  choice.main = true;
  choice.major = major;
  choice.minor = minor;
  choice.build = build;
  choice.mainSize = size;
  return choice;
}

TEST(LineCrcTest, StandardCheckValues) {
  const uint8_t* check = reinterpret_cast<const uint8_t*>("123456789");
  EXPECT_EQ(st10::Crc16(check, 9), 0x29B1);
  EXPECT_EQ(st10::Crc32(check, 9), 0xCBF43926u);
  EXPECT_EQ(st10::Crc32(check + 4, 5, st10::Crc32(check, 4)), 0xCBF43926u) << "in two parts";
}

// The host's end of a bad line, over the simulated one: bytes the host
// writes and reads are lost or get a bit flipped with the chances set
// (each way on its own, from a seed), or are spoilt where a test says: the
// n-th command written from now lost whole, or the n-th reply frame read
// from now lost whole, one of its bytes lost or one flipped, bytes of the
// n-th write from now lost or flipped, the next byte heard of a value lost
// or changed, a byte of a program command changed with the command's CRC
// made to fit.
// Installed as the serial driver for as long as it lives.
class BadLine : public SerialDriver {
 public:
  struct Rates {
    double noise = 0, drop = 0;
  };
  enum class Spoil { kNone, kLoseWhole, kLoseByte, kFlipByte };

  explicit BadLine(SerialDriver& line) : line_(line), previous_(InstallSerialDriver(this)) {}
  ~BadLine() override { InstallSerialDriver(previous_); }
  BadLine(const BadLine&) = delete;
  BadLine& operator=(const BadLine&) = delete;

  void Set(Rates toChip, Rates toHost, uint64_t seed = 1) {
    toChip_ = toChip;
    toHost_ = toHost;
    random_ = seed;
  }
  void Mend() { toChip_ = toHost_ = Rates(); }
  void LoseCommand(int n) { loseWrite_ = writes_ + n; }
  // The next `times` commands that begin with `command` reach the chip
  // without their 5Ah start.
  void LoseStartOf(uint8_t command, int times) {
    startlessCommand_ = command;
    startlessTimes_ = times;
  }
  void SpoilWrite(int n, size_t at, size_t count, bool flip) {
    spoilWrite_ = writes_ + n;
    spoilWriteAt_ = at;
    spoilWriteCount_ = count;
    spoilWriteFlip_ = flip;
  }
  void LoseHeard(uint8_t value) { loseHeard_ = value; }
  void ChangeHeard(uint8_t value, uint8_t into) {
    changeHeard_ = value;
    changeInto_ = into;
  }
  // After the next write that begins with `start`, the first `lose` bytes
  // heard are lost, and `instead` is heard in their place.
  void SpoilAnswerTo(std::vector<uint8_t> start, size_t lose, std::vector<uint8_t> instead = {}) {
    answerToSpoil_ = std::move(start);
    answerLose_ = lose;
    answerInstead_ = std::move(instead);
  }
  void SpoilReply(int n, Spoil how, size_t at = 0) {
    replyToSpoil_ = repliesBegun_ + n;
    spoil_ = how;
    spoilAt_ = at;
  }
  // The next `times` program commands that carry the byte for `address`
  // reach the chip with that byte changed and their CRC made to fit: a
  // command the line damaged whose CRC-16 still held, which the monitor
  // takes and programs.
  void ForgeProgramByte(uint32_t address, int times) {
    forgeAddress_ = address;
    forgeTimes_ = times;
  }
  // Commands written so far that begin with `command`.
  int Commands(uint8_t command) const {
    return static_cast<int>(std::count(commands_.begin(), commands_.end(), command));
  }
  const std::vector<size_t>& WriteSizes() const { return writeSizes_; }

  SerialHandle Open(const char* name) override { return line_.Open(name); }
  bool SetEventMask(SerialHandle port, uint32_t mask) override { return line_.SetEventMask(port, mask); }
  bool SetTimeouts(SerialHandle port, const SerialTimeouts& t) override { return line_.SetTimeouts(port, t); }
  bool SetLineSettings(SerialHandle port, const SerialLineSettings& s) override {
    return line_.SetLineSettings(port, s);
  }
  bool QueuedBytes(SerialHandle port, uint32_t* count) override {
    if (!line_.QueuedBytes(port, count)) return false;
    *count += static_cast<uint32_t>(heard_.size());
    return true;
  }
  bool Close(SerialHandle port) override { return line_.Close(port); }

  bool Write(SerialHandle port, const void* bytes, uint32_t count, uint32_t* done) override {
    const uint8_t* from = static_cast<const uint8_t*>(bytes);
    writeSizes_.push_back(count);
    if (count > 1 && from[0] == 0x5A) commands_.push_back(from[1]);
    std::vector<uint8_t> forged;
    if (Forge(from, count, &forged)) from = forged.data();
    if (!answerToSpoil_.empty() && count >= answerToSpoil_.size() &&
        std::equal(answerToSpoil_.begin(), answerToSpoil_.end(), from)) {
      answerToSpoil_.clear();
      answerLosing_ = answerLose_;
    }
    std::vector<uint8_t> crossing;
    const bool startless = startlessTimes_ > 0 && count > 1 && from[0] == 0x5A && from[1] == startlessCommand_;
    if (startless) --startlessTimes_;
    if (++writes_ != loseWrite_) {
      for (uint32_t i = startless ? 1 : 0; i < count; ++i) {
        uint8_t byte = from[i];
        if (writes_ == spoilWrite_ && i >= spoilWriteAt_ && i < spoilWriteAt_ + spoilWriteCount_) {
          if (!spoilWriteFlip_) continue;
          byte ^= 0x04;
        }
        if (Cross(toChip_, &byte)) crossing.push_back(byte);
      }
    }
    uint32_t sent = 0;
    if (!crossing.empty() && !line_.Write(port, crossing.data(), static_cast<uint32_t>(crossing.size()), &sent)) {
      return false;
    }
    *done = count;
    return true;
  }

  // What crosses goes through heard_, so that bytes put in place of lost
  // ones reach the host in order, however few it asks for at a time.
  bool Read(SerialHandle port, void* bytes, uint32_t count, uint32_t* done) override {
    uint8_t* into = static_cast<uint8_t*>(bytes);
    if (heard_.size() < count) {
      uint32_t got = 0;
      if (!line_.Read(port, into, count - static_cast<uint32_t>(heard_.size()), &got)) return false;
      for (uint32_t i = 0; i < got; ++i) {
        uint8_t byte = into[i];
        if (answerLosing_ > 0) {
          if (--answerLosing_ == 0) heard_.insert(heard_.end(), answerInstead_.begin(), answerInstead_.end());
          continue;
        }
        if (loseHeard_ == byte) {
          loseHeard_ = -1;
          continue;
        }
        if (changeHeard_ == byte) {
          changeHeard_ = -1;
          byte = changeInto_;
        }
        if (ScriptedReply(&byte) && Cross(toHost_, &byte)) heard_.push_back(byte);
      }
    }
    const uint32_t kept = std::min(count, static_cast<uint32_t>(heard_.size()));
    std::copy(heard_.begin(), heard_.begin() + kept, into);
    heard_.erase(heard_.begin(), heard_.begin() + kept);
    *done = kept;
    return true;
  }

 private:
  // A program command (5Ah, 'P', length, address, data, CRC) that carries
  // the byte to forge, changed as ForgeProgramByte says.
  bool Forge(const uint8_t* from, uint32_t count, std::vector<uint8_t>* forged) {
    if (forgeTimes_ == 0 || count < 10 || from[0] != 0x5A || from[1] != 'P') return false;
    const size_t length = from[2] | static_cast<size_t>(from[3]) << 8;
    const uint32_t address = from[4] | from[5] << 8 | from[6] << 16 | static_cast<uint32_t>(from[7]) << 24;
    if (count != 6 + length || forgeAddress_ < address || forgeAddress_ >= address + (length - 4)) return false;
    --forgeTimes_;
    forged->assign(from, from + count);
    (*forged)[8 + (forgeAddress_ - address)] ^= 0x5A;
    const uint16_t crc = st10::Crc16(forged->data() + 1, 3 + length);
    (*forged)[4 + length] = static_cast<uint8_t>(crc & 0xFF);
    (*forged)[5 + length] = static_cast<uint8_t>(crc >> 8);
    return true;
  }
  bool Cross(const Rates& rates, uint8_t* byte) {
    if (rates.drop > 0 && Draw() < rates.drop) return false;
    if (rates.noise > 0 && Draw() < rates.noise) *byte = static_cast<uint8_t>(*byte ^ (1u << (Next() % 8)));
    return true;
  }
  // Follows the reply frames as the chip sends them (A5h, status, length,
  // payload, CRC); false for a byte the script loses.
  bool ScriptedReply(uint8_t* byte) {
    if (inReply_ == 0 && *byte == 0xA5) {
      ++repliesBegun_;
      replyLength_ = 6;
    }
    if (replyLength_ == 0) return true;
    const size_t at = inReply_++;
    if (at == 3) replyLength_ = 6 + (header_ | static_cast<size_t>(*byte) << 8);
    if (at == 2) header_ = *byte;
    if (inReply_ == replyLength_) inReply_ = replyLength_ = 0;
    if (repliesBegun_ != replyToSpoil_) return true;
    switch (spoil_) {
      case Spoil::kLoseWhole:
        return false;
      case Spoil::kLoseByte:
        return at != spoilAt_;
      case Spoil::kFlipByte:
        if (at == spoilAt_) *byte ^= 0x10;
        return true;
      case Spoil::kNone:
        return true;
    }
    return true;
  }
  uint64_t Next() {
    uint64_t z = (random_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  double Draw() { return static_cast<double>(Next() >> 11) * 0x1.0p-53; }

  SerialDriver& line_;
  SerialDriver* previous_;
  Rates toChip_, toHost_;
  uint64_t random_ = 1;
  int writes_ = 0, loseWrite_ = -1;
  uint8_t startlessCommand_ = 0;
  int startlessTimes_ = 0;
  int spoilWrite_ = -1;
  size_t spoilWriteAt_ = 0, spoilWriteCount_ = 0;
  bool spoilWriteFlip_ = false;
  int loseHeard_ = -1, changeHeard_ = -1;
  uint8_t changeInto_ = 0;
  std::vector<uint8_t> answerToSpoil_, answerInstead_;
  size_t answerLose_ = 0, answerLosing_ = 0;
  int repliesBegun_ = 0, replyToSpoil_ = -1;
  Spoil spoil_ = Spoil::kNone;
  size_t spoilAt_ = 0, inReply_ = 0, replyLength_ = 0, header_ = 0;
  std::vector<size_t> writeSizes_;
  std::vector<uint8_t> commands_;
  uint32_t forgeAddress_ = 0;
  int forgeTimes_ = 0;
  std::deque<uint8_t> heard_;
};

class FlashLibraryTest : public ::testing::Test {
 protected:
  FlashLibraryTest() {
    st10::ResetLibrary();
    BindFlasherCore(flash);
  }
  ~FlashLibraryTest() override { st10::ResetLibrary(); }

  // An ECU running its boot code on COM3.
  sim::EcuModel& Ecu(void (*change)(sim::EcuSetup&) = nullptr) {
    sim::EcuSetup setup;
    setup.state.powerUpCode = sim::CodeKind::kBoot;
    if (change) change(setup);
    ecu = std::make_unique<sim::EcuModel>(setup, platform.NowUs());
    driver.Attach("COM3", *ecu);
    return *ecu;
  }

  std::string Error() {
    char text[kErrorTextSize];
    std::memset(text, '#', sizeof text);
    flash.GetError(text);
    return text;
  }

  // A library and an ECU as a new test finds them, for a case of a table.
  void FreshLibraryAndEcu(void (*change)(sim::EcuSetup&) = nullptr) {
    st10::ResetLibrary();
    BindFlasherCore(flash);
    Ecu(change);
  }

  // How long InitMonitor takes on a clean line, for the cases that fault it.
  void CleanLoadMs(uint64_t* ms) {
    FreshLibraryAndEcu();
    char description[kDescriptionTextSize] = "";
    ASSERT_EQ(flash.SetCom("COM3", 9600), 1) << Error();
    const uint64_t startMs = platform.NowMs();
    ASSERT_EQ(flash.InitMonitor(description), 1) << Error();
    *ms = platform.NowMs() - startMs;
  }

  // SetCom and InitMonitor at the bootstrap rate; the line stays at 9600.
  void StartMonitor() {
    char description[kDescriptionTextSize] = "";
    ASSERT_EQ(flash.SetCom("COM3", 9600), 1) << Error();
    ASSERT_EQ(flash.InitMonitor(description), 1) << Error();
  }

  // The first three calls of an update: the monitor runs at 115200 baud.
  void Connect() {
    char description[kDescriptionTextSize] = "";
    ASSERT_EQ(flash.SetCom("COM3", 9600) & 1, 1) << Error();
    ASSERT_EQ(flash.InitMonitor(description) & 1, 1) << Error();
    ASSERT_EQ(flash.SetComSpeed("COM3", 115200) & 1, 1) << Error();
  }

  void Load(const std::vector<ImageSegment>& segments) {
    workdir.WriteFile("image.hex", IntelHexText(segments));
    int32_t loadValue = 0;
    ASSERT_EQ(flash.LoadFile("image.hex", &loadValue) & 1, 1) << Error();
  }

  // The first three calls of an update, the image loaded and what it needs
  // erased: ProgramFlash comes next.
  void ReadyToProgram(const std::vector<ImageSegment>& image) {
    Connect();
    Load(image);
    ASSERT_EQ(flash.EraseFlash(flash.BlockNbToErase(0)), 1) << Error();
  }

  // Erases what the loaded image needs and programs it.
  int32_t EraseAndProgram() {
    if (!(flash.EraseFlash(flash.BlockNbToErase(0)) & 1)) return 0;
    return flash.ProgramFlash();
  }

  void ExpectFlashHolds(const std::vector<ImageSegment>& segments) {
    ecu->RunUntil(platform.NowUs());
    size_t wrong = 0;
    for (const ImageSegment& segment : segments) {
      for (size_t i = 0; i < segment.bytes.size(); ++i) {
        wrong += ecu->Flash().At(segment.address + static_cast<uint32_t>(i)) != segment.bytes[i];
      }
    }
    EXPECT_EQ(wrong, 0u) << "bytes of the image the flash does not hold";
  }

  sim::ChipCode* Chip() { return dynamic_cast<sim::ChipCode*>(ecu->Running()); }

  TestPlatform platform;
  sim::SimSerialDriver driver{platform};
  TestWorkdir workdir;
  std::unique_ptr<sim::EcuModel> ecu;
  FlashLibrary flash{};
};

TEST_F(FlashLibraryTest, HandshakeStartsTheMonitorAndNamesTheChip) {
  Ecu();
  char description[kDescriptionTextSize] = "";
  ASSERT_EQ(flash.SetCom("COM3", 9600), 1) << Error();
  EXPECT_EQ(driver.LastLineSettings().baudRate, 9600u);
  EXPECT_EQ(driver.LastLineSettings().byteSize, 8);
  EXPECT_EQ(driver.LastLineSettings().parity, 0);
  EXPECT_EQ(driver.LastLineSettings().stopBits, 0);
  ASSERT_EQ(flash.InitMonitor(description), 1) << Error();
  EXPECT_STREQ(description, kChip);
  EXPECT_EQ(flash.GetError(description), 0);
  ASSERT_NE(Chip(), nullptr);
  EXPECT_EQ(Chip()->Chip().CurrentMode(), sim::st10::Chip::Mode::kRunning);

  // The zero byte, the first loader, stage 2a as assembled, the fastest
  // rate a 40 MHz chip makes (1250000 baud: reload 0) and stage 2b; then
  // stage 3 and the monitor in 2b's checked blocks.
  const std::vector<uint8_t>& sent = driver.Written("COM3");
  std::vector<uint8_t> expected = {0x00};
  for (const st10::chip::Image* image : {&st10::chip::kFirstLoader, &st10::chip::kStage2}) {
    expected.insert(expected.end(), image->bytes, image->bytes + image->size);
  }
  expected.insert(expected.end(), {0x00, 0x00, 0xFF, 0xFF});
  expected.insert(expected.end(), st10::chip::kStage2b.bytes, st10::chip::kStage2b.bytes + st10::chip::kStage2b.size);
  ASSERT_GE(sent.size(), expected.size());
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), sent.begin()));
  for (const st10::chip::Image* image : {&st10::chip::kStage3, &st10::chip::kMonitor}) {
    for (size_t at = 0; at < image->size; at += 128) {
      std::vector<uint8_t> block(128, 0);
      std::copy(image->bytes + at, image->bytes + std::min<size_t>(image->size, at + 128), block.begin());
      const std::vector<uint8_t> packet =
          st10::Stage2Packet('B', static_cast<uint16_t>(image->base + at), block.data(), block.size());
      EXPECT_NE(std::search(sent.begin(), sent.end(), packet.begin(), packet.end()), sent.end())
          << "the block at " << std::hex << image->base + at;
    }
  }

  ASSERT_EQ(flash.SetComSpeed("com3", 115200), 1) << Error();
  EXPECT_EQ(driver.LastLineSettings().baudRate, 115200u);
  // The chip's own rate: 40 MHz / (32 * (10 + 1)), 1.4 % under 115200 baud.
  EXPECT_EQ(Chip()->Chip().S0Reload(), 10) << "S0BRL";
  // A second InitMonitor finds the monitor running and asks it again.
  description[0] = '\0';
  ASSERT_EQ(flash.InitMonitor(description), 1) << Error();
  EXPECT_STREQ(description, kChip);
}

// The fastest rates a 40 MHz chip makes, 1250000 and 625000 baud, are
// beyond some adapters and some ECUs' line drivers. An adapter that refuses
// a rate costs nothing; a line that loses every byte at it costs a few
// packets and stage 2's own return to the bootstrap rate, about 0.6 s;
// either way the load goes on at the fastest rate that works.
TEST_F(FlashLibraryTest, TheLoadGoesOnAtTheFastestRateTheAdapterAndTheLineCarry) {
  struct Case {
    const char* what;
    uint32_t taken, carried;  // 0: no limit
    uint32_t loadRate;
    uint64_t withinMs;
  };
  for (const Case& c : {Case{"no limit", 0, 0, 1250000, 650},
                        Case{"an adapter that takes at most 921600 baud", 921600, 0, 625000, 650},
                        Case{"a line that carries at most 460800 baud", 0, 460800, 250000, 2000},
                        Case{"a line that carries at most 115200 baud", 0, 115200, 115200, 2700}}) {
    SCOPED_TRACE(c.what);
    FreshLibraryAndEcu();
    driver.LimitRates(c.taken, c.carried);
    const size_t before = driver.RatesSet().size();
    const uint64_t startUs = platform.NowUs();
    StartMonitor();
    const uint64_t tookMs = (platform.NowUs() - startUs) / 1000;
    EXPECT_LE(tookMs, c.withinMs);
    // The last rate above the bootstrap rate the library set is the one the
    // load ended at, before it went back to 9600 baud for the ready frame.
    uint32_t last = 0;
    for (size_t i = before; i < driver.RatesSet().size(); ++i) {
      if (driver.RatesSet()[i] > 9600) last = driver.RatesSet()[i];
    }
    EXPECT_EQ(last, c.loadRate);
    EXPECT_EQ(driver.RatesSet().back(), 9600u);
  }
}

TEST_F(FlashLibraryTest, AGarbledReadyFrameMakesTheLibraryAskTheMonitorAgain) {
  Ecu([](sim::EcuSetup& s) { s.faults.line.garbleFirstReply = true; });
  char description[kDescriptionTextSize] = "";
  ASSERT_EQ(flash.SetCom("COM3", 9600), 1) << Error();
  ASSERT_EQ(flash.InitMonitor(description), 1) << Error();
  EXPECT_STREQ(description, kChip);
  // The monitor was asked with I; the identify frame went on the line.
  const std::vector<uint8_t>& sent = driver.Written("COM3");
  const std::vector<uint8_t> identify = {0x5A, 'I', 0x00, 0x00};
  EXPECT_NE(std::search(sent.begin(), sent.end(), identify.begin(), identify.end()), sent.end());
  ASSERT_EQ(flash.SetComSpeed("COM3", 115200), 1) << Error();
}

TEST_F(FlashLibraryTest, HandshakeFailuresSayWhy) {
  // A silent chip is given a second after the zero byte has left. A zero
  // byte that got no answer has a status of its own; a loader that
  // answered and then failed, the plain failure.
  struct Case {
    const char* name;
    void (*change)(sim::EcuSetup&);
    const char* error;
    uint64_t minMs, maxMs;
    int32_t status;
  } cases[] = {
      {"another identification byte", [](sim::EcuSetup& s) { s.faults.chip.identification = 0xA5; },
       "The chip's bootstrap loader answered A5h, not D5h: this is no ST10 with identification registers such as "
       "the ST10F269, or the serial line changed it. Nothing was erased: check the cable, cycle the ECU's power "
       "and try again",
       0, 10, 0},
      {"the bootstrap loader is silent", [](sim::EcuSetup& s) { s.faults.chip.bootstrapSilent = true; },
       "No answer from the chip's bootstrap loader at 9600 baud: the ECU must be running its boot code, and the "
       "serial line must carry the zero byte and its answer. Nothing was erased: check the cable, cycle the ECU's "
       "power and try again",
       1000, 1010, ST10FLASHER_NO_LOADER},
      {"the main code runs", [](sim::EcuSetup& s) { s.state.powerUpCode = sim::CodeKind::kMain; },
       "No answer from the chip's bootstrap loader at 9600 baud", 1000, 1010, ST10FLASHER_NO_LOADER},
      {"the ECU answers nothing", [](sim::EcuSetup& s) { s.faults.silent = true; },
       "No answer from the chip's bootstrap loader", 1000, 1010, ST10FLASHER_NO_LOADER},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    st10::ResetLibrary();
    Ecu(c.change);
    char description[kDescriptionTextSize] = "";
    ASSERT_EQ(flash.SetCom("COM3", 9600), 1) << Error();
    const uint64_t startMs = platform.NowMs();
    EXPECT_EQ(flash.InitMonitor(description), c.status);
    EXPECT_GE(platform.NowMs() - startMs, c.minMs);
    EXPECT_LE(platform.NowMs() - startMs, c.maxMs);
    EXPECT_TRUE(Holds(Error(), c.error));
    EXPECT_STREQ(description, "") << "nothing written on failure";
    EXPECT_EQ(flash.SetComSpeed("COM3", 115200), 0) << "no monitor to change the rate of";
    EXPECT_TRUE(Holds(Error(), "the flash monitor is not running"));
  }
}

TEST_F(FlashLibraryTest, CallsOutOfPlaceFailWithAText) {
  Ecu();
  char text[kDescriptionTextSize] = "";
  struct Case {
    const char* name;
    int32_t (*call)(FlashLibrary&, char*);
    const char* error;
    int32_t status = 0;
  } cases[] = {
      {"no port name", [](FlashLibrary& f, char*) { return f.SetCom(nullptr, 9600); }, "no port name"},
      {"a port that is not there", [](FlashLibrary& f, char*) { return f.SetCom("COM7", 9600); },
       "Cannot open COM7: the port is missing or another program holds it"},
      {"InitMonitor on a port that could not be opened", [](FlashLibrary& f, char* t) {
         f.SetCom("COM7", 9600);
         return f.InitMonitor(t);
       }, "no port is open", ST10FLASHER_NO_LOADER},
      {"a rate the line does not run at", [](FlashLibrary& f, char*) { return f.SetCom("COM3", 12345); },
       "12345 baud is not a rate"},
      {"InitMonitor without SetCom", [](FlashLibrary& f, char* t) { return f.InitMonitor(t); },
       "no port is open; SetCom comes first", ST10FLASHER_NO_LOADER},
      {"SetComSpeed without SetCom", [](FlashLibrary& f, char*) { return f.SetComSpeed("COM3", 115200); },
       "no port is open"},
      {"AutoROMS1 before LoadFile", [](FlashLibrary& f, char*) {
         uint8_t roms1 = 7;
         return f.AutoROMS1(&roms1);
       }, "no file is loaded"},
      {"ProgramFlash without a monitor", [](FlashLibrary& f, char*) { return f.ProgramFlash(); },
       "the flash monitor is not running"},
      {"EraseFlash without a monitor", [](FlashLibrary& f, char*) { return f.EraseFlash(1); },
       "the flash monitor is not running"},
      {"CloseCom without a port", [](FlashLibrary& f, char*) { return f.CloseCom(); }, "no port is open"},
      {"a block the chip does not have", [](FlashLibrary& f, char* t) { return f.GetBlockDescription(7, t); },
       "there is no block 7; the ST10F269 has blocks 0 to 6"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    st10::ResetLibrary();
    EXPECT_EQ(c.call(flash, text), c.status);
    EXPECT_TRUE(Holds(Error(), c.error));
  }
  st10::ResetLibrary();
  EXPECT_EQ(flash.BlockNbToErase(0), 0u);
  EXPECT_TRUE(Holds(Error(), "no file is loaded"));
  EXPECT_EQ(flash.BlankCheck(), 0u);
  EXPECT_TRUE(Holds(Error(), "the flash monitor is not running"));

  ASSERT_EQ(flash.SetCom("COM3", 9600), 1) << Error();
  EXPECT_EQ(flash.SetComSpeed("COM4", 115200), 0);
  EXPECT_TRUE(Holds(Error(), "COM4 is not the open port COM3"));
}

TEST_F(FlashLibraryTest, LastErrorStaysUntilTheNextCallThatCanFail) {
  Ecu();
  char text[kErrorTextSize];
  EXPECT_EQ(flash.GetError(text), 0);
  EXPECT_STREQ(text, "");
  EXPECT_EQ(flash.CloseCom(), 0);
  EXPECT_EQ(flash.GetError(text), 1);
  EXPECT_STREQ(text, "CloseCom: no port is open");
  EXPECT_EQ(flash.GetNbBlock(), 7u);
  EXPECT_EQ(flash.GetError(text), 1) << "GetNbBlock cannot fail and leaves the error";
  EXPECT_EQ(flash.SetCom("COM3", 9600), 1);
  EXPECT_EQ(flash.GetError(text), 0);
  EXPECT_STREQ(text, "");
}

TEST_F(FlashLibraryTest, TextsKeepWithinTheirBuffers) {
  Ecu();
  // A long file name and a long label: the texts are cut, not overrun.
  const std::string name(400, 'n');
  char error[kErrorTextSize + 16];
  std::memset(error, '#', sizeof error);
  EXPECT_EQ(flash.LoadFile(name.c_str(), nullptr), 0);
  EXPECT_EQ(flash.GetError(error), 1);
  EXPECT_LE(std::strlen(error), 255u);
  EXPECT_EQ(error[kErrorTextSize], '#') << "nothing written beyond 256 bytes";
  EXPECT_TRUE(Holds(std::string(error), "Cannot open the file \"..."));

  char description[kDescriptionTextSize + 16];
  std::memset(description, '#', sizeof description);
  const std::string label(300, 'L');
  flash.GetBlockMaskDescription(0x7F, description, label.c_str());
  EXPECT_EQ(std::strlen(description), 127u);
  EXPECT_EQ(description[kDescriptionTextSize], '#');
}

TEST_F(FlashLibraryTest, TheFourteenCallsInTheUpdatesOrderProgramTheImage) {
  Ecu();
  const std::vector<ImageSegment> image = Image(MainCode(40000, 4, 7, 9));
  char description[kDescriptionTextSize] = "";
  char error[kErrorTextSize] = "";
  ASSERT_EQ(flash.SetCom("COM3", 9600) & 1, 1) << Error();
  ASSERT_EQ(flash.InitMonitor(description) & 1, 1) << Error();
  ASSERT_EQ(flash.SetComSpeed("COM3", 115200) & 1, 1) << Error();
  workdir.WriteFile("temp", IntelHexText(image));
  int32_t loadValue = 0;
  ASSERT_EQ(flash.LoadFile("temp", &loadValue) & 1, 1) << Error();
  EXPECT_EQ(loadValue, 40000 + 16);
  // The program overwrites the file right after the load.
  workdir.WriteFile("temp", std::string(112, 'x'));
  uint8_t roms1 = 9;
  flash.AutoROMS1(&roms1);
  EXPECT_EQ(roms1, 0);
  EXPECT_EQ(flash.GetError(error), 0);
  const uint32_t blocks = flash.GetNbBlock();
  ASSERT_EQ(blocks, 7u);
  for (uint32_t i = 0; i < blocks; ++i) EXPECT_EQ(flash.GetBlockDescription(i, description), 1);
  EXPECT_STREQ(description, "B6: 64 KB at 040000h-04FFFFh");
  const uint32_t blank = flash.BlankCheck();
  EXPECT_EQ(blank, 0x3Au) << "the preloaded firmware lies in B0, B2 and B6";
  flash.GetBlockMaskDescription(blank, description, "bank");
  EXPECT_STREQ(description, "bank 1, bank 3, bank 4, bank 5");
  const uint32_t erase = flash.BlockNbToErase(0);
  EXPECT_EQ(erase, 0x4Bu) << "B0, B1 and B3 hold code, B6 the record";
  const std::vector<uint8_t> bootBlock = ecu->Flash().Read(0x006000, 0x2000);
  ASSERT_EQ(flash.EraseFlash(erase) & 1, 1) << Error();
  ASSERT_EQ(flash.ProgramFlash() & 1, 1) << Error();
  ASSERT_EQ(flash.CloseCom() & 1, 1) << Error();
  EXPECT_EQ(driver.OpenPorts(), 0);

  ExpectFlashHolds(image);
  EXPECT_EQ(ecu->Flash().Read(0x006000, 0x2000), bootBlock) << "B2 untouched";
  // Powered up into the new main code, the ECU reports its version.
  ecu->State().powerUpCode = sim::CodeKind::kMain;
  ecu->PowerOff(platform.NowUs() + 1000);
  ecu->PowerOn(platform.NowUs() + 2000);
  ecu->RunUntil(platform.NowUs() + 3000);
  ASSERT_NE(ecu->Running(), nullptr);
  EXPECT_EQ(ecu->State().identity.firmwareMajor, 4);
  EXPECT_EQ(ecu->State().identity.firmwareMinor, 7);
  EXPECT_EQ(ecu->State().identity.firmwareBuild, 9);
  EXPECT_EQ(ecu->State().identity.bootMajor, 1) << "the boot code's record is untouched";
  EXPECT_EQ(ecu->State().identity.bootMinor, 4);
}

TEST_F(FlashLibraryTest, EraseFlashErasesExactlyTheMask) {
  Ecu();
  for (const sim::st10::FlashBlock& block : sim::st10::kFlashBlocks) ecu->Flash().Store(block.start + 5, {0x12, 0x34});
  Connect();
  EXPECT_EQ(flash.BlankCheck(), 0u);
  ASSERT_EQ(flash.EraseFlash(0x52), 1) << Error();  // B1, B4, B6
  ecu->RunUntil(platform.NowUs());
  for (int block = 0; block < sim::st10::kFlashBlockCount; ++block) {
    uint32_t notBlank = 0;
    const sim::st10::FlashBlock& b = sim::st10::kFlashBlocks[block];
    const bool blank = ecu->Flash().Blank(b.start, b.size, &notBlank);
    EXPECT_EQ(blank, ((0x52 >> block) & 1) == 1) << "B" << block;
  }
  EXPECT_EQ(flash.BlankCheck(), 0x52u);
  EXPECT_EQ(ecu->Flash().Count().erases, 3);

  EXPECT_EQ(flash.EraseFlash(0x81), 0) << "a block beyond the seven";
  EXPECT_TRUE(Holds(Error(), "mask 81h names blocks the ST10F269 does not have; nothing was erased"));
  EXPECT_EQ(ecu->Flash().At(0x000005), 0x12) << "B0 not erased";
  EXPECT_EQ(flash.EraseFlash(0), 1) << "an empty mask erases nothing";
  EXPECT_EQ(ecu->Flash().Count().erases, 3);
}

TEST_F(FlashLibraryTest, ChipFailuresEndEraseAndProgramWithTheirPlace) {
  struct Case {
    const char* name;
    void (*change)(sim::EcuSetup&);
    const char* error;
  } cases[] = {
      {"erase fails", [](sim::EcuSetup& s) { s.faults.chip.eraseFails = true; },
       "B0: Erasing the flash at 000000h-003FFFh failed"},
      {"programming fails", [](sim::EcuSetup& s) { s.faults.chip.programFails = true; },
       "Programming the flash failed at 000000h: the byte would not program (is its block erased?)"},
      {"every chunk is garbled", [](sim::EcuSetup& s) {
         s.faults.chip.garbleChunk = 1;
         s.faults.chip.garbleTimes = 1000;
       }, "The serial line garbled the data for 000000h-00000Fh or its answers for 10 s on end: check the cable and "
          "its connectors, cycle the ECU's power and run the update again"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    st10::ResetLibrary();
    Ecu(c.change);
    Connect();
    Load(Image(MainCode(3000)));
    EXPECT_EQ(EraseAndProgram(), 0);
    EXPECT_EQ(Error(), c.error);
  }
}

TEST_F(FlashLibraryTest, ProgrammingOverDataThatWasNotErasedFailsAtTheFirstStuckByte) {
  Ecu();
  ecu->Flash().Store(0x000010, {0x00});
  Connect();
  Load(Image(MainCode(3000)));
  // Nothing erased: the byte at 10h has no bit left to clear.
  ASSERT_NE(ecu->Flash().At(0x000010), 0xFF);
  EXPECT_EQ(flash.ProgramFlash(), 0);
  EXPECT_TRUE(Holds(Error(), "Programming the flash failed at 0000"));
}

TEST_F(FlashLibraryTest, ADifferenceAfterProgrammingIsNamedByAddressAndValue) {
  Ecu();
  ASSERT_NE(ecu->Flash().At(0x000000), 0xFF) << "the preloaded code begins there";
  Connect();
  // Erased bytes (FFh) are not sent, so only the check finds that B0 was not erased.
  Load({{0x000000, std::vector<uint8_t>(64, 0xFF)}});
  ASSERT_EQ(flash.BlockNbToErase(0), 1u);
  ASSERT_EQ(flash.EraseFlash(0), 1);
  EXPECT_EQ(flash.ProgramFlash(), 0);
  char expected[128];
  std::snprintf(expected, sizeof expected,
                "Verifying the flash failed at 000000h: it holds %02Xh where the image has FFh",
                ecu->Flash().At(0x000000));
  EXPECT_EQ(Error(), expected);
}

TEST_F(FlashLibraryTest, ABlockADamagedCommandProgrammedWrongIsErasedAndProgrammedAgain) {
  // A damaged program command whose CRC still held put a wrong byte into
  // the flash; the check after programming finds it. The block was erased
  // in this session, so it is erased and programmed again, at most twice.
  struct Case {
    const char* name;
    int forged;  // program commands carrying the byte that arrive changed
    bool programmed;
  } cases[] = {
      {"once", 1, true},
      {"in the programming and in both rounds after it", 3, false},
  };
  const std::vector<ImageSegment> image = Image(MainCode(6000));
  const ImageSegment& code = *std::max_element(image.begin(), image.end(), [](const auto& a, const auto& b) {
    return a.bytes.size() < b.bytes.size();
  });
  ASSERT_NE(code.bytes.at(1000), 0xFF) << "a byte that travels";
  const uint32_t wrong = code.address + 1000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FreshLibraryAndEcu();
    BadLine bad(driver);
    ReadyToProgram(image);
    const int erasesBefore = bad.Commands('E');
    bad.ForgeProgramByte(wrong, c.forged);
    if (c.programmed) {
      EXPECT_EQ(flash.ProgramFlash(), 1) << Error();
      ExpectFlashHolds(image);
      EXPECT_EQ(bad.Commands('E') - erasesBefore, 1) << "the block that differed, erased again";
    } else {
      EXPECT_EQ(flash.ProgramFlash(), 0);
      char expected[128];
      std::snprintf(expected, sizeof expected, "Verifying the flash failed at %06Xh: it holds", wrong);
      EXPECT_TRUE(Holds(Error(), expected)) << Error();
      EXPECT_EQ(bad.Commands('E') - erasesBefore, 2);
    }
  }
}

TEST_F(FlashLibraryTest, AGarbledChunkIsSentAgainAndTheImageStillArrivesWhole) {
  Ecu([](sim::EcuSetup& s) { s.faults.chip.garbleChunk = 3; });
  Connect();
  const std::vector<ImageSegment> image = Image(MainCode(20000));
  Load(image);
  ASSERT_EQ(EraseAndProgram(), 1) << Error();
  EXPECT_EQ(ecu->FaultCounts().garbledChunks, 1);
  ExpectFlashHolds(image);
}

TEST_F(FlashLibraryTest, APortThatStopsWorkingEndsTheCallAtOnceWithAText) {
  // A pulled adapter: every call on the port fails from then on. Erasing
  // waits up to 15 s for the chip and programming 2 s, unless the failure
  // ends the wait.
  using Call = sim::SimSerialDriver::Call;
  for (const bool whileErasing : {true, false}) {
    SCOPED_TRACE(whileErasing ? "while erasing" : "while programming");
    st10::ResetLibrary();
    BindFlasherCore(flash);
    Ecu();
    Connect();
    const std::vector<ImageSegment> image = Image(MainCode(20000));
    Load(image);
    if (!whileErasing) {
      ASSERT_EQ(flash.EraseFlash(flash.BlockNbToErase(0)), 1) << Error();
    }
    for (Call call : {Call::kQueuedBytes, Call::kRead, Call::kWrite}) driver.Fail(call);
    const uint64_t startMs = platform.NowMs();
    EXPECT_EQ(whileErasing ? flash.EraseFlash(flash.BlockNbToErase(0)) : flash.ProgramFlash(), 0);
    EXPECT_LT(platform.NowMs() - startMs, 50u);
    EXPECT_TRUE(Holds(Error(), "The serial port COM3 stopped working: was the adapter unplugged?"));
    for (Call call : {Call::kQueuedBytes, Call::kRead, Call::kWrite}) driver.Fail(call, false);
    ASSERT_EQ(flash.CloseCom(), 1);
  }
}

TEST_F(FlashLibraryTest, OnANoisyLineTheImageArrivesWholeOrTheCallsFail) {
  // Whatever the noise does to the code sent to the chip and to the frames
  // of the monitor, no call reports success with a flash that differs.
  const std::vector<ImageSegment> image = Image(MainCode(20000));
  int whole = 0;
  for (uint64_t seed = 1; seed <= 6; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    st10::ResetLibrary();
    BindFlasherCore(flash);
    static uint64_t s_seed;
    s_seed = seed;
    Ecu([](sim::EcuSetup& s) {
      s.faults.line.seed = s_seed;
      s.faults.line.noiseRate = 0.0002;
      s.faults.line.dropRate = 0.0001;
    });
    char description[kDescriptionTextSize] = "";
    const bool connected = (flash.SetCom("COM3", 9600) & 1) && (flash.InitMonitor(description) & 1) &&
                           (flash.SetComSpeed("COM3", 115200) & 1);
    bool programmed = false;
    if (connected) {
      workdir.WriteFile("image.hex", IntelHexText(image));
      int32_t loadValue = 0;
      ASSERT_EQ(flash.LoadFile("image.hex", &loadValue) & 1, 1) << Error();
      programmed = EraseAndProgram() == 1;
    }
    if (programmed) {
      ExpectFlashHolds(image);
      ++whole;
    } else {
      EXPECT_NE(Error(), "") << "a failure says why";
    }
    EXPECT_GT(ecu->FlashLinkBytes(), 0u);
    flash.CloseCom();
  }
  // The retries carry most runs through (these seeds: four of six).
  EXPECT_GE(whole, 3);
}

// ---- A bad line once the monitor runs ----

TEST_F(FlashLibraryTest, ThroughABadLineBothWaysTheRateChangeErasingAndProgrammingEndWithTheImage) {
  // At 0.005 a byte a full command of 496 bytes arrives whole one time in
  // twelve: the pieces shrink, every garbled or lost exchange goes again,
  // and the work ends in bounded time with the flash holding the image.
  struct Case {
    const char* name;
    BadLine::Rates rates;
  } cases[] = {
      {"noise 0.005", {0.005, 0}},
      {"drops 0.005", {0, 0.005}},
      {"noise and drops 0.005", {0.005, 0.005}},
  };
  const std::vector<ImageSegment> image = Image(MainCode(16000));
  for (const Case& c : cases) {
    for (uint64_t seed : {2u}) {
      SCOPED_TRACE(std::string(c.name) + ", seed " + std::to_string(seed));
      FreshLibraryAndEcu();
      BadLine bad(driver);
      ASSERT_NO_FATAL_FAILURE(StartMonitor());
      Load(image);
      bad.Set(c.rates, c.rates, seed);
      const uint64_t startMs = platform.NowMs();
      ASSERT_EQ(flash.SetComSpeed("COM3", 115200), 1) << Error();
      EXPECT_EQ(Chip()->Chip().S0Reload(), 10) << "the chip runs at 115200 baud";
      EXPECT_EQ(flash.BlankCheck(), 0x3Au) << Error();
      ASSERT_EQ(EraseAndProgram(), 1) << Error();
      // On a clean line this takes 3.5 s (the erases 1.5 s of it); these
      // cases take 13 s to 21 s.
      EXPECT_LT(platform.NowMs() - startMs, 40000u);
      ExpectFlashHolds(image);
      RecordProperty(std::string(c.name) + " seed " + std::to_string(seed) + " ms",
                     static_cast<int>(platform.NowMs() - startMs));
    }
  }
}

TEST_F(FlashLibraryTest, AfterABadPatchThePiecesGrowBackToFullSize) {
  Ecu();
  BadLine bad(driver);
  st10::Line line;
  std::string error;
  ASSERT_TRUE(line.Open("COM3", 9600, &error)) << error;
  st10::Monitor monitor(line);
  st10::ChipInfo info;
  ASSERT_TRUE(monitor.Start(&info, &error)) << error;
  ASSERT_TRUE(monitor.ChangeRate(115200, &error)) << error;
  ASSERT_TRUE(monitor.EraseBlock(0x030000, 0x10000, &error)) << error;
  std::vector<uint8_t> data(40000);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7 + i / 251);
  // The line is bad both ways for the first 8000 bytes, clean after.
  bad.Set({0.02, 0}, {0.02, 0}, 3);
  std::vector<uint32_t> sizes;  // the piece size after each piece done
  uint32_t mendedAt = 0;
  auto progress = [&](uint32_t done) {
    sizes.push_back(monitor.DataSize());
    if (done >= 8000 && !mendedAt) {
      bad.Mend();
      mendedAt = static_cast<uint32_t>(sizes.size());
    }
  };
  ASSERT_TRUE(monitor.Program({{0x030000, data}}, progress, &error)) << error;
  ASSERT_GT(mendedAt, 0u);
  EXPECT_LE(*std::min_element(sizes.begin(), sizes.begin() + mendedAt), 64u) << "the pieces shrank on the bad line";
  // Five sizes up at eight good pieces each.
  const auto full = std::find(sizes.begin() + mendedAt, sizes.end(), st10::kMaxData);
  ASSERT_NE(full, sizes.end()) << "never back at full size";
  EXPECT_LE(full - (sizes.begin() + mendedAt), 5 * st10::kGrowAfter);
  EXPECT_TRUE(std::all_of(full, sizes.end(), [](uint32_t size) { return size == st10::kMaxData; }));
  EXPECT_EQ(monitor.DataSize(), st10::kMaxData);
  ecu->RunUntil(platform.NowUs());
  EXPECT_EQ(ecu->Flash().Read(0x030000, static_cast<uint32_t>(data.size())), data);
}

TEST_F(FlashLibraryTest, ALineThatGarblesEveryAnswerEndsTheCallInItsPatienceNamingTheLine) {
  // The chip hears every command and does it, but not one answer arrives
  // whole: nothing is counted done, and after 10 s without progress the
  // call ends with the line as the cause.
  struct Case {
    const char* name;
    bool fast;  // the rate is changed on a clean line first
    int32_t (*call)(FlashLibrary&);
    const char* error;
    uint64_t maxMs;  // the patience and one more attempt
  } cases[] = {
      // One attempt of the rate change asks where the chip listens too:
      // twice at the new rate, twice at the old.
      {"the rate change", false, [](FlashLibrary& f) { return f.SetComSpeed("COM3", 115200); },
       "The serial line garbled the line rate command or its answers for 10 s on end", 15000},
      {"the blank check", true, [](FlashLibrary& f) { return static_cast<int32_t>(f.BlankCheck()); },
       "The serial line garbled the blank check command", 12000},
      // Each erase is done again: 1.5 s at the flash's typical time.
      {"erasing", true, [](FlashLibrary& f) { return f.EraseFlash(f.BlockNbToErase(0)); },
       "B0: The serial line garbled the erase command", 12000 + 16000},
      {"programming", true, [](FlashLibrary& f) { return f.ProgramFlash(); },
       "The serial line garbled the data for 000000h-", 12000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FreshLibraryAndEcu();
    BadLine bad(driver);
    ASSERT_NO_FATAL_FAILURE(StartMonitor());
    if (c.fast) {
      ASSERT_EQ(flash.SetComSpeed("COM3", 115200), 1) << Error();
    }
    Load(Image(MainCode(3000)));
    bad.Set({}, {1.0, 0});
    const uint64_t startMs = platform.NowMs();
    EXPECT_EQ(c.call(flash), 0);
    EXPECT_GE(platform.NowMs() - startMs, 10000u);
    EXPECT_LT(platform.NowMs() - startMs, c.maxMs);
    EXPECT_TRUE(Holds(Error(), c.error));
    EXPECT_TRUE(Holds(Error(), "check the cable and its connectors, cycle the ECU's power and run the update again"));
    EXPECT_EQ(driver.ReadsThatWouldHang(), 0);
  }
}

TEST_F(FlashLibraryTest, AProgramCommandWhoseAnswerWasLostIsSentAgainAndChangesNothing) {
  // The monitor programmed the piece; its answer never arrived whole. The
  // piece goes again with the same bytes, which the monitor takes as done.
  struct Case {
    const char* name;
    BadLine::Spoil spoil;
    size_t at;
  } cases[] = {
      {"a clean line", BadLine::Spoil::kNone, 0},
      {"the answer lost whole", BadLine::Spoil::kLoseWhole, 0},
      {"a byte of its address lost", BadLine::Spoil::kLoseByte, 5},
      {"its last byte lost", BadLine::Spoil::kLoseByte, 9},
      {"its address changed", BadLine::Spoil::kFlipByte, 6},
  };
  const std::vector<ImageSegment> image = Image(MainCode(6000));
  int cleanCommands = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FreshLibraryAndEcu();
    BadLine bad(driver);
    ReadyToProgram(image);
    bad.SpoilReply(3, c.spoil, c.at);
    ASSERT_EQ(flash.ProgramFlash(), 1) << Error();
    ExpectFlashHolds(image);
    const int commands = ecu->FaultCounts().programCommands;
    if (c.spoil == BadLine::Spoil::kNone) {
      cleanCommands = commands;
    } else {
      EXPECT_GT(commands, cleanCommands) << "the piece was sent again";
    }
  }
}

TEST_F(FlashLibraryTest, AnEraseWhoseAnswerLostItsFirstByteGoesAgainOnceTheLineIsQuiet) {
  // The rest of the answer comes without its A5h: the library takes it as
  // garbled once the line is quiet and erases again, instead of waiting out
  // the erase's 15 s, which alone would spend the patience for a bad line.
  // An answer lost whole is silence: one full wait, then the erase again.
  struct Case {
    const char* name;
    BadLine::Spoil spoil;
    int erases;
    uint64_t minMs, maxMs;
  } cases[] = {
      {"a clean line", BadLine::Spoil::kNone, 1, 1000, 2500},
      {"its first byte lost", BadLine::Spoil::kLoseByte, 2, 2500, 4500},
      {"its first byte changed", BadLine::Spoil::kFlipByte, 2, 2500, 4500},
      {"the answer lost whole", BadLine::Spoil::kLoseWhole, 2, 16000, 19000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FreshLibraryAndEcu();
    BadLine bad(driver);
    Connect();
    ecu->Flash().Store(0x020000, std::vector<uint8_t>(16, 0x00));
    const int erasesBefore = ecu->Flash().Count().erases;
    bad.SpoilReply(1, c.spoil, 0);
    const uint64_t startMs = platform.NowMs();
    ASSERT_EQ(flash.EraseFlash(1u << 4), 1) << Error();
    EXPECT_GE(platform.NowMs() - startMs, c.minMs);
    EXPECT_LT(platform.NowMs() - startMs, c.maxMs);
    ecu->RunUntil(platform.NowUs());
    EXPECT_EQ(ecu->Flash().Read(0x020000, 16), std::vector<uint8_t>(16, 0xFF));
    EXPECT_EQ(ecu->Flash().Count().erases - erasesBefore, c.erases);
  }
}

TEST_F(FlashLibraryTest, TheRateChangeFindsTheChipWhenItsAnswerOrTheCommandIsLost) {
  // A chip that took the command listens at the new rate: the library asks
  // there first, then at the old rate, and sends the command again only
  // when the chip is found at the old one.
  struct Case {
    const char* name;
    BadLine::Spoil spoil;
    size_t at;
    bool commandLost;
  } cases[] = {
      {"the answer lost whole", BadLine::Spoil::kLoseWhole, 0, false},
      {"a byte of the answer lost", BadLine::Spoil::kLoseByte, 2, false},
      {"the answer garbled", BadLine::Spoil::kFlipByte, 4, false},
      {"the command lost whole", BadLine::Spoil::kNone, 0, true},
  };
  const std::vector<ImageSegment> image = Image(MainCode(3000));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FreshLibraryAndEcu();
    BadLine bad(driver);
    ASSERT_NO_FATAL_FAILURE(StartMonitor());
    if (c.commandLost) bad.LoseCommand(1);
    bad.SpoilReply(1, c.spoil, c.at);
    const uint64_t startMs = platform.NowMs();
    ASSERT_EQ(flash.SetComSpeed("COM3", 115200), 1) << Error();
    EXPECT_LT(platform.NowMs() - startMs, 6000u);
    EXPECT_EQ(driver.LastLineSettings().baudRate, 115200u);
    EXPECT_EQ(Chip()->Chip().S0Reload(), 10);
    Load(image);
    ASSERT_EQ(EraseAndProgram(), 1) << Error();
    ExpectFlashHolds(image);
  }
}

TEST_F(FlashLibraryTest, ACommandWhoseStartTheLineLostTwiceGoesAgainOnceTheMonitorAnswersAnIdentify) {
  // Two silent waits that add up to the time a chip is given up on: the
  // monitor never saw the command's 5Ah either time. It answers the identify
  // sent then, so the command goes again.
  // A line that loses it every time is given up on after the third such
  // identify, with a text that names the line.
  struct Case {
    const char* name;
    uint8_t command;
    int times;
    int identifies;
  } cases[] = {
      {"erase", 'E', 2, 1},
      {"checksum", 'C', 2, 1},
      // A program command's data may hold a 5Ah, which the monitor takes for
      // a start, then answers as garbled: that one is not always silent.
      {"program, every time", 'P', 1000, 3},
  };
  const std::vector<ImageSegment> image = Image(MainCode(3000));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FreshLibraryAndEcu();
    BadLine bad(driver);
    ASSERT_NO_FATAL_FAILURE(Connect());
    Load(image);
    const int identifies = bad.Commands('I');
    bad.LoseStartOf(c.command, c.times);
    if (c.times < 1000) {
      ASSERT_EQ(EraseAndProgram(), 1) << Error();
      ExpectFlashHolds(image);
    } else {
      EXPECT_EQ(EraseAndProgram(), 0);
      EXPECT_TRUE(Holds(Error(), "The serial line garbled")) << Error();
    }
    EXPECT_EQ(bad.Commands('I') - identifies, c.identifies);
  }
}

TEST_F(FlashLibraryTest, APowerCutWhileErasingIsToldAsNoAnswerNotAsTheLine) {
  // One wait for an erase's answer is longer than the patience for a bad
  // line: a chip that went silent is given two waits and named as silent.
  Ecu([](sim::EcuSetup& s) { s.faults.chip.powerCutInErase = 2; });
  Connect();
  Load(Image(MainCode(3000)));
  const uint64_t startMs = platform.NowMs();
  EXPECT_EQ(flash.EraseFlash(flash.BlockNbToErase(0)), 0);
  EXPECT_EQ(Error(), "B6: No answer from the chip to the erase command: has the ECU lost power, or the cable come off?");
  EXPECT_GT(platform.NowMs() - startMs, 2 * 16000u);
  EXPECT_LT(platform.NowMs() - startMs, 2 * 16000u + 3000u);
}

// The chip code's load on a bad line: what comes after the first loader and
// stage 2's 32-byte prologue is checked and taken again, so loads end with
// the monitor running or, when the unchecked bytes were hit, within the
// load's time budget with a text that names the line and says what to do.
// At 0.005 a byte a whole stage 2 (414 bytes then; 328 for 2a now) came
// through only one time in eight; the 66 unchecked bytes (zero byte, D5h, first loader, prologue) are
// hit more than one time in four, and a load starts the monitor about two
// times in three (seeds 1 to 40, noise or drops: 25 to 28 of 40, with the
// prologue 6 bytes shorter; these 8 seeds: 5 and 6). At 0.001 they are hit
// one time in 15: seed 5 loses a byte of the prologue (a bit changed there
// falls on the path taken after a bad sum, which does not run).
struct BadLineCase {
  double noiseRate, dropRate;
  int leastStarted;  // of 8 seeds
};

TEST_F(FlashLibraryTest, OnABadLineTheLoadIsTakenAgainOrEndsInTimeWithAText) {
  for (const BadLineCase& c : {BadLineCase{0.001, 0, 8}, BadLineCase{0, 0.001, 7}, BadLineCase{0.005, 0, 3},
                               BadLineCase{0, 0.005, 3}}) {
    int started = 0;
    for (uint64_t seed = 1; seed <= 8; ++seed) {
      SCOPED_TRACE("noise " + std::to_string(c.noiseRate) + ", drop " + std::to_string(c.dropRate) + ", seed " +
                   std::to_string(seed));
      st10::ResetLibrary();
      BindFlasherCore(flash);
      static BadLineCase s_case;
      static uint64_t s_seed;
      s_case = c;
      s_seed = seed;
      Ecu([](sim::EcuSetup& s) {
        s.faults.line.seed = s_seed;
        s.faults.line.noiseRate = s_case.noiseRate;
        s.faults.line.dropRate = s_case.dropRate;
      });
      char description[kDescriptionTextSize] = "";
      ASSERT_EQ(flash.SetCom("COM3", 9600) & 1, 1) << Error();
      const uint64_t startMs = platform.NowMs();
      const bool connected = flash.InitMonitor(description) & 1;
      EXPECT_LE(platform.NowMs() - startMs, 22000u) << "the load's budget and the waits around it";
      if (connected) {
        ++started;
        EXPECT_STREQ(description, kChip);
        ASSERT_NE(Chip(), nullptr);
        EXPECT_EQ(Chip()->Chip().CurrentMode(), sim::st10::Chip::Mode::kRunning);
      } else {
        const std::string error = Error();
        EXPECT_TRUE(Holds(error, "the serial line is likely at fault") || Holds(error, "No answer from the chip's"))
            << error;
        if (Holds(error, "the serial line")) {
          EXPECT_TRUE(Holds(error, "cycle the ECU's power and try again"));
        }
      }
      flash.CloseCom();
    }
    EXPECT_GE(started, c.leastStarted) << "noise " << c.noiseRate << ", drop " << c.dropRate;
    RecordProperty("started_noise_" + std::to_string(c.noiseRate) + "_drop_" + std::to_string(c.dropRate), started);
  }
}

TEST_F(FlashLibraryTest, WhatStage2LacksIsMadeUpWithoutWaitingAFillerByteForEachOfItsBytes) {
  // The host's third write is stage 2a (after the zero byte and the first
  // loader). When nothing answers it, the first loader waits for a few lost
  // bytes or, when its E5h was lost, for a whole retake: the retake's own
  // bytes serve both. Bytes of the host's that go on after the first
  // loader's copy ended would start a copy out of step: fillers end it.
  struct Case {
    const char* name;
    size_t at, count;
    bool flip;
    int heardE5;  // what E5h becomes once: -1 kept, 0 lost, else the byte heard
    uint64_t maxExtraMs;  // over the load on a clean line
  } cases[] = {
      // A retake alone is 296 bytes, 0.31 s at 9600 baud.
      {"a clean line", 0, 0, false, -1, 0},
      {"one byte lost", 200, 1, false, -1, 600},
      {"three bytes lost", 100, 3, false, -1, 700},
      {"a byte changed", 200, 1, true, -1, 600},
      {"a byte changed and its E5h lost", 200, 1, true, 0, 1200},
      // Taken for 2a running: the fillers that ask for its measure go into
      // the first loader's copy, and nothing answers them; with more
      // fillers that copy holds FFh bytes alone, which 2a's sums refuse.
      {"a byte changed and its E5h heard as E4h", 200, 1, true, 0xE4, 1600},
      {"a byte changed and its E5h heard as E6h", 200, 1, true, 0xE6, 1600},
      {"forty bytes lost", 100, 40, false, -1, 3000},
  };
  uint64_t cleanMs = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FreshLibraryAndEcu();
    BadLine bad(driver);
    if (c.count > 0) bad.SpoilWrite(3, c.at, c.count, c.flip);
    if (c.heardE5 == 0) bad.LoseHeard(0xE5);
    if (c.heardE5 > 0) bad.ChangeHeard(0xE5, static_cast<uint8_t>(c.heardE5));
    char description[kDescriptionTextSize] = "";
    ASSERT_EQ(flash.SetCom("COM3", 9600), 1) << Error();
    const uint64_t startMs = platform.NowMs();
    ASSERT_EQ(flash.InitMonitor(description), 1) << Error();
    const uint64_t tookMs = platform.NowMs() - startMs;
    if (c.count == 0) cleanMs = tookMs;
    EXPECT_LE(tookMs, cleanMs + c.maxExtraMs);
    EXPECT_STREQ(description, kChip);
    Load(Image(MainCode(3000)));
    ASSERT_EQ(EraseAndProgram(), 1) << Error();
  }
}

TEST_F(FlashLibraryTest, WhenTheChipComesBackInItsBootCodeTheLoadStartsOverWithinItsBudget) {
  // A changed or lost byte of the first loader or of 2a's prologue, which
  // nothing checks, makes broken code run. Here the ECU comes back in its
  // boot code 300 ms after its chip stopped, as a running watchdog brings
  // it back: the boot code answers a zero byte of the host's (one of 2a's
  // sent one at a time) with D5h, or, the host having gone on with fillers
  // alone, the zero byte the host sends on a quiet line when a whole retake
  // and the fillers after it brought nothing. Either way the load starts
  // over. An ECU that stays down fails in the budget, naming the line.
  struct Case {
    const char* name;
    int write;  // 2: the first loader; 3: stage 2a
    size_t at;
    bool flip;
    bool comesBack;
  } cases[] = {
      {"a byte of the first loader lost", 2, 16, false, true},
      {"a bit of the first loader's SRVWDT changed", 2, 12, true, true},
      {"a byte of 2a's prologue lost", 3, 10, false, true},
      {"a bit of 2a's prologue changed", 3, 4, true, true},
      {"a byte of the first loader lost, and the ECU stays down", 2, 16, false, false},
  };
  uint64_t cleanMs = 0;
  ASSERT_NO_FATAL_FAILURE(CleanLoadMs(&cleanMs));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    static bool s_comesBack;
    s_comesBack = c.comesBack;
    FreshLibraryAndEcu([](sim::EcuSetup& s) { s.autoPowerCycleMs = s_comesBack ? 300 : -1; });
    BadLine bad(driver);
    bad.SpoilWrite(c.write, c.at, 1, c.flip);
    char description[kDescriptionTextSize] = "";
    ASSERT_EQ(flash.SetCom("COM3", 9600), 1) << Error();
    const uint64_t startMs = platform.NowMs();
    const int32_t started = flash.InitMonitor(description);
    const uint64_t tookMs = platform.NowMs() - startMs;
    if (!c.comesBack) {
      EXPECT_EQ(started, 0);
      EXPECT_TRUE(Holds(Error(), "the serial line is likely at fault") && Holds(Error(), "cycle the ECU's power"))
          << Error();
      EXPECT_LE(tookMs, 22000u);
      continue;
    }
    ASSERT_EQ(started, 1) << Error();
    EXPECT_GT(tookMs, cleanMs + 500) << "the fault struck";
    EXPECT_LE(tookMs, cleanMs + 3000);
    EXPECT_STREQ(description, kChip);
    Load(Image(MainCode(3000)));
    ASSERT_EQ(EraseAndProgram(), 1) << Error();
  }
}

TEST_F(FlashLibraryTest, AnE2hTheLineMadeIsNoRefusalOfStage3s) {
  // Stage 3 refuses with one byte, E1h or E2h, and stops; only J runs it.
  // The line makes that byte too: stage 2's answer to the monitor's block at
  // E200h is A7h 58h 00h E2h FFh 1Dh, read byte by byte once its first byte
  // is lost; and an answer at one rate heard at the other comes as a byte or
  // two of garbage, which can be E2h alone. Taken for stage 3's refusal,
  // either ended the load blaming the ECU's boot code for the line.
  struct Case {
    const char* name;
    std::vector<uint8_t> packetStart;
    size_t lose;
    std::vector<uint8_t> instead;
  } cases[] = {
      {"a block's answer without its first byte", {'B', static_cast<uint8_t>(~'B'), 0x00, 0xE2}, 1, {}},
      // 1250000 baud, the reload 0, and its complement.
      {"the rate request's answer heard as E2h alone", {0x00, 0x00, 0xFF, 0xFF}, 6, {0xE2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FreshLibraryAndEcu();
    BadLine bad(driver);
    bad.SpoilAnswerTo(c.packetStart, c.lose, c.instead);
    char description[kDescriptionTextSize] = "";
    ASSERT_EQ(flash.SetCom("COM3", 9600), 1) << Error();
    ASSERT_EQ(flash.InitMonitor(description), 1) << Error();
    EXPECT_STREQ(description, kChip);
  }
}

TEST_F(FlashLibraryTest, AfterALostAnswerOfStage2aTheHostFindsTheChipAndTheLoadGoesOn) {
  // The host's writes: the zero byte, the first loader, stage 2a, the rate
  // request (1250000 baud), stage 2b. When an answer to the request or to
  // 2b does not come, the chip may be at either rate, in 2a or in 2b: the
  // host asks with R for the bootstrap rate, which 2a answers with its
  // measure and 2b with the rate, until one of them answers at 9600 baud.
  const std::vector<uint8_t> stage2b(st10::chip::kStage2b.bytes,
                                     st10::chip::kStage2b.bytes + st10::chip::kStage2b.size);
  struct Case {
    const char* name;
    std::vector<uint8_t> answerTo;  // the write whose answer is lost
    int spoilWrite;                 // or the write with a byte changed (0: none)
    uint64_t maxExtraMs;            // over the load on a clean line
  } cases[] = {
      {"a clean line", {}, 0, 0},
      {"the request's answer lost: 2a waits for 2b at the fast rate", {0x00, 0x00, 0xFF, 0xFF}, 0, 300},
      {"a byte of the request changed", {}, 4, 300},
      {"a byte of 2b changed", {}, 5, 300},
      // 2b runs at the fast rate until 16 of its waits pass without a good
      // packet; then the R for the bootstrap rate finds it at 9600 baud.
      {"2b's answer lost", std::vector<uint8_t>(stage2b.begin(), stage2b.begin() + 4), 0, 800},
  };
  uint64_t cleanMs = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FreshLibraryAndEcu();
    BadLine bad(driver);
    if (!c.answerTo.empty()) bad.SpoilAnswerTo(c.answerTo, 6);
    if (c.spoilWrite > 0) bad.SpoilWrite(c.spoilWrite, 2, 1, true);
    char description[kDescriptionTextSize] = "";
    ASSERT_EQ(flash.SetCom("COM3", 9600), 1) << Error();
    const uint64_t startMs = platform.NowMs();
    ASSERT_EQ(flash.InitMonitor(description), 1) << Error();
    const uint64_t tookMs = platform.NowMs() - startMs;
    if (c.answerTo.empty() && c.spoilWrite == 0) cleanMs = tookMs;
    EXPECT_LE(tookMs, cleanMs + c.maxExtraMs);
    EXPECT_GT(tookMs, c.maxExtraMs == 0 ? 0 : cleanMs) << "the fault struck";
    EXPECT_STREQ(description, kChip);
    Load(Image(MainCode(3000)));
    ASSERT_EQ(EraseAndProgram(), 1) << Error();
  }
}

TEST_F(FlashLibraryTest, AGarbledOrLostSignOfStage2IsTakenForStage2Running) {
  // Stage 2's sign is A7h 58h 00h 00h FFh FFh. Taken for a garbled E5h, it
  // made the host send stage 2 again into the running packets' server,
  // which answered E6h to each filler byte after it until the load's 20 s
  // were spent (a bad cable's campaign, drops 0.005).
  struct Case {
    const char* name;
    std::vector<uint8_t> instead;
  } cases[] = {
      {"the sign without its last byte", {0xA7, 0x58, 0x00, 0x00, 0xFF}},
      {"the sign without its first byte", {0x58, 0x00, 0x00, 0xFF, 0xFF}},
      {"the sign lost whole", {}},
  };
  uint64_t cleanMs = 0;
  ASSERT_NO_FATAL_FAILURE(CleanLoadMs(&cleanMs));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FreshLibraryAndEcu();
    BadLine bad(driver);
    // The first loader's first instruction (BCLR IEN) starts the write
    // that stage 2's sign answers.
    bad.SpoilAnswerTo({0xBE, 0x88}, 6, c.instead);
    char description[kDescriptionTextSize] = "";
    ASSERT_EQ(flash.SetCom("COM3", 9600), 1) << Error();
    const uint64_t startMs = platform.NowMs();
    ASSERT_EQ(flash.InitMonitor(description), 1) << Error();
    EXPECT_LE(platform.NowMs() - startMs, cleanMs + 500) << "no retake of stage 2";
    EXPECT_STREQ(description, kChip);
  }
}

TEST_F(FlashLibraryTest, RunsOfErasedBytesDoNotTravel) {
  Ecu();
  Connect();
  FirmwareImageOptions choice = MainCode(60000);
  choice.blankPercent = 50;
  const std::vector<ImageSegment> image = Image(choice);
  Load(image);
  const size_t before = driver.Written("COM3").size();
  ASSERT_EQ(EraseAndProgram(), 1) << Error();
  const size_t sent = driver.Written("COM3").size() - before;
  EXPECT_LT(sent, 60000u * 55 / 100) << "about half the image, with the frames around it";
  EXPECT_GT(sent, 60000u * 50 / 100);
  ExpectFlashHolds(image);
}

TEST_F(FlashLibraryTest, APowerCutWhileProgrammingEndsItAndLeavesTheMainCodeDisabled) {
  Ecu([](sim::EcuSetup& s) { s.faults.chip.powerCutAfterBytes = 10000; });
  Connect();
  const std::vector<ImageSegment> image = Image(MainCode(30000, 5, 0, 1));
  Load(image);
  ASSERT_EQ(flash.EraseFlash(flash.BlockNbToErase(0)), 1) << Error();
  const uint64_t startMs = platform.NowMs();
  EXPECT_EQ(flash.ProgramFlash(), 0);
  // Three waits of a second without a byte back and an identify unanswered,
  // then it gives up.
  EXPECT_LT(platform.NowMs() - startMs, 6000u);
  EXPECT_GT(platform.NowMs() - startMs, 2000u);
  EXPECT_TRUE(Holds(Error(), "No answer from the chip while programming"));
  EXPECT_TRUE(Holds(Error(), "has the ECU lost power"));
  ecu->RunUntil(platform.NowUs() + 1000000);
  EXPECT_TRUE(ecu->Powered()) << "the power came back";
  EXPECT_EQ(ecu->Flash().At(0x000000), image[0].bytes[0]) << "the start was programmed";
  EXPECT_EQ(ecu->Flash().At(0x04FFF0), 0xFF) << "the identity record was not";
  EXPECT_EQ(ecu->State().identity.firmwareMajor, 0);

  // The ECU is back in its boot code: a second run programs it whole.
  ASSERT_EQ(flash.CloseCom(), 1);
  Connect();
  Load(image);
  ASSERT_EQ(EraseAndProgram(), 1) << Error();
  ExpectFlashHolds(image);
}

TEST_F(FlashLibraryTest, MasksFollowTheBlocksTheImageTouches) {
  Ecu();
  struct Case {
    const char* name;
    std::vector<ImageSegment> image;
    uint32_t mask;
    uint8_t roms1;
    const char* firstBlock;
  } cases[] = {
      {"inside B0", {{0x000100, {1, 2, 3}}}, 0x01, 0, "B0: 16 KB at 000000h-003FFFh"},
      {"across B1 into the boot-code block", {{0x005FF0, std::vector<uint8_t>(32, 7)}}, 0x06, 0,
       "B0: 16 KB at 000000h-003FFFh"},
      {"B3 and B6", {{0x01FFFF, {1}}, {0x04FFFF, {2}}}, 0x48, 0, "B0: 16 KB at 000000h-003FFFh"},
      {"B2 through the ROMS1 mirror", {{0x016000, {9, 9}}}, 0x04, 1, "B0: 16 KB at 010000h-013FFFh"},
      {"the mirror and B4", {{0x010000, {1}}, {0x020000, {2}}}, 0x11, 1, "B0: 16 KB at 010000h-013FFFh"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Load(c.image);
    EXPECT_EQ(flash.BlockNbToErase(0), c.mask);
    uint8_t roms1 = 9;
    EXPECT_EQ(flash.AutoROMS1(&roms1), 1);
    EXPECT_EQ(roms1, c.roms1);
    char description[kDescriptionTextSize] = "";
    EXPECT_EQ(flash.GetBlockDescription(0, description), 1);
    EXPECT_STREQ(description, c.firstBlock);
  }
  EXPECT_EQ(flash.BlockNbToErase(1), 0u);
  EXPECT_TRUE(Holds(Error(), "option 1 is not known"));
}

TEST_F(FlashLibraryTest, TheMirrorIsProgrammedIntoTheFirstBlocks) {
  Ecu();
  Connect();
  Load({{0x010000, {0x11, 0x22}}, {0x017FF0, {0x33}}});
  ASSERT_EQ(EraseAndProgram(), 1) << Error();
  ecu->RunUntil(platform.NowUs());
  EXPECT_EQ(ecu->Flash().At(0x000000), 0x11);
  EXPECT_EQ(ecu->Flash().At(0x000001), 0x22);
  EXPECT_EQ(ecu->Flash().At(0x007FF0), 0x33);
}

TEST_F(FlashLibraryTest, MaskDescriptionsNameTheBlocksWithTheLabel) {
  struct Case {
    uint32_t mask;
    const char* label;
    const char* text;
    int32_t status;
  } cases[] = {
      {0x00, "bank", "none", 1},
      {0x05, "bank", "bank 0, bank 2", 1},
      {0x7F, "bank", "bank 0, bank 1, bank 2, bank 3, bank 4, bank 5, bank 6", 1},
      {0x40, "", "6", 1},
      {0x41, nullptr, "0, 6", 1},
      {0x82, "bank", "bank 1, bits 80h beyond the chip's 7 blocks", 0},
  };
  for (const Case& c : cases) {
    char description[kDescriptionTextSize] = "";
    EXPECT_EQ(flash.GetBlockMaskDescription(c.mask, description, c.label), c.status) << c.mask;
    EXPECT_STREQ(description, c.text);
  }
}

TEST_F(FlashLibraryTest, ProgressIsShownOnlyWhenAskedFor) {
  Ecu();
  Connect();
  Load(Image(MainCode(5000)));
  ASSERT_EQ(EraseAndProgram(), 1) << Error();
  EXPECT_EQ(platform.Output(), "") << "quiet unless standard output is a terminal";

  st10::ShowProgress(true);
  ASSERT_EQ(EraseAndProgram(), 1) << Error();
  const std::string output = platform.Output();
  EXPECT_TRUE(Holds(output, "\r Erasing flash   0%  block 1 of 2 (B0)"));
  EXPECT_TRUE(Holds(output, "\r Erasing flash 100%  2 of 2 blocks"));
  EXPECT_TRUE(Holds(output, "\r Programming flash   0%  0 of 5016 bytes"));
  EXPECT_TRUE(Holds(output, "\r Programming flash 100%  5016 of 5016 bytes, verified"));
  EXPECT_EQ(output.back(), '\n') << "the last line is ended";
}

TEST_F(FlashLibraryTest, ClosingEndsTheConnection) {
  Ecu();
  Connect();
  ASSERT_EQ(driver.OpenPorts(), 1);
  EXPECT_EQ(flash.CloseCom(), 1);
  EXPECT_EQ(driver.OpenPorts(), 0);
  EXPECT_EQ(flash.ProgramFlash(), 0) << "the monitor is out of reach";

  Ecu();
  Connect();
  driver.Fail(sim::SimSerialDriver::Call::kClose);
  EXPECT_EQ(flash.CloseCom(), 0);
  EXPECT_EQ(Error(), "CloseCom: closing COM3 failed");
  EXPECT_EQ(driver.OpenPorts(), 0);
}

}  // namespace
