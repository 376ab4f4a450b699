// Files on Windows.
#include <windows.h>

#include "platform/files.h"

namespace {
// Opens, measures, reads, writes and closes files through the Win32 calls. Native and Ours convert
// between HANDLE and FileHandle. Ours turns a failed open into kInvalidFile, which the other calls
// check before they hand anything to Windows.
HANDLE Native(FileHandle file) { return reinterpret_cast<HANDLE>(file); }
FileHandle Ours(HANDLE handle) {
  return handle == INVALID_HANDLE_VALUE ? kInvalidFile : reinterpret_cast<FileHandle>(handle);
}
}  // namespace

FileHandle OpenFileForReading(const char* name) {
  return Ours(CreateFileA(name, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                          nullptr));
}

FileHandle CreateFileForWriting(const char* name) {
  // CREATE_ALWAYS empties a file that already exists, so the open alone destroys its old contents.
  return Ours(CreateFileA(name, GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                          nullptr));
}

bool GetFileLength(FileHandle file, int64_t* length) {
  LARGE_INTEGER size;
  if (file == kInvalidFile || !GetFileSizeEx(Native(file), &size)) return false;
  *length = size.QuadPart;
  return true;
}

bool ReadFromFile(FileHandle file, void* bytes, uint32_t count, uint32_t* done) {
  DWORD got = 0;
  // At the end of the file ReadFile succeeds with 0 bytes, so true with *done at 0 is the end, not
  // an error.
  bool ok = file != kInvalidFile && ReadFile(Native(file), bytes, count, &got, nullptr);
  *done = got;
  return ok;
}

bool WriteToFile(FileHandle file, const void* bytes, uint32_t count, uint32_t* done) {
  DWORD put = 0;
  bool ok = file != kInvalidFile && WriteFile(Native(file), bytes, count, &put, nullptr);
  *done = put;
  return ok;
}

void CloseFile(FileHandle file) {
  if (file != kInvalidFile) CloseHandle(Native(file));
}
