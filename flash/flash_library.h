// The one table through which the update sequence reaches the flash
// library's fourteen functions (st10flasher/ST10Flasher.h): ST10Flasher's
// exports in the program, a scripted library or the in-process core in tests.
#pragma once

#include "st10flasher/ST10Flasher.h"

constexpr int kDescriptionTextSize = ST10FLASHER_DESCRIPTION_SIZE;
constexpr int kErrorTextSize = ST10FLASHER_ERROR_SIZE;

struct FlashLibrary {
  int32_t (*SetCom)(const char* portName, int32_t baudRate);
  int32_t (*InitMonitor)(char* description);
  int32_t (*SetComSpeed)(const char* portName, int32_t baudRate);
  int32_t (*LoadFile)(const char* fileName, int32_t* loadValue);
  int32_t (*AutoROMS1)(uint8_t* roms1);
  int32_t (*GetError)(char* errorText);
  uint32_t (*GetNbBlock)(void);
  int32_t (*GetBlockDescription)(uint32_t block, char* description);
  uint32_t (*BlankCheck)(void);
  int32_t (*GetBlockMaskDescription)(uint32_t mask, char* description, const char* label);
  uint32_t (*BlockNbToErase)(int32_t option);
  int32_t (*EraseFlash)(uint32_t mask);
  int32_t (*ProgramFlash)(void);
  int32_t (*CloseCom)(void);
};

// The table in force: ST10Flasher's functions unless a test bound others.
extern FlashLibrary g_flashLibrary;
