// The instruction-level chip in the ECU model: bytes to its serial port,
// its frames to the line, and what ends its run.
#include "sim/chip_code.h"

#include <algorithm>

namespace sim {

namespace {

constexpr uint8_t kCommandStart = 0x5A;
constexpr size_t kMaxPayload = 1040;
// How far the chip runs ahead of the line when nothing else is due: the
// host notices what the chip sends at most this much later.
constexpr uint64_t kWakeUs = 100;
// While a power cut is armed, the chip runs in steps this short, so that the
// cut comes close to the byte that triggers it.
constexpr uint64_t kPowerCutStepUs = 200;

}  // namespace

ChipCode::ChipCode(EcuModel& ecu, uint64_t resetNs, bool bootCode) {
  const ChipFaults& faults = ecu.Faults().chip;
  st10::ChipOptions options;
  options.cpuHz = ecu.Chip().cpuHz;
  options.timing = ecu.Chip().timing;
  options.watchdogRunning = ecu.Chip().watchdogRunning;
  options.doubts = ecu.Chip().doubts;
  options.identification = faults.identification;
  options.bootstrapSilent = faults.bootstrapSilent;
  options.eraseFails = faults.eraseFails;
  options.eraseNeverEnds = faults.eraseNeverEnds;
  options.programFails = faults.programFails;
  chip_ = std::make_unique<st10::Chip>(ecu.Flash(), options);
  if (ecu.InstructionListener()) chip_->OnInstruction(ecu.InstructionListener(), ecu.InstructionFold());
  if (bootCode) {
    chip_->ResetIntoBootCode(resetNs * 1000, ecu.Setup().bootCode);
  } else {
    chip_->ResetIntoBootstrap(resetNs * 1000);
  }
}

ChipCode::~ChipCode() = default;

uint8_t ChipCode::Garble(EcuModel& ecu, uint8_t value) {
  // Only the monitor's frames count: the stages before it are raw code.
  if (sentFrames_ < 2) return value;
  ChipFaultCounts& count = ecu.FaultCounts();
  const ChipFaults& faults = ecu.Faults().chip;
  if (frameAt_ == 0) {
    if (value == kCommandStart) frameAt_ = 1;
    return value;
  }
  if (frameAt_ == 1 && value == 'P') {
    const int index = ++count.programCommands;
    garbling_ =
        faults.garbleChunk > 0 && index >= faults.garbleChunk && index < faults.garbleChunk + faults.garbleTimes;
  }
  if (frameAt_ == 2) frameLength_ = value;
  if (frameAt_ == 3) frameLength_ |= static_cast<size_t>(value) << 8;
  // The line changes the first data byte of a program command.
  if (frameAt_ == 8 && garbling_) {
    value ^= 0x20;
    garbling_ = false;
    ++count.garbledChunks;
  }
  ++frameAt_;
  if ((frameAt_ == 4 && frameLength_ > kMaxPayload) || (frameAt_ > 4 && frameAt_ == 4 + frameLength_ + 2)) {
    frameAt_ = 0;
    garbling_ = false;
  }
  return value;
}

void ChipCode::LineByte(EcuModel& ecu, uint8_t value, uint32_t baud, uint64_t startNs) {
  if (over_) return;
  chip_->Receive(Garble(ecu, value), baud, startNs * 1000);
}

void ChipCode::Forward(EcuModel& ecu) {
  for (const st10::SentFrame& frame : chip_->TakeSent()) {
    ecu.Transmit(frame.value, frame.startPs / 1000, frame.baud);
    ++sentFrames_;
  }
}

void ChipCode::RunTo(EcuModel& ecu, uint64_t atUs) {
  const ChipFaults& faults = ecu.Faults().chip;
  ChipFaultCounts& count = ecu.FaultCounts();
  const bool powerCutArmed = (faults.powerCutAfterBytes != 0 || faults.powerCutInErase != 0) && count.powerCuts == 0;
  while (!over_ && chip_->NowPs() < atUs * 1'000'000) {
    uint64_t untilUs = atUs;
    if (powerCutArmed) untilUs = std::min(atUs, chip_->NowPs() / 1'000'000 + kPowerCutStepUs);
    chip_->RunUntil(untilUs * 1'000'000);
    Forward(ecu);
    if (powerCutArmed && PowerCutDue(ecu, untilUs)) {
      // The power goes in the middle of the work: the chip says nothing
      // more, what it had not yet programmed stays as it was, and a block
      // it was erasing is left half erased.
      over_ = true;
      ++count.powerCuts;
      const uint8_t erasing = chip_->FlashBlocksErasing();
      for (int block = 0; block < st10::kFlashBlockCount; ++block) {
        if ((erasing >> block) & 1) ecu.Flash().EraseBlockPartly(block);
      }
      ecu.PowerOff(untilUs);
      ecu.PowerOn(untilUs + uint64_t{faults.powerCutMs} * 1000);
      return;
    }
    switch (chip_->CurrentMode()) {
      case st10::Chip::Mode::kReset:
        // A watchdog reset or SRST: the chip starts again as at power-up.
        over_ = true;
        ecu.Restart(untilUs);
        return;
      case st10::Chip::Mode::kStopped:
        // The processor ran into something it cannot fetch: it is lost
        // until the power is cycled.
        over_ = true;
        ecu.PowerCycleWanted(untilUs);
        return;
      default:
        break;
    }
  }
}

bool ChipCode::PowerCutDue(EcuModel& ecu, uint64_t nowUs) {
  const ChipFaults& faults = ecu.Faults().chip;
  ChipFaultCounts& count = ecu.FaultCounts();
  if (faults.powerCutAfterBytes != 0 && ecu.Flash().Count().bytesProgrammed >= faults.powerCutAfterBytes) return true;
  const bool erasing = chip_->FlashBlocksErasing() != 0;
  if (erasing && !erasing_) {
    ++count.erasesStarted;
    eraseSeenUs_ = nowUs;
  }
  erasing_ = erasing;
  // The cut comes halfway through the erase.
  return erasing && faults.powerCutInErase == count.erasesStarted &&
         nowUs >= eraseSeenUs_ + ecu.Chip().timing.EraseNs(chip_->FlashBlocksErasing()) / 2000;
}

uint64_t ChipCode::NextWakeUs() const {
  if (over_) return kNever;
  return chip_->NowPs() / 1'000'000 + kWakeUs;
}

}  // namespace sim
