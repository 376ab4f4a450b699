/* ST10Flasher, the flash-programming library for the Tavo ECU's ST10F269:
 * the fourteen functions it exports by name (ST10Flasher.dll on Windows,
 * libST10Flasher.so on Linux), in the order an update calls them. A status
 * has bit 0 set on success; after a failure GetError gives what failed and
 * where. Texts are NUL-terminated; no buffer size is passed, so a
 * description buffer must hold ST10FLASHER_DESCRIPTION_SIZE bytes and an
 * error buffer ST10FLASHER_ERROR_SIZE. */
#ifndef ST10FLASHER_H
#define ST10FLASHER_H

#include <stdint.h>

#if defined(_WIN32)
#if defined(ST10FLASHER_BUILD)
#define ST10FLASHER_API __declspec(dllexport)
#else
#define ST10FLASHER_API __declspec(dllimport)
#endif
#else
#define ST10FLASHER_API __attribute__((visibility("default")))
#endif

#define ST10FLASHER_DESCRIPTION_SIZE 128
#define ST10FLASHER_ERROR_SIZE 256

/* InitMonitor's status when nothing answered the zero byte, or when no port
 * is open (SetCom could not open it): no bootstrap loader listens on this
 * port. Bit 0 is clear, so it is a failure like any other; it tells a port
 * without an ECU from a loader that answered and then failed (status 0),
 * for a caller that looks for the loader port by port. GetError says why. */
#define ST10FLASHER_NO_LOADER 2

#ifdef __cplusplus
extern "C" {
#endif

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

#ifdef __cplusplus
}
#endif

#endif
