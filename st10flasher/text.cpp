/*
 * Formats in two passes, one to measure and one to write, and copies text out cut to the caller's
 * buffer.
 */
#include "st10flasher/text.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

namespace st10 {

std::string Format(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list again;
  // The measuring pass uses up args, so the writing pass needs its own copy.
  va_copy(again, args);
  const int length = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  std::string text;
  // A negative length means formatting failed; that and an empty result both return an empty
  // string.
  if (length > 0) {
    std::vector<char> buffer(static_cast<size_t>(length) + 1);
    std::vsnprintf(buffer.data(), buffer.size(), format, again);
    text.assign(buffer.data(), static_cast<size_t>(length));
  }
  va_end(again);
  return text;
}

void CopyText(char* buffer, size_t size, const std::string& text) {
  if (!buffer || size == 0) return;
  // A size of 4 keeps 3 characters of "abcdef" and leaves the last byte for the NUL.
  const size_t length = text.size() < size - 1 ? text.size() : size - 1;
  std::memcpy(buffer, text.data(), length);
  buffer[length] = '\0';
}

}  // namespace st10
