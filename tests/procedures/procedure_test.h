// What every test of the procedures starts from: a working folder with both
// packages loaded (main 2.1.0, boot 1.3), the settings that name addresses,
// the state FindEcu leaves behind for an ECU on COM3, and a simulated ECU
// there, all on the virtual clock.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ecu/ecu.h"
#include "tests/testing/package_fixture.h"
#include "platform/platform.h"
#include "platform/testing/test_platform.h"
#include "procedures/procedures.h"
#include "sim/testing/sim_serial_driver.h"

class ProcedureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_options = UpdateOptions();
    DisconnectPort();
    ReceiveTimeout = 1.0;  // as FindEcu leaves it
    std::strcpy(portName, "COM3");
    std::strcpy(FoundPortName, "COM3");
    CurrentPortName = portName;
    ASSERT_TRUE(LoadTestPackages());
    SetSetting("DealerWebAddress", "www.example.com/dealers");
    SetSetting("SupportEmailAddress", "support@example.com");
    SetSetting("SupportWebAddress", "www.example.com/support");
  }
  void TearDown() override {
    DisconnectPort();
    g_options = UpdateOptions();
  }

  // The ECU on COM3: firmware 2.1.0, boot code 1.3, S/N 4660, type 2,
  // revision 3, unless the setup says otherwise.
  static sim::EcuSetup Setup(sim::CodeKind code = sim::CodeKind::kMain) {
    sim::EcuSetup setup;
    setup.state.powerUpCode = code;
    setup.state.identity = {2, 1, 0, 1, 3, 4660, 2, 3};
    return setup;
  }
  sim::EcuModel& Ecu(const sim::EcuSetup& setup = Setup()) {
    ecu = std::make_unique<sim::EcuModel>(setup, platform.NowUs());
    driver.Attach("COM3", *ecu);
    return *ecu;
  }
  sim::EcuModel& Ecu(sim::CodeKind code) { return Ecu(Setup(code)); }

  // The frames the ECU took, by name: "w", "FW1" to "FW4", "Q", "sn".
  std::vector<std::string> Frames() { return FrameNames(*ecu, platform); }
  static std::vector<std::string> FrameNames(sim::EcuModel& model, const TestPlatform& clock) {
    model.RunUntil(clock.NowUs());
    std::vector<std::string> names;
    for (const std::vector<uint8_t>& frame : model.Frames()) {
      if (frame == std::vector<uint8_t>{'w'}) names.push_back("w");
      else if (frame.size() >= 2 && frame[0] == 's' && frame[1] == 'n') names.push_back("sn");
      else if (!frame.empty() && frame[0] == 'Q') names.push_back("Q");
      else names.push_back(std::string(frame.begin(), frame.begin() + std::min<size_t>(3, frame.size())));
    }
    return names;
  }
  std::vector<uint8_t> Written() const { return driver.Written("COM3"); }

  TestPlatform platform;
  TestWorkdir workdir;
  sim::SimSerialDriver driver{platform};
  std::unique_ptr<sim::EcuModel> ecu;
  char portName[10] = {};
};

// The display mode's block.
inline std::string Display(const char* firmware, const char* bootcode, int serial, int type, int revision) {
  return std::string("\n\n    Your ECU now has firmware version  ") + firmware + "\n" +
         "                     Bootcode Version  " + bootcode + "\n\n" +
         "    S/N          : " + std::to_string(serial) + "\n" +
         "    ECU Type     : " + std::to_string(type) + "\n" +
         "    Hardware Rev.: " + std::to_string(revision) + "\n";
}
inline std::string DefaultDisplay() { return Display("2.1.0", "1.3", 4660, 2, 3); }

// The 16-byte reply of an ECU: serial number, type, revision, firmware
// major.minor.build, boot code major.minor, and its checksum.
inline FirmwareInfo Info(int serial, int type, int revision, int major, int minor, int build, int bootMajor = 1,
                         int bootMinor = 3) {
  uint8_t bytes[16] = {static_cast<uint8_t>(serial & 0xFF), static_cast<uint8_t>(serial >> 8),
                       static_cast<uint8_t>(type), static_cast<uint8_t>(revision), 0,
                       static_cast<uint8_t>(minor), static_cast<uint8_t>(major), static_cast<uint8_t>(build),
                       static_cast<uint8_t>(bootMinor), static_cast<uint8_t>(bootMajor)};
  const int32_t checksum = FrameChecksum(bytes, 14);
  bytes[14] = LowByte(checksum);
  bytes[15] = HighByte(checksum);
  return FirmwareInfo::From(bytes);
}
