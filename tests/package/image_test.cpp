/*
 * Checks how the loaded packages become the image file "temp", and how that file is overwritten
 * afterwards. A normal image is the main data alone; a full one is the main data up to its
 * end-of-file record, followed by the boot data. The tests load packages into the shared records,
 * write the image and compare the file and the console output. The later ones make creating or
 * writing the file fail, to see that such an image never counts as written.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "package/package.h"
#include "tests/testing/package_fixture.h"
#include "platform/platform.h"
#include "platform/testing/test_platform.h"

#if !defined(_WIN32)
#include <sys/resource.h>
#include <unistd.h>

#include <csignal>
#endif

namespace {

// What a scrubbed "temp" must hold: the row seven times over, 7 * 16 = 112 bytes.
const std::string kFiller = [] {
  const unsigned char row[16] = {0x99, 0x99, 0x84, 0x58, 0x06, 0x0C, 0xB2, 0xE2,
                                 0xC6, 0xAA, 0xED, 0xBB, 0xC8, 0x30, 0xC6, 0x57};
  std::string filler;
  for (int copy = 0; copy < 7; ++copy) filler.append(reinterpret_cast<const char*>(row), sizeof row);
  return filler;
}();

// The tag in front is the colour in force when the text was printed.
const char kNoMarkerMarked[] = "<1C>\nError: Could not find end-of-file marker for bootcode \n";

// Takes the package by value, so the caller's package keeps its own data.
TestPackage WithData(TestPackage package, const std::string& data) {
  package.data = data;
  return package;
}

// The members give each test a fresh platform and working folder. Options and settings are global,
// so TearDown resets them; otherwise the debug option set by one test would change how failed
// images are treated in the next.
class ImageTest : public ::testing::Test {
 protected:
  TestPlatform platform;
  TestWorkdir workdir;

  void TearDown() override {
    g_options = UpdateOptions();
    ClearSettings();
  }

  // Loads packages whose data are `mainData` and `bootData`.
  void Load(const std::string& mainData, const std::string& bootData) {
    // A failed ASSERT here leaves only Load, not the test that called it. The output is cleared so
    // that tests see just what the image code prints.
    ASSERT_TRUE(LoadTestPackages(WithData(DefaultMainPackage(), mainData), WithData(DefaultBootPackage(), bootData)));
    platform.ClearOutput();
  }
  std::string Image() const { return workdir.ReadFile("temp"); }
};

// The main data keeps its own end-of-file record here, since nothing follows it.
TEST_F(ImageTest, NormalImageIsTheMainDataByteForByte) {
  const std::string main = DefaultMainPackage().data;
  Load(main, DefaultBootPackage().data);
  ASSERT_TRUE(WriteProgrammingImage(false));
  EXPECT_EQ(Image(), main);
  EXPECT_EQ(platform.Output(), "");
}

// The search is for the upper-case record only. In the partial record case the expected cut is at
// offset 12, at the second record: the colon that breaks off the first match does not begin a new
// one.
TEST_F(ImageTest, FullImageCutsTheMainDataAtItsFirstEndOfFileRecord) {
  struct Case {
    const char* name;
    std::string main;
    std::string expected;  // followed by the whole boot data
  } cases[] = {
      {"the usual layout", ":020000001122CB\r\n:00000001FF\r\n", ":020000001122CB\r\n"},
      {"a second record after the first", ":0100000011EE\r\n:00000001FF\r\n:0100010022DC\r\n:00000001FF\r\n",
       ":0100000011EE\r\n"},
      {"a lower-case record before the upper-case one", ":00000001ff\r\nA:00000001FF", ":00000001ff\r\nA"},
      {"a partial record right before it", "::00000001FF:00000001FF", "::00000001FF"},
      {"the data begins with the record", ":00000001FF\r\n:0100000011EE\r\n", ""},
  };
  const std::string boot = DefaultBootPackage().data;
  for (const Case& c : cases) {
    Load(c.main, boot);
    EXPECT_TRUE(WriteProgrammingImage(true)) << c.name;
    EXPECT_EQ(Image(), c.expected + boot) << c.name;
    // The empty first part of the last case writes nothing and tells nothing.
    EXPECT_EQ(platform.Output(), "") << c.name;
  }
}

// The old image must be gone even though no new one can be made, so "temp" is emptied rather than
// left alone. This failure also releases the data of both packages, which is why each round loads
// them again.
TEST_F(ImageTest, FullUpdateWithoutAnUpperCaseRecordStopsAndLeavesTempEmpty) {
  for (const char* main : {":0100000011EE\r\n:00000001ff\r\n", ":0100000011EE\r\n"}) {
    Load(main, DefaultBootPackage().data);
    workdir.WriteFile("temp", "an image left by an earlier run");
    platform.ClearOutput();
    EXPECT_FALSE(WriteProgrammingImage(true));
    EXPECT_EQ(platform.Marked(), kNoMarkerMarked);
    EXPECT_EQ(CurrentConsoleColour(), kColourNormal);
    EXPECT_TRUE(workdir.Exists("temp"));
    EXPECT_EQ(Image(), "");
    // Both packages have given back their data.
    EXPECT_EQ(GetMainPackage().dataLength, 0);
    EXPECT_EQ(GetBootPackage().dataLength, 0);
    EXPECT_EQ(GetBootPackage().data, nullptr);
  }
}

TEST_F(ImageTest, ImageReplacesALongerLeftoverEntirely) {
  Load(DefaultMainPackage().data, DefaultBootPackage().data);
  // One Load serves both rounds, as writing an image leaves the packages loaded.
  for (bool full : {false, true}) {
    workdir.WriteFile("temp", std::string(100000, 'L'));
    ASSERT_TRUE(WriteProgrammingImage(full));
    std::string image = Image();
    EXPECT_EQ(image.find('L'), std::string::npos);
    // The offset of the record is the number of main bytes kept before it.
    EXPECT_EQ(image.size(), full ? DefaultMainPackage().data.find(":00000001FF") + DefaultBootPackage().data.size()
                                 : DefaultMainPackage().data.size());
  }
}

// The earlier contents are empty, shorter than the 112 bytes of filler, just as long, and far
// longer, so both a short write and a leftover tail would show.
TEST_F(ImageTest, ScrubLeavesExactlyTheFillerWhateverWasThere) {
  for (const std::string& before : {std::string(), std::string(5, 'x'), std::string(112, 'y'), std::string(200000, 'z')}) {
    workdir.WriteFile("temp", before);
    ScrubProgrammingImage();
    EXPECT_EQ(Image(), kFiller) << before.size();
  }
  // And after a real image.
  Load(DefaultMainPackage().data, DefaultBootPackage().data);
  ASSERT_TRUE(WriteProgrammingImage(true));
  ScrubProgrammingImage();
  EXPECT_EQ(Image(), kFiller);
  EXPECT_EQ(platform.Output(), "");
}

TEST_F(ImageTest, ScrubMakesTheFileWhenThereIsNone) {
  workdir.Remove("temp");
  ScrubProgrammingImage();
  EXPECT_EQ(Image(), kFiller);
}

// An image that cannot be made must not count as written: the flash library
// would load whatever "temp" held before.
TEST_F(ImageTest, ImageThatCannotBeCreatedYieldsFalseAfterItsWriteErrors) {
  Load(DefaultMainPackage().data, DefaultBootPackage().data);
  workdir.Remove("temp");
  // A folder of that name cannot be opened as a file, which makes creation fail for any user.
  ASSERT_TRUE(std::filesystem::create_directory(workdir.Folder() + "/temp"));
  EXPECT_FALSE(WriteProgrammingImage(false));
  EXPECT_EQ(platform.Marked(), "Write Error\n");
  platform.ClearOutput();
  EXPECT_FALSE(WriteProgrammingImage(true));
  // The full image is two writes, the cut main data and the boot data; the second is tried even
  // after the first has failed, hence two messages.
  EXPECT_EQ(platform.Marked(), "Write Error\nWrite Error\n");
  // The scrub reports in the same way and does not stop.
  platform.ClearOutput();
  ScrubProgrammingImage();
  EXPECT_EQ(platform.Marked(), "Write Error\n");
  // The packages keep their data: only the missing end-of-file record
  // releases it.
  EXPECT_GT(GetMainPackage().dataLength, 0);
}

// Without an open file a write normally reports an error, but a length of zero returns before
// that, even with a null pointer.
TEST_F(ImageTest, WritesOfNothingNeverReport) {
  workdir.Remove("temp");
  ASSERT_TRUE(std::filesystem::create_directory(workdir.Folder() + "/temp"));
  CreateImageFile("temp");
  EXPECT_EQ(WriteImageBytes(nullptr, 0), 0);
  CloseImageFile();
  EXPECT_EQ(platform.Output(), "");
}

// One image file is open at a time, and it is shared state: a second create neither replaces it
// nor makes its own file, so a close must come first.
TEST_F(ImageTest, CreateWhileOpenAndCloseWhileClosedDoNothing) {
  CreateImageFile("first");
  CreateImageFile("second");  // the first stays the open one
  const uint8_t bytes[] = {'a', 'b'};
  EXPECT_EQ(WriteImageBytes(bytes, 2), 2);
  CloseImageFile();
  CloseImageFile();
  EXPECT_EQ(workdir.ReadFile("first"), "ab");
  EXPECT_FALSE(workdir.Exists("second"));
  // Closed means closed: a write now has no file to go to.
  EXPECT_EQ(WriteImageBytes(bytes, 2), 0);
  EXPECT_EQ(platform.Output(), "Write Error\n");
  EXPECT_EQ(workdir.ReadFile("first"), "ab");
}

#if !defined(_WIN32)
// /dev/full opens for writing but fails each write for lack of space, so here creation succeeds
// and the failure shows only when the bytes go out.
TEST_F(ImageTest, ImageOnAFullDiskYieldsFalse) {
  if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full";
  Load(DefaultMainPackage().data, DefaultBootPackage().data);
  workdir.Remove("temp");
  ASSERT_EQ(symlink("/dev/full", (workdir.Folder() + "/temp").c_str()), 0);
  EXPECT_FALSE(WriteProgrammingImage(false));
  EXPECT_EQ(platform.Output(), "Write Error\n");
}

// Writes that stop part of the way, by a limit on the size of files the
// process may write.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    // Passing the limit raises SIGXFSZ, which by default ends the process; ignored, it lets the
    // write fail with an error instead. It must be ignored before the limit is set.
    previousHandler_ = std::signal(SIGXFSZ, SIG_IGN);
    getrlimit(RLIMIT_FSIZE, &previous_);
    struct rlimit limit = previous_;
    // Only the soft limit is lowered. The hard limit stays, so the destructor may raise the soft
    // one again without privileges.
    limit.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &previous_);
    std::signal(SIGXFSZ, previousHandler_);
  }

 private:
  struct rlimit previous_;
  void (*previousHandler_)(int);
};

TEST_F(ImageTest, PartlyWrittenImageIsScrubbedAndYieldsFalse) {
  // 200 bytes make twelve records of 45 characters, one of 29 and the end record of 13, 582 in
  // all.
  const std::string main = IntelHex(0x8000, std::string(200, 'M'));  // well over the limit
  Load(main, DefaultBootPackage().data);
  workdir.WriteFile("temp", "stale");
  {
    // The scrub runs inside the call, still under the limit, and succeeds because its 112 bytes
    // are fewer than 300. The block lifts the limit before the results are checked.
    FileSizeLimit limit(300);
    EXPECT_FALSE(WriteProgrammingImage(false));
  }
  EXPECT_EQ(platform.Output(), "Write Error\n");
  EXPECT_EQ(Image(), kFiller);  // no part of the firmware stays behind
}

TEST_F(ImageTest, PartlyWrittenImageStaysAsWrittenUnderDebug) {
  const std::string main = IntelHex(0x8000, std::string(200, 'M'));
  Load(main, DefaultBootPackage().data);
  g_options.debug = true;
  {
    FileSizeLimit limit(300);
    // The first write stops at 300 of its 569 characters and the second finds no room at all, so
    // both report. With debug on the scrub is left out and the partial image stays.
    EXPECT_FALSE(WriteProgrammingImage(true));
  }
  EXPECT_EQ(platform.Output(), "Write Error\nWrite Error\n");
  EXPECT_EQ(Image(), main.substr(0, 300));
}
#endif

}  // namespace
