#include "sim/trace_folder.h"

#include <cstdio>
#include <utility>
#include <vector>

namespace sim {

namespace {

// An inner fold line's key for the outer folder: one for each text.
constexpr uint64_t kFoldLine = 1ull << 62;

}  // namespace

LineFolder::LineFolder(std::function<void(uint64_t key, const std::string& line)> write, std::string unit)
    : write_(std::move(write)), unit_(std::move(unit)) {}

std::string LineFolder::FoldLine(size_t length, uint64_t times) const {
  const std::string what = length == 1 ? "the " + unit_ : "the " + std::to_string(length) + " " + unit_ + "s";
  return "  ... " + what + " above " + std::to_string(times) + " times more";
}

bool LineFolder::Fold(uint64_t key) {
  const bool foldable = (key & kUnfoldable) == 0;
  if (body_ != 0) {
    if (foldable && key == Back(body_ - pass_).key) {
      if (++pass_ == body_) {
        pass_ = 0;
        ++passes_;
      }
      return true;
    }
    EndFold();
  }
  if (foldable) {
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

void LineFolder::Write(std::string text) { Emit(pendingKey_, std::move(text)); }

void LineFolder::Flush() {
  if (body_ != 0) EndFold();
}

void LineFolder::Emit(uint64_t key, std::string text) {
  write_(key, text);
  Line& line = lines_[next_];
  line.key = key;
  line.text = std::move(text);
  next_ = (next_ + 1) % kLongestBody;
  if (count_ < kLongestBody) ++count_;
}

void LineFolder::EndFold() {
  // The lines of the pass the loop was left in, written as they are.
  std::vector<Line> left;
  for (size_t i = 0; i < pass_; ++i) left.push_back(Back(body_ - i));
  if (passes_ > 0) {
    // A key for its text, for the folder after this one; here no body
    // holds it: the lines above a fold line end at the fold line before.
    write_(kFoldLine | (static_cast<uint64_t>(body_) << 48) | passes_, FoldLine(body_, passes_));
    count_ = 0;
  }
  body_ = pass_ = 0;
  passes_ = 0;
  for (Line& line : left) Emit(line.key, std::move(line.text));
}

TraceFolder::TraceFolder(std::function<void(const std::string& line)> write)
    : outer_([write](uint64_t, const std::string& line) { write(line); }, "line"),
      inner_(
          [this](uint64_t key, const std::string& line) {
            if (!outer_.Fold(key)) outer_.Write(line);
          },
          "instruction") {}

bool TraceFolder::Fold(uint32_t address, bool instruction) {
  address_ = address;
  return inner_.Fold(instruction ? address : (address | LineFolder::kUnfoldable));
}

void TraceFolder::Write(const std::string& text) {
  char address[16];
  std::snprintf(address, sizeof address, "%02X'%04X  ", static_cast<unsigned>((address_ >> 16) & 0xFF),
                static_cast<unsigned>(address_ & 0xFFFF));
  inner_.Write(address + text);
}

void TraceFolder::Add(uint32_t address, bool instruction, const std::string& text) {
  if (!Fold(address, instruction)) Write(text);
}

void TraceFolder::Flush() {
  inner_.Flush();
  outer_.Flush();
}

}  // namespace sim
