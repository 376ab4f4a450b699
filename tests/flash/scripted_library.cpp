/*
 * Stands in for the flash library: each function writes its name and arguments to the bound
 * ScriptedLibrary's call list and returns the answer set there. BindScriptedLibrary points the
 * global function table at these functions and has to run before any of them is called. Some
 * functions also note the state around them, such as whether the program's own port is still
 * connected and what the image file holds before and after an interrupt.
 */
#include "tests/flash/scripted_library.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "ecu/ecu.h"
#include "flash/flash_library.h"
#include "platform/backend.h"

namespace {

// Not owned: the bound object has to outlive every call made through the table, and binding
// another one redirects all later calls.
ScriptedLibrary* g_library = nullptr;

void Record(const std::string& call) { g_library->calls.push_back(call); }

// Reads in binary mode so that line ends stay as written. A file that cannot be opened gives an
// empty string.
std::string FileContent(const char* name) {
  std::ifstream file(name, std::ios::binary);
  std::ostringstream content;
  content << file.rdbuf();
  return content.str();
}

// Copies without a length limit, as the library's interface passes none: the caller's buffer must
// hold the text and its terminator.
void Copy(char* destination, const std::string& text) { std::strcpy(destination, text.c_str()); }

int32_t ScriptedSetCom(const char* port, int32_t baud) {
  Record("SetCom " + std::string(port) + " " + std::to_string(baud));
  g_library->portConnectedAtSetCom = PortConnected();
  g_library->lastSetComPort = port;
  const auto on = g_library->setComOn.find(port);
  return on == g_library->setComOn.end() ? g_library->setCom : on->second;
}
int32_t ScriptedInitMonitor(char* description) {
  Record("InitMonitor");
  Copy(description, g_library->chipName);
  // InitMonitor has no port argument, so the port of the last SetCom picks the answer.
  const auto on = g_library->initMonitorOn.find(g_library->lastSetComPort);
  return on == g_library->initMonitorOn.end() ? g_library->initMonitor : on->second;
}
int32_t ScriptedSetComSpeed(const char* port, int32_t baud) {
  Record("SetComSpeed " + std::string(port) + " " + std::to_string(baud));
  return g_library->setComSpeed;
}
int32_t ScriptedLoadFile(const char* name, int32_t* loadValue) {
  Record("LoadFile " + std::string(name) + " " + std::to_string(*loadValue));
  g_library->imageAtLoad = FileContent(name);
  // Plays an interrupt in the middle of the load. The file is read before and after it, so a test
  // can see what the cleanup did to the image.
  RunInterruptCleanup();
  g_library->imageAfterInterrupt = FileContent(name);
  return g_library->loadFile;
}
int32_t ScriptedAutoROMS1(uint8_t* roms1) {
  Record("AutoROMS1 " + std::to_string(*roms1));
  return 1;
}
int32_t ScriptedGetError(char* text) {
  // Looks at the last recorded call, so it has to run before GetError records itself.
  const bool afterRoms = !g_library->calls.empty() && g_library->calls.back().rfind("AutoROMS1", 0) == 0;
  Record("GetError");
  Copy(text, g_library->errorText);
  return afterRoms ? g_library->errorAfterRoms : 1;
}
uint32_t ScriptedGetNbBlock() {
  Record("GetNbBlock");
  return g_library->blocks;
}
int32_t ScriptedGetBlockDescription(uint32_t block, char* description) {
  Record("GetBlockDescription " + std::to_string(block));
  // The "%d" shows up unchanged in the output only if the caller prints the description as plain
  // text and not as a format string.
  Copy(description, "B" + std::to_string(block) + " %d");
  return 1;
}
uint32_t ScriptedBlankCheck() {
  Record("BlankCheck");
  return g_library->blankMask;
}
int32_t ScriptedGetBlockMaskDescription(uint32_t mask, char* description, const char* label) {
  Record("GetBlockMaskDescription " + std::to_string(mask) + " " + label);
  Copy(description, std::string(label) + "s of " + std::to_string(mask));
  return 1;
}
uint32_t ScriptedBlockNbToErase(int32_t option) {
  Record("BlockNbToErase " + std::to_string(option));
  return g_library->eraseMask;
}
int32_t ScriptedEraseFlash(uint32_t mask) {
  Record("EraseFlash " + std::to_string(mask));
  return g_library->eraseFlash;
}
int32_t ScriptedProgramFlash() {
  Record("ProgramFlash");
  return g_library->programFlash;
}
int32_t ScriptedCloseCom() {
  Record("CloseCom");
  return g_library->closeCom;
}

}  // namespace

// Matches by prefix: "SetCom" also finds "SetComSpeed ...", so add the space or the port to tell
// them apart.
bool ScriptedLibrary::Called(const std::string& prefix) const {
  for (const std::string& call : calls) {
    if (call.rfind(prefix, 0) == 0) return true;
  }
  return false;
}

void BindScriptedLibrary(ScriptedLibrary& library) {
  g_library = &library;
  // Filled by position, so the order has to follow the fields of FlashLibrary.
  g_flashLibrary = FlashLibrary{ScriptedSetCom,     ScriptedInitMonitor,  ScriptedSetComSpeed,
                                ScriptedLoadFile,   ScriptedAutoROMS1,    ScriptedGetError,
                                ScriptedGetNbBlock, ScriptedGetBlockDescription, ScriptedBlankCheck,
                                ScriptedGetBlockMaskDescription, ScriptedBlockNbToErase, ScriptedEraseFlash,
                                ScriptedProgramFlash, ScriptedCloseCom};
}
