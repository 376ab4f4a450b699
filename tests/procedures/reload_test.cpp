/*
 * Tests ReloadEcu from the mode query through the user's consent to the verdict on the ECU's
 * reply, and SendReloadCommand by itself. The mode is checked first, then the question is asked,
 * and only a yes sends the Q command, so each test looks at the bytes written or the reloads
 * counted as well as at the output. A model must be run up to the platform's time before its state
 * is read. The port stays open after a run, so table cases disconnect before their driver and
 * model are destroyed.
 */
#include "tests/procedures/procedure_test.h"

namespace {

using Bytes = std::vector<uint8_t>;

class ReloadTest : public ProcedureTest {};

const char kQuestion[] =
    "<1C>\n   Re-loading new ECU data.  \n"
    "   This will clear ALL existing data. Is this ok Y/N ?";
const char kReloading[] = "<07>\n\n    Reloading ECU. Do not interrupt this process....";
// Marked() shows a colour where text follows it: the normal colour at the
// end is checked on its own.
const char kComplete[] = "<79> SUCCESS<07>\n<79>\n    Reload complete    \n";

TEST_F(ReloadTest, ConsentThenQThenTheTaskResults) {
  sim::EcuModel& model = Ecu();
  platform.Type("y");
  EXPECT_TRUE(ReloadEcu(portName));
  EXPECT_EQ(platform.Marked(), kQuestion + std::string(kReloading) + kComplete);
  EXPECT_EQ(CurrentConsoleColour(), kColourNormal);
  // The wakeup, then Q with 0Dh, 1Ah and 23h, each followed by a zero. The checksum leaves the
  // wakeup out: 51h + 0Dh + 1Ah + 23h = 9Bh, and 10000h - 9Bh = FF65h, sent low byte first.
  EXPECT_EQ(Written(), (Bytes{'w', 0x51, 0x0D, 0x00, 0x1A, 0x00, 0x23, 0x00, 0x65, 0xFF}));
  // The last two are the wait for the reload and the reception's own, which together give the ECU
  // about 5100 ms to answer.
  EXPECT_EQ(platform.Sleeps(), (std::vector<uint32_t>{100, 100, 5000, 100}));
  model.RunUntil(platform.NowUs());
  EXPECT_EQ(model.State().reloads, 1);
  EXPECT_TRUE(PortConnected()) << "left open";
}

TEST_F(ReloadTest, SafeModeReloadsToo) {
  sim::EcuModel& model = Ecu(sim::CodeKind::kSafe);
  platform.Type("Y");
  EXPECT_TRUE(ReloadEcu(portName));
  model.RunUntil(platform.NowUs());
  EXPECT_EQ(model.State().reloads, 1);
}

TEST_F(ReloadTest, ReplyIsJudgedByItsFirstByteThenByItsTasks) {
  struct Case {
    const char* name;
    void (*ecu)(sim::EcuSetup&);
    bool result;
    std::string ending;  // after "Reloading ECU...."
  } cases[] = {
      {"\"$\" alone", [](sim::EcuSetup& s) { s.state.reloadResults = "$"; }, true, kComplete},
      {"three tasks done", [](sim::EcuSetup& s) { s.state.reloadResults = "$$$"; }, true, kComplete},
      {"\"$$?\"", [](sim::EcuSetup& s) { s.state.reloadResults = "$$?"; }, false,
       "Error: 1 errors detected. 2 tasks where successful\n"},
      {"other bytes count as neither", [](sim::EcuSetup& s) { s.state.reloadResults = "$x??z$$"; }, false,
       "Error: 2 errors detected. 3 tasks where successful\n"},
      {"\"?\" first", [](sim::EcuSetup& s) { s.state.reloadResults = "?$$"; }, false, "<1C> FAILED<07>\n"},
      {"other byte first", [](sim::EcuSetup& s) { s.state.reloadResults = "x$"; }, false, "<1C> FAILED<07>\n"},
      {"refused with code 4", [](sim::EcuSetup& s) { s.faults.refuse["Q"] = 4; }, false, "<1C> FAILED<07>\n"},
      {"just in time", [](sim::EcuSetup& s) { s.state.reloadMs = 5090; }, true, kComplete},
      // Past the 5000 ms wait and the reception's own 100 ms.
      {"late", [](sim::EcuSetup& s) { s.state.reloadMs = 5100; }, false, "<1C> FAILED"},
      {"no reply", [](sim::EcuSetup& s) { s.faults.ignore = "Q"; }, false, "<1C> FAILED"},
  };
  for (const Case& c : cases) {
    TestPlatform local;
    sim::SimSerialDriver localDriver(local);
    sim::EcuSetup setup = Setup();
    c.ecu(setup);
    sim::EcuModel model(setup);
    localDriver.Attach("COM3", model);
    local.Type("y");
    EXPECT_EQ(ReloadEcu(portName), c.result) << c.name;
    EXPECT_EQ(local.Marked(), kQuestion + std::string(kReloading) + c.ending) << c.name;
    // Needed because the late and missing replies print nothing after FAILED, so Marked() cannot
    // show that the colour was restored.
    EXPECT_EQ(CurrentConsoleColour(), kColourNormal) << c.name;
    DisconnectPort();
  }
}

// Each ignored key still counts as read, and so does the end of input, which means no: "xz" takes
// 3 reads, x, z and the end.
TEST_F(ReloadTest, OnlyYOrNAnswerTheQuestion) {
  struct Case {
    const char* keys;
    bool reloaded;
    int keysRead;
  } cases[] = {
      {"y", true, 1}, {"Y", true, 1}, {"n", false, 1}, {"N", false, 1},
      {"\r\n\x1b qy", true, 6}, {"\x1b\rn", false, 3}, {"", false, 1},  // end of input: N
      {"xz", false, 3},
  };
  for (const Case& c : cases) {
    TestPlatform local;
    sim::SimSerialDriver localDriver(local);
    sim::EcuModel model(Setup());
    localDriver.Attach("COM3", model);
    local.Type(c.keys);
    EXPECT_EQ(ReloadEcu(portName), c.reloaded) << c.keys;
    EXPECT_EQ(local.KeysRead(), c.keysRead) << c.keys;
    model.RunUntil(local.NowUs());
    EXPECT_EQ(model.State().reloads, c.reloaded ? 1 : 0) << c.keys;
    if (!c.reloaded) {
      EXPECT_EQ(local.Marked(), kQuestion) << "nothing more is printed, nothing is sent";
      EXPECT_EQ(CurrentConsoleColour(), kColourNormal);
      // The wakeup of the mode query has already gone out when the question is asked; a refusal
      // must add nothing to it.
      EXPECT_EQ(localDriver.Written("COM3"), Bytes{'w'}) << c.keys;
    }
    DisconnectPort();
  }
}

TEST_F(ReloadTest, RefusedBeforeTheQuestion) {
  struct Case {
    const char* name;
    sim::EcuSetup setup;
    std::string output;
  } cases[] = {
      {"boot mode", Setup(sim::CodeKind::kBoot),
       "<1C> FAILED<07>\n\nError : Bootmode detected.  Reload can only done in normal/safe mode\n"
       "            Reload requested failed\n"},
      {"no answer", [] {
         sim::EcuSetup s = Setup();
         s.faults.silent = true;
         return s;
       }(),
       "\n\n Did not receave response from ECU\n"},
  };
  for (const Case& c : cases) {
    TestPlatform local;
    sim::SimSerialDriver localDriver(local);
    sim::EcuModel model(c.setup);
    localDriver.Attach("COM3", model);
    // Consent is ready in the input, so KeysRead() being 0 proves that the refusal comes before
    // the question.
    local.Type("y");
    EXPECT_FALSE(ReloadEcu(portName)) << c.name;
    EXPECT_EQ(local.Marked(), c.output) << c.name;
    EXPECT_EQ(local.KeysRead(), 0) << c.name;
    model.RunUntil(local.NowUs());
    EXPECT_EQ(model.State().reloads, 0) << c.name;
    for (uint8_t byte : localDriver.Written("COM3")) EXPECT_EQ(byte, 'w') << c.name << ": only wakeups";
    DisconnectPort();
  }
}

TEST_F(ReloadTest, SendReloadCommandPlacesEachParameterBeforeAZero) {
  Ecu();
  ASSERT_TRUE(ConnectPort(portName));
  // Called without ReloadEcu, so no wakeup precedes the command. The values add up to more than a
  // byte: 51h + 01h + FFh + 80h = 1D1h, giving checksum FE2Fh, whose high byte is therefore not
  // the usual FFh.
  EXPECT_TRUE(SendReloadCommand(1, 0xFF, 0x80));
  Bytes command = {'Q', 1, 0, 0xFF, 0, 0x80, 0};
  const int32_t checksum = FrameChecksum(command.data(), 7);
  command.push_back(LowByte(checksum));
  command.push_back(HighByte(checksum));
  EXPECT_EQ(Written(), command);
  ecu->RunUntil(platform.NowUs());
  // The ECU keeps the six bytes between Q and the checksum, zeros included.
  EXPECT_EQ(ecu->State().lastReloadArguments, (Bytes{1, 0, 0xFF, 0, 0x80, 0}));
}

}  // namespace
