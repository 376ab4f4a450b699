// A scripted flash library for the update's tests: each call is recorded with
// its arguments and answers what the case says. Binding it makes it the
// table in force.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

struct ScriptedLibrary {
  // What the calls answer.
  int32_t setCom = 1, initMonitor = 1, setComSpeed = 1, loadFile = 1;
  int32_t eraseFlash = 1, programFlash = 1, closeCom = 1;
  // SetCom's and InitMonitor's answers on a port (InitMonitor's: on the
  // port of the last SetCom), where the case gives one; else the above.
  std::map<std::string, int32_t> setComOn, initMonitorOn;
  int32_t errorAfterRoms = 0;  // GetError's result right after AutoROMS1
  uint32_t blocks = 7;
  uint32_t blankMask = 0x01;
  uint32_t eraseMask = 0x7B;
  std::string chipName = "ST10F269";
  std::string errorText = "library says %s%n no";

  // What happened.
  std::vector<std::string> calls;  // e.g. "SetCom COM3 9600"
  bool portConnectedAtSetCom = true;
  std::string lastSetComPort;
  std::string imageAtLoad;          // "temp" as the load found it
  std::string imageAfterInterrupt;  // "temp" after an interrupt during the load

  bool Called(const std::string& prefix) const;
};

void BindScriptedLibrary(ScriptedLibrary& library);
