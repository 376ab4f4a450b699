// The flash-programming library's call contract: the fourteen functions that
// ST10Flasher exports by name, and the one table through which the update
// sequence reaches them (tests put a scripted library in its place).
#pragma once

#include <cstdint>

#if defined(_WIN32)
#if defined(ST10FLASHER_BUILD)
#define ST10FLASHER_API __declspec(dllexport)
#else
#define ST10FLASHER_API __declspec(dllimport)
#endif
#else
#define ST10FLASHER_API __attribute__((visibility("default")))
#endif

// A status has bit 0 set on success. Texts are NUL-terminated; a description
// buffer holds 128 bytes and an error buffer 256, and no size is passed.
extern "C" {
ST10FLASHER_API int32_t SetCom(const char* portName, int32_t baudRate);
ST10FLASHER_API int32_t InitMonitor(char* description);
ST10FLASHER_API int32_t SetComSpeed(const char* portName, int32_t baudRate);
ST10FLASHER_API int32_t LoadFile(const char* fileName, int32_t* loadValue);
ST10FLASHER_API int32_t AutoROMS1(uint8_t* roms1);
ST10FLASHER_API int32_t GetError(char* errorText);
ST10FLASHER_API uint32_t GetNbBlock(void);
ST10FLASHER_API int32_t GetBlockDescription(uint32_t block, char* description);
ST10FLASHER_API uint32_t BlankCheck(void);
ST10FLASHER_API int32_t GetBlockMaskDescription(uint32_t mask, char* description, const char* label);
ST10FLASHER_API uint32_t BlockNbToErase(int32_t option);
ST10FLASHER_API int32_t EraseFlash(uint32_t mask);
ST10FLASHER_API int32_t ProgramFlash(void);
ST10FLASHER_API int32_t CloseCom(void);
}

constexpr int kDescriptionTextSize = 128;
constexpr int kErrorTextSize = 256;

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
