// The package loader run over one outside input, for libFuzzer and for the
// replay of the committed inputs.
#pragma once

#include <cstddef>
#include <cstdint>

// Loads `data` as the main package beside a good boot package, in a private
// working folder, and writes and scrubs the image when it loaded. Input
// starting with "!" is the package file itself, after that byte; any other
// input is the plain text of the package, enciphered with the right key
// before it is written. True when the packages loaded.
bool LoadFuzzInput(const uint8_t* data, size_t size);
