// The library's texts: printf-style formatting into a string, and copying
// into a caller's buffer of a known size, cut to fit.
#pragma once

#include <cstddef>
#include <string>

namespace st10 {

#if defined(__MINGW32__)
#define ST10_PRINTF(f, a) __attribute__((format(gnu_printf, f, a)))
#else
#define ST10_PRINTF(f, a) __attribute__((format(printf, f, a)))
#endif

std::string Format(const char* format, ...) ST10_PRINTF(1, 2);
// Copies `text` into `buffer` of `size` bytes, cut to size - 1 characters
// and NUL-terminated. Nothing happens when `buffer` is null.
void CopyText(char* buffer, size_t size, const std::string& text);

}  // namespace st10
