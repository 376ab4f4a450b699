// A trace of the simulated chip with its loops folded. Code that polls the
// serial port runs the same few instructions millions of times; written out
// in full, a whole update's trace runs to hundreds of megabytes and the
// chip falls behind the line. Here a body of up to kLongestBody lines that
// repeats is written once, followed by one line
//
//   "  ... the 3 instructions above 18234 times more"
//
// ("the instruction above" for a body of one), which stands for the lines
// above it repeated that many times. A loop around such a loop (a wait with
// a delay loop inside) is folded in turn when it repeats with the same
// counts:
//
//   "  ... the 9 lines above 500 times more"
//
// repeats the 9 lines above it as they are written, fold lines of inner
// loops included. Folding starts with the second pass of a body, so code
// that runs once is written as it ran. A body is made of lines written since
// the last fold line of its kind, so expanding first every "lines" fold,
// then every "instructions" fold, each into the lines above it repeated,
// gives the full trace back.
//
// Only an instruction's address tells a loop: the text at one address is
// the same instruction. A line that is no instruction (a trap's or an
// interrupt's entry, code that cannot be fetched) is never folded, and an
// instruction's text is only made for a line that is written, which keeps
// the cost of a folded instruction to a few comparisons.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace sim {

// One level of folding over a stream of lines, each with a key that tells
// its text.
class LineFolder {
 public:
  static constexpr size_t kLongestBody = 32;
  // Keys with this bit are never folded.
  static constexpr uint64_t kUnfoldable = 1ull << 63;

  // `write` takes each line written, with its key; `unit` names the lines in
  // a fold line ("instruction": "the 3 instructions above ...").
  LineFolder(std::function<void(uint64_t key, const std::string& line)> write, std::string unit);

  // The next line has `key`. True when it repeats a loop and is folded;
  // false when it is to be written: Write must then follow with its text.
  bool Fold(uint64_t key);
  void Write(std::string text);
  // Ends a fold in progress: its count and the pass it was left in are
  // written.
  void Flush();

  // The line written after a body of `length` lines that ran `times` more.
  std::string FoldLine(size_t length, uint64_t times) const;

 private:
  struct Line {
    uint64_t key = 0;
    std::string text;
  };

  const Line& Back(size_t i) const { return lines_[(next_ + kLongestBody - i) % kLongestBody]; }
  void Emit(uint64_t key, std::string text);
  void EndFold();

  std::function<void(uint64_t, const std::string&)> write_;
  std::string unit_;
  // The last lines written since the last fold line, a ring: the bodies a
  // loop may have.
  std::array<Line, kLongestBody> lines_;
  size_t next_ = 0;
  size_t count_ = 0;
  // The fold in progress: its body is the last `body_` lines; `pass_` lines
  // of the current pass are in, after `passes_` whole passes.
  size_t body_ = 0;
  size_t pass_ = 0;
  uint64_t passes_ = 0;
  uint64_t pendingKey_ = 0;
};

// The chip's trace: instructions folded into loops, and those loops into
// loops around them.
class TraceFolder {
 public:
  static constexpr size_t kLongestBody = LineFolder::kLongestBody;

  // `write` takes each line of the folded trace, without its newline.
  explicit TraceFolder(std::function<void(const std::string& line)> write);

  // The next line of the trace is the one at `address` (CSP * 10000h + IP);
  // `instruction` is false for a line that is no instruction. True when the
  // line repeats a loop and is folded; false when it is to be written: Write
  // must then follow with its text.
  bool Fold(uint32_t address, bool instruction);
  // The text of the line last given to Fold that is not folded.
  void Write(const std::string& text);
  // Fold and Write in one, for a caller that has the text at hand.
  void Add(uint32_t address, bool instruction, const std::string& text);
  // Ends the folds in progress. The trace is whole after it.
  void Flush();

 private:
  uint32_t address_ = 0;
  LineFolder outer_;
  LineFolder inner_;
};

}  // namespace sim
