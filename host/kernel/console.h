// The robot's console: every object's output to one terminal, in order, and
// the terminal's input handed out to the objects that read it.
#ifndef HOST_KERNEL_CONSOLE_H_
#define HOST_KERNEL_CONSOLE_H_

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "host/kernel/clock.h"

namespace host {

// Where console input comes from.
class ConsoleInput {
 public:
  virtual ~ConsoleInput() = default;
  // A descriptor to poll for more input, or -1 when there is none to wait
  // for (everything is at hand or the input has ended).
  virtual int PollFd() const = 0;
  // Appends what can be had without waiting, at most `most` bytes. Returns
  // false at end of input.
  virtual bool ReadAvailable(std::deque<char>& into, size_t most) = 0;
};

// A fixed text, then end of input: for tests and scripted runs.
std::unique_ptr<ConsoleInput> StringInput(std::string text);
// A descriptor (the terminal, a pipe, a file). A terminal stays in its own
// line mode: the kernel reads what the terminal hands over.
std::unique_ptr<ConsoleInput> FdInput(int fd);

// Whether the console shows what it hands out of its input on its output. A
// terminal echoes what is typed itself; a pipe or a file does not, and
// without an echo every output that follows a prompt would land on the
// prompt's line.
enum class ConsoleEcho { kOff, kOn };

class Console {
 public:
  using Sink = std::function<void(std::string_view)>;
  // Output to descriptor 1 and no input until told otherwise.
  Console();

  void SetOutput(Sink sink);
  // Gets every byte of the output (not held back by the output's
  // buffering): the objects' text, the echo and EndLine's line end, so that
  // a recording of the console reads as the screen does. This is the one
  // place console text is gathered for the sinks: an object writes a line
  // in several pieces and a report in hundreds, and the tap hands them on
  // in few calls, each stamped with the clock's time of its last piece.
  // Pieces are held until the time moves on after a line has ended, the
  // output is flushed, or TapPending is called, so every line end in a
  // call was written at the call's time (a line's time is when it ended),
  // and the lines that ended at one time come together; empty: none.
  using Tap = std::function<void(std::string_view text, uint64_t micros)>;
  void SetTap(Tap tap, const Clock* clock);
  // Hands the tap the bytes it has not had yet: before anything that must
  // come after them is recorded.
  void TapPending();
  void SetInput(std::unique_ptr<ConsoleInput> input, ConsoleEcho echo = ConsoleEcho::kOff);
  // Called when a reader is handed the end of input that ends the input
  // for good (see TakeEnd); empty: nobody is told.
  void SetEndOfInput(std::function<void()> atEnd) { atEnd_ = std::move(atEnd); }

  // Output is kept in the kernel and written out by Flush: before the kernel
  // waits for input or time, when a run ends, and when much has piled up.
  void Write(const void* bytes, size_t length);
  void Flush();

  // Writes a line end when the output's last byte is something else, so
  // that what comes after the robot's console (a shell's prompt) starts on
  // a line of its own.
  void EndLine();

  // Input. Pump takes what the input has at hand, up to kMaxBufferedInput
  // buffered (an input that never ends, /dev/zero, is read as the objects
  // take it, not into memory); Take hands out at most length of the bytes
  // taken so far (and echoes them).
  static constexpr size_t kMaxBufferedInput = 64 * 1024;
  void Pump();
  size_t Buffered() const { return pending_.size(); }
  size_t Take(void* buffer, size_t length);
  // A reader is handed the end of input. Readers collect a line before they
  // act on it, so the first end after bytes of an unfinished line only ends
  // that line, as Ctrl-D does on a terminal: the reader still holds those
  // bytes. An end handed out with no line unfinished is the end of input
  // for good, and calls the end-of-input callback.
  void TakeEnd();
  // No byte is buffered and none can come.
  bool AtEnd() const { return ended_ && pending_.empty(); }
  int PollFd() const;

 private:
  static constexpr size_t kFlushThreshold = 64 * 1024;
  void Emit(std::string_view text);

  Sink sink_;
  Tap tap_;
  const Clock* tapClock_ = nullptr;
  size_t tapFrom_ = 0;        // out_[tapFrom_, end) is not tapped yet
  uint64_t tapMicros_ = 0;    // when its last piece was written
  bool tapEndsLine_ = false;  // it holds a line end
  std::function<void()> atEnd_;
  std::string out_;
  char lastOut_ = '\n';  // the last byte written; a line end before any
  std::unique_ptr<ConsoleInput> input_;
  std::deque<char> pending_;
  ConsoleEcho echo_ = ConsoleEcho::kOff;
  bool lineOpen_ = false;  // the last byte handed out is not a line end
  bool ended_ = true;
};

}  // namespace host

#endif  // HOST_KERNEL_CONSOLE_H_
