// The shared library's face: the fourteen functions of the call contract,
// each a thin call into the core. The library carries its own copy of the
// platform code; before the first call does anything, that copy gets a
// plain console and clock of its own, so that the library never takes over
// the program's keyboard or terminal.
#include "platform/platform.h"
#include "platform/plain_backend.h"
#include "st10flasher/ST10Flasher.h"
#include "st10flasher/core.h"
#include "st10flasher/terminal.h"

namespace {

void Prepare() {
  static const bool prepared = [] {
    static PlainBackend backend;
    InstallPlatformBackend(&backend);
    st10::ShowProgress(st10::StandardOutputIsTerminal());
    return true;
  }();
  (void)prepared;
}

}  // namespace

extern "C" {

ST10FLASHER_API int32_t SetCom(const char* portName, int32_t baudRate) {
  Prepare();
  // On Linux a COM name opens the device that TavoUpdate.ini maps it to.
  LoadSettings(kSettingsFileName);
  return st10::SetCom(portName, baudRate);
}

ST10FLASHER_API int32_t InitMonitor(char* description) {
  Prepare();
  return st10::InitMonitor(description);
}

ST10FLASHER_API int32_t SetComSpeed(const char* portName, int32_t baudRate) {
  Prepare();
  return st10::SetComSpeed(portName, baudRate);
}

ST10FLASHER_API int32_t LoadFile(const char* fileName, int32_t* loadValue) {
  Prepare();
  return st10::LoadFile(fileName, loadValue);
}

ST10FLASHER_API int32_t AutoROMS1(uint8_t* roms1) {
  Prepare();
  return st10::AutoROMS1(roms1);
}

ST10FLASHER_API int32_t GetError(char* errorText) {
  Prepare();
  return st10::GetError(errorText);
}

ST10FLASHER_API uint32_t GetNbBlock(void) {
  Prepare();
  return st10::GetNbBlock();
}

ST10FLASHER_API int32_t GetBlockDescription(uint32_t block, char* description) {
  Prepare();
  return st10::GetBlockDescription(block, description);
}

ST10FLASHER_API uint32_t BlankCheck(void) {
  Prepare();
  return st10::BlankCheck();
}

ST10FLASHER_API int32_t GetBlockMaskDescription(uint32_t mask, char* description, const char* label) {
  Prepare();
  return st10::GetBlockMaskDescription(mask, description, label);
}

ST10FLASHER_API uint32_t BlockNbToErase(int32_t option) {
  Prepare();
  return st10::BlockNbToErase(option);
}

ST10FLASHER_API int32_t EraseFlash(uint32_t mask) {
  Prepare();
  return st10::EraseFlash(mask);
}

ST10FLASHER_API int32_t ProgramFlash(void) {
  Prepare();
  return st10::ProgramFlash();
}

ST10FLASHER_API int32_t CloseCom(void) {
  Prepare();
  return st10::CloseCom();
}

}  // extern "C"
