// The settings file: `Name=value` lines; blanks around names and values are
// dropped, and a line whose first non-blank character is `#` is a comment.
#include <fstream>
#include <map>

#include "platform/platform.h"

const char* const kSettingsFileName = "TavoUpdate.ini";

namespace {
// Built on first call, so static initialisers in other files can already use it.
std::map<std::string, std::string>& Settings() {
  static std::map<std::string, std::string> settings;
  return settings;
}

std::string Trim(const std::string& text) {
  const char* blanks = " \t\r\n";
  size_t first = text.find_first_not_of(blanks);
  if (first == std::string::npos) return std::string();
  size_t last = text.find_last_not_of(blanks);
  return text.substr(first, last - first + 1);
}

std::string Value(const char* name) {
  const char* value = GetSetting(name);
  return value ? value : "";
}
}  // namespace

// Adds to the settings in force: a name already present takes the new value, so the last of two
// equal names wins, and other names stay.
bool LoadSettings(const char* path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return false;
  std::string line;
  while (std::getline(file, line)) {
    std::string text = Trim(line);
    if (text.empty() || text[0] == '#') continue;
    // Only the first '=' splits the line: "A = b=c" gives the name "A" and the value "b=c". A line
    // without one is skipped.
    size_t equals = text.find('=');
    if (equals == std::string::npos) continue;
    std::string name = Trim(text.substr(0, equals));
    if (!name.empty()) Settings()[name] = Trim(text.substr(equals + 1));
  }
  return true;
}

void ClearSettings() { Settings().clear(); }

void SetSetting(const std::string& name, const std::string& value) { Settings()[name] = value; }

// The pointer leads into the stored string: it holds only until that setting is changed or
// ClearSettings runs, so copy the value to keep it.
const char* GetSetting(const char* name) {
  auto found = Settings().find(name);
  return found == Settings().end() ? nullptr : found->second.c_str();
}

std::string PackageKey() { return Value("PackageKey"); }
std::string DealerWebAddress() { return Value("DealerWebAddress"); }
std::string SupportEmailAddress() { return Value("SupportEmailAddress"); }
std::string SupportWebAddress() { return Value("SupportWebAddress"); }
