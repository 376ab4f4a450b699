#include "sim/trace_folder.h"

#include <cstdio>
#include <utility>
#include <vector>

namespace sim {

namespace {

constexpr uint32_t kNoInstruction = 0x80000000u;  // above any 24-bit address

}  // namespace

TraceFolder::TraceFolder(std::function<void(const std::string& line)> write) : write_(std::move(write)) {}

std::string TraceFolder::FoldLine(size_t length, uint64_t times) {
  const std::string what = length == 1 ? "the instruction" : "the " + std::to_string(length) + " instructions";
  return "  ... " + what + " above " + std::to_string(times) + " times more";
}

bool TraceFolder::Fold(uint32_t address, bool instruction) {
  const uint32_t key = instruction ? address : (address | kNoInstruction);
  if (body_ != 0) {
    if (instruction && key == Back(body_ - pass_).key) {
      if (++pass_ == body_) {
        pass_ = 0;
        ++passes_;
      }
      return true;
    }
    EndFold();
  }
  if (instruction) {
    // The shortest body that ends with the last line and starts here.
    for (size_t length = 1; length <= count_; ++length) {
      if (Back(length).key != key) continue;
      body_ = length;
      pass_ = 1;
      passes_ = 0;
      if (pass_ == body_) {
        pass_ = 0;
        passes_ = 1;
      }
      return true;
    }
  }
  pendingKey_ = key;
  return false;
}

void TraceFolder::Write(const std::string& text) {
  char address[16];
  std::snprintf(address, sizeof address, "%02X'%04X  ", static_cast<unsigned>((pendingKey_ >> 16) & 0xFF),
                static_cast<unsigned>(pendingKey_ & 0xFFFF));
  Emit(pendingKey_, address + text);
}

void TraceFolder::Add(uint32_t address, bool instruction, const std::string& text) {
  if (!Fold(address, instruction)) Write(text);
}

void TraceFolder::Flush() {
  if (body_ != 0) EndFold();
}

void TraceFolder::Emit(uint32_t key, std::string text) {
  write_(text);
  Line& line = lines_[next_];
  line.key = key;
  line.text = std::move(text);
  next_ = (next_ + 1) % kLongestBody;
  if (count_ < kLongestBody) ++count_;
}

void TraceFolder::EndFold() {
  // The lines of the pass the loop was left in, written as they are.
  std::vector<Line> left;
  for (size_t i = 0; i < pass_; ++i) left.push_back(Back(body_ - i));
  if (passes_ > 0) {
    write_(FoldLine(body_, passes_));
    // The lines above a fold line end at the fold line before.
    count_ = 0;
  }
  body_ = pass_ = 0;
  passes_ = 0;
  for (Line& line : left) Emit(line.key, std::move(line.text));
}

}  // namespace sim
