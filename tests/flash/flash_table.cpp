// The table the update calls the flash library through, for test programs:
// each test binds the library it needs (a scripted one, or the real core).
#include "flash/flash_library.h"

FlashLibrary g_flashLibrary = {};
