/*
 * Checks the FW2, FW3 and FW4 commands and the sequence that brings new firmware into service,
 * against a simulated ECU. BootNewFirmware asks for a power cycle and reconnects until the ECU
 * answers, asks for its mode, boots the main code with FW3 unless main or safe code already runs,
 * tests it with a wakeup, enables it at power-up with FW4 and displays the firmware information.
 * With g_options.newEcu set it goes on to reload the ECU and program its board information. A
 * failed stage ends the sequence, so the frames received show how far it came.
 */
#include "tests/procedures/procedure_test.h"

namespace {

using Bytes = std::vector<uint8_t>;
using Names = std::vector<std::string>;

class BootTest : public ProcedureTest {};

const char kCyclePower[] = "<79> PLEASE CYCLE POWER TO ECU i.e. switch ignition off and on\n<07>";
const char kBooting[] = "\nBooting new firmware...";
const char kReady[] = "<79>\n PROGRAMMING COMPLETE.\n\n Ready : ECU is ready to run\n\n";

// Builds the five-byte frame of a three-letter command; name must have at least three characters,
// since exactly three are copied. For "FW2" the bytes add up to 0xCF, and 0x10000 - 0xCF = 0xFF31
// is appended low byte first as 0x31, 0xFF.
Bytes Command(const char* name) {
  Bytes frame(name, name + 3);
  const int32_t checksum = FrameChecksum(frame.data(), 3);
  frame.push_back(LowByte(checksum));
  frame.push_back(HighByte(checksum));
  return frame;
}

TEST_F(BootTest, EnterBootModeSendsFw2AndLeavesTheConnectionClosed) {
  sim::EcuModel& model = Ecu();
  EXPECT_TRUE(EnterBootMode(portName));
  EXPECT_EQ(Written(), (Bytes{0x46, 0x57, 0x32, 0x31, 0xFF}));
  EXPECT_EQ(platform.Sleeps(), std::vector<uint32_t>{1000});
  EXPECT_EQ(driver.Opens("COM3"), 2) << "closed at once, reopened after the second, closed";
  EXPECT_FALSE(PortConnected());
  EXPECT_EQ(platform.Output(), "");
  model.RunUntil(platform.NowUs());
  EXPECT_EQ(model.State().powerUpCode, sim::CodeKind::kBoot) << "the ECU restarted into its boot code";
}

TEST_F(BootTest, EnterBootModeReusesAnOpenConnection) {
  Ecu();
  ASSERT_TRUE(ConnectPort(portName));
  g_options.debug = true;
  // No ECU is attached at "COM9": the call succeeds because the connection already open is used
  // and the name passed is not. The reopening after the wait goes to COM3 again, which makes its
  // second open.
  EXPECT_TRUE(EnterBootMode("COM9"));
  EXPECT_EQ(platform.Output(), "Requesting bootmode\n");
  EXPECT_EQ(driver.Opens("COM3"), 2);
  EXPECT_EQ(Frames(), Names{"FW2"});
}

TEST_F(BootTest, BootsAnEcuHeldInItsBootCode) {
  sim::EcuModel& model = Ecu(sim::CodeKind::kBoot);
  EXPECT_TRUE(BootNewFirmware(portName));
  EXPECT_EQ(platform.Marked(),
            "\n" + std::string(kCyclePower) + kBooting + "<79> SUCCESS<07>" + DefaultDisplay() + kReady);
  // The expected text ends in the highlight colour with no mark for the way back, so the return to
  // normal needs this check of its own.
  EXPECT_EQ(CurrentConsoleColour(), kColourNormal);
  EXPECT_EQ(Frames(), (Names{"w", "w", "FW3", "w", "FW4", "FW1"}));
  const Bytes written = Written();
  // The wakeups of the power-cycle loop and of the mode query are bytes 0 and 1, so FW3 takes
  // bytes 2 to 6; the wakeup test is byte 7 and FW4 takes bytes 8 to 12.
  EXPECT_EQ(Bytes(written.begin() + 2, written.begin() + 7), Command("FW3"));
  EXPECT_EQ(Bytes(written.begin() + 8, written.begin() + 13), Command("FW4"));
  EXPECT_EQ(platform.Sleeps(), (std::vector<uint32_t>{500, 100, 100, 1000,  // the power-cycle loop
                                                      1000, 100, 100,       // the mode
                                                      100, 100,             // FW3
                                                      100, 100, 100,        // the wakeup test
                                                      100,                  // FW4
                                                      100, 100}));          // FW1
  model.RunUntil(platform.NowUs());
  EXPECT_EQ(model.State().powerUpCode, sim::CodeKind::kMain) << "enabled at power-up";
  EXPECT_TRUE(PortConnected()) << "left open";
  EXPECT_EQ(driver.Opens("COM3"), 2);
}

TEST_F(BootTest, AsksForAPowerCycleOnEveryPassUntilTheEcuAnswers) {
  sim::EcuModel& model = Ecu(sim::CodeKind::kBoot);
  model.PowerOff(0);
  // Times are in microseconds, so the power comes back 12 s after the start, late enough that two
  // passes go unanswered and the third gets its reply.
  model.PowerOn(12000 * 1000);
  EXPECT_TRUE(BootNewFirmware(portName));
  const std::string message = " PLEASE CYCLE POWER TO ECU i.e. switch ignition off and on\n";
  // Covers the leading line break, three messages and kBooting without its terminating null, which
  // sizeof counts. The rest of the output is left out of the comparison.
  EXPECT_EQ(platform.Output().substr(0, 1 + 3 * message.size() + sizeof kBooting - 1),
            "\n" + message + message + message + kBooting);
  EXPECT_EQ(platform.OutputIn(kColourHighlight).substr(0, 3 * message.size()), message + message + message);
  EXPECT_EQ(driver.Opens("COM3"), 4) << "reconnected after every pass";
}

TEST_F(BootTest, EcuAlreadyRunningItsMainOrSafeCodeIsNotBootedButTested) {
  struct Case {
    sim::CodeKind code;
    const char* warning;
  } cases[] = {
      {sim::CodeKind::kMain, "    Warning: Expected ECU to be in bootmode but MAIN MODE was detected.\n"},
      {sim::CodeKind::kSafe, "    Warning: Expected ECU to be in bootmode but SAFE MODE code was detected.\n"},
  };
  for (const Case& c : cases) {
    TestPlatform local;
    sim::SimSerialDriver localDriver(local);
    sim::EcuModel model(Setup(c.code));
    localDriver.Attach("COM3", model);
    EXPECT_TRUE(BootNewFirmware(portName));
    EXPECT_EQ(local.Marked(), "\n" + std::string(kCyclePower) + kBooting + c.warning +
                                  "             Will skip the booting of main code stage\n"
                                  "             It might to advisable to cycle power and re-do update again\n"
                                  "<79> SUCCESS<07>" +
                                  DefaultDisplay() + kReady);
    model.RunUntil(local.NowUs());
    // The frames are three wakeups, FW4 and FW1: with FW3 left out, the wakeup test follows the
    // mode query directly. The count is asserted first because the next line indexes the vector.
    ASSERT_EQ(model.Frames().size(), 5u);
    EXPECT_EQ(model.Frames()[3], Command("FW4")) << "no FW3";
    DisconnectPort();
  }
}

// Failure block A with the test's addresses: its lines 7 and 8 are filled
// to 68 characters.
std::string NoAnswerAfterBooting(const std::string& line7, const std::string& line8) {
  // Only the two address lines vary, so they are passed in whole, padding included, but without
  // the line break that is added here.
  return "<1C>\n\n Error: Failed to bootup new software as no response receive from ECU\n\n"
         "\n\n        Main code could be corrupted or software has crashed.\n\n"
         "            Warning : Engine will NOT run until upgrade is completed.\n"
         "\n"
         "            Reset ECU to run bootcode and re-run update to complete.\n"
         "            If problem persist please email TavoECU tech department \n" +
         line7 + "\n" + line8 + "\n" +
         "              for latest firmware update                            \n";
}
const char kLine7[] = "             at support@example.com                                 ";
const char kLine8[] = "             Alternaively goto    www.example.com/support           ";

// Blocks B, C and E share this ending; A and D have a warning of their own.
const char kMustRerun[] =
    "            Warning : Engine may NOT run until upgrade completed.\n"
    "            You must re-run this update and complete upgrade and test procedure.\n";

TEST_F(BootTest, Fw3AnsweredWithAnotherByteStillBoots) {
  sim::EcuSetup setup = Setup(sim::CodeKind::kBoot);
  // Zero is neither "$" nor "?", yet the sequence goes on: FW3 needs an answer that is not an
  // error, not a particular byte.
  setup.faults.answer["FW3"] = {0x00};
  Ecu(setup);
  EXPECT_TRUE(BootNewFirmware(portName));
  EXPECT_EQ(platform.Marked(),
            "\n" + std::string(kCyclePower) + kBooting + "<79> SUCCESS<07>" + DefaultDisplay() + kReady);
}

TEST_F(BootTest, EachFailureEndsWithItsBlock) {
  // hangAfterFrames counts the frames the ECU still takes before it falls silent, and later ones
  // do not show in the list. With 1 it answers the power-cycle loop and then fails the mode query;
  // with 3 it takes "w", "w" and FW3 and fails the wakeup test. mainCodeBroken lets FW3 succeed
  // but leaves the ECU in its boot code, which the wakeup test then detects.
  struct Case {
    const char* name;
    sim::CodeKind code;
    void (*ecu)(sim::EcuSetup&);
    std::string after;  // what follows "Booting new firmware..."
    Names frames;
  } cases[] = {
      {"A: no answer after the power cycle loop", sim::CodeKind::kBoot,
       [](sim::EcuSetup& s) { s.faults.hangAfterFrames = 1; }, NoAnswerAfterBooting(kLine7, kLine8), {"w"}},
      {"B: FW3 refused", sim::CodeKind::kBoot, [](sim::EcuSetup& s) { s.faults.refuse["FW3"] = 5; },
       "\nBooting maincode\nError 5:  Could not programme dataflash\n"
       "\n Attemping to boot main code....<1C> FAILED\n\n Error: failed to boot main code\n\n" +
           std::string(kMustRerun) + "<07>     Please cycle power to ECU and start program again\n\n",
       {"w", "w", "FW3"}},
      {"B: FW3 unanswered", sim::CodeKind::kBoot, [](sim::EcuSetup& s) { s.faults.ignore = "FW3"; },
       "\n Attemping to boot main code....<1C> FAILED\n\n Error: failed to boot main code\n\n" +
           std::string(kMustRerun) + "<07>     Please cycle power to ECU and start program again\n\n",
       {"w", "w", "FW3"}},
      {"C: the new firmware does not answer", sim::CodeKind::kBoot,
       [](sim::EcuSetup& s) { s.faults.hangAfterFrames = 3; },
       "\nAttemping communications with new firmware......<1C> FAILED\n\n"
       " Error: Enable to test new firmware as no response receave from ECU\n\n" +
           std::string(kMustRerun),
       {"w", "w", "FW3"}},
      {"D: still in the boot code", sim::CodeKind::kBoot, [](sim::EcuSetup& s) { s.state.mainCodeBroken = true; },
       "<1C> FAILED\n\nError : Could not boot new firwmare maincode\n\n"
       "            Warning : Engine will NOT run until upgrade is complete.\n"
       "                      Cycle power to ECU an re-run this update to complete the\n"
       "                      upgrade and test procdure.\n",
       {"w", "w", "FW3", "w"}},
      {"E: FW4 refused", sim::CodeKind::kBoot, [](sim::EcuSetup& s) { s.faults.refuse["FW4"] = 4; },
       "\nConfiguring maincode on startup\nError 4:  RPM not zero \n"
       "\nEnableing new firmware on startup....\n<1C> FAILED\n\nError: Failed to configure main code startup\n" +
           std::string(kMustRerun),
       {"w", "w", "FW3", "w", "FW4"}},
      {"E: FW4 answered with neither \"$\" nor \"?\"", sim::CodeKind::kBoot,
       [](sim::EcuSetup& s) { s.faults.answer["FW4"] = {'O', 'K'}; },
       "\nEnableing new firmware on startup....\n<1C> FAILED\n\nError: Failed to configure main code startup\n" +
           std::string(kMustRerun),
       {"w", "w", "FW3", "w", "FW4"}},
      {"E: FW4 unanswered", sim::CodeKind::kBoot, [](sim::EcuSetup& s) { s.faults.ignore = "FW4"; },
       "<1C> FAILED<07>\nEnableing new firmware on startup....\n<1C> FAILED\n\n"
       "Error: Failed to configure main code startup\n" +
           std::string(kMustRerun),
       {"w", "w", "FW3", "w", "FW4"}},
      {"firmware information not obtained", sim::CodeKind::kBoot,
       [](sim::EcuSetup& s) { s.faults.infoReply = sim::InfoReplyFault::kBadChecksum; },
       "<79> SUCCESS<07>Failed : Checksum errors\nError : unable to obtain firmware information\n",
       {"w", "w", "FW3", "w", "FW4", "FW1"}},
  };
  for (const Case& c : cases) {
    TestPlatform local;
    sim::SimSerialDriver localDriver(local);
    sim::EcuSetup setup = Setup(c.code);
    c.ecu(setup);
    sim::EcuModel model(setup);
    localDriver.Attach("COM3", model);
    EXPECT_FALSE(BootNewFirmware(portName)) << c.name;
    EXPECT_EQ(local.Marked(), "\n" + std::string(kCyclePower) + kBooting + c.after) << c.name;
    EXPECT_EQ(CurrentConsoleColour(), kColourNormal) << c.name;
    EXPECT_EQ(FrameNames(model, local), c.frames) << c.name;
    // The texts ask for a power cycle or a new run, but none of these failures waits for a key.
    EXPECT_EQ(local.KeysRead(), 0) << c.name;
    DisconnectPort();
  }
}

TEST_F(BootTest, AddressesOfBlockAFillTheirLinesOrRunPastThem) {
  const std::string longAddress = "a.very.long.address.that.does.not.fit@support.example.com";
  struct Case {
    std::string email, web;
    std::string line7, line8;
  } cases[] = {
      {"", "", "             at " + std::string(52, ' '), "             Alternaively goto    " + std::string(34, ' ')},
      {longAddress, "x", "             at " + longAddress,
       "             Alternaively goto    x" + std::string(33, ' ')},
  };
  for (const Case& c : cases) {
    TestPlatform local;
    sim::SimSerialDriver localDriver(local);
    sim::EcuSetup setup = Setup(sim::CodeKind::kBoot);
    setup.faults.hangAfterFrames = 1;
    sim::EcuModel model(setup);
    localDriver.Attach("COM3", model);
    // Both settings are given in each case, so nothing of the case before remains; they must be in
    // place before the sequence runs, since block A takes its addresses from them.
    SetSetting("SupportEmailAddress", c.email);
    SetSetting("SupportWebAddress", c.web);
    EXPECT_FALSE(BootNewFirmware(portName));
    EXPECT_EQ(local.Marked(), "\n" + std::string(kCyclePower) + kBooting + NoAnswerAfterBooting(c.line7, c.line8));
    DisconnectPort();
  }
  EXPECT_EQ(std::string(kLine7).size(), 68u);
  EXPECT_EQ(std::string(kLine8).size(), 68u);
}

TEST_F(BootTest, DebugTracesTheSequence) {
  Ecu(sim::CodeKind::kBoot);
  g_options.debug = true;
  EXPECT_TRUE(BootNewFirmware(portName));
  // Printed once per wakeup, hence three times: in the power-cycle loop, for the mode and in the
  // test of the new firmware.
  const std::string wakeup =
      "Wakeup request fron ECU\nrWakeup failted on last attempt\nWakeup received data from ECU\n";
  EXPECT_EQ(platform.Output(),
            "\n PLEASE CYCLE POWER TO ECU i.e. switch ignition off and on\n" + wakeup + kBooting + wakeup +
                "Botting main code\nBooting main code\nrBooted main code\n"
                "Sending wakeup request\n" + wakeup + "Wakeup request seccuessful\n"
                "Sending maincode startup cmd \nr SUCCESSReading Sending maincode startup cmd \nr" +
                DefaultDisplay() + "\n PROGRAMMING COMPLETE.\n\n Ready : ECU is ready to run\n\n");
}

TEST_F(BootTest, NewEcuIsReloadedAndGetsItsBoardInformation) {
  sim::EcuSetup setup = Setup(sim::CodeKind::kBoot);
  setup.state.identity.serialNumber = 0;
  sim::EcuModel& model = Ecu(setup);
  g_options.newEcu = true;
  // The "y" answers the reload question as a single key, so no line break follows it; one typed
  // there would be read as the line of the serial number.
  platform.Type("y4660\n2\n3\n");
  EXPECT_TRUE(BootNewFirmware(portName));
  const std::string marked = platform.Marked();
  const std::string ready = kReady;
  const size_t at = marked.find(ready);
  ASSERT_NE(at, std::string::npos) << marked;
  EXPECT_EQ(marked.substr(at + ready.size()),
            "<1C>\n   Re-loading new ECU data.  \n   This will clear ALL existing data. Is this ok Y/N ?<07>"
            "\n\n    Reloading ECU. Do not interrupt this process....<79> SUCCESS<07>\n<79>\n    Reload complete    \n"
            "<07>New ECU Setup\n---------------\n"
            "Please enter S/N ?   i.e. 0 to 65535 (Use serial number allocation document)\n ?:"
            "\nPlease enter ECU TYPE ?\n0 = Unknown       \n1 = Standard    R7\n2 = Standard    R8\n"
            "3 = Plug-in A   R8\n4 = Plug-in B   R8\n5 = Plug-in C   R8\n6 = Plug-in D   R8\n7 = Plug-in E   R7\n"
            "\n? :Please enter hardware revision ? Programming board info\n\n"
            "<79>\nProgramming completed.\n\n<07>" +
                DefaultDisplay());
  // The first six frames boot the ECU as usual, "w" and "Q" are the reload, and "w", "sn" and
  // "FW1" are the board programming with its read-back.
  EXPECT_EQ(Frames(), (Names{"w", "w", "FW3", "w", "FW4", "FW1", "w", "Q", "w", "sn", "FW1"}));
  model.RunUntil(platform.NowUs());
  EXPECT_EQ(model.State().reloads, 1);
  EXPECT_FALSE(PortConnected()) << "closed by the board programming";
}

TEST_F(BootTest, NewEcuChainEndsWithTheResultOfItsSteps) {
  // A refusal with "n" ends the chain, so the numbers typed behind it are not used. With "y" alone
  // the ECU is reloaded before the input runs out, and the result is false although the reload has
  // been done.
  struct Case {
    const char* typed;
    bool result;
    int reloads, boardInfoWrites;
  } cases[] = {
      {"n4660\n2\n3\n", false, 0, 0},  // no reload, no board information
      {"y", false, 1, 0},              // input ended before the numbers
      {"y1\n1\n1\n", true, 1, 1},
  };
  for (const Case& c : cases) {
    TestPlatform local;
    sim::SimSerialDriver localDriver(local);
    sim::EcuModel model(Setup(sim::CodeKind::kBoot));
    localDriver.Attach("COM3", model);
    g_options.newEcu = true;
    local.Type(c.typed);
    EXPECT_EQ(BootNewFirmware(portName), c.result) << c.typed;
    model.RunUntil(local.NowUs());
    EXPECT_EQ(model.State().reloads, c.reloads) << c.typed;
    EXPECT_EQ(model.State().boardInfoWrites, c.boardInfoWrites) << c.typed;
    DisconnectPort();
  }
}

TEST_F(BootTest, UnreadRestOfALineIsDroppedBeforeTheSequence) {
  Ecu(sim::CodeKind::kBoot);
  g_options.newEcu = true;
  // The rest of a line cut short at 32 characters would answer the reload
  // question with its "n".
  platform.Type(std::string(32, '7') + "n\ny4660\n2\n3\n");
  // Reads the 32 sevens and leaves "n" and its line break. BootNewFirmware must drop just that
  // much: the "y" behind the break answers the question, and the numbers after it are still
  // needed.
  ReadNumber();
  EXPECT_TRUE(BootNewFirmware(portName));
  ecu->RunUntil(platform.NowUs());
  EXPECT_EQ(ecu->State().reloads, 1);
}

TEST_F(BootTest, Fw3AnswerCountsAsSuccessUnlessItIsAnError) {
  struct Case {
    const char* name;
    void (*ecu)(sim::EcuSetup&);
    bool result;
    const char* output;
  } cases[] = {
      {"\"$\"", [](sim::EcuSetup&) {}, true, ""},
      {"another byte", [](sim::EcuSetup& s) { s.faults.answer["FW3"] = {'*'}; }, true, ""},
      {"\"?\" and a code", [](sim::EcuSetup& s) { s.faults.refuse["FW3"] = 11; }, false,
       "\nBooting maincode\nError 11: Initial command unknown\n"},
      {"nothing", [](sim::EcuSetup& s) { s.faults.ignore = "FW3"; }, false, ""},
  };
  for (const Case& c : cases) {
    TestPlatform local;
    sim::SimSerialDriver localDriver(local);
    sim::EcuSetup setup = Setup(sim::CodeKind::kBoot);
    c.ecu(setup);
    sim::EcuModel model(setup);
    localDriver.Attach("COM3", model);
    // BootMainCode is called here without the sequence that connects, so the test opens the port
    // itself.
    ASSERT_TRUE(ConnectPort(portName));
    EXPECT_EQ(BootMainCode(), c.result) << c.name;
    // On silence BootMainCode prints nothing; the report then comes from BootNewFirmware, as in
    // block B.
    EXPECT_EQ(local.Output(), c.output) << c.name;
    DisconnectPort();
  }
}

TEST_F(BootTest, Fw4AnswerMustBeDollar) {
  // FW4 is stricter than FW3: the first byte decides, so "*" fails even with "$" right behind it.
  struct Case {
    const char* name;
    void (*ecu)(sim::EcuSetup&);
    bool result;
    const char* marked;
  } cases[] = {
      {"\"$\"", [](sim::EcuSetup&) {}, true, ""},
      {"another byte", [](sim::EcuSetup& s) { s.faults.answer["FW4"] = {'*', '$'}; }, false, ""},
      {"\"?\" and a code", [](sim::EcuSetup& s) { s.faults.refuse["FW4"] = 16; }, false,
       "\nConfiguring maincode on startup\nError 16:  Unknown\n"},
      {"nothing", [](sim::EcuSetup& s) { s.faults.ignore = "FW4"; }, false, "<1C> FAILED"},
  };
  for (const Case& c : cases) {
    TestPlatform local;
    sim::SimSerialDriver localDriver(local);
    sim::EcuSetup setup = Setup();
    c.ecu(setup);
    sim::EcuModel model(setup);
    localDriver.Attach("COM3", model);
    ASSERT_TRUE(ConnectPort(portName));
    EXPECT_EQ(EnableMainCodeStartup(), c.result) << c.name;
    // On silence EnableMainCodeStartup prints " FAILED" itself, which is why block E shows the
    // word twice when FW4 goes unanswered.
    EXPECT_EQ(local.Marked(), c.marked) << c.name;
    DisconnectPort();
  }
}

}  // namespace
