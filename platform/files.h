// Whole-file access for the package reader and the programming image: the
// few file operations the program needs, in the operating system's own terms.
#pragma once

#include <cstdint>

using FileHandle = intptr_t;
constexpr FileHandle kInvalidFile = -1;

// An existing file for reading; others may read it meanwhile.
FileHandle OpenFileForReading(const char* name);
// A file for writing, always made anew (an existing one is cut to length 0);
// others may open it for writing but not for reading while it is open. On
// POSIX a new file gets mode 0600: it may hold deciphered firmware.
FileHandle CreateFileForWriting(const char* name);
bool GetFileLength(FileHandle file, int64_t* length);
// One read or write call; `done` is the byte count the system reports.
bool ReadFromFile(FileHandle file, void* bytes, uint32_t count, uint32_t* done);
bool WriteToFile(FileHandle file, const void* bytes, uint32_t count, uint32_t* done);
void CloseFile(FileHandle file);
