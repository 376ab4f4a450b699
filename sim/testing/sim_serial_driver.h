// The in-process serial line for unit tests: a SerialDriver whose COM names
// lead to simulated ECUs, timed by the TestPlatform's virtual clock. A name
// with no ECU attached does not open, like a missing port. Reads keep the
// Windows time-out rules, waiting in virtual time. Any driver call can be
// made to fail, and every call is recorded.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/serial_driver.h"
#include "platform/testing/test_platform.h"
#include "sim/ecu_model.h"

namespace sim {

class SimSerialDriver : public SerialDriver {
 public:
  enum class Call { kOpen, kSetEventMask, kSetTimeouts, kSetLineSettings, kQueuedBytes, kRead, kWrite, kClose };

  // Installs itself for as long as it lives.
  explicit SimSerialDriver(TestPlatform& platform);
  ~SimSerialDriver() override;
  SimSerialDriver(const SimSerialDriver&) = delete;
  SimSerialDriver& operator=(const SimSerialDriver&) = delete;

  void Attach(const std::string& portName, EcuModel& ecu);
  // Every call of this kind fails until cleared (Open then gives no handle).
  void Fail(Call call, bool fail = true);
  // An adapter that takes no rate above `taken` (SetLineSettings fails),
  // and a line that carries none above `carried` (the bytes either way at
  // such a rate are lost); 0 is no limit.
  void LimitRates(uint32_t taken, uint32_t carried);

  // What the program did.
  const std::vector<std::string>& Calls() const { return calls_; }  // e.g. "Open COM3", "SetLineSettings"
  const SerialLineSettings& LastLineSettings() const { return lastLineSettings_; }
  const std::vector<uint32_t>& RatesSet() const { return ratesSet_; }  // every rate set, in order
  const SerialTimeouts& LastTimeouts() const { return lastTimeouts_; }
  uint32_t LastEventMask() const { return lastEventMask_; }
  int OpenPorts() const { return static_cast<int>(open_.size()); }
  int Opens(const std::string& portName) const;  // successful opens of that name
  const std::vector<uint8_t>& Written(const std::string& portName) const;  // all bytes written there
  // Reads without a time-out that asked for more than ever arrived: on a
  // real line they would never have returned.
  int ReadsThatWouldHang() const { return readsThatWouldHang_; }

  // SerialDriver
  SerialHandle Open(const char* portName) override;
  bool SetEventMask(SerialHandle port, uint32_t mask) override;
  bool SetTimeouts(SerialHandle port, const SerialTimeouts& timeouts) override;
  bool SetLineSettings(SerialHandle port, const SerialLineSettings& settings) override;
  bool QueuedBytes(SerialHandle port, uint32_t* count) override;
  bool Read(SerialHandle port, void* bytes, uint32_t count, uint32_t* done) override;
  bool Write(SerialHandle port, const void* bytes, uint32_t count, uint32_t* done) override;
  bool Close(SerialHandle port) override;

 private:
  struct OpenPort {
    std::string name;
    EcuModel* ecu;
    uint32_t baud;
    SerialTimeouts timeouts;
  };
  // Handles far from any file descriptor or Windows handle of the process.
  static constexpr SerialHandle kFirstHandle = 0x51A10000;

  bool Fails(Call call, const char* name);
  OpenPort* Find(SerialHandle port);
  bool Carried(const OpenPort& open) const { return carried_ == 0 || open.baud <= carried_; }

  TestPlatform& platform_;
  SerialDriver* previous_;
  std::map<std::string, EcuModel*> ecus_;
  std::map<SerialHandle, OpenPort> open_;
  SerialHandle nextHandle_ = kFirstHandle;
  std::vector<Call> failing_;
  std::vector<std::string> calls_;
  std::map<std::string, int> opens_;
  std::map<std::string, std::vector<uint8_t>> written_;
  SerialLineSettings lastLineSettings_;
  SerialTimeouts lastTimeouts_;
  uint32_t lastEventMask_ = 0xFFFFFFFF;
  int readsThatWouldHang_ = 0;
  uint32_t taken_ = 0;
  uint32_t carried_ = 0;
  std::vector<uint32_t> ratesSet_;
};

}  // namespace sim
