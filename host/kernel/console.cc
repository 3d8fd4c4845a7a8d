/*
 * Output gathers in one buffer that goes to the sink on Flush or once it reaches the threshold.
 * The tap reads the same buffer through its own offset, so it can receive bytes well before the
 * sink does. Input travels from a source through Pump into pending_, and Take hands it to readers,
 * echoing it through Emit when asked, so echo and object output share one order.
 */
#include "host/kernel/console.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace host {
namespace {

class TextInput : public ConsoleInput {
 public:
  explicit TextInput(std::string text) : text_(std::move(text)) {}
  int PollFd() const override { return -1; }
  bool ReadAvailable(std::deque<char>& into, size_t most) override {
    const size_t n = std::min(most, text_.size());
    into.insert(into.end(), text_.begin(), text_.begin() + static_cast<std::ptrdiff_t>(n));
    text_.erase(0, n);
    // Reports the end together with the last bytes, so a Console can have ended_ set while
    // pending_ still holds input.
    return !text_.empty();
  }

 private:
  std::string text_;
};

class DescriptorInput : public ConsoleInput {
 public:
  explicit DescriptorInput(int fd) : fd_(fd) {}
  int PollFd() const override { return ended_ ? -1 : fd_; }
  bool ReadAvailable(std::deque<char>& into, size_t most) override {
    size_t taken = 0;
    while (!ended_ && taken < most) {
      pollfd p{fd_, POLLIN, 0};
      // The zero timeout only asks whether a read would find something, so a blocking descriptor
      // does not stall the caller.
      const int ready = poll(&p, 1, 0);
      if (ready < 0 && errno == EINTR) continue;
      if (ready <= 0) break;
      char buffer[4096];
      const ssize_t n = read(fd_, buffer, std::min(sizeof buffer, most - taken));
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n <= 0) {
        ended_ = true;
        break;
      }
      into.insert(into.end(), buffer, buffer + n);
      taken += static_cast<size_t>(n);
      // A terminal hands over a line per read; take one and let the objects
      // have it before looking for more.
      if (isatty(fd_)) break;
    }
    return !ended_;
  }

 private:
  int fd_;
  bool ended_ = false;
};

void WriteAll(int fd, std::string_view text) {
  while (!text.empty()) {
    // A write may accept only part of the text; the loop goes on with the rest and drops it on an
    // error other than EINTR.
    const ssize_t n = write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace

std::unique_ptr<ConsoleInput> StringInput(std::string text) {
  return std::make_unique<TextInput>(std::move(text));
}

std::unique_ptr<ConsoleInput> FdInput(int fd) {
  return std::make_unique<DescriptorInput>(fd);
}

Console::Console() : sink_([](std::string_view text) { WriteAll(1, text); }) {
  out_.reserve(kFlushThreshold);
}

void Console::SetOutput(Sink sink) {
  // Text buffered so far still goes to the old sink.
  Flush();
  sink_ = std::move(sink);
}

void Console::SetInput(std::unique_ptr<ConsoleInput> input, ConsoleEcho echo) {
  input_ = std::move(input);
  echo_ = echo;
  ended_ = input_ == nullptr;
}

void Console::SetTap(Tap tap, const Clock* clock) {
  // Held text goes to the old tap. Without one, this just moves the offset past what is buffered,
  // so a new tap gets only later output.
  TapPending();
  tap_ = std::move(tap);
  tapClock_ = clock;
}

void Console::TapPending() {
  if (tap_ && tapFrom_ < out_.size()) {
    tap_(std::string_view(out_).substr(tapFrom_), tapMicros_);
  }
  tapFrom_ = out_.size();
  tapEndsLine_ = false;
}

void Console::Emit(std::string_view text) {
  if (text.empty()) return;
  if (tap_) {
    const uint64_t now = tapClock_ != nullptr ? tapClock_->NowMicros() : 0;
    // For example, "a" at 10 and "b\n" at 20 are held together and stamped 20; the next text at 30
    // first hands on "ab\n" with time 20.
    if (now != tapMicros_) {
      // An unfinished line waits for the piece that ends it, and takes that
      // piece's time.
      if (tapEndsLine_) TapPending();
      tapMicros_ = now;
    }
    if (!tapEndsLine_) tapEndsLine_ = std::memchr(text.data(), '\n', text.size()) != nullptr;
  }
  out_.append(text);
  // Kept apart from out_, so EndLine still knows the last byte after a flush has emptied the
  // buffer.
  lastOut_ = text.back();
  if (out_.size() >= kFlushThreshold) Flush();
}

void Console::Write(const void* bytes, size_t length) {
  Emit(std::string_view(static_cast<const char*>(bytes), length));
}

void Console::EndLine() {
  if (lastOut_ != '\n') Emit("\n");
}

void Console::Flush() {
  // Must run before out_ is cleared, since tapFrom_ is an offset into it.
  TapPending();
  tapFrom_ = 0;
  if (out_.empty()) return;
  sink_(out_);
  out_.clear();
}

void Console::Pump() {
  if (ended_ || input_ == nullptr || pending_.size() >= kMaxBufferedInput) return;
  if (!input_->ReadAvailable(pending_, kMaxBufferedInput - pending_.size())) ended_ = true;
}

size_t Console::Take(void* buffer, size_t length) {
  const size_t n = std::min(length, pending_.size());
  char* const out = static_cast<char*>(buffer);
  std::copy_n(pending_.begin(), n, out);
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(n));
  // A take of nothing leaves lineOpen_ as it was, so TakeEnd still sees an unfinished line.
  if (n > 0) {
    lineOpen_ = out[n - 1] != '\n';
    if (echo_ == ConsoleEcho::kOn) Emit(std::string_view(out, n));
  }
  return n;
}

void Console::TakeEnd() {
  if (lineOpen_) {
    lineOpen_ = false;
    // The line the end of input cut short ends on the screen too, so that
    // what the reader does with it starts on a line of its own.
    if (echo_ == ConsoleEcho::kOn) Emit("\n");
    return;
  }
  if (atEnd_) atEnd_();
}

int Console::PollFd() const {
  return ended_ || input_ == nullptr ? -1 : input_->PollFd();
}

}  // namespace host
