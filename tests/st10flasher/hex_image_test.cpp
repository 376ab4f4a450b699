// Reading Intel HEX into an image of the flash: each record type, and each
// reason to refuse a file, named by its line.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "st10flasher/hex_image.h"

namespace {

using st10::FlashImage;

// The loaded bytes, by flash address.
std::map<uint32_t, uint8_t> Loaded(const FlashImage& image) {
  std::map<uint32_t, uint8_t> bytes;
  // Goes through all addresses of the image; `line` and `bytes` share the flash address as their
  // index.
  for (uint32_t address = 0; address < image.line.size(); ++address) {
    if (image.Loaded(address)) bytes[address] = image.bytes[address];
  }
  return bytes;
}

TEST(IntelHexTest, RecordsThatAreTaken) {
  // The expected bytes are keyed by the flash address they end up at, not by the one in the
  // record. Segment 1000h with offset 0010h is 010010h, which lies in the ROMS1 mirror and so
  // lands at 000010h. Segment 2000h with two bytes at offset FFFFh fills 02FFFFh and then 020000h,
  // not 030000h.
  struct Case {
    const char* name;
    std::string text;
    std::map<uint32_t, uint8_t> bytes;
    // Whether the file addressed the first blocks through the mirror at 010000h.
    bool roms1;
  } cases[] = {
      {"data at 0", ":03000000010203F7\r\n:00000001FF\r\n", {{0, 1}, {1, 2}, {2, 3}}, false},
      {"lower-case digits, LF only, no line break at the end", ":02001000abcd76\n:00000001ff",
       {{0x10, 0xAB}, {0x11, 0xCD}}, false},
      {"lone CR line ends", ":0100000055AA\r:00000001FF\r", {{0, 0x55}}, false},
      {"extended linear address", ":020000040002F8\n:02123400A5A56E\n:00000001FF\n",
       {{0x021234, 0xA5}, {0x021235, 0xA5}}, false},
      {"extended segment address, into the ROMS1 mirror", ":020000021000EC\n:0100100042AD\n:00000001FF\n",
       {{0x000010, 0x42}}, true},
      {"a segment offset wraps within its 64 KB", ":020000022000DC\n:02FFFF001122CD\n:00000001FF\n",
       {{0x02FFFF, 0x11}, {0x020000, 0x22}}, false},
      {"start addresses passed over", ":0400000300001234B3\n:0400000500001234B1\n:01000000FF00\n:00000001FF\n",
       {{0, 0xFF}}, false},
      {"empty lines and trailing blanks", "\r\n:010005007783 \t\r\n\r\n:00000001FF\r\n", {{5, 0x77}}, false},
      {"whatever follows the end is left alone", ":0100000055AA\n:00000001FF\nnot a record\n", {{0, 0x55}}, false},
      {"the ROMS1 mirror comes down to B0 to B2", ":020000040001F9\n:027FFE00ABCD09\n:00000001FF\n",
       {{0x7FFE, 0xAB}, {0x7FFF, 0xCD}}, true},
  };
  for (const Case& c : cases) {
    FlashImage image;
    std::string error;
    EXPECT_TRUE(st10::ParseIntelHex(c.text, "temp", &image, &error)) << c.name << ": " << error;
    EXPECT_EQ(Loaded(image), c.bytes) << c.name;
    // The count must agree with the addresses marked as loaded, so a byte counted twice or not at
    // all shows here.
    EXPECT_EQ(image.count, c.bytes.size()) << c.name;
    EXPECT_EQ(image.roms1, c.roms1) << c.name;
  }
}

TEST(IntelHexTest, RefusalsNameTheLine) {
  // In the checksum case the bytes 03h, 01h, 02h and 03h add up to 09h, so the record needs F7h
  // where it has F6h. In the case that runs past the flash, the first byte at 04FFFFh still fits,
  // and the error names the second one, at 050000h.
  struct Case {
    const char* name;
    std::string text;
    // The start of the expected error, not always all of it: the empty file's row leaves out the
    // end of the message.
    const char* error;
  } cases[] = {
      {"bad checksum", ":0100000055AA\n:03000000010203F6\n:00000001FF\n",
       "temp line 2: checksum F6h, but the record's bytes give F7h"},
      {"no colon", "0100000055AA\n:00000001FF\n", "temp line 1: a record must begin with \":\""},
      {"not hex", ":01000000G5AA\n:00000001FF\n", "temp line 1: column 10 holds something other than hex digits"},
      {"odd digits", ":0100000055A\n", "temp line 1: odd number of hex digits"},
      {"length disagrees", ":0200000055A9\n", "temp line 1: the record says 2 data bytes but holds 1"},
      {"too short", ":0000\n", "temp line 1: a record holds at least 5 bytes, this one 2"},
      {"unknown type", ":00000006FA\n", "temp line 1: record type 06h is not known"},
      {"short extended address", ":0100000401FA\n",
       "temp line 1: an extended address record holds 2 bytes, this one 1"},
      {"overlap", ":020010001122BB\n:01001100AA44\n:00000001FF\n",
       "temp line 2: data at 000011h overlaps data of line 1"},
      {"the hole between the first 32 KB and the mirror", ":01FFFF0042BF\n:00000001FF\n",
       "temp line 1: data at 00FFFFh lies outside the flash"},
      {"a linear record runs on past the flash", ":020000040004F6\n:02FFFF0042437B\n:00000001FF\n",
       "temp line 2: data at 050000h lies outside the flash"},
      {"mirror and low addresses together", ":0100010055A9\n:020000040001F9\n:0100000042BD\n:00000001FF\n",
       "temp line 3: data at 010000h mixes the ROMS1 mirror 010000h-017FFFh (line 3) with 000000h-007FFFh "
       "(line 1); an image uses one of them"},
      {"no end-of-file record", ":0100000055AA\n",
       "temp: no end-of-file record \":00000001FF\"; the file may be cut short"},
      {"no data", ":00000001FF\n", "temp holds no data to program"},
      {"empty", "", "temp: no end-of-file record"},
  };
  for (const Case& c : cases) {
    FlashImage image;
    std::string error;
    EXPECT_FALSE(st10::ParseIntelHex(c.text, "temp", &image, &error)) << c.name;
    // Compares as many characters as the row gives; an error shorter than that counts as
    // different.
    EXPECT_EQ(error.compare(0, std::string(c.error).size(), c.error), 0) << c.name << ": " << error;
    // Several rows have a good data record before the bad one, such as the byte 55h ahead of the
    // bad checksum, and that byte must not be counted either.
    EXPECT_EQ(image.count, 0u) << c.name << ": nothing of a refused file stays loaded";
  }
}

TEST(IntelHexTest, ALongNameIsCutFromTheFront) {
  FlashImage image;
  std::string error;
  // 205 characters, with the telling part at the end.
  const std::string name = std::string(200, 'd') + "/temp";
  // An end record alone is well formed but brings no data, which gives a short, known message to
  // find behind the name.
  EXPECT_FALSE(st10::ParseIntelHex(":00000001FF\n", name, &image, &error));
  EXPECT_EQ(error.compare(0, 3, "..."), 0) << error;
  EXPECT_NE(error.find("dd/temp holds no data to program"), std::string::npos) << error;
  // Shorter than the name by itself, so the name must really have been cut.
  EXPECT_LT(error.size(), 200u);
}

}  // namespace
