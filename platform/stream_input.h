// Keys and lines read from one byte stream through one buffer of ours: a pipe
// or file on standard input, a terminal, or a test's script. Keys and lines
// come from the same stream in order, so a script of keys and lines drives
// the program exactly as typing would.
#pragma once

#include <cstddef>
#include <string>

class StreamInput {
 public:
  virtual ~StreamInput() = default;

  int ReadKey();
  bool KeyWaiting();
  bool ReadLine(std::string& line, size_t maxChars);
  // Drops the unread rest of a line that ReadLine cut short; keys and lines
  // not yet touched stay.
  void DiscardRestOfLine();
  bool HasBuffered() const { return position_ < buffer_.size(); }

 protected:
  // Reads at least one byte into `dest` (at most `capacity`), blocking until
  // one comes; 0 when the stream has ended.
  virtual size_t Fill(char* dest, size_t capacity) = 0;
  // True when Fill would return without blocking.
  virtual bool SourceReady() = 0;
  // Bracket the reading of one line (a terminal turns echo and editing on).
  virtual void LineEntryBegins() {}
  virtual void LineEntryEnds() {}

 private:
  bool FillBuffer();  // false at end of stream

  std::string buffer_;
  size_t position_ = 0;
  bool ended_ = false;
  bool midLine_ = false;  // the last ReadLine stopped short of a line break
};
