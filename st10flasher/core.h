// ST10Flasher's core, for the ECU's ST10F269: the fourteen functions of
// ST10Flasher.h in namespace st10. It reaches the chip over a serial
// connection of its own through its bootstrap loader and a small monitor
// (PROTOCOL.md), and times its waits with SleepMs and ClockMs. The shared
// library exports these functions by name (exports.cpp); tests call the
// core in-process.
#pragma once

#include <cstdint>

#include "st10flasher/ST10Flasher.h"

namespace st10 {

int32_t SetCom(const char* portName, int32_t baudRate);
int32_t InitMonitor(char* description);
int32_t SetComSpeed(const char* portName, int32_t baudRate);
int32_t LoadFile(const char* fileName, int32_t* loadValue);
int32_t AutoROMS1(uint8_t* roms1);
int32_t GetError(char* errorText);
uint32_t GetNbBlock();
int32_t GetBlockDescription(uint32_t block, char* description);
uint32_t BlankCheck();
int32_t GetBlockMaskDescription(uint32_t mask, char* description, const char* label);
uint32_t BlockNbToErase(int32_t option);
int32_t EraseFlash(uint32_t mask);
int32_t ProgramFlash();
int32_t CloseCom();

// Progress lines (percent and bytes) while erasing and programming; off
// until turned on. The shared library turns them on when standard output
// is a terminal.
void ShowProgress(bool on);
// Closes the port and forgets the monitor, the loaded file and the last
// error: a library as freshly loaded.
void ResetLibrary();

}  // namespace st10
