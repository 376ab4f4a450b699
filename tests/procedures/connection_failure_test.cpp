// ConnectPort fails only when no port object can be made. This test program
// replaces the allocation ConnectPort makes it with, so that the fixture can
// let a given number of them succeed and fail the rest.
#include <new>

#include "tests/procedures/procedure_test.h"

namespace {

// Counts down with each nothrow allocation that is let through. It is global and outlives each
// fixture object, so a value left set would carry into the next test.
int g_allocationsBeforeFailure = -1;  // -1: none fails

}  // namespace

// Replaces nothrow new for the whole program, so while the counter is 0 every nothrow allocation
// gets null, not just ConnectPort's. Arm it only right before the operation under test.
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  if (g_allocationsBeforeFailure == 0) return nullptr;
  // Stops at 0 and stays there: after FailConnectionsAfter(1) the first call takes 1 to 0 and
  // succeeds, the second and all later ones return null.
  if (g_allocationsBeforeFailure > 0) --g_allocationsBeforeFailure;
  try {
    // The throwing form reports exhaustion by an exception, which must not leave this noexcept
    // function, hence the catch that turns it into null.
    return ::operator new(size);
  } catch (...) {
    return nullptr;
  }
}

namespace {

class ConnectionFailureTest : public ProcedureTest {
 protected:
  // The first `successes` connections are made, every later one fails.
  void FailConnectionsAfter(int successes) { g_allocationsBeforeFailure = successes; }
  void TearDown() override {
    // Reset before the base class cleans up, so that nothing after the test body meets a failing
    // allocation.
    g_allocationsBeforeFailure = -1;
    ProcedureTest::TearDown();
  }
};

const char kOpeningFailed[] = "Opening comport........<1C> FAILED";

TEST_F(ConnectionFailureTest, EachOperationReportsItInItsOwnWay) {
  struct Case {
    const char* name;
    bool (*operation)(const char*);
    const char* typed;
    std::string output;
    int keysRead;
  } cases[] = {
      {"CheckBeforeUpdate stops at once", CheckBeforeUpdate, "", kOpeningFailed, 0},
      {"ShowEcuInfo goes on to a missing reply", ShowEcuInfo, "",
       kOpeningFailed + std::string("<07>\nGetting firmware information......Failed : No data received from ECU\n"
                                    "Error : unable to obtain firmware information\n"),
       0},
      {"ReloadEcu goes on to a missing answer", ReloadEcu, "y",
       kOpeningFailed + std::string("<07>\n\n Did not receave response from ECU\n"), 0},
      {"ProgramBoardInfo asks for the numbers, then finds no answer", ProgramBoardInfo, "1\n2\n3\n",
       kOpeningFailed + std::string("<07>New ECU Setup\n"), 0},
      {"EnterBootMode stops at once", EnterBootMode, "", kOpeningFailed, 0},
      {"BootNewFirmware waits for a key", BootNewFirmware, "k", "\n Press key to exit\n", 1},
  };
  for (const Case& c : cases) {
    TestPlatform local;
    sim::SimSerialDriver localDriver(local);
    sim::EcuModel model(Setup());
    localDriver.Attach("COM3", model);
    local.Type(c.typed);
    FailConnectionsAfter(0);
    EXPECT_FALSE(c.operation(portName)) << c.name;
    const std::string output = local.Marked();
    // Only the start is compared, as some operations print more after it; the end of
    // ProgramBoardInfo's output has its own test below.
    EXPECT_EQ(output.substr(0, c.output.size()), c.output) << c.name;
    EXPECT_EQ(local.KeysRead(), c.keysRead) << c.name;
    EXPECT_EQ(localDriver.Opens("COM3"), 0) << c.name;
    EXPECT_FALSE(PortConnected()) << c.name;
  }
}

TEST_F(ConnectionFailureTest, ProgramBoardInfoEndsAtTheModeQuery) {
  Ecu();
  platform.Type("1\n2\n3\n");
  FailConnectionsAfter(0);
  EXPECT_FALSE(ProgramBoardInfo(portName));
  const std::string output = platform.Output();
  const std::string ending = "Programming board info\n\nError: No response from ECU\n";
  EXPECT_EQ(output.substr(output.size() - ending.size()), ending);
}

TEST_F(ConnectionFailureTest, ReconnectingAfterFw2) {
  Ecu();
  // The first connection carries FW2 to the ECU and the second fails, so FW2 is the only frame and
  // the user is asked for a key.
  FailConnectionsAfter(1);
  platform.Type("k");
  EXPECT_FALSE(EnterBootMode(portName));
  EXPECT_EQ(platform.Output(), "\n Press key to exit\n");
  EXPECT_EQ(platform.KeysRead(), 1);
  EXPECT_EQ(Frames(), std::vector<std::string>{"FW2"});
}

TEST_F(ConnectionFailureTest, ReconnectingInThePowerCycleLoop) {
  Ecu(sim::CodeKind::kBoot);
  // The one permitted connection gets as far as the power-cycle prompt; the next attempt, inside
  // the loop, ends the operation after a key.
  FailConnectionsAfter(1);
  platform.Type("k");
  EXPECT_FALSE(BootNewFirmware(portName));
  EXPECT_EQ(platform.Output(), "\n PLEASE CYCLE POWER TO ECU i.e. switch ignition off and on\n\n Press key to exit\n");
  EXPECT_EQ(platform.KeysRead(), 1);
}

}  // namespace
