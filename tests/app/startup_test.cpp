#include <gtest/gtest.h>

#include <sstream>

#include "app/app.h"
#include "ecu/ecu.h"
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
    EXPECT_EQ(line.size() + 1, 55u) << line;
    EXPECT_EQ(line.substr(0, 4), "   *");
    EXPECT_EQ(line.back(), '*');
  }
  EXPECT_EQ(count, 7);
}

class StartupTest : public ::testing::Test {
 protected:
  TestPlatform platform;
};

TEST_F(StartupTest, BannerComesFirstAndOptionsAreReadAfterTheOneSecondPause) {
  platform.Type("x", 1500);  // typed after the pause: not a manual command key
  RunTavoUpdate({"tavoupdate", "/?"});
  std::string output = platform.Output();
  EXPECT_EQ(output.substr(0, sizeof kBanner - 1), kBanner);
  EXPECT_NE(output.find("Command line help\n\n"), std::string::npos);
  ASSERT_FALSE(platform.Sleeps().empty());
  EXPECT_EQ(platform.Sleeps()[0], 1000u);
  EXPECT_EQ(platform.KeysRead(), 1);  // the help's one key, at 1.5 s
}

TEST_F(StartupTest, KeyOtherThanCWaitingAfterThePauseIsDroppedSilently) {
  platform.Type("x");
  int status = RunTavoUpdate({"tavoupdate", "/?"});
  EXPECT_EQ(status, 0);
  EXPECT_EQ(platform.Output().find("Manual command"), std::string::npos);
  EXPECT_NE(platform.Output().find("Command line help"), std::string::npos);  // command line used
  EXPECT_EQ(platform.KeysRead(), 2);  // the dropped key, then the help's key (at the end of input)
  EXPECT_EQ(platform.KeysAtEndOfInput(), 1);
}

TEST_F(StartupTest, ManualCommandsReplaceTheCommandLine) {
  for (const char* key : {"c", "C"}) {
    TestPlatform local;
    local.Type(std::string(key) + "/?\n\n");
    RunTavoUpdate({"tavoupdate", "/GETINFO"});
    EXPECT_NE(local.Output().find("Cmd>Cmd>Command line help"), std::string::npos) << local.Output();
  }
}

TEST_F(StartupTest, EmptyFirstManualCommandLeavesEveryOptionOff) {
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
  EXPECT_EQ(output.substr(output.size() - ending.size()), ending);
  EXPECT_EQ(platform.KeysRead(), 1);  // only the "c"
}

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
  return text.size() >= ending.size() && text.compare(text.size() - ending.size(), ending.size(), ending) == 0;
}

TEST_F(StartupTest, EcuFoundOnCom3LeadsToTheDispatch) {
  sim::SimSerialDriver driver(platform);
  sim::EcuModel ecu;
  driver.Attach("COM3", ecu);
  RunTavoUpdate({"tavoupdate", "/GETINFO"});
  const std::string marked = platform.Marked();
  const std::string search = "   Searching for ECU........(Found on COM3) <79> SUCCESS<07>\n";
  const size_t at = marked.find(search);
  ASSERT_NE(at, std::string::npos) << marked;
  EXPECT_EQ(marked.substr(at + search.size(), 41), " /GETINFO is not available in this build\n");
  EXPECT_STREQ(g_portName, "COM3");
  EXPECT_EQ(CurrentPortName, g_portName);
  EXPECT_FALSE(PortConnected());
}

TEST_F(StartupTest, NoEcuEndsAfterTheSolutionsAndOneKey) {
  platform.Type("xy", 5000);
  EXPECT_EQ(RunTavoUpdate({"tavoupdate", "/GETINFO"}), 1);
  EXPECT_TRUE(EndsWith(platform.Marked(), kNoEcu)) << platform.Marked();
  EXPECT_EQ(platform.Output().find("not available"), std::string::npos) << "no operation runs";
  EXPECT_EQ(platform.KeysRead(), 1);
  EXPECT_STREQ(g_portName, "COM20");
}

TEST_F(StartupTest, DebugTracesTheSearchOnTheSearchLine) {
  sim::SimSerialDriver driver(platform);
  sim::EcuModel ecu;
  driver.Attach("COM2", ecu);
  RunTavoUpdate({"tavoupdate", "/debug"});
  EXPECT_NE(platform.Output().find("   Searching for ECU........\nDetecting ECU on COM1......xx Failed\n"
                                   "Detecting ECU on COM2......r(Found on COM2)  SUCCESS\n"),
            std::string::npos)
      << platform.Output();
}

}  // namespace
