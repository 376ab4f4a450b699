// The update sequence against the simulated ECU on the virtual clock, with a
// scripted flash library in place of ST10Flasher.
#include <gtest/gtest.h>

#include "flash/flash.h"
#include "package/package.h"
#include "st10flasher/ST10Flasher.h"
#include "tests/flash/scripted_library.h"
#include "tests/procedures/procedure_test.h"

namespace {

// The expected console text, letter for letter, spelling and spacing included. A change to the
// program's wording has to be made here as well.
const char kWarningBox[] =
    "\n"
    "      ************************************************************************\n"
    "      * Warning : Programming will overwrite your exsisting firmware though  *\n"
    "      *           tuning information will be retained.                        *\n"
    "      *                                                                      *\n"
    "      *           You maybe required to configure any new features by PCTavo *\n"
    "      *           preceeding this upgrade to ensure continued operation.     *\n"
    "      *                                                                      *\n"
    "      *           Under no circumstances should this process be interrupted. *\n"
    "      *           Please leave ignition switch ON until update is complete.  *\n"
    "      *           This should take approximtly 10 to 20 seconds              *\n"
    "      ************************************************************************\n\n"
    " Press the (Y) key to continue with update. (Q) to quit/abort update ?\n";
// The markers in angle brackets come from platform.Marked(), which shows colour changes within the
// text; platform.Output() gives the same text without them.
const char kStarted[] = "<79>\n PROGRAMMING HAS STARTED......please wait approx. 10-20 secs\n<07>";
const char kExitPrompt[] = "\n Press key to exit\n\n";
// Equals the default errorText of ScriptedLibrary. The "%s%n" must come out unchanged, which fails
// if the text is ever used as a format string.
const char kErrorText[] = "library says %s%n no";
const char kPowerCycle[] = "<79> PLEASE CYCLE POWER TO ECU i.e. switch ignition off and on\n<07>";

// The content that replaces the image in "temp" when it is scrubbed: one 16-byte row repeated 7
// times, 112 bytes. The bytes are appended by length, so the row needs no terminator.
std::string Filler() {
  const uint8_t row[16] = {0x99, 0x99, 0x84, 0x58, 0x06, 0x0C, 0xB2, 0xE2,
                           0xC6, 0xAA, 0xED, 0xBB, 0xC8, 0x30, 0xC6, 0x57};
  std::string filler;
  for (int i = 0; i < 7; ++i) filler.append(reinterpret_cast<const char*>(row), sizeof row);
  return filler;
}

// Returns the text from the start of `from` up to, but without, `to`, which is searched for only
// after the end of `from`. If either is missing, the result names it, so the failed comparison
// shows what was not printed.
std::string Between(const std::string& text, const std::string& from, const std::string& to) {
  size_t begin = text.find(from);
  if (begin == std::string::npos) return "<" + from + " not found>";
  size_t end = text.find(to, begin + from.size());
  if (end == std::string::npos) return "<" + to + " not found>";
  return text.substr(begin, end - begin);
}

bool EndsWith(const std::string& text, const std::string& ending) {
  // The size check comes first because the subtraction would wrap around for a text shorter than
  // the ending.
  return text.size() >= ending.size() && text.compare(text.size() - ending.size(), ending.size(), ending) == 0;
}

// Copies by dataLength, so the result does not depend on a terminator in the package data.
std::string DataOf(const FirmwarePackage& package) {
  return std::string(reinterpret_cast<const char*>(package.data.get()), static_cast<size_t>(package.dataLength));
}

class UpdateTest : public ProcedureTest {
 protected:
  // Firmware 2.0.0: the package's 2.1.0 is an upgrade.
  static sim::EcuSetup OlderEcu() {
    sim::EcuSetup setup = Setup();
    setup.state.identity.firmwareMinor = 0;
    return setup;
  }

  void SetUp() override {
    ProcedureTest::SetUp();
    BindScriptedLibrary(library);
    Ecu(OlderEcu());
  }

  // One case of a table from a fresh start: its own console and clock, ECU
  // and library, in force while it lives.
  struct FreshRun {
    // The driver and the ECU model work on this platform's clock, so it is declared first and
    // destroyed last.
    TestPlatform platform;
    sim::SimSerialDriver driver{platform};
    sim::EcuModel ecu{OlderEcu(), 0};
    ScriptedLibrary library;
    FreshRun() {
      driver.Attach("COM3", ecu);
      // Drops a connection that an earlier case may have left open through a driver that no longer
      // exists.
      DisconnectPort();
      // Replaces the fixture's own library, so a test has to look at run.library and not at
      // library afterwards.
      BindScriptedLibrary(library);
    }
    std::vector<std::string> Frames() { return FrameNames(ecu, platform); }
  };

  // Options reach the code by two ways, the global and the argument; both are set alike so that
  // they cannot disagree.
  bool Run(const UpdateOptions& options = UpdateOptions()) {
    g_options = options;
    return UpdateFirmware(portName, options);
  }

  // The calls from SetCom to CloseCom on the way to success.
  std::vector<std::string> SuccessCalls(const std::string& file, uint32_t blocks, uint32_t eraseMask,
                                        int extraMaskDescriptions = 0) const {
    std::vector<std::string> calls = {"SetCom COM3 9600", "InitMonitor", "SetComSpeed COM3 115200",
                                      "LoadFile " + file + " 0", "AutoROMS1 0", "GetError", "GetNbBlock"};
    for (uint32_t i = 0; i < blocks; ++i) calls.push_back("GetBlockDescription " + std::to_string(i));
    calls.push_back("BlankCheck");
    calls.push_back("GetBlockMaskDescription " + std::to_string(library.blankMask) + " bank");
    calls.push_back("BlockNbToErase 0");
    // The loop runs once more than the argument says: 0 extra gives the one description made in a
    // normal run, 1 gives the second one that the debug trace asks for.
    for (int i = 0; i <= extraMaskDescriptions; ++i) {
      calls.push_back("GetBlockMaskDescription " + std::to_string(eraseMask) + " bank");
    }
    calls.push_back("EraseFlash " + std::to_string(eraseMask));
    calls.push_back("ProgramFlash");
    calls.push_back("CloseCom");
    return calls;
  }

  ScriptedLibrary library;
};

// Takes pointers to members, so a test names the options it switches on and the others keep their
// defaults.
UpdateOptions With(bool UpdateOptions::*flag, bool UpdateOptions::*other = nullptr) {
  UpdateOptions options;
  options.*flag = true;
  if (other) options.*other = true;
  return options;
}

TEST_F(UpdateTest, UpdateHandsThePortToTheLibraryAndBootsTheNewFirmware) {
  platform.Type("y");
  EXPECT_TRUE(Run());

  // 0x7B is the seven block bits without bit 2. That bit is the difference from 0x7F, the mask
  // that the tests below treat as touching the boot code.
  EXPECT_EQ(library.calls, SuccessCalls("temp", 7, 0x7B));
  EXPECT_FALSE(library.portConnectedAtSetCom) << "the program's own connection is closed before SetCom";
  EXPECT_EQ(library.imageAtLoad, DataOf(GetMainPackage()));
  EXPECT_EQ(library.imageAfterInterrupt, Filler()) << "an interrupt during the load scrubs the image";
  EXPECT_EQ(workdir.ReadFile("temp"), Filler());

  const std::string marked = platform.Marked();
  EXPECT_EQ(Between(marked, kWarningBox, kPowerCycle),
            std::string(kWarningBox) + kStarted + "\n\n" + "\n");  // around the load, then the boot's first line
  EXPECT_TRUE(EndsWith(marked, std::string("Ready : ECU is ready to run\n\n<07>") + kExitPrompt)) << marked;
  // The count covers reads, not typed characters: only "y" was typed, and the exit prompt's read
  // found the input at its end.
  EXPECT_EQ(platform.KeysRead(), 2);  // the confirmation and the exit prompt

  // Checks the order as well as the presence: one FW1 comes before the FW2 that precedes the
  // library's work, while FW3 and FW4 are looked for only after it.
  std::vector<std::string> frames = Frames();
  auto fw2 = std::find(frames.begin(), frames.end(), "FW2");
  ASSERT_NE(fw2, frames.end());
  EXPECT_EQ(std::count(frames.begin(), fw2, "FW1"), 1);  // the check before the update
  EXPECT_NE(std::find(fw2, frames.end(), "FW3"), frames.end());
  EXPECT_NE(std::find(fw2, frames.end(), "FW4"), frames.end());
}

// The first case reads five keys, n, N, Enter, Escape and q, and only the last has an effect. End
// of input counts as one read and as a refusal, so a run without a keyboard does not start
// programming. A refusal ends at the warning box, without an exit prompt.
TEST_F(UpdateTest, ConfirmationWaitsForYOrQAndIgnoresEveryOtherKey) {
  struct Case {
    const char* keys;
    bool noConfirm;
    bool started;
    int keysRead;
  } cases[] = {
      {"nN\r\x1b" "q", false, false, 5},
      {"Q", false, false, 1},
      {"", false, false, 1},             // input ended: nothing is started
      {"n\x1bY", false, true, 3 + 1},    // and the exit prompt's key
      {"", true, true, 1},               // /F: no key asked, only the exit prompt's
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    FreshRun run;
    run.platform.Type(c.keys);
    UpdateOptions options;
    options.noConfirm = c.noConfirm;
    EXPECT_EQ(Run(options), c.started);
    EXPECT_EQ(run.platform.KeysRead(), c.keysRead);
    const std::vector<std::string> frames = run.Frames();
    // FW2 stands for the point where the ECU is taken out of its firmware, so a refused update
    // must not have sent it.
    EXPECT_EQ(std::count(frames.begin(), frames.end(), "FW2"), c.started ? 1 : 0);
    EXPECT_EQ(run.library.calls.empty(), !c.started);
    EXPECT_TRUE(EndsWith(run.platform.Output(), c.started ? kExitPrompt : kWarningBox)) << run.platform.Output();
  }
}

// The package holds 2.1.0, so a minor number of 1 makes the versions equal. Unlike a refusal at
// the warning box, this one does wait at the exit prompt: one read for the "n", one for the
// prompt.
TEST_F(UpdateTest, DeclinedVersionCheckEndsWithTheExitPrompt) {
  ecu->State().identity.firmwareMinor = 1;  // the same version: the technician is asked
  platform.Type("n");
  EXPECT_FALSE(Run());
  EXPECT_TRUE(EndsWith(platform.Output(), std::string("Y/N \n") + kExitPrompt)) << platform.Output();
  EXPECT_TRUE(library.calls.empty());
  EXPECT_EQ(platform.KeysRead(), 2);
}

// Up to the load nothing has been erased, so the program shows the library's text and waits for a
// key. Each case fails one step, and the call list must stop there, followed only by GetError.
TEST_F(UpdateTest, LibraryFailureBeforeErasingShowsItsTextAndWaitsForAKey) {
  struct Case {
    int32_t ScriptedLibrary::*status;
    const char* lastCall;
    const char* beforeError;  // printed between the start line and the error text
  } cases[] = {
      {&ScriptedLibrary::setCom, "SetCom COM3 9600", ""},
      {&ScriptedLibrary::initMonitor, "InitMonitor", ""},
      {&ScriptedLibrary::setComSpeed, "SetComSpeed COM3 115200", ""},
      {&ScriptedLibrary::loadFile, "LoadFile temp 0", "\n\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lastCall);
    FreshRun run;
    // The working directory is shared by the cases, so an image left by an earlier one would spoil
    // the check at the end.
    workdir.Remove("temp");
    // Success is read from bit 0 alone. 0xFE is nonzero but has that bit clear, so a plain test
    // for nonzero would take it for success.
    run.library.*c.status = 0xFE;  // every bit but bit 0
    run.platform.Type("y");
    EXPECT_FALSE(Run());
    const std::vector<std::string>& calls = run.library.calls;
    EXPECT_EQ(calls.back(), "GetError");
    EXPECT_EQ(calls[calls.size() - 2], c.lastCall);
    EXPECT_TRUE(EndsWith(run.platform.Marked(), std::string(kStarted) + c.beforeError + kErrorText + kExitPrompt))
        << run.platform.Marked();
    EXPECT_EQ(run.platform.KeysRead(), 2);
    // A failed load still leaves only the filler behind.
    EXPECT_EQ(workdir.ReadFile("temp"), c.status == &ScriptedLibrary::loadFile ? Filler() : "");
  }
}

// Once erasing has begun, a failure ends the run without a key wait and without CloseCom. The
// advice depends on two things together: a full update and an erase mask that includes the boot
// code's block. 0x7F has that bit (4); 0x58 is bits 3, 4 and 6 and does not.
TEST_F(UpdateTest, EraseOrProgramFailureEndsAtOnceWithTheInterruptedBlock) {
  const std::string rerun =
      " This ECU will be disabled until \n"
      " the software update is complete.\n\n"
      " This is to ensure that ECU firmware has no errors.\n"
      " Please cycle power to ECU and re-run this update software\n";
  // A full update that rewrites the boot code's block cannot promise that a
  // rerun reaches the ECU again.
  const std::string bootCodeAtRisk =
      " The boot code was being rewritten and may now be incomplete.\n"
      " Cycle power to ECU. If it answers again, re-run this update software\n"
      " with /FULLUPDATE. If it does not, its boot code is lost and it cannot\n"
      " be reached over its serial line: it must be reprogrammed through its\n"
      " bootstrap pin with tavoupdate /RESCUE (see README, \"If the boot code\n"
      " was interrupted\").\n";
  const std::string eraseFailed =
      std::string("\n") + kErrorText + "\n\n ECU Update failed !!\n Some how the update had been interrupted.\n ";
  const std::string programFailed =
      std::string(kErrorText) + "\n\n ECU Update failed !!\n Some how the update had been interrupted.\n";
  struct Case {
    int32_t ScriptedLibrary::*status;
    bool fullUpdate;
    uint32_t eraseMask;
    std::string ending;
  } cases[] = {
      {&ScriptedLibrary::eraseFlash, false, 0x58, eraseFailed + rerun},
      {&ScriptedLibrary::programFlash, false, 0x58, programFailed + rerun},
      {&ScriptedLibrary::eraseFlash, true, 0x7F, eraseFailed + bootCodeAtRisk},
      {&ScriptedLibrary::programFlash, true, 0x7F, programFailed + bootCodeAtRisk},
      // A full update whose image leaves the boot code's block alone.
      {&ScriptedLibrary::programFlash, true, 0x58, programFailed + rerun},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ending);
    FreshRun run;
    run.library.*c.status = 0;
    run.library.eraseMask = c.eraseMask;
    // A full update asks for a second key at its own warning, so "k" answers that one.
    run.platform.Type(c.fullUpdate ? "yk" : "y");
    EXPECT_FALSE(Run(c.fullUpdate ? With(&UpdateOptions::fullUpdate) : UpdateOptions()));
    EXPECT_TRUE(EndsWith(run.platform.Output(), c.ending)) << run.platform.Output();
    EXPECT_EQ(run.platform.KeysRead(), c.fullUpdate ? 2 : 1) << "no key wait after the failure";
    EXPECT_FALSE(run.library.Called("CloseCom"));
    // FW2 as the last frame shows that no FW3 or FW4 followed: the program does not try to start
    // an incomplete firmware.
    EXPECT_EQ(run.Frames().back(), "FW2") << "the ECU stays in its boot code";
  }
}

// The check works on the mask that BlockNbToErase returns for the loaded image, and it has to come
// before EraseFlash, since afterwards a refusal would be too late. The last call is therefore the
// description of mask 127, which is 0x7F.
TEST_F(UpdateTest, ImageTouchingTheBootCodeIsRefusedBeforeAnythingIsErased) {
  library.eraseMask = 0x7F;
  platform.Type("y");
  EXPECT_FALSE(Run());
  EXPECT_TRUE(EndsWith(platform.Marked(), std::string("\n\n") +
                                             "<1C>Error: Detected bootcode. Bootcode must not be present in update"
                                             "<07>\n\nPress key to exit\n\n"))
      << platform.Marked();
  EXPECT_EQ(library.calls.back(), "GetBlockMaskDescription 127 bank");
  EXPECT_FALSE(library.Called("EraseFlash"));
  EXPECT_EQ(platform.KeysRead(), 2);
}

TEST_F(UpdateTest, FullUpdateWritesTheBootCodeAndLeavesTheFailureColourOn) {
  library.eraseMask = 0x7F;  // the boot code's block is welcome now
  platform.Type("yk");
  EXPECT_TRUE(Run(With(&UpdateOptions::fullUpdate)));

  const std::string mainData = DataOf(GetMainPackage());
  // The image is the main data cut off before its end-of-file record, with the boot data appended.
  // In an Intel HEX file that record ends the data, so boot data placed behind it would not be
  // loaded.
  EXPECT_EQ(library.imageAtLoad, mainData.substr(0, mainData.find(":00000001FF")) + DataOf(GetBootPackage()));
  EXPECT_EQ(library.calls, SuccessCalls("temp", 7, 0x7F));

  // The missing <07> is deliberate: after the warning the colour is not set back, so the blank
  // lines around the load and the boot's first line still belong to the failure colour.
  const std::string warning =
      "<1C>\n   Warning: FULL UPDATE REQUESTED. \n\n"
      "     This will override exsisting bootcode during this update \n"
      "     the ECU must not be interrupted in anyway.\n"
      "     This includes the following : \n"
      "           No power interruptions. i.e. Do not start engine or switch off.\n"
      "           Do no manually quit software during update as software will guide\n"
      "             you though update.\n"
      "\n Press key to continue\n\n"
      "\n\n"  // around the load, still in the failure colour
      "\n";   // the boot's first line
  EXPECT_EQ(Between(platform.Marked(), "<1C>\n   Warning: FULL", kPowerCycle), warning);
  // Three reads: the confirmation, the full update's own warning and the exit prompt.
  EXPECT_EQ(platform.KeysRead(), 3);
}

// Without the marker there is no place to join the boot data, so the update stops before it writes
// "temp" or calls LoadFile. The last call is SetComSpeed and not GetError, because the message
// comes from the program itself.
TEST_F(UpdateTest, FullUpdateWithoutAnEndOfFileRecordLoadsNothing) {
  TestPackage mainPackage = DefaultMainPackage();
  mainPackage.data = mainPackage.data.substr(0, mainPackage.data.find(":00000001FF"));
  ASSERT_TRUE(LoadTestPackages(mainPackage));
  platform.Type("y");
  EXPECT_FALSE(Run(With(&UpdateOptions::fullUpdate)));
  EXPECT_TRUE(EndsWith(platform.Marked(), "secs\n<1C>\nError: Could not find end-of-file marker for bootcode \n<07>" +
                                              std::string(kExitPrompt)))
      << platform.Marked();
  EXPECT_EQ(library.calls.back(), "SetComSpeed COM3 115200");
  EXPECT_EQ(workdir.ReadFile("temp"), "");
}

// With plainHexFile the library gets the file's own name, so there is no image to build or scrub
// and no blank lines around the load. No full-update warning appears, so one "y" is enough, but
// fullUpdate still lets a mask of 0x7F through.
TEST_F(UpdateTest, PlainHexFileIsLoadedAsItIsWithoutAnImage) {
  library.eraseMask = 0x7F;
  platform.Type("y");
  EXPECT_TRUE(Run(With(&UpdateOptions::plainHexFile, &UpdateOptions::fullUpdate)));
  EXPECT_EQ(library.calls, SuccessCalls("tavo3.h86", 7, 0x7F));
  EXPECT_FALSE(workdir.Exists("temp"));
  EXPECT_EQ(platform.Output().find("FULL UPDATE"), std::string::npos);
  EXPECT_EQ(Between(platform.Marked(), kStarted, kPowerCycle), std::string(kStarted) + "\n");
}

// The last argument of SuccessCalls is 1 because the trace describes the erase mask a second time,
// next to its hexadecimal form: 123 and 7b are the same mask. Under debug neither the interrupt
// nor the end of the load scrubs the image.
TEST_F(UpdateTest, DebugTracesTheLibraryAndKeepsTheImage) {
  library.blocks = 2;
  platform.Type("y");
  EXPECT_TRUE(Run(With(&UpdateOptions::debug)));
  EXPECT_EQ(library.calls, SuccessCalls("temp", 2, 0x7B, 1));
  EXPECT_EQ(workdir.ReadFile("temp"), library.imageAtLoad);
  EXPECT_EQ(library.imageAfterInterrupt, library.imageAtLoad) << "no scrub under /DEBUG";
  const std::string expected =
      "\nChip found: ST10F269"
      "\nIncreasing Program Speed to 115200\n"
      "\n\n"
      "\nNumber of flash blocks 2 :"
      "\nBank 0 :B0 %d"
      "\nBank 1 :B1 %d"
      "\n\nBlocks already erased= banks of 1\n"
      "Blocks to erase= banks of 123\n"
      "\nBlocks to erase= 7b: banks of 123"
      "\nEraseing Banks\n\n"
      "\nProgrammg flash\n\n";
  EXPECT_EQ(Between(platform.Output(), "\nChip found", " PLEASE CYCLE"), expected + "\n");
}

// The count is unsigned, so a loop written to run up to blocks - 1 would wrap around at zero and
// ask for billions of blocks.
TEST_F(UpdateTest, NoFlashBlocksMeansNoBlockDescriptions) {
  library.blocks = 0;
  platform.Type("y");
  EXPECT_TRUE(Run(With(&UpdateOptions::debug)));
  EXPECT_FALSE(library.Called("GetBlockDescription"));
  EXPECT_NE(platform.Output().find("\nNumber of flash blocks 0 :\n\nBlocks already erased="), std::string::npos);
}

// A result with bit 0 set from the GetError after AutoROMS1 means that there is a text to show,
// not that the update has to stop. A failed CloseCom is treated the same way, so the text appears
// twice in a row and the new firmware is still started.
TEST_F(UpdateTest, LibraryTextsAfterRoms1AndAFailedCloseArePrintedAndTheUpdateGoesOn) {
  library.errorAfterRoms = 1;
  library.closeCom = 0;
  platform.Type("y");
  EXPECT_TRUE(Run());
  const std::string output = platform.Output();
  EXPECT_EQ(Between(output, "10-20 secs\n", " PLEASE CYCLE"),
            std::string("10-20 secs\n") + "\n\n" + kErrorText + kErrorText + "\n");
}

// ---- The rescue of an ECU held at its bootstrap pin. ----

const char kRescueSearch[] = "   Searching for ECU bootstrap loader........";
const char kRescueWarning[] =
    "<1C>\n   Warning: RESCUE REQUESTED.\n\n"
    "     The ECU's boot code and main code will be erased and rewritten.\n"
    "     Do not switch the ECU off or remove its boot link until this\n"
    "     program asks you to.\n"
    "<07>\n Press the (Y) key to continue with the rescue. (Q) to quit ?\n";
const char kRemoveLink[] =
    "<79>\n The ECU has been programmed. Switch it off, remove its boot link,\n"
    " then switch it on again.\n<07>";
// Printed for failures before the erase, where the old flash content is still whole and a new
// attempt is enough.
const char kRescueAgain[] =
    "\n\n Nothing was erased. Switch the ECU off and on again with its boot link\n"
    " still fitted, then run tavoupdate /RESCUE again.\n";

// Derives from UpdateTest to share SuccessCalls and the working directory, but each test here
// works on its own RescueRun, with an ECU that starts in its boot code instead of its firmware.
class RescueTest : public UpdateTest {
 protected:
  // A fresh start for one case: the chip's loader answers on COM3 only, and
  // behind COM3 the ECU's boot code runs once the link is off (the scripted
  // library programs nothing).
  struct RescueRun {
    TestPlatform platform;
    sim::SimSerialDriver driver{platform};
    sim::EcuModel ecu{Setup(sim::CodeKind::kBoot), 0};
    ScriptedLibrary library;
    // Filled by RescueEcu with the name of the port on which the loader answered.
    char port[10] = {};
    RescueRun() {
      driver.Attach("COM3", ecu);
      DisconnectPort();
      BindScriptedLibrary(library);
      // The general answer holds for each port without an entry of its own, so the loader is found
      // on COM3 and nowhere else.
      library.initMonitor = ST10FLASHER_NO_LOADER;
      library.initMonitorOn["COM3"] = 1;
      library.eraseMask = 0x7F;
      // FoundPortName is a global and could still hold a port from an earlier case, which would
      // hide a rescue that fails to set it.
      FoundPortName[0] = '\0';
    }
    bool Rescue(const UpdateOptions& options = UpdateOptions()) {
      g_options = options;
      return RescueEcu(port, options);
    }
    std::vector<std::string> Frames() { return FrameNames(ecu, platform); }
  };

  // The search's calls up to the loader on COM3: COM1 silent, COM2 not there.
  static std::vector<std::string> SearchCalls() {
    return {"SetCom COM1 9600", "InitMonitor", "CloseCom", "SetCom COM2 9600", "InitMonitor",
            "SetCom COM3 9600", "InitMonitor"};
  }
};

TEST_F(RescueTest, FindsTheLoaderProgramsBootAndMainCodeAndBootsTheNewFirmware) {
  RescueRun run;
  run.library.setComOn["COM2"] = 0;  // no such port: InitMonitor finds nothing open
  run.platform.Type("y");
  EXPECT_TRUE(run.Rescue());

  std::vector<std::string> expected = SearchCalls();
  const std::vector<std::string> programming = SuccessCalls("temp", 7, 0x7F);
  // Skips the first two calls of the update's list, SetCom and InitMonitor: the search has already
  // made them on COM3, and the rescue goes on with that connection.
  expected.insert(expected.end(), programming.begin() + 2, programming.end());
  EXPECT_EQ(run.library.calls, expected);
  const std::string mainData = DataOf(GetMainPackage());
  EXPECT_EQ(run.library.imageAtLoad, mainData.substr(0, mainData.find(":00000001FF")) + DataOf(GetBootPackage()));
  EXPECT_EQ(workdir.ReadFile("temp"), Filler());
  EXPECT_STREQ(run.port, "COM3");
  EXPECT_STREQ(FoundPortName, "COM3") << "the port /NEW's board information goes to";

  const std::string marked = run.platform.Marked();
  const std::string found = std::string(kRescueSearch) + "(Found on COM3) <79> SUCCESS<07>\n";
  EXPECT_EQ(marked.substr(0, found.size()), found);
  // No full-update warning and key: the rescue's own warning said it.
  EXPECT_EQ(Between(marked, kRescueWarning, kPowerCycle),
            std::string(kRescueWarning) + kStarted + "\n\n" + kRemoveLink + "\n");
  EXPECT_TRUE(EndsWith(marked, std::string("Ready : ECU is ready to run\n\n<07>") + kExitPrompt)) << marked;
  EXPECT_EQ(run.platform.KeysRead(), 2);  // the confirmation and the exit prompt

  // The firmware is never asked to restart into its boot code: the ECU
  // had none that answered.
  const std::vector<std::string> frames = run.Frames();
  EXPECT_EQ(std::count(frames.begin(), frames.end(), "FW2"), 0);
  EXPECT_NE(std::find(frames.begin(), frames.end(), "FW3"), frames.end());
  EXPECT_NE(std::find(frames.begin(), frames.end(), "FW4"), frames.end());
}

// noConfirm is set because no key is typed; an unanswered question would end the rescue. COM2
// opens here, and the trace reports it as failed just like COM1, since no loader answers on it.
TEST_F(RescueTest, DebugTracesTheSearchAndTheChipAndKeepsTheImage) {
  RescueRun run;
  UpdateOptions options;
  options.debug = options.noConfirm = true;
  EXPECT_TRUE(run.Rescue(options));
  EXPECT_EQ(Between(run.platform.Output(), kRescueSearch, "\n   Warning: RESCUE"),
            std::string(kRescueSearch) +
                "\nLooking for a bootstrap loader on COM1...... Failed"
                "\nLooking for a bootstrap loader on COM2...... Failed"
                "\nLooking for a bootstrap loader on COM3......(Found on COM3)  SUCCESS\n"
                "\nChip found: ST10F269\n");
  EXPECT_EQ(workdir.ReadFile("temp"), run.library.imageAtLoad) << "no scrub under /DEBUG";
}

// The search goes on to the next port only on ST10FLASHER_NO_LOADER. Any other failure, 0 as well
// as 0xFE, means that something did answer, so it stops there and COM3 is not tried. If nothing
// answers, 20 ports have been opened in turn.
TEST_F(RescueTest, SearchPassesOverSilentPortsAndStopsAtALoaderThatFailed) {
  const std::string noLoader =
      "<1C> FAILED<07>\n\n"
      " <<Rescue aborted. No bootstrap loader answered on any port>>\n"
      "\n"
      " Solutions : 1.Make sure the ECU's boot link is fitted.\n\n"
      "             2.Make sure the serial cable is plugged into both PC and ECU,\n"
      "               and that no other program is using the port.\n\n"
      "             3.Switch the ECU off and on again with the boot link fitted,\n"
      "               then run tavoupdate /RESCUE again.\n" +
      std::string(kExitPrompt);
  const std::string loaderFailed = std::string("<1C> FAILED<07>\n\n") + kErrorText + kRescueAgain + kExitPrompt;
  struct Case {
    const char* name;
    const char* port;  // where InitMonitor answers `status`
    int32_t status;
    int ports;  // SetCom calls made
    std::string ending;
  } cases[] = {
      {"nothing answers anywhere", "COM3", ST10FLASHER_NO_LOADER, 20, noLoader},
      {"a loader answered on COM2 and then failed", "COM2", 0, 2, loaderFailed},
      {"only the no-loader status passes over a port", "COM2", 0xFE, 2, loaderFailed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RescueRun run;
    run.library.initMonitorOn[c.port] = c.status;
    run.platform.Type("y");
    EXPECT_FALSE(run.Rescue());
    const std::vector<std::string>& calls = run.library.calls;
    // The space after the name keeps SetComSpeed out of the count.
    auto isSetCom = [](const std::string& call) { return call.rfind("SetCom ", 0) == 0; };
    EXPECT_EQ(std::count_if(calls.begin(), calls.end(), isSetCom), c.ports);
    EXPECT_FALSE(run.library.Called("SetComSpeed"));
    EXPECT_TRUE(EndsWith(run.platform.Marked(), std::string(kRescueSearch) + c.ending)) << run.platform.Marked();
    // The search failed before the confirmation was asked, so the typed "y" goes to the exit
    // prompt.
    EXPECT_EQ(run.platform.KeysRead(), 1) << "the exit prompt's key only";
    EXPECT_TRUE(run.Frames().empty()) << "the firmware protocol is never used";
  }
}

// Reading a quit key or the end of input ends the rescue without an exit prompt, so "nq" makes two
// reads. The question comes after the loader was found but before the image is loaded, which is
// why neither LoadFile nor EraseFlash may appear after a refusal.
TEST_F(RescueTest, ConfirmationWaitsForYOrQAndFAsksNothing) {
  struct Case {
    const char* keys;
    bool noConfirm;
    bool started;
    int keysRead;
  } cases[] = {
      {"nq", false, false, 2},
      {"", false, false, 1},            // input ended: nothing is written
      {"n\x1by", false, true, 3 + 1},   // and the exit prompt's key
      {"", true, true, 1},              // /F: only the exit prompt's key
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keys);
    RescueRun run;
    run.platform.Type(c.keys);
    UpdateOptions options;
    options.noConfirm = c.noConfirm;
    EXPECT_EQ(run.Rescue(options), c.started);
    EXPECT_EQ(run.platform.KeysRead(), c.keysRead);
    EXPECT_EQ(run.library.Called("LoadFile"), c.started);
    EXPECT_EQ(run.library.Called("EraseFlash"), c.started);
    if (!c.started) {
      // The library gives the port back; the ECU stays at its loader.
      EXPECT_EQ(run.library.calls.back(), "CloseCom");
      const std::string ending = "(Q) to quit ?\n\n Rescue aborted: nothing was written to the ECU.\n";
      EXPECT_TRUE(EndsWith(run.platform.Output(), ending)) << run.platform.Output();
    }
  }
}

// Two endings are told apart by whether the erase has begun. Before it, the text says that nothing
// was erased and waits for a key; from then on it says that the flash is incomplete and ends at
// once. Both tell the user to keep the boot link fitted, as the loader is what the next attempt
// needs.
TEST_F(RescueTest, FailuresSayToRunTheRescueAgainWithTheLinkFitted) {
  const std::string interrupted =
      "\n\n ECU rescue failed: the flash is incomplete and the ECU will not start.\n"
      " Leave its boot link fitted, switch it off and on again, then run\n"
      " tavoupdate /RESCUE again.\n";
  struct Case {
    int32_t ScriptedLibrary::*status;
    std::string ending;  // after the start line
    int keysRead;
    bool imageWritten;
  } cases[] = {
      {&ScriptedLibrary::setComSpeed, std::string(kErrorText) + kRescueAgain + kExitPrompt, 2, false},
      {&ScriptedLibrary::loadFile, std::string("\n\n") + kErrorText + kRescueAgain + kExitPrompt, 2, true},
      // Once the erase has begun there is no key wait, as in the update.
      {&ScriptedLibrary::eraseFlash, std::string("\n\n\n") + kErrorText + interrupted, 1, true},
      {&ScriptedLibrary::programFlash, std::string("\n\n") + kErrorText + interrupted, 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ending);
    RescueRun run;
    // Removes the image of the case before, so that an empty result at the end really means that
    // none was written.
    workdir.Remove("temp");
    run.library.*c.status = 0;
    run.platform.Type("y");
    EXPECT_FALSE(run.Rescue());
    EXPECT_TRUE(EndsWith(run.platform.Marked(), std::string(kStarted) + c.ending)) << run.platform.Marked();
    EXPECT_EQ(run.platform.KeysRead(), c.keysRead);
    const std::vector<std::string>& calls = run.library.calls;
    // Starts at COM3's SetCom, because the search has properly closed the ports it passed over
    // before; only a CloseCom after this point would be wrong.
    auto found = std::find(calls.begin(), calls.end(), "SetCom COM3 9600");
    ASSERT_NE(found, calls.end());
    EXPECT_EQ(std::find(found, calls.end(), "CloseCom"), calls.end()) << "the port stays with the library";
    EXPECT_TRUE(run.Frames().empty());
    // A written image holds only the filler once the load is over.
    EXPECT_EQ(workdir.ReadFile("temp"), c.imageWritten ? Filler() : "");
  }
}

}  // namespace
