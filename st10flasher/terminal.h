// Whether the shared library's progress lines have a terminal to go to.
#pragma once

namespace st10 {

// Standard output is a terminal (on Windows, a console).
bool StandardOutputIsTerminal();

}  // namespace st10
