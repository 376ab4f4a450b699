// The firmware packages Tavo.TFM (main code) and TavoBoot.TFM (boot code):
// reading, deciphering, parsing and verifying them into the two process-wide
// records at start-up, and writing the programming image "temp" from them
// during an update, then overwriting it with filler once it has been loaded.
#pragma once

#include <cstdint>
#include <memory>

// One parsed package file.
struct FirmwarePackage {
  int32_t numbytes = 0;  // stored only; the data array sets the real count
  int32_t checksum = 0;  // the FrameChecksum the data bytes must yield
  int32_t firmMajor = 0;
  int32_t firmMinor = 0;
  int32_t firmBuild = 0;
  char dateStamp[300] = {};
  std::unique_ptr<uint8_t[]> data;  // the package's Intel HEX text
  int32_t dataLength = 0;
};

constexpr const char* kMainPackageFile = "Tavo.TFM";
constexpr const char* kBootPackageFile = "TavoBoot.TFM";

// ---- The two records, filled once at start-up. ----
bool LoadPackages();  // main, then boot (always both); true only if both loaded
const FirmwarePackage& GetMainPackage();
const FirmwarePackage& GetBootPackage();
// Gives back both records' data (whichever failed) and sets their counts to 0.
void ReleasePackageData();

// ---- The steps of loading one file. ----
bool LoadPackage(const char* fileName, FirmwarePackage& package);
// The file's length (0 for an empty file, -1 when it cannot be opened, sized
// or read whole) and, when positive, `*text` holds its bytes and a zero after.
int32_t ReadPackageFile(const char* fileName, std::unique_ptr<uint8_t[]>* text);
// RC4 under the PackageKey setting, from the start of the keystream; the same
// call enciphers and deciphers.
void DecipherPackage(uint8_t* buffer, int32_t length);

constexpr int kHeaderValueSize = 40;  // a value holds at most 39 characters
// The value that follows the first `key` in `text`, up to `terminator` or the
// end of the text. False when the key is missing or its value does not fit.
bool ReadHeaderValue(const char* text, const char* key, char terminator, char* value);
bool ParsePackageHeader(const char* text, FirmwarePackage& package);
// The bytes of the "data[]={" array; the count stored, 0 on failure.
int32_t ParsePackageData(const char* text, int32_t fileLength, FirmwarePackage& package);
int HexDigitValue(char character);

// A forward scan that never backs up: a match directly preceded by a partial
// copy of the pattern's own beginning is not found there. Yields the position
// of the match's first or last character, or -1.
enum class MatchEnd { kFirst, kLast };
int32_t FindPattern(const uint8_t* bytes, int32_t length, int32_t start, const char* pattern, MatchEnd end);

// ---- The programming image. ----
constexpr const char* kImageFileName = "temp";
constexpr const char* kEndOfFileRecord = ":00000001FF";
constexpr int kFillerLength = 112;
// Writes the main package's data, or for a full update its data up to the
// first end-of-file record followed by the boot package's data. False when a
// full update finds no end-of-file record or the image could not be written
// whole; nothing must then be loaded.
bool WriteProgrammingImage(bool fullUpdate);
// Replaces the content of "temp" by the 112 filler bytes.
void ScrubProgrammingImage();
// The same for a run that is being interrupted: only file calls, no output
// and no shared state, so that it may run in a signal handler.
void ScrubProgrammingImageAfterInterrupt();
void CreateImageFile(const char* name);  // nothing when already open
// One write behind what the file holds; "Write Error\n" when short. Yields
// the count written.
int32_t WriteImageBytes(const uint8_t* bytes, int32_t count);
void CloseImageFile();
