/*
 * Checks how command words become option flags, how the flags choose one operation, and how
 * commands typed at the Cmd> prompt are collected. ParseOptions leaves its result in the global
 * g_options, which ChooseOperation then reads, so that global has to be reset or set before a test
 * looks at it. Typed input and printed text go through a TestPlatform; tests that need a fresh one
 * for each case make a local one.
 */
#include <gtest/gtest.h>

#include "app/app.h"
#include "platform/platform.h"
#include "platform/testing/test_platform.h"

namespace {

class OptionsTest : public ::testing::Test {
 protected:
  // g_options outlives a test, so flags set by one would otherwise show up in the next.
  void SetUp() override { g_options = UpdateOptions(); }
  TestPlatform platform;
};

// Names the set flags in the fixed order below, each followed by a space, so one string comparison
// also catches a flag that should have stayed off. The order of the words does not show:
// "/RESCUE", "/f", "/debug" gives "debug noConfirm rescue ".
std::string FlagsOf(const UpdateOptions& o) {
  std::string flags;
  if (o.debug) flags += "debug ";
  if (o.newEcu) flags += "newEcu ";
  if (o.fullUpdate) flags += "fullUpdate ";
  if (o.noConfirm) flags += "noConfirm ";
  if (o.plainHexFile) flags += "plainHexFile ";
  if (o.forceBoot) flags += "forceBoot ";
  if (o.getInfo) flags += "getInfo ";
  if (o.forceReload) flags += "forceReload ";
  if (o.progInfo) flags += "progInfo ";
  if (o.rescue) flags += "rescue ";
  return flags;
}

TEST_F(OptionsTest, EachWordSetsItsFlagsWhateverItsCase) {
  // A word has to match an option whole, apart from case: a trailing space, a missing slash or two
  // options run together set nothing, and the parse still returns kOptionsSet. "/New" is the one
  // word here that sets two flags.
  struct Case {
    std::vector<std::string> words;
    std::string flags;
  } cases[] = {
      {{"/F"}, "noConfirm "},
      {{"/e"}, "plainHexFile "},
      {{"/New"}, "newEcu fullUpdate "},
      {{"/debug"}, "debug "},
      {{"/DeBuG"}, "debug "},
      {{"/forceboot"}, "forceBoot "},
      {{"/FULLUPDATE"}, "fullUpdate "},
      {{"/getInfo"}, "getInfo "},
      {{"/forceReload"}, "forceReload "},
      {{"/proginfo"}, "progInfo "},
      {{"/Rescue"}, "rescue "},
      {{"/RESCUE", "/f", "/debug"}, "debug noConfirm rescue "},
      {{"/DEBUG ", "-DEBUG", "DEBUG", "/DEBUG/F", "/F /E", "/", ""}, ""},
      {{"/debug", "/f", "/e", "/getinfo"}, "debug noConfirm plainHexFile getInfo "},
      {{"tavoupdate", "/f"}, "noConfirm "},
  };
  for (const Case& c : cases) {
    g_options = UpdateOptions();
    EXPECT_EQ(ParseOptions(c.words), ParseResult::kOptionsSet);
    EXPECT_EQ(FlagsOf(g_options), c.flags) << "words: " << ::testing::PrintToString(c.words);
  }
  // Words that match no option are passed over without a message.
  EXPECT_EQ(platform.Output(), "");
}

TEST_F(OptionsTest, ProgramNameGoesThroughTheSameComparison) {
  // A program that was itself named "/F" reads its own name as that option.
  ParseOptions({"/f"});
  // The first word is compared like the others. Lists from ReadManualCommands rely on that, since
  // they hold no program name to skip.
  EXPECT_TRUE(g_options.noConfirm);
}

// Compared in full, so trailing blanks count. The exit prompt at the end is part of the help text
// itself.
const char kHelp[] =
    "Command line help\n\n"
    "/DEBUG       : Show debugging information\n"
    "/FORCEBOOT   : Skips update and boots to main code \n"
    "                This is nessary if locked in bootcode\n"
    "/FULLUPDATE  : Allows boot code to be programmed with update\n"
    "/GETINFO     : Displays ECU programing information\n"
    "/FORCERELOAD : Does a ECU reload.  \n"
    "                WARNING: All data will be lost\n"
    "/RESCUE      : Reprograms boot code and main code of an ECU\n"
    "                whose boot link (bootstrap pin) is fitted\n"
    "\n\n"
    "\n Program will abort. Press key to exit\n\n";

TEST_F(OptionsTest, HelpStopsTheParseAfterOneKeyWhereverItStands) {
  for (auto words : {std::vector<std::string>{"x", "/?", "/DEBUG"}, std::vector<std::string>{"x", "/debug", "/?"}}) {
    TestPlatform local;
    // Two keys wait, so that KeysRead() can show that the help takes just one.
    local.Type("ab");
    g_options = UpdateOptions();
    EXPECT_EQ(ParseOptions(words), ParseResult::kHelpShown);
    EXPECT_EQ(local.Output(), kHelp);
    EXPECT_EQ(local.KeysRead(), 1);
    EXPECT_EQ(g_options.debug, words[1] == "/debug");  // words after "/?" are not looked at
  }
}

TEST_F(OptionsTest, DispatchTakesTheFirstSetFlagInItsOrder) {
  // From the third row on, each row leaves out the flag that won the row before, which shows the
  // order: forceBoot, getInfo, forceReload, progInfo. The flags of the last row choose no
  // operation of their own, so the update runs.
  struct Case {
    UpdateOptions options;
    Operation expected;
  } cases[] = {
      {{}, Operation::kUpdate},
      {[] { UpdateOptions o; o.forceBoot = o.getInfo = o.forceReload = o.progInfo = true; return o; }(),
       Operation::kForceBoot},
      {[] { UpdateOptions o; o.getInfo = o.forceReload = o.progInfo = true; return o; }(), Operation::kGetInfo},
      {[] { UpdateOptions o; o.forceReload = o.progInfo = true; return o; }(), Operation::kForceReload},
      {[] { UpdateOptions o; o.progInfo = true; o.newEcu = o.fullUpdate = true; return o; }(), Operation::kProgInfo},
      {[] { UpdateOptions o; o.newEcu = o.fullUpdate = o.debug = o.noConfirm = o.plainHexFile = true; return o; }(),
       Operation::kUpdate},
  };
  for (const Case& c : cases) {
    g_options = c.options;
    EXPECT_EQ(ChooseOperation(), c.expected) << FlagsOf(c.options);
  }
}

// Takes over the reset of g_options, which the test that parses the collected commands needs.
class ManualCommandsTest : public OptionsTest {};

const char kManualIntro[] =
    "Manual command line detected\n\n"
    "Please enter commands. Press enter to insert command\n"
    "  When finished press ENTER key on a blank line\n";

TEST_F(ManualCommandsTest, EntryEndsAtAnEmptyLineOrTheEndOfInput) {
  // There is one prompt for each command and one more for the read that ends the entry, so five
  // commands give six. A last line without a newline still counts as a command, and a line holding
  // only a carriage return counts as blank.
  struct Case {
    std::string script;
    std::vector<std::string> commands;
    int prompts;
  } cases[] = {
      {"\n/GETINFO\n", {}, 1},
      {"/getinfo\n/debug\n\n/F\n", {"/getinfo", "/debug"}, 3},
      {"/a\n/b\n/c\n/d\n/e\n\n", {"/a", "/b", "/c", "/d", "/e"}, 6},
      {"/GETINFO\n/DEBUG", {"/GETINFO", "/DEBUG"}, 3},
      {"", {}, 1},
      {"/GETINFO\r\n\r\n", {"/GETINFO"}, 2},
  };
  for (const Case& c : cases) {
    TestPlatform local;
    local.Type(c.script);
    // The entry has to clear what the caller's list held before.
    std::vector<std::string> commands{"left over"};
    EXPECT_EQ(ReadManualCommands(commands), ManualEntry::kDone);
    EXPECT_EQ(commands, c.commands) << c.script;
    std::string expected = kManualIntro;
    for (int i = 0; i < c.prompts; ++i) expected += "Cmd>";
    EXPECT_EQ(local.Output(), expected) << c.script;
  }
}

TEST_F(ManualCommandsTest, SixthCommandEndsTheProgram) {
  // Five commands fit. The sixth prompt accepts only a blank line or the end of input, so "6"
  // there ends the entry with kTooMany.
  platform.Type("1\n2\n3\n4\n5\n6\n");
  std::vector<std::string> commands;
  EXPECT_EQ(ReadManualCommands(commands), ManualEntry::kTooMany);
  EXPECT_EQ(platform.Output(), std::string(kManualIntro) + "Cmd>Cmd>Cmd>Cmd>Cmd>Cmd>" +
                                   "\nErrir : Too many arguments enteted. Only 5 allowed.\n" +
                                   "Program terminating\n");
}

TEST_F(ManualCommandsTest, OverlongLineIsCutToItsSlotAndDoesNotRunIntoTheNext) {
  platform.Type("/FORCEBOOT/GETINFO/FORCERELOAD\n/DEBUG\n\n");
  std::vector<std::string> commands;
  EXPECT_EQ(ReadManualCommands(commands), ManualEntry::kDone);
  ASSERT_EQ(commands.size(), 2u);
  // The 30 characters typed are cut to 19, and the rest of the line is dropped instead of becoming
  // a second command. The cut text matches no option, so only /DEBUG sets a flag.
  EXPECT_EQ(commands[0], "/FORCEBOOT/GETINFO/");
  EXPECT_EQ(commands[1], "/DEBUG");
  ParseOptions(commands);
  EXPECT_EQ(FlagsOf(g_options), "debug ");
}

}  // namespace
