// The data to program: an Intel HEX file read whole into an image of the
// flash, every record checked. Data records, end-of-file records and the
// extended segment and extended linear address records are taken (start
// address records are passed over); a record that is damaged, overlaps an
// earlier one or puts data outside the flash refuses the whole file, with a
// text that names the line.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace st10 {

struct FlashImage {
  FlashImage();
  std::vector<uint8_t> bytes;   // by flash address (ROMS1 clear), 0 to kFlashEnd
  std::vector<uint32_t> line;   // the line that loaded each byte; 0 where nothing was loaded
  uint32_t count = 0;           // bytes loaded
  bool roms1 = false;           // the file reached B0 to B2 through their ROMS1 mirror

  bool Loaded(uint32_t flashAddress) const { return line[flashAddress] != 0; }
  // The blocks that hold loaded bytes, as a mask.
  uint32_t BlockMask() const;
};

// `name` is the file's name as the error texts give it.
bool ParseIntelHex(const std::string& text, const std::string& name, FlashImage* image, std::string* error);
bool LoadIntelHexFile(const char* fileName, FlashImage* image, std::string* error);

}  // namespace st10
