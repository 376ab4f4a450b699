#include "st10flasher/library_backend.h"

#include "platform/plain_backend.h"

namespace st10 {

void InstallLibraryBackend() {
  static PlainBackend backend;
  InstallPlatformBackend(&backend);
}

}  // namespace st10
