// The shared library's own console and clock: its progress lines go to
// standard output as they are, it reads no keys, and it sleeps and keeps
// time with the standard library.
#pragma once

namespace st10 {

void InstallLibraryBackend();
// Standard output is a terminal (on Windows, a console).
bool StandardOutputIsTerminal();

}  // namespace st10
