/*
 * Keys and lines are taken from one stream of typed text, so each read goes on exactly where the
 * one before it stopped.
 */
#include <gtest/gtest.h>

#include "platform/platform.h"
#include "platform/testing/test_platform.h"

namespace {

TEST(StreamInputTest, KeysAndLinesComeFromOneStreamInOrder) {
  TestPlatform platform;
  platform.Type("c/GETINFO\r\n\nyq");
  EXPECT_TRUE(KeyWaiting());
  EXPECT_EQ(ReadKey(), 'c');
  std::string line;
  EXPECT_TRUE(ReadLine(line));
  EXPECT_EQ(line, "/GETINFO");
  EXPECT_TRUE(ReadLine(line));
  EXPECT_EQ(line, "");
  EXPECT_EQ(ReadKey(), 'y');
  EXPECT_TRUE(ReadLine(line));  // a last line without its line break
  EXPECT_EQ(line, "q");
  EXPECT_FALSE(KeyWaiting());
  EXPECT_FALSE(ReadLine(line));
  EXPECT_EQ(ReadKey(), kEndOfInput);
}

TEST(StreamInputTest, KeyTypedLaterIsNotWaitingYetButIsReadWhenItComes) {
  TestPlatform platform;
  platform.Type("y", 2000);
  EXPECT_FALSE(KeyWaiting());
  SleepMs(1000);
  EXPECT_FALSE(KeyWaiting());
  // The read waits out what is left after the sleep of 1000 ms, so the clock ends at 2000, when
  // the key was due.
  EXPECT_EQ(ReadKey(), 'y');
  EXPECT_EQ(platform.NowMs(), 2000u);
}

TEST(StreamInputTest, DiscardDropsOnlyTheRestOfALineThatWasCutShort) {
  TestPlatform platform;
  platform.Type("123456\nY");
  std::string line;
  // Leaves "56\n" unread, which the first discard drops up to and including the line break.
  EXPECT_TRUE(ReadLine(line, 4));
  EXPECT_EQ(line, "1234");
  DiscardBufferedInput();
  DiscardBufferedInput();  // nothing more to drop: the waiting key stays
  EXPECT_EQ(ReadKey(), 'Y');
}

TEST(StreamInputTest, LineOfExactlyTheLimitTakesItsLineBreak) {
  TestPlatform platform;
  platform.Type("1234\nab\r\n");
  std::string line;
  EXPECT_TRUE(ReadLine(line, 4));
  EXPECT_EQ(line, "1234");
  // A limit of 2 takes "ab" and its "\r\n" as well; a break left over would come back as an empty
  // line and the last read would succeed.
  EXPECT_TRUE(ReadLine(line, 2));
  EXPECT_EQ(line, "ab");
  EXPECT_FALSE(ReadLine(line, 2));
}

}  // namespace
