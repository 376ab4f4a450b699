// A plain Bus for the core's tests and benchmark: 16 MB of RAM (SFR and
// ESFR addresses included) allocated a segment at a time, code fetchable
// everywhere except in a refused range, the protected system instructions
// recorded, and a note of any access that breaks the Bus contract; and a
// core on such a bus.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "sim/st10/core.h"

namespace sim::st10 {

class RamBus final : public Bus {
 public:
  uint16_t ReadWord(uint32_t address) override {
    ++dataReads;
    return Word(address);
  }
  uint8_t ReadByte(uint32_t address) override {
    ++dataReads;
    return Byte(address);
  }
  void WriteWord(uint32_t address, uint16_t value) override {
    Check(address);
    SetWord(address, value);
  }
  void WriteByte(uint32_t address, uint8_t value) override { *Writable(address) = value; }
  bool FetchWord(uint32_t address, uint16_t* word) override {
    if (address >= refuseFrom && address < refuseTo) return false;
    *word = Word(address);
    return true;
  }
  std::string FetchRefusal() const override { return "fetch refused by the test bus"; }
  void System(SystemOp op) override { systemOps.push_back(op); }

  // Memory as the core's data accesses do not see it: no counting.
  uint8_t Byte(uint32_t address) const {
    const Segment* s = segments_[(address >> 16) & 0xFF].get();
    return s != nullptr ? (*s)[address & 0xFFFF] : 0;
  }
  uint16_t Word(uint32_t address) {
    Check(address);
    return static_cast<uint16_t>(Byte(address) | (Byte(address + 1) << 8));
  }
  void SetWord(uint32_t address, uint16_t value) {
    *Writable(address) = static_cast<uint8_t>(value);
    *Writable(address + 1) = static_cast<uint8_t>(value >> 8);
  }
  void Load(uint32_t address, std::initializer_list<uint8_t> bytes) {
    for (uint8_t b : bytes) *Writable(address++) = b;
  }
  void Load(uint32_t address, const std::vector<uint8_t>& bytes) {
    for (uint8_t b : bytes) *Writable(address++) = b;
  }

  uint32_t refuseFrom = 0, refuseTo = 0;
  std::vector<SystemOp> systemOps;
  uint64_t dataReads = 0;
  bool oddWordAccess = false;  // the core promised never to do this
  bool beyond24Bits = false;

 private:
  using Segment = std::array<uint8_t, 0x10000>;
  void Check(uint32_t address) {
    if (address & 1) oddWordAccess = true;
    if (address > 0xFFFFFF) beyond24Bits = true;
  }
  uint8_t* Writable(uint32_t address) {
    std::unique_ptr<Segment>& s = segments_[(address >> 16) & 0xFF];
    if (!s) s = std::make_unique<Segment>();
    return s->data() + (address & 0xFFFF);
  }
  std::array<std::unique_ptr<Segment>, 256> segments_;
};

// A core on a RamBus, from its reset state.
struct CoreRig {
  RamBus bus;
  Core core{bus};

  CoreRig() { core.Reset(); }
  // Places `code` at `address` and points CSP:IP at it.
  void Program(uint32_t address, std::initializer_list<uint8_t> code) {
    Program(address, std::vector<uint8_t>(code));
  }
  void Program(uint32_t address, const std::vector<uint8_t>& code) {
    bus.Load(address, code);
    core.Jump(static_cast<uint8_t>(address >> 16), static_cast<uint16_t>(address));
  }
  // Steps `count` times; the CPU states they took.
  int Run(int count) {
    int states = 0;
    for (int i = 0; i < count; ++i) states += core.Step();
    return states;
  }
  uint16_t Sfr(uint16_t address) const {
    uint16_t value = 0;
    core.ReadSfr(address, &value);
    return value;
  }
  uint16_t Psw() const { return Sfr(0xFF10); }
  uint16_t Tfr() const { return Sfr(0xFFAC); }
};

}  // namespace sim::st10
