// Files on POSIX.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/files.h"

FileHandle OpenFileForReading(const char* name) {
  int fd = open(name, O_RDONLY | O_CLOEXEC);
  return fd < 0 ? kInvalidFile : fd;
}

FileHandle CreateFileForWriting(const char* name) {
  // The mode counts only when this call creates the file; O_TRUNC empties one that already exists
  // but leaves its rights, hence the fchmod.
  int fd = open(name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return kInvalidFile;
  fchmod(fd, 0600);  // a file left by someone else with wider rights
  return fd;
}

bool GetFileLength(FileHandle file, int64_t* length) {
  struct stat status;
  // Only a regular file has a meaningful st_size, so pipes, devices and directories give false,
  // with *length untouched.
  if (file == kInvalidFile || fstat(static_cast<int>(file), &status) != 0 || !S_ISREG(status.st_mode)) {
    return false;
  }
  *length = status.st_size;
  return true;
}

bool ReadFromFile(FileHandle file, void* bytes, uint32_t count, uint32_t* done) {
  *done = 0;
  if (file == kInvalidFile) return false;
  char* at = static_cast<char*>(bytes);
  while (*done < count) {
    ssize_t got = read(static_cast<int>(file), at + *done, count - *done);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    // End of file is success with a short count: asking for 100 bytes of a 60-byte file gives true
    // and *done = 60, so callers must compare.
    if (got == 0) break;
    *done += static_cast<uint32_t>(got);
  }
  return true;
}

bool WriteToFile(FileHandle file, const void* bytes, uint32_t count, uint32_t* done) {
  *done = 0;
  if (file == kInvalidFile) return false;
  const char* at = static_cast<const char*>(bytes);
  while (*done < count) {
    ssize_t put = write(static_cast<int>(file), at + *done, count - *done);
    if (put < 0 && errno == EINTR) continue;
    // A result of 0 counts as failure too, or the loop could spin; *done still tells how much was
    // written.
    if (put <= 0) return false;
    *done += static_cast<uint32_t>(put);
  }
  return true;
}

void CloseFile(FileHandle file) {
  if (file != kInvalidFile) close(static_cast<int>(file));
}
