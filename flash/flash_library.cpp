// The table in force at start: ST10Flasher's exported functions, linked by
// name (ST10Flasher.dll on Windows, libST10Flasher.so beside the program on
// Linux).
#include "flash/flash_library.h"

FlashLibrary g_flashLibrary = {
    SetCom,      InitMonitor, SetComSpeed,         LoadFile,   AutoROMS1,      GetError,   GetNbBlock,
    GetBlockDescription, BlankCheck, GetBlockMaskDescription, BlockNbToErase, EraseFlash, ProgramFlash, CloseCom,
};
