/*
 * Checks the console layer against the test platform, which records output with its colours and
 * hands out typed keys and lines. Printing goes through one colour setting that stays until it is
 * changed, and the input functions fall back to a given answer or to 0 once the typed input is
 * used up.
 */
#include <gtest/gtest.h>

#include "platform/platform.h"
#include "platform/testing/test_platform.h"

namespace {

TEST(ConsoleTest, StatusWordsCarryTheirColourAndLeaveNormalInForce) {
  TestPlatform platform;
  PrintText("a");
  PrintFailed();
  PrintSuccess();
  PrintText("b");
  // No <07> stands between the two words: normal was set there too, but a colour is marked only
  // when text follows it.
  EXPECT_EQ(platform.Marked(), "a<1C> FAILED<79> SUCCESS<07>b");
  EXPECT_EQ(CurrentConsoleColour(), kColourNormal);
}

TEST(ConsoleTest, ColourStaysInForceForAllLaterOutput) {
  TestPlatform platform;
  SetConsoleColour(kColourFailure);
  Print("%d %s\n", 7, "x");
  PrintText("%d stays as typed");
  EXPECT_EQ(platform.OutputIn(kColourFailure), "7 x\n%d stays as typed");
}

TEST(ConsoleTest, UpperCaseMapsOnlyAsciiLetters) {
  // The signs `, { and @ border the letter ranges, so a limit that is off by one would change
  // them.
  char text[] = "/debug-\xe9\xfc\x7fz{`a@";
  EXPECT_EQ(UpperCaseInPlace(text), text);
  EXPECT_STREQ(text, "/DEBUG-\xe9\xfc\x7fZ{`A@");
}

TEST(ConsoleTest, ChoiceIgnoresOtherKeysAndTakesTheSafeAnswerAtTheEndOfInput) {
  TestPlatform platform;
  // Five keys, of which only y is in "YN"; q is skipped here although another question accepts it.
  platform.Type("\r\x1b" "xq" "y");
  EXPECT_EQ(WaitForChoice("YN", 'N'), 'Y');
  EXPECT_EQ(platform.KeysRead(), 5);
  EXPECT_EQ(WaitForChoice("YN", 'N'), 'N');  // nothing left to type
  EXPECT_EQ(WaitForChoice("YQ", 'Q'), 'Q');
  WaitForAnyKey();  // returns at once
  EXPECT_EQ(platform.KeysAtEndOfInput(), 3);
}

// Values beyond the range stop at its ends, unlike the package header's numbers, which wrap
// around.
TEST(ConsoleTest, ReadNumberConvertsLikeAtoiWithinThirtyTwoCharacters) {
  struct Case {
    std::string line;
    int value;
  } cases[] = {
      {"4660", 4660},   {"  -1", -1},       {"+70000x", 70000},          {"abc", 0},
      {"", 0},          {" 7x", 7},         {"99999999999", 2147483647}, {"-99999999999", -2147483648},
      {"-2147483648", -2147483648},
  };
  for (const Case& c : cases) {
    TestPlatform platform;
    platform.Type(c.line + "\n");
    // Starts out true, so the call itself must have set it to false.
    bool ended = true;
    EXPECT_EQ(ReadNumber(&ended), c.value) << c.line;
    EXPECT_FALSE(ended);
  }
}

// A read takes at most 32 characters, so the long line is split and its rest, "2345", becomes a
// number of its own.
TEST(ConsoleTest, ReadNumberLeavesTheRestOfALongLineForTheNextRead) {
  TestPlatform platform;
  platform.Type(std::string(31, ' ') + "12345\n7\n");
  EXPECT_EQ(ReadNumber(), 1);  // 31 blanks and "1"
  EXPECT_EQ(ReadNumber(), 2345);
  EXPECT_EQ(ReadNumber(), 7);
  bool ended = false;
  EXPECT_EQ(ReadNumber(&ended), 0);
  EXPECT_TRUE(ended);
}

}  // namespace
