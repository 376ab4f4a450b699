// How fast the C166 core runs: a loop of loader-like instructions (register
// arithmetic, a load through a pointer, a byte store, a compare and a taken
// branch) on a flat RAM bus, timed on the wall clock. Prints the simulated
// CPU clock per wall-clock second, and per second of this process's CPU
// time (the figure to trust on a loaded machine); the chip needs 80 MHz to
// run a 40 MHz ST10F269 at twice real time.
//
//   core_bench [instructions]   (default 200 million)
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "sim/st10/core.h"

namespace {

// 64 KB of RAM seen in every segment: the least a bus can do.
class FlatBus final : public sim::st10::Bus {
 public:
  FlatBus() : memory_(0x10000) {}
  uint16_t ReadWord(uint32_t a) override {
    return static_cast<uint16_t>(memory_[a & 0xFFFE] | memory_[(a & 0xFFFE) + 1] << 8);
  }
  uint8_t ReadByte(uint32_t a) override { return memory_[a & 0xFFFF]; }
  void WriteWord(uint32_t a, uint16_t v) override {
    memory_[a & 0xFFFE] = static_cast<uint8_t>(v);
    memory_[(a & 0xFFFE) + 1] = static_cast<uint8_t>(v >> 8);
  }
  void WriteByte(uint32_t a, uint8_t v) override { memory_[a & 0xFFFF] = v; }
  bool FetchWord(uint32_t a, uint16_t* w) override {
    *w = ReadWord(a);
    return true;
  }
  void System(sim::st10::SystemOp) override {}
  void Load(uint32_t a, const std::vector<uint8_t>& bytes) {
    for (uint8_t b : bytes) memory_[a++ & 0xFFFF] = b;
  }

 private:
  std::vector<uint8_t> memory_;
};

}  // namespace

int main(int argc, char** argv) {
  const long long instructions = argc > 1 ? std::atoll(argv[1]) : 200'000'000LL;
  FlatBus bus;
  bus.Load(0xE000, {
                       0xE6, 0xF2, 0x00, 0x20,  // E000: MOV R2, #2000h
                       0xE6, 0xF3, 0x00, 0x30,  // E004: MOV R3, #3000h
                       0xE0, 0x00,              // E008: MOV R0, #0
                       0x08, 0x01,              // E00A: ADD R0, #1
                       0x98, 0x12,              // E00C: MOV R1, [R2+]
                       0xB9, 0x23,              // E00E: MOVB [R3], RL1
                       0x46, 0xF0, 0xE8, 0x03,  // E010: CMP R0, #1000
                       0x3D, 0xFA,              // E014: JMPR cc_NE, 0E00Ah
                       0x0D, 0xF4,              // E016: JMPR cc_UC, 0E000h
                   });
  sim::st10::Core core(bus);
  core.Reset();
  core.Jump(0, 0xE000);
  uint64_t states = 0;
  const auto start = std::chrono::steady_clock::now();
  const std::clock_t cpuStart = std::clock();
  for (long long i = 0; i < instructions; ++i) states += static_cast<uint64_t>(core.Step());
  const double cpuSeconds = static_cast<double>(std::clock() - cpuStart) / CLOCKS_PER_SEC;
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (core.Stopped() || core.Gpr(0) > 1000) {
    std::fprintf(stderr, "the loop went wrong: %s\n", core.StopReason().c_str());
    return 1;
  }
  const double mhz = static_cast<double>(states) / seconds / 1e6;
  const double cpuMhz = static_cast<double>(states) / cpuSeconds / 1e6;
  std::printf("%lld instructions, %llu CPU states in %.3f s (%.3f s of CPU time)\n", instructions,
              static_cast<unsigned long long>(states), seconds, cpuSeconds);
  std::printf("%.1f million instructions per wall-clock second, %.1f per CPU second\n",
              static_cast<double>(instructions) / seconds / 1e6, static_cast<double>(instructions) / cpuSeconds / 1e6);
  std::printf("simulated clock: %.1f MHz per wall-clock second (%.2f x real time at 40 MHz)\n", mhz, mhz / 40.0);
  std::printf("simulated clock: %.1f MHz per CPU second (%.2f x real time at 40 MHz)\n", cpuMhz, cpuMhz / 40.0);
  return 0;
}
