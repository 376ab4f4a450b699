// The fourteen functions over one process-wide state: the connection, the
// monitor on the chip, the loaded image and the last error. Each function
// that can fail starts by clearing the last error; GetError reports it.
#include <cctype>
#include <memory>
#include <string>

#include "platform/platform.h"
#include "st10flasher/flash_blocks.h"
#include "st10flasher/hex_image.h"
#include "st10flasher/line_crc.h"
#include "st10flasher/monitor_link.h"
#include "st10flasher/core.h"
#include "st10flasher/text.h"

namespace st10 {

namespace {

// A run of this many FFh bytes (the erased state) is not sent: a new
// chunk costs less.
constexpr uint32_t kBlankRun = 16;
constexpr uint32_t kVerifyPiece = kMaxData;
// How often ProgramFlash erases and programs again a block that differs
// from the image after programming (see ProgramFlash).
constexpr int kReprogramRounds = 2;

struct Library {
  Line line;
  bool monitorRunning = false;
  uint32_t erased = 0;  // the blocks EraseFlash erased since the monitor started (set when it starts)
  ChipInfo chip;
  std::unique_ptr<FlashImage> image;
  std::string error;
  bool progress = false;
};

// Never destroyed: a port still open at the end of the process is released
// by the system, after the serial driver itself may be gone.
Library& State() {
  static Library* library = new Library;
  return *library;
}

int32_t Fail(const std::string& text) {
  State().error = text;
  return 0;
}

void Clear() { State().error.clear(); }

bool KnownRate(int32_t baud) {
  return baud == 9600 || baud == 19200 || baud == 38400 || baud == 57600 || baud == 115200;
}

bool SameName(const std::string& a, const char* b) {
  if (a.size() != std::char_traits<char>::length(b)) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}

// A progress line, rewritten in place, on the console only when asked for.
class ProgressLine {
 public:
  explicit ProgressLine(bool shown) : shown_(shown) {}
  void Show(const std::string& text) {
    if (!shown_) return;
    std::string line = "\r " + text;
    if (line.size() < width_) line.append(width_ - line.size(), ' ');
    width_ = line.size();
    PrintText(line.c_str());
  }
  void End() {
    if (shown_ && width_) PrintText("\n");
    width_ = 0;
  }

 private:
  bool shown_;
  size_t width_ = 0;
};

std::string BytesText(uint32_t done, uint32_t total) {
  const uint32_t percent = total ? static_cast<uint32_t>(uint64_t{done} * 100 / total) : 100;
  return Format("Programming flash %3u%%  %u of %u bytes", percent, done, total);
}

// The loaded bytes as chunks within one block, leaving out runs of FFh;
// Program sends each in pieces of the size the line takes.
std::vector<Chunk> MakeChunks(const FlashImage& image) {
  std::vector<Chunk> chunks;
  Chunk chunk{0, {}};
  uint32_t blankRun = 0;
  auto close = [&]() {
    while (!chunk.data.empty() && chunk.data.back() == 0xFF) chunk.data.pop_back();
    if (!chunk.data.empty()) chunks.push_back(chunk);
    chunk.data.clear();
    blankRun = 0;
  };
  for (const Block& block : kBlocks) {
    for (uint32_t address = block.start; address < block.start + block.size; ++address) {
      if (!image.Loaded(address)) {
        close();
        continue;
      }
      const uint8_t value = image.bytes[address];
      if (chunk.data.empty()) {
        if (value == 0xFF) continue;
        chunk.address = address;
      }
      chunk.data.push_back(value);
      blankRun = value == 0xFF ? blankRun + 1 : 0;
      if (blankRun == kBlankRun) close();
    }
    close();
  }
  return chunks;
}

// Every run of loaded bytes, within one block, is checked against the
// chip's checksum; a difference is tracked down to its first byte, and
// `differs` names its block (it stays -1 when the line ended the check
// before a checksum differed).
bool Verify(Monitor& monitor, const FlashImage& image, std::string* error, int* differs) {
  *differs = -1;
  for (const Block& block : kBlocks) {
    const uint32_t end = block.start + block.size;
    uint32_t address = block.start;
    while (address < end) {
      if (!image.Loaded(address)) {
        ++address;
        continue;
      }
      uint32_t runEnd = address;
      while (runEnd < end && image.Loaded(runEnd)) ++runEnd;
      const uint32_t length = runEnd - address;
      uint32_t crc = 0;
      if (!monitor.Checksum(address, length, &crc, error)) return false;
      if (crc != Crc32(&image.bytes[address], length)) {
        *differs = static_cast<int>(&block - kBlocks);
        for (uint32_t piece = address; piece < runEnd; piece += kVerifyPiece) {
          const uint32_t size = runEnd - piece < kVerifyPiece ? runEnd - piece : kVerifyPiece;
          if (!monitor.Checksum(piece, size, &crc, error)) return false;
          if (crc == Crc32(&image.bytes[piece], size)) continue;
          std::vector<uint8_t> flash;
          if (!monitor.Read(piece, size, &flash, error)) return false;
          for (uint32_t i = 0; i < size; ++i) {
            if (flash[i] != image.bytes[piece + i]) {
              *error = Format("Verifying the flash failed at %06Xh: it holds %02Xh where the image has %02Xh",
                              piece + i, flash[i], image.bytes[piece + i]);
              return false;
            }
          }
        }
        *error = Format("Verifying the flash failed in %06Xh-%06Xh: the checksums differ", address, runEnd - 1);
        return false;
      }
      address = runEnd;
    }
  }
  return true;
}

}  // namespace

int32_t SetCom(const char* portName, int32_t baudRate) {
  Clear();
  Library& library = State();
  library.line.Close();
  library.monitorRunning = false;
  if (!portName || !*portName) return Fail("SetCom: no port name was given");
  if (!KnownRate(baudRate)) return Fail(Format("SetCom: %d baud is not a rate the chip's line runs at", baudRate));
  std::string error;
  if (!library.line.Open(portName, static_cast<uint32_t>(baudRate), &error)) return Fail(error);
  return 1;
}

int32_t InitMonitor(char* description) {
  Clear();
  Library& library = State();
  // Nothing listens where no port is open: a caller that looks for the
  // loader port by port passes over it, as over a port where the zero byte
  // got no answer.
  if (!library.line.IsOpen()) {
    Fail("InitMonitor: no port is open; SetCom comes first");
    return ST10FLASHER_NO_LOADER;
  }
  Monitor monitor(library.line);
  std::string error;
  if (library.monitorRunning) {
    const uint8_t identification = library.chip.identification;
    if (!monitor.Identify(&library.chip, &error)) return Fail(error);
    library.chip.identification = identification;
  } else {
    if (!monitor.Start(&library.chip, &error)) {
      Fail(error);
      return monitor.LoaderSilent() ? ST10FLASHER_NO_LOADER : 0;
    }
    library.monitorRunning = true;
    library.erased = 0;
  }
  CopyText(description, ST10FLASHER_DESCRIPTION_SIZE, ChipDescription(library.chip));
  return 1;
}

int32_t SetComSpeed(const char* portName, int32_t baudRate) {
  Clear();
  Library& library = State();
  if (!library.line.IsOpen()) return Fail("SetComSpeed: no port is open; SetCom comes first");
  if (!portName || !SameName(library.line.Name(), portName)) {
    return Fail(Format("SetComSpeed: %.40s is not the open port %.40s", portName ? portName : "(none)",
                       library.line.Name().c_str()));
  }
  if (!KnownRate(baudRate)) {
    return Fail(Format("SetComSpeed: %d baud is not a rate the chip's line runs at", baudRate));
  }
  if (!library.monitorRunning) return Fail("SetComSpeed: the flash monitor is not running; InitMonitor comes first");
  if (static_cast<uint32_t>(baudRate) == library.line.Baud()) return 1;
  Monitor monitor(library.line);
  std::string error;
  if (!monitor.ChangeRate(static_cast<uint32_t>(baudRate), &error)) {
    library.monitorRunning = false;  // at which rate it listens now is not known
    return Fail(error);
  }
  return 1;
}

int32_t LoadFile(const char* fileName, int32_t* loadValue) {
  Clear();
  Library& library = State();
  library.image.reset();
  auto image = std::make_unique<FlashImage>();
  std::string error;
  if (!LoadIntelHexFile(fileName, image.get(), &error)) return Fail(error);
  if (loadValue) *loadValue = static_cast<int32_t>(image->count);
  library.image = std::move(image);
  return 1;
}

int32_t AutoROMS1(uint8_t* roms1) {
  Clear();
  const Library& library = State();
  if (!library.image) return Fail("AutoROMS1: no file is loaded");
  if (roms1) *roms1 = library.image->roms1 ? 1 : 0;
  return 1;
}

int32_t GetError(char* errorText) {
  const std::string& error = State().error;
  CopyText(errorText, ST10FLASHER_ERROR_SIZE, error);
  return error.empty() ? 0 : 1;
}

uint32_t GetNbBlock() { return kBlockCount; }

int32_t GetBlockDescription(uint32_t block, char* description) {
  Clear();
  if (block >= kBlockCount) {
    return Fail(Format("GetBlockDescription: there is no block %u; the ST10F269 has blocks 0 to %u", block,
                       kBlockCount - 1));
  }
  const Library& library = State();
  CopyText(description, ST10FLASHER_DESCRIPTION_SIZE, BlockText(block, library.image && library.image->roms1));
  return 1;
}

uint32_t BlankCheck() {
  Clear();
  Library& library = State();
  if (!library.monitorRunning) return static_cast<uint32_t>(Fail("BlankCheck: the flash monitor is not running"));
  Monitor monitor(library.line);
  uint32_t mask = 0;
  for (uint32_t block = 0; block < kBlockCount; ++block) {
    bool blank = false;
    std::string error;
    if (!monitor.BlankCheck(kBlocks[block].start, kBlocks[block].size, &blank, &error)) {
      return static_cast<uint32_t>(Fail(error));
    }
    if (blank) mask |= 1u << block;
  }
  return mask;
}

int32_t GetBlockMaskDescription(uint32_t mask, char* description, const char* label) {
  Clear();
  CopyText(description, ST10FLASHER_DESCRIPTION_SIZE, MaskText(mask, label ? label : ""));
  if (mask & ~kAllBlocksMask) {
    return Fail(Format("GetBlockMaskDescription: mask %Xh names blocks the ST10F269 does not have", mask));
  }
  return 1;
}

uint32_t BlockNbToErase(int32_t option) {
  Clear();
  const Library& library = State();
  if (option != 0) {
    return static_cast<uint32_t>(
        Fail(Format("BlockNbToErase: option %d is not known; 0 gives every block the loaded file touches", option)));
  }
  if (!library.image) return static_cast<uint32_t>(Fail("BlockNbToErase: no file is loaded"));
  return library.image->BlockMask();
}

int32_t EraseFlash(uint32_t mask) {
  Clear();
  Library& library = State();
  if (mask & ~kAllBlocksMask) {
    return Fail(Format("EraseFlash: mask %Xh names blocks the ST10F269 does not have; nothing was erased", mask));
  }
  if (mask == 0) return 1;
  if (!library.monitorRunning) return Fail("EraseFlash: the flash monitor is not running");
  Monitor monitor(library.line);
  ProgressLine progress(library.progress);
  uint32_t total = 0;
  for (uint32_t block = 0; block < kBlockCount; ++block) total += (mask >> block) & 1;
  uint32_t done = 0;
  for (uint32_t block = 0; block < kBlockCount; ++block) {
    if (!(mask & (1u << block))) continue;
    progress.Show(Format("Erasing flash %3u%%  block %u of %u (B%u)", done * 100 / total, done + 1, total, block));
    std::string error;
    if (!monitor.EraseBlock(kBlocks[block].start, kBlocks[block].size, &error)) {
      progress.End();
      return Fail(Format("B%u: %s", block, error.c_str()));
    }
    library.erased |= 1u << block;
    ++done;
  }
  progress.Show(Format("Erasing flash 100%%  %u of %u blocks", done, total));
  progress.End();
  return 1;
}

int32_t ProgramFlash() {
  Clear();
  Library& library = State();
  if (!library.monitorRunning) return Fail("ProgramFlash: the flash monitor is not running");
  if (!library.image) return Fail("ProgramFlash: no file is loaded");
  const FlashImage& image = *library.image;
  const std::vector<Chunk> chunks = MakeChunks(image);
  uint32_t total = 0;
  for (const Chunk& chunk : chunks) total += static_cast<uint32_t>(chunk.data.size());

  Monitor monitor(library.line);
  ProgressLine progress(library.progress);
  uint32_t shownPercent = 101;
  auto show = [&](uint32_t done) {
    const uint32_t percent = total ? static_cast<uint32_t>(uint64_t{done} * 100 / total) : 100;
    if (percent == shownPercent) return;
    shownPercent = percent;
    progress.Show(BytesText(done, total));
  };
  show(0);
  std::string error;
  if (!monitor.Program(chunks, show, &error)) {
    progress.End();
    return Fail(error);
  }
  progress.Show(BytesText(total, total) + ", verifying");
  // A command that a bad line damaged passes its frame's CRC-16 about once
  // in 65536 (a lost byte shifts the rest of the frame, and the next
  // frame's bytes make up its length); the monitor then programs bytes the
  // image does not hold, and only the check of the block finds them. A
  // block erased since the monitor started is erased and programmed again,
  // as a second run would do; one that was not, or that still differs,
  // ends the call with the difference.
  for (int round = 0;; ++round) {
    int differs = -1;
    if (Verify(monitor, image, &error, &differs)) break;
    if (differs < 0 || round == kReprogramRounds || !(library.erased & (1u << differs))) {
      progress.End();
      return Fail(error);
    }
    const Block& block = kBlocks[differs];
    progress.Show(Format("Verifying: B%d differs from the image, erasing and programming it again", differs));
    std::vector<Chunk> again;
    for (const Chunk& chunk : chunks) {
      if (chunk.address >= block.start && chunk.address < block.start + block.size) again.push_back(chunk);
    }
    if (!monitor.EraseBlock(block.start, block.size, &error) || !monitor.Program(again, [](uint32_t) {}, &error)) {
      progress.End();
      return Fail(Format("B%d: %s", differs, error.c_str()));
    }
  }
  progress.Show(BytesText(total, total) + ", verified");
  progress.End();
  return 1;
}

int32_t CloseCom() {
  Clear();
  Library& library = State();
  library.monitorRunning = false;
  if (!library.line.IsOpen()) return Fail("CloseCom: no port is open");
  const std::string name = library.line.Name();
  if (!library.line.Close()) return Fail(Format("CloseCom: closing %.40s failed", name.c_str()));
  return 1;
}

void ShowProgress(bool on) { State().progress = on; }

void ResetLibrary() {
  Library& library = State();
  library.line.Close();
  library.monitorRunning = false;
  library.erased = 0;
  library.chip = ChipInfo();
  library.image.reset();
  library.error.clear();
  library.progress = false;
}

}  // namespace st10
