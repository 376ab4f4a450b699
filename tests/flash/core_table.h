// Binds the update's table of flash functions to ST10Flasher's core,
// in-process, for tests that run the real library against the simulated
// chip.
#pragma once

#include "flash/flash_library.h"
#include "st10flasher/core.h"

inline void BindFlasherCore(FlashLibrary& table) {
  table = FlashLibrary{st10::SetCom,        st10::InitMonitor,         st10::SetComSpeed,
                       st10::LoadFile,      st10::AutoROMS1,           st10::GetError,
                       st10::GetNbBlock,    st10::GetBlockDescription, st10::BlankCheck,
                       st10::GetBlockMaskDescription,                  st10::BlockNbToErase,
                       st10::EraseFlash,    st10::ProgramFlash,        st10::CloseCom};
}
