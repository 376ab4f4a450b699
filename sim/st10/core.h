// The C166 core of the simulated ST10F269: the CPU registers, instruction
// decoding and execution with their flag effects, the system stack and its
// traps, multiply and divide, the EXT and ATOMIC windows, in CPU states
// (one state is one period of the CPU clock). Everything outside the core,
// internal RAM (where the GPRs live) included, is reached through a Bus.
// The instruction set it implements is described in docs/c166-isa.md.
#pragma once

#include <cstdint>
#include <string>

namespace sim::st10 {

// Thrown by a Bus from a data access or a code fetch of the core's that
// nothing answers (docs/c166-isa.md §1.11: the class-B trap ILLBUS). The
// core abandons the instruction and enters the trap; a fetch at the start
// of a trap or interrupt routine that nothing answers stops the core
// instead, since its vector would fault again at once.
struct BusFault {};

// The protected system instructions.
enum class SystemOp { kSrst, kIdle, kPwrdn, kSrvwdt, kDiswdt, kEinit };

// What the core reaches outside itself. Addresses are 24-bit physical
// addresses; a word access is always at an even address (the core traps an
// odd one before it gets here). The core's own SFRs (DPP0-3, CSP, MDH, MDL,
// CP, SP, STKOV, STKUN, MDC, PSW, ZEROS, ONES, TFR) never reach the bus.
class Bus {
 public:
  virtual ~Bus() = default;
  virtual uint16_t ReadWord(uint32_t address) = 0;
  virtual uint8_t ReadByte(uint32_t address) = 0;
  virtual void WriteWord(uint32_t address, uint16_t value) = 0;
  virtual void WriteByte(uint32_t address, uint8_t value) = 0;
  // The instruction word at `address`; false when no code can be fetched
  // there: the core stops (Stopped() gives the reason the bus names). A
  // Bus may throw BusFault from any access the core makes.
  virtual bool FetchWord(uint32_t address, uint16_t* word) = 0;
  // Why the last FetchWord was refused.
  virtual std::string FetchRefusal() const { return "no code at this address"; }
  // A protected system instruction of valid form, executed.
  virtual void System(SystemOp op) = 0;
  // The core takes the interrupt request with trap number `number` (the
  // one given to Core::RequestInterrupt): its source's request flag is
  // cleared.
  virtual void InterruptTaken(int /*number*/) {}
};

class Core {
 public:
  explicit Core(Bus& bus);
  ~Core();
  Core(const Core&) = delete;
  Core& operator=(const Core&) = delete;

  // The family reset values of the core's registers; IP 0, CSP 0.
  void Reset();

  // Executes one instruction (a trap entry counts as one) and returns the
  // CPU states it took. A stopped core returns 0 and does nothing.
  int Step();

  // The core stops when an instruction cannot be fetched; it stays stopped
  // until Reset().
  bool Stopped() const;
  const std::string& StopReason() const;

  // The A166 text of the instruction at the IP and its address (CSP:IP),
  // for traces; read through the bus without side effects on the core.
  std::string DisassembleNext(uint32_t* address);
  // Whether the next Step executes an instruction at CodeAddress(): false
  // when it enters a trap or an interrupt, or cannot fetch its code, or the
  // core is stopped. As cheap as a fetch; no side effects either.
  bool InstructionNext();

  // The interrupt controller's request: the priority level ILVL (1..15; 0
  // for none) and the trap number of the request that wins arbitration.
  // The core takes it between instructions when PSW.IEN is set, no
  // ATOMIC/EXT window is open and ILVL is above the PSW's ILVL.
  void RequestInterrupt(int ilvl, int number);

  // Registers, for the chip around the core and for tests.
  uint32_t CodeAddress() const;  // CSP * 10000h + IP
  uint16_t Ip() const;
  uint8_t Csp() const;
  void Jump(uint8_t csp, uint16_t ip);
  uint16_t Gpr(int n);  // R0..R15 through CP
  void SetGpr(int n, uint16_t value);
  // A core SFR by its address (FE00h..FFFEh in segment 0); false for an
  // address the core does not hold.
  bool ReadSfr(uint16_t address, uint16_t* value) const;
  bool WriteSfr(uint16_t address, uint16_t value);

 private:
  struct State;
  State* state_;
};

}  // namespace sim::st10
