// Console input, a line at a time.
//
// The console hands out one byte per read request. The reader collects a whole
// line (or a full buffer) with backspace editing before it hands out anything,
// so that what the object reads is what the operator meant to type.
#ifndef PLATFORM_CONSOLE_LINE_READER_H_
#define PLATFORM_CONSOLE_LINE_READER_H_

#include <cstdint>

namespace VIZEZ {

class ConsoleLineReader {
 public:
  static constexpr int32_t kBufferSize = 256;
  static constexpr char kLineFeed = 10;
  static constexpr char kBackspace = 8;

  // Hands out the next byte of the current line, refilling the line from the
  // console first when it is used up. Returns 1 with the byte in *out, or 0 at
  // end of input (a refill that collected nothing). Blocks while a line is
  // being typed.
  int32_t Read(char* out);

 private:
  // Reads one byte per request until a line feed (kept), a full buffer, or a
  // request that returns 0 or less (end of input or failure: the line ends
  // early with what it holds).
  void Refill();

  char buffer_[kBufferSize] = {};
  int32_t position_ = 0;
  int32_t fill_ = 0;
};

}  // namespace VIZEZ

#endif  // PLATFORM_CONSOLE_LINE_READER_H_
