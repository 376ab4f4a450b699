/*
 * Runs ProgramBoardInfo against a simulated ECU and checks the console text, the bytes sent and
 * what the ECU stored. The procedure reads three numbers from typed input, asks the ECU for its
 * mode, sends one "sn" frame and reads the firmware information back. That order decides the
 * outcomes: input that ends early sends nothing, boot mode or silence sends only wakeups, and a
 * failed read-back leaves the numbers written. Several tests loop over cases with a platform,
 * driver and ECU of their own, but the connection is shared between them.
 */
#include "tests/procedures/procedure_test.h"

namespace {

using Bytes = std::vector<uint8_t>;

class BoardInfoTest : public ProcedureTest {
 protected:
  // An ECU whose board information is still blank.
  static sim::EcuSetup Blank(sim::CodeKind code = sim::CodeKind::kMain) {
    // Setup gives the ECU S/N 4660, type 2 and revision 3, the very numbers several tests type.
    // With these cleared, a display that shows them proves that the write delivered them.
    sim::EcuSetup setup = Setup(code);
    setup.state.identity.serialNumber = 0;
    setup.state.identity.ecuType = 0;
    setup.state.identity.hardwareRevision = 0;
    return setup;
  }
};

const char kSerialPrompt[] =
    "New ECU Setup\n"
    "---------------\n"
    "Please enter S/N ?   i.e. 0 to 65535 (Use serial number allocation document)\n"
    " ?:";
const char kTypePrompt[] =
    "\nPlease enter ECU TYPE ?\n"
    "0 = Unknown       \n"
    "1 = Standard    R7\n"
    "2 = Standard    R8\n"
    "3 = Plug-in A   R8\n"
    "4 = Plug-in B   R8\n"
    "5 = Plug-in C   R8\n"
    "6 = Plug-in D   R8\n"
    "7 = Plug-in E   R7\n"
    "\n? :";
const char kRevisionPrompt[] = "Please enter hardware revision ? ";
const char kProgramming[] = "Programming board info\n\n";
const char kCompleted[] = "<79>\nProgramming completed.\n\n<07>";

// kProgramming belongs here because that line is printed after the third number and before the
// mode is asked, so it also precedes the mode errors.
std::string Prompts() { return std::string(kSerialPrompt) + kTypePrompt + kRevisionPrompt + kProgramming; }

Bytes BoardInfoFrame(Bytes fields) {
  Bytes command = {'s', 'n', 0, 0};
  command.insert(command.end(), fields.begin(), fields.end());
  // Pads the frame to 18 bytes before the checksum is taken, so the zeros are covered by it; the
  // two checksum bytes, low byte first, bring it to 20.
  command.resize(18, 0);
  const int32_t checksum = FrameChecksum(command.data(), 18);
  command.push_back(LowByte(checksum));
  command.push_back(HighByte(checksum));
  return command;
}

TEST_F(BoardInfoTest, ThreeNumbersWrittenAndReadBack) {
  Ecu(Blank());
  platform.Type("4660\n2\n3\n");
  EXPECT_TRUE(ProgramBoardInfo(portName));
  EXPECT_EQ(platform.Marked(), Prompts() + kCompleted + DefaultDisplay());
  // After the wakeup "w", 4660 = 0x1234 goes out as 0x34, 0x12. The 18 bytes of the frame add up
  // to 0x12C, and 0x10000 - 0x12C = 0xFED4 gives the checksum bytes 0xD4, 0xFE. The last five
  // bytes are the FW1 frame of the read-back.
  Bytes expected = {'w', 0x73, 0x6E, 0x00, 0x00, 0x34, 0x12, 0x02, 0x03, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xD4, 0xFE,
                    0x46, 0x57, 0x31, 0x32, 0xFF};
  EXPECT_EQ(Written(), expected);
  EXPECT_EQ(Frames(), (std::vector<std::string>{"w", "sn", "FW1"}));
  // The mode query's two sleeps, the reception of "sn", then FW1's two.
  EXPECT_EQ(platform.Sleeps(), (std::vector<uint32_t>{100, 100, 100, 100, 100}));
  EXPECT_FALSE(PortConnected()) << "closed after a good read-back";
}

TEST_F(BoardInfoTest, NumbersAreTakenAsTypedAndSentByTheirLowBytes) {
  // Numbers too large for their field lose their high bits: 70000 = 0x11170 is sent as 0x70, 0x11
  // and shown as 0x1170 = 4464, and 300 = 0x12C becomes 0x2C = 44. Text that does not start with a
  // number counts as 0, while leading spaces, a plus sign and trailing letters are accepted.
  struct Case {
    const char* typed;
    Bytes fields;  // bytes 4 to 7 of the frame
    std::string display;
  } cases[] = {
      {"70000\n5\n1\n", {0x70, 0x11, 5, 1}, Display("2.1.0", "1.3", 4464, 5, 1)},
      // The high byte of -1 comes from a division that truncates toward zero.
      {"-1\n300\n-2\n", {0xFF, 0x00, 0x2C, 0xFE}, Display("2.1.0", "1.3", 255, 44, 254)},
      {"abc\n  +12xyz\n7\n", {0, 0, 12, 7}, Display("2.1.0", "1.3", 0, 12, 7)},
      // Beyond the range of an int a number stops at its bound.
      {"99999999999\n-99999999999\n65539\n", {0xFF, 0xFF, 0x00, 0x03}, Display("2.1.0", "1.3", 65535, 0, 3)},
      {"4660\r\n2\r\n3\r\n", {0x34, 0x12, 2, 3}, DefaultDisplay()},
      {"4660\n2\n3", {0x34, 0x12, 2, 3}, DefaultDisplay()},  // the last line without its line break
      // 33 characters: the 33rd is the next entry, the ECU type.
      {"                            46607\n3\n", {0x34, 0x12, 7, 3}, Display("2.1.0", "1.3", 4660, 7, 3)},
  };
  for (const Case& c : cases) {
    TestPlatform local;
    sim::SimSerialDriver localDriver(local);
    sim::EcuModel model(Blank());
    localDriver.Attach("COM3", model);
    local.Type(c.typed);
    EXPECT_TRUE(ProgramBoardInfo(portName)) << c.typed;
    const Bytes written = localDriver.Written("COM3");
    // One wakeup and a 20-byte frame make 21 bytes. The check has to stop the test, since the
    // iterators below would run past the end of a shorter vector.
    ASSERT_GE(written.size(), 21u) << c.typed;
    EXPECT_EQ(Bytes(written.begin() + 1, written.begin() + 21), BoardInfoFrame(c.fields)) << c.typed;
    EXPECT_EQ(local.Marked(), Prompts() + kCompleted + c.display) << c.typed;
  }
}

TEST_F(BoardInfoTest, RejectionOrSilenceIsReportedAndTheReadBackFollows) {
  struct Case {
    const char* name;
    void (*ecu)(sim::EcuSetup&);
    std::string report;
  } cases[] = {
      {"already programmed", [](sim::EcuSetup& s) { s.state.boardInfoLocked = true; },
       "<1C>\nProgramming Info....failed\n"
       "Error 7:  Cannot program - Already been programmed and cannot be re-programmed\n<07>"},
      {"checksum refused", [](sim::EcuSetup& s) { s.faults.refuse["sn"] = 2; },
       "<1C>\nProgramming Info....failed\nError 2:  Checksum invalid\n<07>"},
      {"no reply", [](sim::EcuSetup& s) { s.faults.ignore = "sn"; },
       "Error : No data received from ECU\n<1C> FAILED<07>"},
  };
  for (const Case& c : cases) {
    TestPlatform local;
    sim::SimSerialDriver localDriver(local);
    sim::EcuSetup setup = Setup();  // S/N 4660, type 2, revision 3 already
    c.ecu(setup);
    sim::EcuModel model(setup);
    localDriver.Attach("COM3", model);
    local.Type("1\n1\n1\n");
    EXPECT_TRUE(ProgramBoardInfo(portName)) << c.name << ": only the console tells";
    // The numbers typed are 1, 1 and 1, yet the display still shows 4660, 2 and 3: nothing was
    // written, and the read-back shows what the ECU holds, not what was typed.
    EXPECT_EQ(local.Marked(), Prompts() + c.report + DefaultDisplay()) << c.name;
    EXPECT_FALSE(PortConnected());
  }
}

TEST_F(BoardInfoTest, ModeIsAskedOnlyAfterAllThreeNumbers) {
  struct Case {
    const char* name;
    sim::EcuSetup setup;
    const char* error;
  } cases[] = {
      {"boot mode", Blank(sim::CodeKind::kBoot),
       "Error: Cannot do this function in bootcode. ECU firmware has not been booted correctly\n"},
      {"no answer", [] {
         sim::EcuSetup s = Blank();
         s.faults.silent = true;
         return s;
       }(),
       "Error: No response from ECU\n"},
  };
  for (const Case& c : cases) {
    TestPlatform local;
    sim::SimSerialDriver localDriver(local);
    sim::EcuModel model(c.setup);
    localDriver.Attach("COM3", model);
    local.Type("4660\n2\n3\n");
    EXPECT_FALSE(ProgramBoardInfo(portName)) << c.name;
    EXPECT_EQ(local.Marked(), Prompts() + c.error) << c.name;
    for (uint8_t byte : localDriver.Written("COM3")) EXPECT_EQ(byte, 'w') << c.name << ": nothing but wakeups";
    // Brings the model up to the platform's clock before its state is read, so that a frame sent
    // late would still be counted.
    model.RunUntil(local.NowUs());
    EXPECT_EQ(model.State().boardInfoWrites, 0) << c.name;
    EXPECT_TRUE(PortConnected()) << "an early end leaves it open";
    // The open connection would otherwise outlast this case's driver and be found open by the next
    // case.
    DisconnectPort();
  }
}

TEST_F(BoardInfoTest, FailedReadBackIsAFailure) {
  sim::EcuSetup setup = Blank();
  // The fault spoils the FW1 reply, after the ECU has accepted the "sn" frame, which is why the
  // completion text comes before the errors.
  setup.faults.infoReply = sim::InfoReplyFault::kSeventeenBytes;
  sim::EcuModel& model = Ecu(setup);
  platform.Type("4660\n2\n3\n");
  EXPECT_FALSE(ProgramBoardInfo(portName));
  EXPECT_EQ(platform.Marked(), Prompts() + kCompleted +
                                   "Error :Un-expected no. bytes after requesting firmware information\n"
                                   "Error : unable to obtain firmware information\n");
  model.RunUntil(platform.NowUs());
  EXPECT_EQ(model.State().identity.serialNumber, 4660) << "written all the same";
  EXPECT_TRUE(PortConnected());
}

// The ECU may take board information only once: numbers that were never
// typed are never written.
TEST_F(BoardInfoTest, InputEndingBeforeTheThirdNumberWritesNothing) {
  struct Case {
    const char* typed;
    std::string prompts;
  } cases[] = {
      {"", kSerialPrompt},
      {"4660\n", std::string(kSerialPrompt) + kTypePrompt},
      {"4660\n2\n", std::string(kSerialPrompt) + kTypePrompt + kRevisionPrompt},
  };
  for (const Case& c : cases) {
    TestPlatform local;
    sim::SimSerialDriver localDriver(local);
    sim::EcuModel model(Blank());
    localDriver.Attach("COM3", model);
    local.Type(c.typed);
    EXPECT_FALSE(ProgramBoardInfo(portName)) << c.typed;
    EXPECT_EQ(local.Marked(), c.prompts + "\nError : No number entered. Board information not programmed\n")
        << c.typed;
    EXPECT_EQ(localDriver.Written("COM3"), Bytes{}) << "not even the mode query";
    DisconnectPort();
  }
}

// Of the three modes tried in these tests, boot mode alone is refused.
TEST_F(BoardInfoTest, SafeModeTakesTheBoardInformation) {
  sim::EcuModel& model = Ecu(Blank(sim::CodeKind::kSafe));
  platform.Type("4660\n2\n3\n");
  EXPECT_TRUE(ProgramBoardInfo(portName));
  model.RunUntil(platform.NowUs());
  EXPECT_EQ(model.State().boardInfoWrites, 1);
}

}  // namespace
