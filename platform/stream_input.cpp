/*
 * Serves keys and lines from one buffer, so both take bytes in the order they came. Each reader
 * calls FillBuffer only once the buffer is used up. The first empty Fill sets ended_ for good, and
 * the source is not asked again.
 */
#include "platform/stream_input.h"

#include "platform/platform.h"

bool StreamInput::FillBuffer() {
  if (ended_) return false;
  if (position_ >= buffer_.size()) {
    buffer_.clear();
    position_ = 0;
  }
  char chunk[512];
  size_t got = Fill(chunk, sizeof chunk);
  if (got == 0) {
    ended_ = true;
    return false;
  }
  buffer_.append(chunk, got);
  return true;
}

int StreamInput::ReadKey() {
  if (position_ >= buffer_.size() && !FillBuffer()) return kEndOfInput;
  midLine_ = false;
  // Through unsigned char, byte 0xFF comes back as 255 and not as -1, which is kEndOfInput.
  return static_cast<unsigned char>(buffer_[position_++]);
}

bool StreamInput::KeyWaiting() {
  if (position_ < buffer_.size()) return true;
  if (ended_ || !SourceReady()) return false;
  return FillBuffer();  // a ready source may only be telling us it has ended
}

bool StreamInput::ReadLine(std::string& line, size_t maxChars) {
  line.clear();
  bool entering = false;
  bool gotAny = false;
  for (;;) {
    if (position_ >= buffer_.size()) {
      if (!entering) {
        LineEntryBegins();
        entering = true;
      }
      if (!FillBuffer()) break;
    }
    char c = buffer_[position_];
    if (c == '\n') {
      ++position_;
      gotAny = true;
      midLine_ = false;
      break;
    }
    if (c == '\r' && position_ + 1 < buffer_.size() && buffer_[position_ + 1] == '\n') {
      position_ += 2;  // a CR LF line break
      gotAny = true;
      midLine_ = false;
      break;
    }
    // Tested after the line breaks, so with maxChars 3 "abc\n" is taken whole, while "abcd\n"
    // leaves "d\n" and sets midLine_.
    if (maxChars != 0 && line.size() >= maxChars) {
      midLine_ = true;  // the rest of this line waits for the next read
      break;
    }
    ++position_;
    gotAny = true;
    line.push_back(c);
  }
  if (entering) LineEntryEnds();
  // Drops a CR that the pair test missed because its LF was not yet in the buffer.
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return gotAny;
}

void StreamInput::DiscardRestOfLine() {
  if (!midLine_) return;
  midLine_ = false;
  while (position_ < buffer_.size()) {
    if (buffer_[position_++] == '\n') return;
  }
}
