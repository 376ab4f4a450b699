// A trace of the simulated chip with its loops folded. Code that polls the
// serial port runs the same few instructions millions of times; written out
// in full, a whole update's trace runs to hundreds of megabytes and the
// chip falls behind the line. Here a body of up to kLongestBody lines that
// repeats is written once, followed by one line
//
//   "  ... the 3 instructions above 18234 times more"
//
// ("the instruction above" for a body of one). Folding starts with the second
// pass of a body, so code that runs once is written as it ran. A body is
// made of lines written since the last fold line, never of a fold line, so
// expanding each fold line into the lines above it, repeated that many
// times, gives the full trace back.
//
// Only an instruction's address tells a loop: the text at one address is
// the same instruction. A line that is no instruction (a trap's or an
// interrupt's entry, code that cannot be fetched) is never folded, and its
// text is only made for a line that is written, which keeps the cost of a
// folded instruction to a few comparisons.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace sim {

class TraceFolder {
 public:
  static constexpr size_t kLongestBody = 16;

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
  // Ends a fold in progress: its count and the pass it was left in are
  // written. The trace is whole after it.
  void Flush();

  // The line written after a body of `length` lines that ran `times` more.
  static std::string FoldLine(size_t length, uint64_t times);

 private:
  struct Line {
    uint32_t key = 0;  // the address; the top bit set for no instruction
    std::string text;  // as written: "SS'OOOO  TEXT"
  };

  const Line& Back(size_t i) const { return lines_[(next_ + kLongestBody - i) % kLongestBody]; }
  void Emit(uint32_t key, std::string text);
  void EndFold();

  std::function<void(const std::string&)> write_;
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
  uint32_t pendingKey_ = 0;
};

}  // namespace sim
