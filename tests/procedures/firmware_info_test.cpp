/*
 * Checks how the ECU's firmware information is requested, validated, displayed and compared with
 * the loaded package. Tests of ShowEcuInfo and CheckBeforeUpdate run the whole path against a
 * simulated ECU, while ShowFirmwareInfo is also called directly with replies built by Info, which
 * needs no port. Table cases create their own platform, so output, keys and clock start afresh.
 * Port state is shared between cases, so those that open a port must disconnect before their local
 * driver and model go away.
 */
#include "tests/procedures/procedure_test.h"

namespace {

using Bytes = std::vector<uint8_t>;

class FirmwareInfoTest : public ProcedureTest {};

TEST_F(FirmwareInfoTest, ShowEcuInfoDisplaysTheReplyWithoutAskingTheMode) {
  Ecu(sim::CodeKind::kBoot);
  EXPECT_TRUE(ShowEcuInfo(portName));
  EXPECT_EQ(platform.Marked(), DefaultDisplay());
  // FW1 followed by its checksum, low byte first: 46h + 57h + 31h = CEh, and 10000h - CEh = FF32h,
  // sent as 32h FFh. No wakeup byte comes before it, which shows that the mode is not asked.
  EXPECT_EQ(Written(), (Bytes{0x46, 0x57, 0x31, 0x32, 0xFF}));
  EXPECT_EQ(Frames(), std::vector<std::string>{"FW1"});
  EXPECT_EQ(platform.Sleeps(), (std::vector<uint32_t>{100, 100}));
  EXPECT_TRUE(PortConnected()) << "left open";
  EXPECT_EQ(driver.OpenPorts(), 1);
}

// Distinct values in each position reveal swapped bytes. Serial numbers 40000 and 65535 would turn
// negative if read as signed 16 bits. The last case keeps revision 1 because a reply of nothing
// but zeros fails the checksum, as the next test shows.
TEST_F(FirmwareInfoTest, FieldsComeFromTheirBytes) {
  struct Case {
    sim::EcuIdentity identity;
    std::string display;
  } cases[] = {
      {{2, 1, 0, 1, 3, 4660, 2, 3}, Display("2.1.0", "1.3", 4660, 2, 3)},
      {{7, 12, 200, 9, 4, 40000, 7, 1}, Display("7.12.200", "9.4", 40000, 7, 1)},
      {{255, 255, 255, 255, 255, 65535, 255, 255}, Display("255.255.255", "255.255", 65535, 255, 255)},
      {{0, 0, 0, 0, 0, 0, 0, 1}, Display("0.0.0", "0.0", 0, 0, 1)},
  };
  for (const Case& c : cases) {
    TestPlatform local;
    sim::SimSerialDriver localDriver(local);
    sim::EcuSetup setup;
    setup.state.identity = c.identity;
    sim::EcuModel model(setup);
    localDriver.Attach("COM3", model);
    EXPECT_TRUE(ShowEcuInfo(portName));
    EXPECT_EQ(local.Output(), c.display);
    // ShowEcuInfo leaves the port open after success, so it is closed here while the driver and
    // model it uses still exist.
    DisconnectPort();
  }
}

// The order of the checks decides the message. A 2-byte reply has the wrong length too, but is
// reported as a checksum error because that check comes first; only a reply with a right checksum,
// such as the 17-byte one, gets as far as the length message.
TEST_F(FirmwareInfoTest, ReplyIsCheckedForDataThenChecksumThenLength) {
  struct Case {
    const char* name;
    void (*fault)(sim::EcuSetup&);
    const char* message;
  } cases[] = {
      {"no reply", [](sim::EcuSetup& s) { s.faults.silent = true; },
       "\nGetting firmware information......Failed : No data received from ECU\n"},
      // Both sleeps (the exchange's and the reception's) have passed.
      {"reply too late", [](sim::EcuSetup& s) { s.faults.lateMs = 205; },
       "\nGetting firmware information......Failed : No data received from ECU\n"},
      {"checksum wrong", [](sim::EcuSetup& s) { s.faults.infoReply = sim::InfoReplyFault::kBadChecksum; },
       "Failed : Checksum errors\n"},
      {"17 bytes with a right checksum",
       [](sim::EcuSetup& s) { s.faults.infoReply = sim::InfoReplyFault::kSeventeenBytes; },
       "Error :Un-expected no. bytes after requesting firmware information\n"},
      {"2 bytes", [](sim::EcuSetup& s) { s.faults.infoReply = sim::InfoReplyFault::kTwoBytes; },
       "Failed : Checksum errors\n"},
      {"refused", [](sim::EcuSetup& s) { s.faults.refuse["FW1"] = 11; }, "Failed : Checksum errors\n"},
      // Their checksum 65536 cannot be sent in 16 bits.
      {"first 14 bytes all zero", [](sim::EcuSetup& s) { s.state.identity = {0, 0, 0, 0, 0, 0, 0, 0}; },
       "Failed : Checksum errors\n"},
  };
  for (const Case& c : cases) {
    TestPlatform local;
    sim::SimSerialDriver localDriver(local);
    sim::EcuSetup setup = Setup();
    // The fault goes into the setup before the model is built from it.
    c.fault(setup);
    sim::EcuModel model(setup);
    localDriver.Attach("COM3", model);
    EXPECT_FALSE(ShowEcuInfo(portName)) << c.name;
    EXPECT_EQ(local.Marked(), std::string(c.message) + "Error : unable to obtain firmware information\n") << c.name;
    DisconnectPort();
  }
}

TEST_F(FirmwareInfoTest, RequestFirmwareInfoLeavesTheReplyInTheCallersBuffer) {
  Ecu();
  ASSERT_TRUE(ConnectPort(portName));
  uint8_t reply[kFirmwareReplyCapacity];
  // A filler that differs from the expected data, so that byte 16, the first one behind the
  // 16-byte reply, shows whether anything was stored past the end.
  std::memset(reply, 0xEE, sizeof reply);
  // A nonzero mark, without which the check for clearing at the end could pass on a buffer that
  // was already zero.
  ReceiveBuffer[0] = 'x';
  EXPECT_TRUE(RequestFirmwareInfo(reply));
  EXPECT_EQ(platform.Output(), "") << "a good exchange prints nothing";
  const FirmwareInfo info = FirmwareInfo::From(reply);
  // 4660 is 1234h, which Info and the ECU's reply format hold low byte first, as 34h 12h.
  EXPECT_EQ(info.SerialNumber(), 4660);
  EXPECT_EQ(info.ecuType, 2);
  EXPECT_EQ(info.hardwareRevision, 3);
  EXPECT_EQ(info.firmwareMinor, 1);
  EXPECT_EQ(info.firmwareMajor, 2);
  EXPECT_EQ(info.bootMinor, 3);
  EXPECT_EQ(info.bootMajor, 1);
  EXPECT_EQ(reply[16], 0xEE) << "nothing stored behind the reply";
  EXPECT_EQ(ReceiveBuffer[0], 0) << "the shared buffer is cleared all the same";
}

// Only the firmware version varies. Boot code 1.3, serial number 4660 and type 2 are fixed, so
// ECUs compared with this block must have those values. The hardware revision does not appear in
// compare mode.
const char kCompareBlock[] =
    "\n"
    "   Current ECU firmware information \n"
    "   -----------------------\n"
    "   ECU firmware version   = %s\n"
    "   Bootcode Version       = 1.3\n"
    "\n"
    "   Other information \n"
    "   -----------------------\n"
    "   Board S/N              = 4660\n"
    "   ECU type               = 2\n";

// Replaces the two characters of the placeholder by hand; the block must keep exactly one, since
// find takes the first and a missing one would make replace throw.
std::string CompareBlock(const std::string& version) {
  std::string text = kCompareBlock;
  return text.replace(text.find("%s"), 2, version);
}

const char kDowngrade[] =
    "<1C>\n                Warning : You are downgrading your ECU firmware              \n\n"
    "     Downgrading from : ";
const char kSameVersion[] =
    "<1C>\n                Warning : ECU firmware matches update version\n\n"
    "     There is no need to upgrade from : ";
const char kQuestion[] = "\n     Do you want to continue with update? Y/N <07>";

// Versions compare as one number with weights 65536, 256 and 1, so large parts carry. Package
// 2.0.300 is 131072 + 300 = 131372, more than the 131328 of ECU version 2.1.0, and so counts as an
// upgrade. An upgrade asks nothing and pauses 3000 ms; an equal or older package asks Y/N without
// a pause. End of input counts as one key read and means no.
TEST_F(FirmwareInfoTest, CompareModeWarnsAsksAndReportsAnUpgrade) {
  struct Case {
    const char* name;
    int packageMajor, packageMinor, packageBuild;
    int major, minor, build;  // the ECU's
    const char* keys;
    bool result;
    std::string after;  // what follows the block
    int keysRead;
    std::vector<uint32_t> sleeps;
  } cases[] = {
      {"upgrade: 2.1.0 is less than 2.0.300", 2, 0, 300, 2, 1, 0, "", true,
       "\n     You are upgrading from : V2.1.0 to V2.0.300\n", 0, {3000}},
      {"upgrade by build", 2, 1, 1, 2, 1, 0, "", true, "\n     You are upgrading from : V2.1.0 to V2.1.1\n", 0,
       {3000}},
      {"same version, y", 2, 1, 0, 2, 1, 0, "y", true,
       kSameVersion + std::string("V2.1.0 to V2.1.0\n") + kQuestion + "\n", 1, {}},
      {"same version, other keys ignored, then n", 2, 1, 0, 2, 1, 0, "\r\x1b q\nN", false,
       kSameVersion + std::string("V2.1.0 to V2.1.0\n") + kQuestion + "\n", 6, {}},
      {"downgrade, n", 2, 1, 0, 3, 0, 0, "n", false,
       kDowngrade + std::string("V3.0.0 to V2.1.0\n") + kQuestion + "\n", 1, {}},
      {"downgrade, Escape then Y", 2, 1, 0, 2, 1, 1, "\x1bY", true,
       kDowngrade + std::string("V2.1.1 to V2.1.0\n") + kQuestion + "\n", 2, {}},
      {"downgrade, end of input", 2, 1, 0, 2, 2, 0, "", false,
       kDowngrade + std::string("V2.2.0 to V2.1.0\n") + kQuestion + "\n", 1, {}},
      // Too big for 32 bits: still a newer package.
      {"package 40000.0.0", 40000, 0, 0, 255, 255, 255, "", true,
       "\n     You are upgrading from : V255.255.255 to V40000.0.0\n", 0, {3000}},
      {"package minor 300 carries into the major: 1.300.0 is 2.44.0", 1, 300, 0, 2, 1, 0, "", true,
       "\n     You are upgrading from : V2.1.0 to V1.300.0\n", 0, {3000}},
  };
  for (const Case& c : cases) {
    TestPlatform local;
    TestPackage mainPackage = DefaultMainPackage();
    mainPackage.values.firmMajor = c.packageMajor;
    mainPackage.values.firmMinor = c.packageMinor;
    mainPackage.values.firmBuild = c.packageBuild;
    // Replaces the 2.1.0 package loaded by the fixture, as the comparison takes the package's
    // version from what is loaded.
    ASSERT_TRUE(LoadTestPackages(mainPackage));
    local.Type(c.keys);
    const std::string version =
        std::to_string(c.major) + "." + std::to_string(c.minor) + "." + std::to_string(c.build);
    // Info's default boot code 1.3 is what CompareBlock expects.
    EXPECT_EQ(ShowFirmwareInfo(kCompareMode, Info(4660, 2, 3, c.major, c.minor, c.build)), c.result) << c.name;
    EXPECT_EQ(local.Marked(), CompareBlock(version) + c.after) << c.name;
    EXPECT_EQ(local.KeysRead(), c.keysRead) << c.name;
    EXPECT_EQ(local.Sleeps(), c.sleeps) << c.name;
  }
}

TEST_F(FirmwareInfoTest, DisplayModeShowsTheRevisionAndAsksNothing) {
  // The waiting n would decline if a question were asked; it must stay unread.
  platform.Type("n");
  EXPECT_TRUE(ShowFirmwareInfo(kDisplayMode, Info(65535, 7, 9, 3, 0, 0, 2, 11)));
  EXPECT_EQ(platform.Output(), Display("3.0.0", "2.11", 65535, 7, 9));
  EXPECT_EQ(platform.KeysRead(), 0);
}

const char kUpgradeFrom200[] = "\n     You are upgrading from : V2.0.0 to V2.1.0\n";

TEST_F(FirmwareInfoTest, CheckBeforeUpdateReportsEachModeAndGoesOn) {
  struct Case {
    sim::CodeKind code;
    std::string report;
  } cases[] = {
      {sim::CodeKind::kMain, "   ECU is running in........<79>NORMAL MODE\n\n<07>"},
      {sim::CodeKind::kSafe,
       "   ECU is running in........<1C>SAFE MODE\n\n<07>"
       "Last update was unseccesful or memory is corrupted\n"
       "Please contact your Tavo Dealer or Tavo forum on www.example.com/dealers\n\n"},
      {sim::CodeKind::kBoot,
       "   ECU is running in........<1C>BOOT MODE\n\n"
       "Warning : Last update was not complete. Engine will not start in this mode.\n"
       "          Continue with update to boot main code.\n\n<07>"},
  };
  for (const Case& c : cases) {
    TestPlatform local;
    sim::SimSerialDriver localDriver(local);
    sim::EcuSetup setup = Setup(c.code);
    // Makes the package newer, so the check passes without a question and no keys need to be
    // typed.
    setup.state.identity.firmwareMinor = 0;  // 2.0.0 against the package's 2.1.0
    sim::EcuModel model(setup);
    localDriver.Attach("COM3", model);
    EXPECT_TRUE(CheckBeforeUpdate(portName));
    EXPECT_EQ(local.Marked(), c.report + CompareBlock("2.0.0") + kUpgradeFrom200);
    EXPECT_TRUE(PortConnected()) << "EnterBootMode goes on over it";
    // Brings the model up to the platform's time before its frames are counted; bytes still on
    // their way would otherwise be missing.
    model.RunUntil(local.NowUs());
    EXPECT_EQ(model.Frames().size(), 2u) << "one wakeup and FW1";
    DisconnectPort();
  }
}

// The frame counts show how far each check got. A silent ECU still records what it receives: 20
// frames against the usual 2, so the query is repeated before the check gives up. The other two
// cases reach FW1 and stop on its reply or on the user's answer.
TEST_F(FirmwareInfoTest, CheckBeforeUpdateStops) {
  struct Case {
    const char* name;
    void (*fault)(sim::EcuSetup&);
    const char* keys;
    std::string ending;
    size_t frames;
  } cases[] = {
      {"no answer to the mode query", [](sim::EcuSetup& s) { s.faults.silent = true; }, "",
       "\n\n Did not receave response from ECU\n", 20},
      {"firmware information not obtained",
       [](sim::EcuSetup& s) { s.faults.infoReply = sim::InfoReplyFault::kBadChecksum; }, "",
       "   ECU is running in........<79>NORMAL MODE\n\n<07>Failed : Checksum errors\n"
       "Error : unable to obtain firmware information\n",
       2},
      {"same version declined", [](sim::EcuSetup&) {}, "n",
       "   ECU is running in........<79>NORMAL MODE\n\n<07>" + CompareBlock("2.1.0") + kSameVersion +
           "V2.1.0 to V2.1.0\n" + kQuestion + "\n",
       2},
  };
  for (const Case& c : cases) {
    TestPlatform local;
    sim::SimSerialDriver localDriver(local);
    sim::EcuSetup setup = Setup();
    c.fault(setup);
    sim::EcuModel model(setup);
    localDriver.Attach("COM3", model);
    local.Type(c.keys);
    EXPECT_FALSE(CheckBeforeUpdate(portName)) << c.name;
    // Compares the whole output, so it also proves that nothing is printed after the stop.
    EXPECT_EQ(local.Marked(), c.ending) << c.name;
    model.RunUntil(local.NowUs());
    EXPECT_EQ(model.Frames().size(), c.frames) << c.name;
    DisconnectPort();
  }
}

}  // namespace
