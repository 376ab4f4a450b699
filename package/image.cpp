// The programming image "temp" that the flash library loads, and the filler
// that replaces it once loaded.
#include "package/package.h"
#include "platform/files.h"
#include "platform/platform.h"

namespace {

FileHandle g_imageFile = kInvalidFile;
bool g_imageFileOpen = false;

// Written over the image after the load; the low byte of each value counts.
const uint32_t kFiller[kFillerLength] = {
    0x99, 0x99, 0x84, 0x58, 0x06, 0x0C, 0xB2, 0xE2, 0xC6, 0xAA, 0xED, 0xBB, 0xC8, 0x30, 0xC6, 0x57,
    0x99, 0x99, 0x84, 0x58, 0x06, 0x0C, 0xB2, 0xE2, 0xC6, 0xAA, 0xED, 0xBB, 0xC8, 0x30, 0xC6, 0x57,
    0x99, 0x99, 0x84, 0x58, 0x06, 0x0C, 0xB2, 0xE2, 0xC6, 0xAA, 0xED, 0xBB, 0xC8, 0x30, 0xC6, 0x57,
    0x99, 0x99, 0x84, 0x58, 0x06, 0x0C, 0xB2, 0xE2, 0xC6, 0xAA, 0xED, 0xBB, 0xC8, 0x30, 0xC6, 0x57,
    0x99, 0x99, 0x84, 0x58, 0x06, 0x0C, 0xB2, 0xE2, 0xC6, 0xAA, 0xED, 0xBB, 0xC8, 0x30, 0xC6, 0x57,
    0x99, 0x99, 0x84, 0x58, 0x06, 0x0C, 0xB2, 0xE2, 0xC6, 0xAA, 0xED, 0xBB, 0xC8, 0x30, 0xC6, 0x57,
    0x99, 0x99, 0x84, 0x58, 0x06, 0x0C, 0xB2, 0xE2, 0xC6, 0xAA, 0xED, 0xBB, 0xC8, 0x30, 0xC6, 0x57,
};

}  // namespace

void CreateImageFile(const char* name) {
  if (g_imageFileOpen) return;
  // A failed creation is not told here: each write that follows reports.
  g_imageFile = CreateFileForWriting(name);
  g_imageFileOpen = true;
}

int32_t WriteImageBytes(const uint8_t* bytes, int32_t count) {
  if (count <= 0) return 0;
  uint32_t written = 0;
  WriteToFile(g_imageFile, bytes, static_cast<uint32_t>(count), &written);
  if (written != static_cast<uint32_t>(count)) Print("Write Error\n");
  return static_cast<int32_t>(written);
}

void CloseImageFile() {
  if (!g_imageFileOpen) return;
  CloseFile(g_imageFile);
  g_imageFile = kInvalidFile;
  g_imageFileOpen = false;
}

bool WriteProgrammingImage(bool fullUpdate) {
  const FirmwarePackage& mainPackage = GetMainPackage();
  const FirmwarePackage& bootPackage = GetBootPackage();
  CreateImageFile(kImageFileName);

  int64_t wanted = 0;
  int64_t written = 0;
  if (!fullUpdate) {
    wanted = mainPackage.dataLength;
    written = WriteImageBytes(mainPackage.data.get(), mainPackage.dataLength);
  } else {
    int32_t marker =
        FindPattern(mainPackage.data.get(), mainPackage.dataLength, 0, kEndOfFileRecord, MatchEnd::kFirst);
    if (marker < 0) {
      SetConsoleColour(kColourFailure);
      Print("\nError: Could not find end-of-file marker for bootcode \n");
      SetConsoleColour(kColourNormal);
      ReleasePackageData();
      CloseImageFile();
      return false;
    }
    // The main code's own end-of-file record and what follows it stay out:
    // the boot code's record closes the image.
    wanted = static_cast<int64_t>(marker) + bootPackage.dataLength;
    written = WriteImageBytes(mainPackage.data.get(), marker);
    written += WriteImageBytes(bootPackage.data.get(), bootPackage.dataLength);
  }
  CloseImageFile();

  if (written == wanted) return true;
  // An image that could not be created or written whole must not be loaded:
  // "temp" would hold a cut image, or what an earlier run left there. Part of
  // the deciphered firmware may have reached the file; it is overwritten at
  // once, since nothing will load and then scrub it (under /DEBUG the file
  // stays as written).
  if (written > 0 && !g_options.debug) ScrubProgrammingImage();
  return false;
}

namespace {
void MakeFiller(uint8_t (&filler)[kFillerLength]) {
  for (int i = 0; i < kFillerLength; ++i) filler[i] = static_cast<uint8_t>(kFiller[i] & 0xFF);
}
}  // namespace

void ScrubProgrammingImage() {
  uint8_t filler[kFillerLength];
  MakeFiller(filler);
  CreateImageFile(kImageFileName);
  WriteImageBytes(filler, kFillerLength);
  CloseImageFile();
}

void ScrubProgrammingImageAfterInterrupt() {
  uint8_t filler[kFillerLength];
  MakeFiller(filler);
  FileHandle file = CreateFileForWriting(kImageFileName);
  uint32_t written = 0;
  WriteToFile(file, filler, kFillerLength, &written);
  CloseFile(file);
}
