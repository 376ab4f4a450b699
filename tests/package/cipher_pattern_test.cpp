#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "package/package.h"
#include "platform/platform.h"

namespace {

std::string FromHex(const std::string& hex) {
  std::string bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return bytes;
}

std::string Cipher(const std::string& key, std::string bytes) {
  SetSetting("PackageKey", key);
  DecipherPackage(reinterpret_cast<uint8_t*>(bytes.data()), static_cast<int32_t>(bytes.size()));
  ClearSettings();
  return bytes;
}

// Published RC4 vectors: keys of 3 to 8 bytes, so the key is taken round and
// round with its own length.
TEST(DecipherPackageTest, PublishedVectors) {
  struct Case {
    std::string key;
    std::string plain;
    std::string cipher;
  } cases[] = {
      {"Key", "Plaintext", FromHex("BBF316E8D940AF0AD3")},
      {"Wiki", "pedia", FromHex("1021BF0420")},
      {"Secret", "Attack at dawn", FromHex("45A01F645FC35B383552544B9BF5")},
      {FromHex("0123456789abcdef"), FromHex("0123456789abcdef"), FromHex("75b7878099e0c596")},
      {FromHex("0123456789abcdef"), std::string(8, '\0'), FromHex("7494c2e7104b0879")},
      {FromHex("ef012345"), std::string(20, '\0'), FromHex("d6a141a7ec3c38dfbd615a1162e1c7ba36b67858")},
  };
  for (const Case& c : cases) EXPECT_EQ(Cipher(c.key, c.plain), c.cipher) << c.key;
}

TEST(DecipherPackageTest, TwiceGivesBackTheFileAndEachCallStartsTheKeystreamAfresh) {
  const std::string key = "tavotestkey0123456789abc";
  std::string file;
  for (int i = 0; i < 1000; ++i) file += static_cast<char>(i * 31 + 7);
  std::string once = Cipher(key, file);
  EXPECT_NE(once, file);
  EXPECT_EQ(Cipher(key, once), file);
  // A second call does not go on where the first keystream stopped.
  EXPECT_EQ(Cipher(key, file.substr(0, 10)), once.substr(0, 10));
  // Only the key's own bytes count: the same 24 characters with one changed
  // give another stream.
  EXPECT_NE(Cipher("tavotestkey0123456789abd", file), once);
}

TEST(DecipherPackageTest, NoKeyLeavesTheBytesAlone) {
  ClearSettings();
  std::string bytes = "numbytes=1;";
  DecipherPackage(reinterpret_cast<uint8_t*>(bytes.data()), static_cast<int32_t>(bytes.size()));
  EXPECT_EQ(bytes, "numbytes=1;");
}

int32_t Find(const std::string& bytes, const char* pattern, MatchEnd end, int32_t start = 0) {
  return FindPattern(reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<int32_t>(bytes.size()), start,
                     pattern, end);
}

TEST(FindPatternTest, Table) {
  struct Case {
    std::string bytes;
    const char* pattern;
    int32_t start;
    int32_t first;  // -1: not found
    int32_t last;
  } cases[] = {
      {"numbytes=12;", "numbytes=", 0, 0, 8},
      {"xx:00000001FF\r\n", ":00000001FF", 0, 2, 12},
      {"abcabc", "abc", 1, 3, 5},  // the scan begins at `start`
      {"abc", "abc", 3, -1, -1},
      {"ab", "abc", 0, -1, -1},                 // runs out in a partial match
      {"ABC", "abc", 0, -1, -1},                // case-sensitive
      {"nnumbytes=1;", "numbytes=", 0, -1, -1}, // the byte that broke "n" is not retried
      {"nnumbytes=1;numbytes=2;", "numbytes=", 0, 12, 20},
      {"daata[]={", "data[]={", 0, -1, -1},
      {"dadata[]={", "data[]={", 0, -1, -1},    // "da" then "d": not retried
      {"d data[]={", "data[]={", 0, 2, 9},      // broken by a blank: found after it
      {"::00000001FF", ":00000001FF", 0, -1, -1},
      {std::string("key\0key=", 8), "key=", 0, 4, 7},  // a zero byte is just a byte here
      {"", "a", 0, -1, -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Find(c.bytes, c.pattern, MatchEnd::kFirst, c.start), c.first) << c.bytes << " / " << c.pattern;
    EXPECT_EQ(Find(c.bytes, c.pattern, MatchEnd::kLast, c.start), c.last) << c.bytes << " / " << c.pattern;
  }
}

TEST(FindPatternTest, NeverReadsOutsideItsRange) {
  // The pattern continues past `length`: no match, and nothing behind is read.
  std::string bytes = "data[]={";
  EXPECT_EQ(FindPattern(reinterpret_cast<const uint8_t*>(bytes.data()), 7, 0, "data[]={", MatchEnd::kFirst), -1);
  EXPECT_EQ(FindPattern(nullptr, 0, 0, ":00000001FF", MatchEnd::kFirst), -1);
  EXPECT_EQ(Find("abc", "", MatchEnd::kFirst), -1);
  EXPECT_EQ(Find("abc", "a", MatchEnd::kFirst, -4), 0);
}

TEST(HexDigitValueTest, OnlyDigitsAndUpperCaseLettersAreHex) {
  struct Case {
    char character;
    int value;
  } cases[] = {{'0', 0}, {'9', 9}, {'A', 10}, {'F', 15}, {'a', 0x61}, {'f', 0x66},
               {'G', 'G'}, {'x', 'x'}, {'\0', 0}, {static_cast<char>(0xC3), 0xC3}};
  for (const Case& c : cases) EXPECT_EQ(HexDigitValue(c.character), c.value) << c.character;
}

}  // namespace
