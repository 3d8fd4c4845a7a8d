#include "platform/console_line_reader.h"

#include "wire/kernel_calls.h"

namespace VIZEZ {

int32_t ConsoleLineReader::Read(char* out) {
  if (position_ >= fill_) Refill();
  if (fill_ == 0) return 0;
  *out = buffer_[position_++];
  return 1;
}

void ConsoleLineReader::Refill() {
  position_ = 0;
  fill_ = 0;
  while (fill_ < kBufferSize) {
    if (ConsoleRead(&buffer_[fill_], 1) <= 0) return;
    const char byte = buffer_[fill_++];
    if (byte == kLineFeed) return;
    if (byte == kBackspace) {
      // The backspace removes itself and, if there is one, the byte before it.
      --fill_;
      if (fill_ > 0) --fill_;
    }
  }
}

}  // namespace VIZEZ
