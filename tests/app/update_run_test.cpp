// The whole program on the virtual clock: the start-up, the search and the
// firmware update with the flash library's own core against the simulated
// ECU, whose flash then holds the new firmware.
#include <gtest/gtest.h>

#include "app/app.h"
#include "ecu/ecu.h"
#include "flash/flash_library.h"
#include "tests/flash/core_table.h"
#include "tests/testing/package_fixture.h"
#include "platform/platform.h"
#include "platform/testing/test_platform.h"
#include "sim/ecu_model.h"
#include "sim/testing/sim_serial_driver.h"
#include "st10flasher/core.h"
#include "tools/firmware_image.h"

namespace {

// Packs the chosen image as Intel HEX under the given version. A failed build is only recorded,
// because ASSERT_TRUE cannot be used in a function that returns a value, and the test goes on with
// whatever segments there are.
TestPackage Firmware(const FirmwareImageOptions& choice, int major, int minor, int build) {
  std::vector<ImageSegment> segments;
  std::string problem;
  EXPECT_TRUE(MakeFirmwareImage(choice, &segments, &problem)) << problem;
  TestPackage package;
  package.values.firmMajor = major;
  package.values.firmMinor = minor;
  package.values.firmBuild = build;
  package.values.dateStamp = "15/03/2024";
  package.data = IntelHexText(segments);
  return package;
}

TestPackage MainCode(int major, int minor, int build) {
  FirmwareImageOptions choice;
  choice.main = true;
  choice.major = major;
  choice.minor = minor;
  choice.build = build;
  return Firmware(choice, major, minor, build);
}

// Boot code has no build number here, so the package gets build 0, and its version travels in the
// firm fields: BootCode(1, 4) yields firmMajor 1 and firmMinor 4.
TestPackage BootCode(int major, int minor) {
  FirmwareImageOptions choice;
  choice.boot = true;
  choice.bootMajor = major;
  choice.bootMinor = minor;
  return Firmware(choice, major, minor, 0);
}

class UpdateRunTest : public ::testing::Test {
 protected:
  UpdateRunTest() {
    workdir.WritePackages(MainCode(2, 1, 0), BootCode(1, 4));
    sim::EcuSetup setup;
    setup.state.identity = {2, 0, 5, 1, 3, 4660, 2, 3};  // firmware 2.0.5, boot code 1.3
    setup.autoPowerCycleMs = 300;  // the technician cycles the power when asked
    ecu = std::make_unique<sim::EcuModel>(setup, platform.NowUs());
    driver.Attach("COM3", *ecu);
    // The function table bound below is global and outlives a test, so each new fixture binds it
    // afresh.
    st10::ResetLibrary();
    BindFlasherCore(g_flashLibrary);
  }

  // One run of the program; the connection it leaves open goes with the
  // process, as at the end of a real run.
  int Run(std::vector<std::string> words, const std::string& keys) {
    DisconnectPort();
    // Output() then holds this run's text alone; otherwise a second Run could pass on the version
    // text the first one printed.
    platform.ClearOutput();
    platform.Type(keys, platform.NowMs() + 2000);  // typed after the start-up's pause
    return RunTavoUpdate(words);
  }

  TestPlatform platform;
  TestWorkdir workdir;
  sim::SimSerialDriver driver{platform};
  std::unique_ptr<sim::EcuModel> ecu;
};

TEST_F(UpdateRunTest, UpdateProgramsTheNewFirmwareAndGetInfoShowsIt) {
  EXPECT_EQ(Run({"tavoupdate"}, "y"), 0) << platform.Output();
  EXPECT_NE(platform.Output().find("You are upgrading from : V2.0.5 to V2.1.0\n"), std::string::npos);
  // The boot code package holds 1.4, yet 1.3 stays: a run without /FULLUPDATE leaves the boot code
  // alone.
  EXPECT_NE(platform.Output().find("Your ECU now has firmware version  2.1.0\n"
                                   "                     Bootcode Version  1.3\n"),
            std::string::npos)
      << platform.Output();
  EXPECT_EQ(workdir.ReadFile("temp").size(), 112u);

  // The same simulated ECU serves this run, so the version shown is the one the first run
  // programmed.
  EXPECT_EQ(Run({"tavoupdate", "/getinfo"}, "k"), 0) << platform.Output();
  EXPECT_NE(platform.Output().find("Your ECU now has firmware version  2.1.0\n"), std::string::npos);
}

TEST_F(UpdateRunTest, FullUpdateProgramsTheBootCodeToo) {
  EXPECT_EQ(Run({"tavoupdate", "/FULLUPDATE", "/F", "/DEBUG"}, "k"), 0) << platform.Output();
  ecu->RunUntil(platform.NowUs());
  // From 2.0.5 and 1.3, minor 1 and boot minor 4 show that both packages went in.
  EXPECT_EQ(ecu->State().identity.firmwareMinor, 1);
  EXPECT_EQ(ecu->State().identity.bootMinor, 4) << platform.Output();
}

TEST_F(UpdateRunTest, ImageReachingTheBootCodeIsRefusedWithoutAFullUpdate) {
  FirmwareImageOptions both;
  both.main = both.boot = true;
  both.major = 2;
  both.minor = 1;
  both.bootMajor = 1;
  both.bootMinor = 4;
  // Replaces the fixture's firmware package with one that holds both codes. At 2.1.0 it is still
  // newer than the ECU's 2.0.5, so the version is no ground for the refusal.
  workdir.WritePackages(Firmware(both, 2, 1, 0), BootCode(1, 4));
  EXPECT_EQ(Run({"tavoupdate"}, "yk"), 1);
  EXPECT_NE(platform.Output().find("Error: Detected bootcode. Bootcode must not be present in update\n\nPress key"),
            std::string::npos)
      << platform.Output();
  ecu->RunUntil(platform.NowUs());
  // Build 5 belongs to the old 2.0.5; after programming 2.1.0 it would be 0.
  EXPECT_EQ(ecu->State().identity.firmwareBuild, 5) << "nothing erased";
}

}  // namespace
