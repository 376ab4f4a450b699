#include <gtest/gtest.h>

#include <sstream>

#include "app/app.h"
#include "platform/platform.h"
#include "platform/testing/test_platform.h"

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

}  // namespace
