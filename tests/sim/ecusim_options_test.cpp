/*
 * Checks how the simulator's command line words turn into an options struct, and which words are
 * refused with which message. Most tests go through the Parse helper into sim::ParseEcusimOptions
 * and then read the nested setup field by field: the ECU's state, the faults, the chip and the
 * line. They share no state. The options object starts fresh for a parse, so a field that no word
 * names shows its default. Limits are tested from both sides, with a good value in one test and a
 * near miss in the table of wrong words. The help text is searched for the option names, so a
 * renamed option has to change here too.
 */
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "sim/ecusim_options.h"

namespace {

using sim::EcuSetup;
using sim::EcusimOptions;

// The parser needs somewhere to put its message on each call, so a local string takes it and the
// caller gets a copy only if it passed a pointer. The copy is made after success as well, so error
// does not keep an older text.
bool Parse(const std::vector<std::string>& words, EcusimOptions& options, std::string* error = nullptr) {
  std::string message;
  bool ok = sim::ParseEcusimOptions(words, options, message);
  if (error) *error = message;
  return ok;
}

TEST(EcusimOptionsTest, StateOptionsSetTheEcu) {
  EcusimOptions o;
  // Some values sit at the upper end of their range: 255 for a firmware part and 65535 for the
  // serial number, while 256 and 65536 are refused in the table of wrong words. The zeros must
  // count as given values, not as missing ones. --pace stands last because it takes no value and
  // must not ask for another word.
  ASSERT_TRUE(Parse({"--link", "/tmp/x", "--mode", "boot", "--firmware", "4.10.255", "--bootcode", "2.0", "--serial",
                     "65535", "--type", "7", "--hwrev", "0", "--log", "frames.txt", "--pace"},
                    o));
  EXPECT_EQ(o.link, "/tmp/x");
  EXPECT_EQ(o.logPath, "frames.txt");
  EXPECT_EQ(o.setup.state.powerUpCode, sim::CodeKind::kBoot);
  EXPECT_EQ(o.setup.state.identity.firmwareMajor, 4);
  EXPECT_EQ(o.setup.state.identity.firmwareMinor, 10);
  EXPECT_EQ(o.setup.state.identity.firmwareBuild, 255);
  EXPECT_EQ(o.setup.state.identity.bootMajor, 2);
  EXPECT_EQ(o.setup.state.identity.bootMinor, 0);
  EXPECT_EQ(o.setup.state.identity.serialNumber, 65535);
  EXPECT_EQ(o.setup.state.identity.ecuType, 7);
  EXPECT_EQ(o.setup.state.identity.hardwareRevision, 0);
  EXPECT_TRUE(o.setup.pace);
}

TEST(EcusimOptionsTest, FaultOptionsSetTheFaults) {
  EcusimOptions o;
  // Hex bytes may be written loosely: 3f 02:AA mixes letter case, a blank and a colon and still
  // gives 0x3F, 0x02, 0xAA. Digits have to come in pairs, so 3F0 is refused further down.
  ASSERT_TRUE(Parse({"--link", "x", "--silent", "--every-second-wakeup", "--wakeup-length", "2", "--mode-byte", "0",
                     "--late", "150", "--garbage", "3f 02:AA"},
                    o));
  EXPECT_TRUE(o.setup.faults.silent);
  EXPECT_TRUE(o.setup.faults.everySecondWakeup);
  EXPECT_EQ(o.setup.faults.wakeupLength, 2);
  // Zero is a mode byte that can be asked for, so the default that means no override has to be -1
  // and not 0.
  EXPECT_EQ(o.setup.faults.modeByte, 0);
  EXPECT_EQ(o.setup.faults.lateMs, 150u);
  EXPECT_EQ(o.setup.faults.garbage, (std::vector<uint8_t>{0x3F, 0x02, 0xAA}));
}

TEST(EcusimOptionsTest, CommandAndPowerOptions) {
  EcusimOptions o;
  // --refuse comes three times: FW3=5 makes an entry, *=255 makes a second one, and FW3=6 replaces
  // the 5, which leaves two entries. Its code is decimal, while --answer reads hex, so Q=24 is the
  // single byte 0x24, the dollar sign.
  ASSERT_TRUE(Parse({"--link", "x", "--reload-ms", "250", "--reload-result", "$?x", "--board-info-once",
                     "--power-off", "1500", "--auto-power-cycle", "300", "--info-fault", "17-bytes", "--refuse",
                     "FW3=5", "--refuse", "*=255", "--refuse", "FW3=6", "--ignore", "sn", "--hang-after", "1",
                     "--answer", "FW4=2A 00", "--answer", "Q=24",
                     "--power-up-mode", "safe"},
                    o));
  EXPECT_EQ(o.setup.state.reloadMs, 250u);
  EXPECT_EQ(o.setup.state.reloadResults, "$?x");
  EXPECT_TRUE(o.setup.state.boardInfoOnce);
  // Write-once without the lock means that the first write is still to be accepted; an ECU that
  // starts locked refuses even that one.
  EXPECT_FALSE(o.setup.state.boardInfoLocked);
  EXPECT_EQ(o.setup.powerOffMs, 1500u);
  EXPECT_EQ(o.setup.autoPowerCycleMs, 300);
  EXPECT_EQ(o.setup.faults.infoReply, sim::InfoReplyFault::kSeventeenBytes);
  EXPECT_EQ(o.setup.faults.refuse, (std::map<std::string, int>{{"FW3", 6}, {"*", 255}})) << "the last word wins";
  EXPECT_EQ(o.setup.faults.ignore, "sn");
  EXPECT_EQ(o.setup.faults.answer,
            (std::map<std::string, std::vector<uint8_t>>{{"FW4", {0x2A, 0x00}}, {"Q", {0x24}}}));
  EXPECT_EQ(o.setup.faults.hangAfterFrames, 1);
  // The field is an int and not a CodeKind because it also has to hold -1 for no override, hence
  // the cast.
  EXPECT_EQ(o.setup.faults.powerUpAs, static_cast<int>(sim::CodeKind::kSafe));

  EcusimOptions locked;
  ASSERT_TRUE(Parse({"--link", "x", "--board-info-locked", "--info-fault", "2-bytes", "--main-code-broken"}, locked));
  EXPECT_TRUE(locked.setup.state.mainCodeBroken);
  // --board-info-once was not given: the locked option has to switch on the write-once flag along
  // with its own.
  EXPECT_TRUE(locked.setup.state.boardInfoOnce);
  EXPECT_TRUE(locked.setup.state.boardInfoLocked);
  EXPECT_EQ(locked.setup.faults.infoReply, sim::InfoReplyFault::kTwoBytes);
}

TEST(EcusimOptionsTest, ChipOptionsSetTheChipsFaultsAndTheFlashFile) {
  EcusimOptions o;
  ASSERT_TRUE(Parse({"--link", "x", "--bsl-silent", "--bsl-id", "a5", "--erase-fails", "--program-fails",
                     "--garble-chunk", "3", "--power-cut-after", "4096", "--flash-out", "flash.bin"},
                    o));
  const sim::ChipFaults& chip = o.setup.faults.chip;
  EXPECT_TRUE(chip.bootstrapSilent);
  // The value is read as two hex digits in either case: a5 is 0xA5, while 5 and D5D5 are refused
  // in the table of wrong words.
  EXPECT_EQ(chip.identification, 0xA5);
  EXPECT_TRUE(chip.eraseFails);
  EXPECT_TRUE(chip.programFails);
  EXPECT_EQ(chip.garbleChunk, 3);
  // No word above sets this count: naming a chunk brings one garbling along by default.
  EXPECT_EQ(chip.garbleTimes, 1);
  EXPECT_EQ(chip.powerCutAfterBytes, 4096u);
  EXPECT_EQ(o.flashOutPath, "flash.bin");

  // Without options, 0 in the chunk and byte count fields means that the fault is off. A written 0
  // would look the same as no option at all, and the parser refuses it for both.
  EcusimOptions plain;
  ASSERT_TRUE(Parse({"--link", "x"}, plain));
  EXPECT_EQ(plain.setup.faults.chip.identification, 0xD5);
  EXPECT_FALSE(plain.setup.faults.chip.eraseFails);
  EXPECT_EQ(plain.setup.faults.chip.garbleChunk, 0);
  EXPECT_EQ(plain.setup.faults.chip.powerCutAfterBytes, 0u);
  EXPECT_EQ(plain.flashOutPath, "");
}

TEST(EcusimOptionsTest, LineFaultsTheBootstrapPinAndTheFlashFileIn) {
  EcusimOptions o;
  // Rates are plain decimals from 0 to 1: the 1 here is the upper end and still good, while 1.5,
  // -0.1 and the exponent form 1e-3 are refused.
  ASSERT_TRUE(Parse({"--link", "x", "--seed", "42", "--noise-rate", "0.0002", "--drop-rate", "1",
                     "--vanish-after", "40000", "--clean-load", "2353", "--bootstrap-pin", "--flash-in", "old.bin"},
                    o));
  EXPECT_EQ(o.setup.faults.line.seed, 42u);
  EXPECT_DOUBLE_EQ(o.setup.faults.line.noiseRate, 0.0002);
  EXPECT_DOUBLE_EQ(o.setup.faults.line.dropRate, 1.0);
  EXPECT_EQ(o.setup.faults.line.vanishAfterBytes, 40000u);
  EXPECT_EQ(o.setup.faults.line.cleanLoadBytes, 2353u);
  EXPECT_EQ(o.setup.entry, EcuSetup::Entry::kBootstrapPin);
  EXPECT_EQ(o.flashInPath, "old.bin");
  // The pin by itself does not ask for the link to be taken off; that needs its own word.
  EXPECT_FALSE(o.setup.autoUnlink);

  // The ECU to rescue: the link taken off by the simulator, whichever order
  // the words come in.
  EcusimOptions rescue;
  // --auto-unlink stands before both words it depends on, so the combination can be judged only
  // after the last word has been read. A check made on meeting the word would refuse this line.
  ASSERT_TRUE(Parse({"--link", "x", "--auto-unlink", "--auto-power-cycle", "300", "--entry", "bootstrap-pin"},
                    rescue));
  EXPECT_TRUE(rescue.setup.autoUnlink);
  EXPECT_EQ(rescue.setup.entry, EcuSetup::Entry::kBootstrapPin);

  // The power cut: at a byte count or in an erase, the later word counting.
  struct Case {
    const char* value;
    // One of these two is zero in each row: 0 marks the kind of cut that is not in force.
    uint32_t bytes;
    int erase;
  } cuts[] = {{"4096", 4096, 0}, {"erase:3", 0, 3}};
  for (const Case& c : cuts) {
    EcusimOptions cut;
    // Each run first asks for a cut in erase 1 and then overrides it. With 4096 the erase number
    // must go back to 0, or two cuts would be pending; with erase:3 the 1 becomes 3 and the byte
    // count stays 0.
    ASSERT_TRUE(Parse({"--link", "x", "--power-cut-at", "erase:1", "--power-cut-at", c.value}, cut)) << c.value;
    EXPECT_EQ(cut.setup.faults.chip.powerCutAfterBytes, c.bytes) << c.value;
    EXPECT_EQ(cut.setup.faults.chip.powerCutInErase, c.erase) << c.value;
  }

  EcusimOptions plain;
  ASSERT_TRUE(Parse({"--link", "x"}, plain));
  EXPECT_EQ(plain.setup.faults.line.noiseRate, 0);
  EXPECT_EQ(plain.setup.faults.line.dropRate, 0);
  EXPECT_EQ(plain.setup.faults.line.vanishAfterBytes, 0u);
  EXPECT_EQ(plain.setup.entry, EcuSetup::Entry::kBootCode);
}

TEST(EcusimOptionsTest, TheWayInAndTheBootCodesHandOverState) {
  EcusimOptions o;
  // The watchdog value is hex, so F0 is 240. --roms1 1 is accepted because --interrupts off comes
  // with it; the last entry of the bad list below is the same word without it.
  ASSERT_TRUE(Parse({"--link", "x", "--entry", "boot-code", "--roms1", "1", "--xram", "all", "--watchdog", "F0",
                     "--interrupts", "off"},
                    o));
  EXPECT_EQ(o.setup.entry, EcuSetup::Entry::kBootCode);
  EXPECT_TRUE(o.setup.bootCode.roms1);
  EXPECT_EQ(o.setup.bootCode.xram, sim::st10::BootCodeState::Xram::kAll);
  EXPECT_EQ(o.setup.bootCode.watchdogReload, 0xF0);
  EXPECT_FALSE(o.setup.bootCode.interrupts);

  EcusimOptions plain;
  ASSERT_TRUE(Parse({"--link", "x", "--watchdog", "off", "--entry", "bootstrap-pin"}, plain));
  EXPECT_EQ(plain.setup.entry, EcuSetup::Entry::kBootstrapPin);
  // Off is kept as -1, outside the byte range 0 to 255, so it cannot be mistaken for a reload
  // value.
  EXPECT_EQ(plain.setup.bootCode.watchdogReload, -1);
  EXPECT_FALSE(plain.setup.bootCode.roms1);
  EXPECT_EQ(plain.setup.bootCode.xram, sim::st10::BootCodeState::Xram::kXram1);
  EXPECT_TRUE(plain.setup.bootCode.interrupts);

  // The first five entries hold a value that is bad by itself: 100, for one, is read as hex, and
  // 0x100 does not fit a byte. In the last entry 1 is a good value, and what is refused is its
  // combination with interrupts left on, the default. The first element spells out its type so
  // that the compiler can deduce the element type of the list; the others can then be plain
  // braces.
  for (const std::vector<std::string>& bad :
       {std::vector<std::string>{"--entry", "rom"}, {"--roms1", "2"}, {"--xram", "xram2"}, {"--watchdog", "100"},
        {"--interrupts", "yes"}, {"--roms1", "1"}}) {
    EcusimOptions rejected;
    std::vector<std::string> words = {"--link", "x"};
    words.insert(words.end(), bad.begin(), bad.end());
    std::string error;
    EXPECT_FALSE(sim::ParseEcusimOptions(words, rejected, error)) << bad[0] << " " << bad[1];
  }
  std::string error;
  EcusimOptions rejected;
  // Parsed once more for the message alone: the refusal has to name the word that would make the
  // combination valid.
  sim::ParseEcusimOptions({"--link", "x", "--roms1", "1"}, rejected, error);
  EXPECT_NE(error.find("--interrupts off"), std::string::npos) << error;
  const std::string usage = sim::EcusimUsage();
  // The blank after --watchdog is part of the search, so a longer word that begins alike would not
  // pass for it.
  for (const char* name : {"--entry", "--roms1", "--xram", "--watchdog ", "--interrupts"}) {
    EXPECT_NE(usage.find(name), std::string::npos) << name;
  }
}

TEST(EcusimOptionsTest, DefaultsAreAPlainUnpacedEcuInNormalMode) {
  EcusimOptions o;
  ASSERT_TRUE(Parse({"--link", "x"}, o));
  EXPECT_FALSE(o.setup.pace);
  EXPECT_EQ(o.setup.state.powerUpCode, sim::CodeKind::kMain);
  EXPECT_FALSE(o.setup.faults.silent);
  EXPECT_EQ(o.setup.faults.wakeupLength, 3);
  EXPECT_EQ(o.setup.faults.modeByte, -1);
  EXPECT_EQ(o.setup.autoPowerCycleMs, -1) << "no power cycle by itself";
  EXPECT_EQ(o.setup.faults.powerUpAs, -1);
  EXPECT_EQ(o.setup.faults.hangAfterFrames, -1);
  EXPECT_TRUE(o.setup.faults.refuse.empty());
}

TEST(EcusimOptionsTest, EachDoubtTakesTheOtherReadingOfItsFactAndIsListedInTheHelp) {
  // What each --doubt changes against a plain ECU: the flash times, the
  // doubts' switches, the identification byte, XRAM wait states.
  struct Case {
    const char* name;
    uint64_t programWordNs;
    // Eight seconds are 8'000'000'000 ns, more than the 4'294'967'295 that 32 bits can hold, so
    // the times need 64 bits.
    uint64_t erase64KbBlockNs;
    // A row has at most one of these set. The three rows where all four are false change something
    // else: the flash times, the identification byte or the wait states.
    bool programOneSilent, overrunKeepsNew, s0tirLate, framingDrop;
    uint8_t identification;
    int xramWaitStates;
  } cases[] = {
      {"flash-worst-case", 300'000, 8'000'000'000, false, false, false, false, 0xD5, 0},
      {"program-one-silent", 15'000, 1'500'000'000, true, false, false, false, 0xD5, 0},
      {"overrun-keeps-new", 15'000, 1'500'000'000, false, true, false, false, 0xD5, 0},
      {"s0tir-late", 15'000, 1'500'000'000, false, false, true, false, 0xD5, 0},
      {"bsl-id-c5", 15'000, 1'500'000'000, false, false, false, false, 0xC5, 0},
      {"framing-drop", 15'000, 1'500'000'000, false, false, false, true, 0xD5, 0},
      {"xram-wait-states", 15'000, 1'500'000'000, false, false, false, false, 0xD5, 2},
  };
  const std::string usage = sim::EcusimUsage();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EcusimOptions o;
    // All the fields are compared in each round, so a doubt that changes more than its own fact is
    // caught too. That works only because the options start fresh for each name.
    ASSERT_TRUE(Parse({"--link", "x", "--doubt", c.name}, o));
    EXPECT_EQ(o.setup.chip.timing.programWordNs, c.programWordNs);
    EXPECT_EQ(o.setup.chip.timing.erase64KbBlockNs, c.erase64KbBlockNs);
    EXPECT_EQ(o.setup.chip.doubts.programOneSilent, c.programOneSilent);
    EXPECT_EQ(o.setup.chip.doubts.overrunKeepsNew, c.overrunKeepsNew);
    EXPECT_EQ(o.setup.chip.doubts.s0tirLate, c.s0tirLate);
    EXPECT_EQ(o.setup.chip.doubts.framingDrop, c.framingDrop);
    // This byte lies with the chip faults and not with the doubts: it is the one that --bsl-id
    // sets as well.
    EXPECT_EQ(o.setup.faults.chip.identification, c.identification);
    EXPECT_EQ(o.setup.chip.doubts.xramWaitStates, c.xramWaitStates);
    // Listed with its line, which names the fact's mark.
    const size_t at = usage.find(std::string("\n  ") + c.name + " ");
    // The test must stop here if the name is missing: at + 1 would wrap from npos to 0, and the
    // checks below would look at the first line of the help instead.
    ASSERT_NE(at, std::string::npos);
    // at is the newline before the entry, so the text starts one later and its length leaves out
    // the next newline: with newlines at 10 and 50 it is 39 characters, 11 to 49. On a last line
    // without a newline, substr cuts the oversized length down to what is there.
    const std::string line = usage.substr(at + 1, usage.find('\n', at + 1) - at - 1);
    EXPECT_NE(line.find("(section "), std::string::npos) << line;
    // The bracket after H is left open in the search, so a mark with more text behind the letter
    // passes too.
    EXPECT_TRUE(line.find("[L]") != std::string::npos || line.find("[M]") != std::string::npos ||
                line.find("[H") != std::string::npos)
        << line;
  }

  // Repeatable, and later words win over earlier ones.
  EcusimOptions both;
  // --flash-times replaces the programming time that flash-worst-case had set, 300'000 ns becoming
  // 1000, while the two other doubts stay in force.
  ASSERT_TRUE(Parse({"--link", "x", "--doubt", "s0tir-late", "--doubt", "framing-drop", "--doubt",
                     "flash-worst-case", "--flash-times", "fast"},
                    both));
  EXPECT_TRUE(both.setup.chip.doubts.s0tirLate);
  EXPECT_TRUE(both.setup.chip.doubts.framingDrop);
  EXPECT_EQ(both.setup.chip.timing.programWordNs, 1000u);
}

TEST(EcusimOptionsTest, WrongWordsAreRefusedWithAReason) {
  // Near misses make up much of the table: 65536 is one over the serial number's limit, 1.256.3
  // has one part over 255, and FW1 lacks the equals sign and code. Command names keep their case,
  // so fw1 is not known. The * is good for --refuse but not for --ignore or --answer.
  struct Case {
    std::vector<std::string> words;
    // The whole message is compared, so a change of wording in the parser has to be made here as
    // well. An empty value leaves a message that ends in a blank.
    const char* error;
  } cases[] = {
      {{}, "--link PATH is required"},
      {{"--mode", "normal"}, "--link PATH is required"},
      {{"--link"}, "--link needs PATH"},
      {{"--link", "x", "--bogus"}, "unknown option --bogus"},
      {{"--link", "x", "--mode", "fast"}, "--mode: bad value fast"},
      {{"--link", "x", "--firmware", "1.2"}, "--firmware: bad value 1.2"},
      {{"--link", "x", "--firmware", "1.2.3.4"}, "--firmware: bad value 1.2.3.4"},
      {{"--link", "x", "--firmware", "1.256.3"}, "--firmware: bad value 1.256.3"},
      {{"--link", "x", "--bootcode", "1..2"}, "--bootcode: bad value 1..2"},
      {{"--link", "x", "--serial", "65536"}, "--serial: bad value 65536"},
      {{"--link", "x", "--serial", "-1"}, "--serial: bad value -1"},
      {{"--link", "x", "--type", "12a"}, "--type: bad value 12a"},
      {{"--link", "x", "--late", ""}, "--late: bad value "},
      {{"--link", "x", "--garbage", "3F0"}, "--garbage: bad value 3F0"},
      {{"--link", "x", "--garbage", "zz"}, "--garbage: bad value zz"},
      {{"--link", "x", "--wakeup-length", "17"}, "--wakeup-length: bad value 17"},
      {{"--link", "x", "--refuse", "FW5=2"}, "--refuse: bad value FW5=2"},
      {{"--link", "x", "--refuse", "FW1"}, "--refuse: bad value FW1"},
      {{"--link", "x", "--refuse", "FW1=256"}, "--refuse: bad value FW1=256"},
      {{"--link", "x", "--refuse", "fw1=2"}, "--refuse: bad value fw1=2"},
      {{"--link", "x", "--ignore", "*"}, "--ignore: bad value *"},
      {{"--link", "x", "--answer", "*=24"}, "--answer: bad value *=24"},
      {{"--link", "x", "--answer", "FW4=2"}, "--answer: bad value FW4=2"},
      {{"--link", "x", "--answer", "FW4"}, "--answer: bad value FW4"},
      {{"--link", "x", "--info-fault", "long"}, "--info-fault: bad value long"},
      {{"--link", "x", "--reload-result", ""}, "--reload-result: bad value "},
      {{"--link", "x", "--reload-ms", "60001"}, "--reload-ms: bad value 60001"},
      {{"--link", "x", "--auto-power-cycle", "-5"}, "--auto-power-cycle: bad value -5"},
      {{"--link", "x", "--power-up-mode", "main"}, "--power-up-mode: bad value main"},
      {{"--link", "x", "--hang-after", "0"}, "--hang-after: bad value 0"},
      {{"--link", "x", "--bsl-id", "D5D5"}, "--bsl-id: bad value D5D5"},
      {{"--link", "x", "--bsl-id", "5"}, "--bsl-id: bad value 5"},
      {{"--link", "x", "--garble-chunk", "0"}, "--garble-chunk: bad value 0"},
      {{"--link", "x", "--power-cut-after", "0"}, "--power-cut-after: bad value 0"},
      {{"--link", "x", "--flash-out"}, "--flash-out needs FILE"},
      {{"--link", "x", "--noise-rate", "1.5"}, "--noise-rate: bad value 1.5"},
      {{"--link", "x", "--drop-rate", "-0.1"}, "--drop-rate: bad value -0.1"},
      {{"--link", "x", "--drop-rate", "1e-3"}, "--drop-rate: bad value 1e-3"},
      {{"--link", "x", "--power-cut-at", "erase:0"}, "--power-cut-at: bad value erase:0"},
      {{"--link", "x", "--power-cut-at", "erase"}, "--power-cut-at: bad value erase"},
      {{"--link", "x", "--vanish-after", "0"}, "--vanish-after: bad value 0"},
      {{"--link", "x", "--doubt", "bsl-id"}, "--doubt: bad value bsl-id"},
      {{"--link", "x", "--doubt"}, "--doubt needs NAME"},
      {{"--link", "x", "--auto-unlink", "--auto-power-cycle", "300"},
       "--auto-unlink needs --entry bootstrap-pin: without it there is no boot link to remove"},
      {{"--link", "x", "--auto-unlink", "--entry", "bootstrap-pin"},
       "--auto-unlink needs --auto-power-cycle MS: it plays the technician who cycles the power when asked and "
       "takes the link off"},
  };
  for (const Case& c : cases) {
    EcusimOptions o;
    std::string error;
    // Just the result and the message are checked. The words before the bad one may already have
    // changed o, so nothing is claimed about its fields.
    EXPECT_FALSE(Parse(c.words, o, &error)) << c.error;
    EXPECT_EQ(error, c.error);
  }
}

TEST(EcusimOptionsTest, HelpNeedsNoLinkAndNamesEveryOption) {
  EcusimOptions o;
  // Without --help the lack of a link would be an error, as the first row of the wrong words
  // shows.
  ASSERT_TRUE(Parse({"--help"}, o));
  EXPECT_TRUE(o.help);
  const std::string usage = sim::EcusimUsage();
  // Names are searched together with their value part, so a changed placeholder is noticed as
  // well. The two SIGUSR entries are signals, not options. The list is kept by hand: a new option
  // goes unnoticed here until it is added.
  for (const char* name : {"--link PATH", "--mode normal|safe|boot", "--firmware MAJOR.MINOR.BUILD",
                           "--bootcode MAJOR.MINOR", "--serial N", "--type N", "--hwrev N", "--silent",
                           "--every-second-wakeup", "--wakeup-length N", "--mode-byte N", "--late MS", "--garbage HEX",
                           "--log FILE", "--pace", "--help", "--reload-ms MS", "--reload-result TEXT",
                           "--board-info-once", "--board-info-locked", "--main-code-broken", "--power-off MS",
                           "--auto-power-cycle MS", "--info-fault checksum|17-bytes|2-bytes", "--refuse COMMAND=CODE",
                           "--ignore COMMAND", "--answer COMMAND=HEX",
                           "--hang-after N", "--power-up-mode normal|safe|boot", "SIGUSR1",
                           "--bsl-silent", "--bsl-id HEX", "--erase-fails",
                           "--program-fails", "--garble-chunk N", "--power-cut-after BYTES", "--flash-out FILE",
                           "--power-cut-at BYTES|erase:N", "--noise-rate P", "--drop-rate P", "--vanish-after BYTES",
                           "--clean-load BYTES", "--seed N", "--bootstrap-pin", "--flash-in FILE", "SIGUSR2",
                           "--doubt NAME", "--auto-unlink"}) {
    // EXPECT and not ASSERT, so that one run reports all the names that are missing.
    EXPECT_NE(usage.find(name), std::string::npos) << name;
  }
}

}  // namespace
