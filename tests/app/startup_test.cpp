/*
 * Runs the whole program through RunTavoUpdate, with a TestPlatform as its console and clock, a
 * working folder for the settings and packages, and, where an ECU is wanted, a simulated one on a
 * simulated serial port. A run goes through the banner, the package check, the version lines, a
 * pause of one second, the manual commands or the command line, the ECU search and one operation.
 * The tests check the text printed, the exit status and the number of keys read, because a key
 * taken by one step is gone for the next.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "app/app.h"
#include "ecu/ecu.h"
#include "tests/testing/package_fixture.h"
#include "platform/platform.h"
#include "platform/testing/test_platform.h"
#include "sim/testing/sim_serial_driver.h"

namespace {

const char kBanner[] =
    "   ***************************************************\n"
    "   * Tavo R7/R8 Firmware Update Utility              *\n"
    "   * Version R2.1                                    *\n"
    "   *                                                 *\n"
    "   * (C) TavoECU. All rights reserved.               *\n"
    "   *                                                 *\n"
    "   ***************************************************\n";

TEST(BannerTest, SevenFramedLinesOf55Characters) {
  std::istringstream lines(kBanner);
  std::string line;
  int count = 0;
  while (std::getline(lines, line)) {
    ++count;
    // getline drops the newline, so the 55 characters are 54 visible ones and the line's end.
    EXPECT_EQ(line.size() + 1, 55u) << line;
    EXPECT_EQ(line.substr(0, 4), "   *");
    EXPECT_EQ(line.back(), '*');
  }
  EXPECT_EQ(count, 7);
}

// What the default packages give: three version numbers and the date from the main package, two
// version numbers from the boot package.
const char kVersions[] =
    "   Firmware update version : 2.1.0\n"
    "   Creation date           : 15/03/2024\n"
    "   Bootcode version        : 1.3\n"
    "\n";

// Ends a run whose packages cannot be used, whether they are missing, damaged or without a key to
// read them. A more exact message may stand before it.
const char kFatalEnding[] = "\nFatal Error: Firmware files have been corrupted\n Press key to exit\n\n";

// Each start-up runs in its own working folder with the settings file and
// two good packages.
class StartupTest : public ::testing::Test {
 protected:
  TestPlatform platform;
  TestWorkdir workdir;

  // Every test starts with two good packages; those that need others write over or remove these.
  void SetUp() override { workdir.WritePackages(); }
};

TEST_F(StartupTest, VersionLinesFollowTheBannerBeforeThePause) {
  TestPackage mainPackage = DefaultMainPackage();
  mainPackage.values.firmMajor = 3;
  mainPackage.values.firmMinor = 12;
  mainPackage.values.firmBuild = 255;
  // The quotes are part of the value and are printed with it.
  mainPackage.values.dateStamp = "\"Mar 15 2024\"";
  TestPackage bootPackage = DefaultBootPackage();
  bootPackage.values.firmBuild = 77;  // shown nowhere
  bootPackage.values.dateStamp = "boot date";
  workdir.WritePackages(mainPackage, bootPackage);
  // The key comes at 1500 ms, after the one-second pause, so it is left for the help to take.
  platform.Type("x", 1500);
  RunTavoUpdate({"tavoupdate", "/?"});
  const std::string expected = std::string(kBanner) +
                               "   Firmware update version : 3.12.255\n"
                               "   Creation date           : \"Mar 15 2024\"\n"
                               "   Bootcode version        : 1.3\n"
                               "\n"
                               "Command line help\n\n";
  // Only the start is compared, up to the help's first line; the rest of the help is not this
  // test's concern.
  EXPECT_EQ(platform.Output().substr(0, expected.size()), expected);
}

TEST_F(StartupTest, DamagedPackagesEndTheRunBeforeThePause) {
  // With both packages missing the message comes twice, so the second is checked even after the
  // first has failed. The overrun row announces one byte and lists two. The header row lacks most
  // of its fields and gets no message of its own before the fatal ending.
  struct Case {
    const char* name;
    bool removeMain, removeBoot;
    std::string mainText;  // else the good package
    std::string marked;    // what comes between the banner and the fatal ending
  } cases[] = {
      {"main missing", true, false, "", "Error: setup files are missing\n"},
      {"boot missing", false, true, "", "Error: setup files are missing\n"},
      {"both missing", true, true, "", "Error: setup files are missing\nError: setup files are missing\n"},
      {"checksum", false, false, "numbytes=1;checksum=1;firmMajor=1;firmMinor=1;firmBuild=1;dateStamp[]=;"
       "data[]={\r\n0x3A}", "<1C>\nError: Checksums don't match\n<07>"},
      {"overrun", false, false, "numbytes=1;checksum=1;firmMajor=1;firmMinor=1;firmBuild=1;dateStamp[]=;"
       "data[]={\r\n0x3A 0x30}", "Error: Buffer overrun in firmware block\n"},
      {"header", false, false, "checksum=1;", ""},
  };
  for (const Case& c : cases) {
    TestPlatform local;
    // Puts back what the case before removed or replaced, so that each case has only its own
    // damage.
    workdir.WritePackages();
    if (c.removeMain) workdir.Remove("Tavo.TFM");
    if (c.removeBoot) workdir.Remove("TavoBoot.TFM");
    if (!c.mainText.empty()) workdir.WriteFile("Tavo.TFM", CipherPackage(c.mainText, kTestPackageKey));
    local.Type("c/?\n");  // a waiting "c" is never looked at
    EXPECT_EQ(RunTavoUpdate({"tavoupdate", "/?"}), 1) << c.name;
    // Marked() gives the printed text with marks such as <1C> and <07> in it, which Output()
    // leaves out.
    EXPECT_EQ(local.Marked(), kBanner + c.marked + kFatalEnding) << c.name;
    // The pause is the first sleep of a run, so an empty list shows that the run ended before it.
    EXPECT_TRUE(local.Sleeps().empty()) << c.name;
    EXPECT_EQ(local.KeysRead(), 1) << c.name;  // the exit prompt's key
  }
}

TEST_F(StartupTest, WithoutAPackageKeyThePackagesCannotBeRead) {
  // Replaces the settings file by one without the key. The packages in the folder are still good,
  // so the missing setting alone ends the run, and its message comes once, not once for each
  // package.
  workdir.WriteFile("TavoUpdate.ini", "DealerWebAddress=www.example.com\n");
  EXPECT_EQ(RunTavoUpdate({"tavoupdate"}), 1);
  EXPECT_EQ(platform.Output(), kBanner + std::string("Error: TavoUpdate.ini has no PackageKey setting\n") +
                                   kFatalEnding);
}

TEST_F(StartupTest, BannerComesFirstAndOptionsAreReadAfterTheOneSecondPause) {
  platform.Type("x", 1500);  // typed after the pause: not a manual command key
  RunTavoUpdate({"tavoupdate", "/?"});
  std::string output = platform.Output();
  // Each sizeof counts the closing NUL, hence the two subtractions. The version lines must follow
  // the banner with nothing between them.
  EXPECT_EQ(output.substr(0, sizeof kBanner - 1 + sizeof kVersions - 1), kBanner + std::string(kVersions));
  EXPECT_NE(output.find("Command line help\n\n"), std::string::npos);
  ASSERT_FALSE(platform.Sleeps().empty());
  EXPECT_EQ(platform.Sleeps()[0], 1000u);
  EXPECT_EQ(platform.KeysRead(), 1);  // the help's one key, at 1.5 s
}

TEST_F(StartupTest, KeyOtherThanCWaitingAfterThePauseIsDroppedSilently) {
  // Without a time the key is there from the start, so it is already waiting when the pause ends.
  platform.Type("x");
  int status = RunTavoUpdate({"tavoupdate", "/?"});
  EXPECT_EQ(status, 0);
  EXPECT_EQ(platform.Output().find("Manual command"), std::string::npos);
  EXPECT_NE(platform.Output().find("Command line help"), std::string::npos);  // command line used
  EXPECT_EQ(platform.KeysRead(), 2);  // the dropped key, then the help's key (at the end of input)
  // The dropped key was the only one typed, so the help's wait meets the end of input; KeysRead()
  // counts that wait as well.
  EXPECT_EQ(platform.KeysAtEndOfInput(), 1);
}

TEST_F(StartupTest, ManualCommandsReplaceTheCommandLine) {
  for (const char* key : {"c", "C"}) {
    TestPlatform local;
    // The first prompt takes "/?" and the second the blank line, which gives two prompts and then
    // the help. /GETINFO from the command line is not used.
    local.Type(std::string(key) + "/?\n\n");
    RunTavoUpdate({"tavoupdate", "/GETINFO"});
    EXPECT_NE(local.Output().find("Cmd>Cmd>Command line help"), std::string::npos) << local.Output();
  }
}

TEST_F(StartupTest, EmptyFirstManualCommandLeavesEveryOptionOff) {
  // The blank line ends the entry with no commands, and this empty list still replaces the command
  // line: neither its "/?" nor its flags have an effect, and the choice falls to the update.
  platform.Type("c\n");
  RunTavoUpdate({"tavoupdate", "/?", "/DEBUG", "/GETINFO"});
  EXPECT_EQ(platform.Output().find("Command line help"), std::string::npos);
  EXPECT_FALSE(g_options.debug);
  EXPECT_FALSE(g_options.getInfo);
  EXPECT_EQ(ChooseOperation(), Operation::kUpdate);
}

TEST_F(StartupTest, SixthManualCommandEndsWithoutAKeyWait) {
  platform.Type("c/1\n/2\n/3\n/4\n/5\n/6\nmore keys");
  EXPECT_EQ(RunTavoUpdate({"tavoupdate"}), 1);
  const std::string& output = platform.Output();
  const std::string ending = "Cmd>\nErrir : Too many arguments enteted. Only 5 allowed.\nProgram terminating\n";
  ASSERT_GE(output.size(), ending.size());
  // The text ends with the program's own message, without an exit prompt, so the keys still
  // waiting are left unread.
  EXPECT_EQ(output.substr(output.size() - ending.size()), ending);
  EXPECT_EQ(platform.KeysRead(), 1);  // only the "c"
}

// The end of a run that found no ECU, in the form Marked() gives, from the search line to the exit
// prompt.
const char kNoEcu[] =
    "   Searching for ECU........<1C> FAILED<07>\n\n"
    " <<Update aborted. Could not connect to ECU>>\n"
    "\n"
    " Solutions : 1.Cycle power to ECU and try again.\n\n"
    "             2.Make sure ECU is powered up i.e. ignition key on\n\n"
    "             3.Serial connector is plugged into both PC and ECU\n\n"
    "             4.Make sure PCTavo is not connected or other programs currently \n\n"
    "                using the same comport\n\n"
    "             5. If using USB connection then make sure drivers are installed\n"
    "                 and are working correctly\n\n"
    "\n Press any key to exit\n\n";

bool EndsWith(const std::string& text, const std::string& ending) {
  // The size is checked first because the subtraction would wrap around for a text shorter than
  // the ending, and compare would then throw.
  return text.size() >= ending.size() && text.compare(text.size() - ending.size(), ending.size(), ending) == 0;
}

TEST_F(StartupTest, EcuFoundOnCom3LeadsToTheDispatch) {
  sim::SimSerialDriver driver(platform);
  sim::EcuModel ecu;
  driver.Attach("COM3", ecu);
  EXPECT_EQ(RunTavoUpdate({"tavoupdate", "/GETINFO"}), 0);
  const std::string marked = platform.Marked();
  const std::string search = "   Searching for ECU........(Found on COM3) <79> SUCCESS<07>\n";
  const size_t at = marked.find(search);
  ASSERT_NE(at, std::string::npos) << marked;
  // The ECU's versions, 3.2.7 and 1.4, differ from the packages' 2.1.0 and 1.3, so the report must
  // come from the ECU and not from the files.
  EXPECT_EQ(marked.substr(at + search.size()),
            "\n\n    Your ECU now has firmware version  3.2.7\n"
            "                     Bootcode Version  1.4\n\n"
            "    S/N          : 1234\n"
            "    ECU Type     : 2\n"
            "    Hardware Rev.: 1\n"
            "\n Press key to exit\n\n");
  EXPECT_STREQ(g_portName, "COM3");
  EXPECT_EQ(CurrentPortName, g_portName);
  EXPECT_TRUE(PortConnected()) << "left open by the operation";
  // The run leaves the port open, and the simulated driver behind it goes away with this test, so
  // it is closed here.
  DisconnectPort();
}

// The operation the options choose runs on the port the search found; a
// /FORCEBOOT that succeeds ends without the exit prompt.
TEST_F(StartupTest, DispatchRunsOneOperationAndEndsWithItsStatus) {
  const std::string exitPrompt = "\n Press key to exit\n\n";
  const std::string ready = " Ready : ECU is ready to run\n\n";
  // Each row is one complete run. The third gives three operation options and gets only the first
  // in the dispatch order: its "y" would have answered the reload's question, but goes to the exit
  // prompt.
  struct Case {
    std::vector<std::string> words;
    sim::CodeKind code;
    // Changes the simulated ECU before it is built; null leaves it without faults.
    void (*fault)(sim::EcuSetup&);
    const char* typed;  // the first key is the one the pause drops
    int status;
    std::string ending;
    // The sizes in bytes, in order, of what the ECU received. They show which exchanges took
    // place, and that a refused question sent nothing more: /FORCERELOAD answered "n" stops at
    // {1}, answered "y" it goes on to {1, 9}.
    std::vector<size_t> frameLengths;  // after the search's wakeup
    // Counts single keys, not the lines typed as values. With "xn" these are the dropped "x", the
    // answer "n" and the exit prompt, which meets the end of input: 3. With "x4660\n2\n3\n" only
    // the "x" and the exit prompt count: 2.
    int keysRead;
  } cases[] = {
      {{"/GETINFO"}, sim::CodeKind::kMain, nullptr, "x", 0, "    Hardware Rev.: 1\n" + exitPrompt, {5}, 2},
      {{"/GETINFO"}, sim::CodeKind::kMain,
       [](sim::EcuSetup& s) { s.faults.infoReply = sim::InfoReplyFault::kTwoBytes; }, "x", 1,
       "Error : unable to obtain firmware information\n" + exitPrompt, {5}, 2},
      {{"/getinfo", "/FORCERELOAD", "/PROGINFO"}, sim::CodeKind::kMain, nullptr, "xy", 0,
       "    Hardware Rev.: 1\n" + exitPrompt, {5}, 2},
      {{"/FORCEBOOT"}, sim::CodeKind::kBoot, nullptr, "xk", 0, ready, {1, 1, 5, 1, 5, 5}, 1},
      {{"/FORCEBOOT", "/GETINFO"}, sim::CodeKind::kBoot, [](sim::EcuSetup& s) { s.faults.refuse["FW3"] = 5; },
       "xk", 1, "     Please cycle power to ECU and start program again\n\n" + exitPrompt, {1, 1, 5}, 2},
      {{"/FORCEBOOT", "/NEW"}, sim::CodeKind::kBoot, nullptr, "xn", 1,
       "Is this ok Y/N ?" + exitPrompt, {1, 1, 5, 1, 5, 5, 1}, 3},
      {{"/FORCEBOOT", "/NEW"}, sim::CodeKind::kBoot, nullptr, "xy1\n2\n3\n", 0,
       "    Hardware Rev.: 3\n", {1, 1, 5, 1, 5, 5, 1, 9, 1, 20, 5}, 2},
      {{"/FORCERELOAD"}, sim::CodeKind::kMain, nullptr, "xn", 1, "Is this ok Y/N ?" + exitPrompt, {1}, 3},
      {{"/FORCERELOAD"}, sim::CodeKind::kMain, nullptr, "xy", 0, "    Reload complete    \n" + exitPrompt,
       {1, 9}, 3},
      {{"/PROGINFO"}, sim::CodeKind::kMain, nullptr, "x4660\n2\n3\n", 0, "    Hardware Rev.: 3\n" + exitPrompt,
       {1, 20, 5}, 2},
      {{"/PROGINFO"}, sim::CodeKind::kBoot, nullptr, "x4660\n2\n3\n", 1,
       "been booted correctly\n" + exitPrompt, {1}, 2},
      // No option: the update, which stops at the downgrade question when input ends.
      {{}, sim::CodeKind::kMain, nullptr, "x", 1, "Do you want to continue with update? Y/N \n" + exitPrompt,
       {1, 5}, 3},
  };
  for (const Case& c : cases) {
    std::string name;
    for (const std::string& word : c.words) name += word + " ";
    TestPlatform local;
    sim::SimSerialDriver driver(local);
    sim::EcuSetup setup;
    // Whether the ECU starts in its main code or its boot code decides how the same option ends:
    // /PROGINFO succeeds in the first and fails in the second.
    setup.state.powerUpCode = c.code;
    if (c.fault) c.fault(setup);
    sim::EcuModel ecu(setup);
    driver.Attach("COM3", ecu);
    local.Type(c.typed);
    std::vector<std::string> words = {"tavoupdate"};
    words.insert(words.end(), c.words.begin(), c.words.end());
    EXPECT_EQ(RunTavoUpdate(words), c.status) << name;
    EXPECT_TRUE(EndsWith(local.Output(), c.ending)) << name << local.Output();
    // Brings the ECU up to the time the program has reached, so that what was sent just before the
    // end is among its frames.
    ecu.RunUntil(local.NowUs());
    std::vector<size_t> lengths;
    // Starts at 1 to pass over the search's wakeup, which is the same for every row.
    for (size_t i = 1; i < ecu.Frames().size(); ++i) lengths.push_back(ecu.Frames()[i].size());
    EXPECT_EQ(lengths, c.frameLengths) << name;
    EXPECT_EQ(local.KeysRead(), c.keysRead) << name;
    // Closes the port before this pass's driver and ECU go away, so that the next row starts with
    // none open.
    DisconnectPort();
  }
}

TEST_F(StartupTest, NoEcuEndsAfterTheSolutionsAndOneKey) {
  // At 5000 ms the keys come too late for the check after the pause. The exit prompt takes the
  // "x", and the "y" shows that nothing else reads a key.
  platform.Type("xy", 5000);
  EXPECT_EQ(RunTavoUpdate({"tavoupdate", "/GETINFO"}), 1);
  EXPECT_TRUE(EndsWith(platform.Marked(), kNoEcu)) << platform.Marked();
  EXPECT_EQ(platform.Output().find("not available"), std::string::npos) << "no operation runs";
  EXPECT_EQ(platform.KeysRead(), 1);
  // The name of the last port tried stays behind when none of them answers.
  EXPECT_STREQ(g_portName, "COM20");
}

TEST_F(StartupTest, DebugTracesTheSearchOnTheSearchLine) {
  sim::SimSerialDriver driver(platform);
  sim::EcuModel ecu;
  // Nothing is attached to COM1, so the trace shows a failed port before the one that answers.
  driver.Attach("COM2", ecu);
  RunTavoUpdate({"tavoupdate", "/debug"});
  // The trace starts in the middle of the search line and the result follows it directly, so the
  // whole stretch is compared as one string. This is Output(), without the marks around SUCCESS.
  EXPECT_NE(platform.Output().find("   Searching for ECU........\nDetecting ECU on COM1......xx Failed\n"
                                   "Detecting ECU on COM2......r(Found on COM2)  SUCCESS\n"),
            std::string::npos)
      << platform.Output();
}

}  // namespace
