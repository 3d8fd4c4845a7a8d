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

class Console {
 public:
  using Sink = std::function<void(std::string_view)>;
  // Output to descriptor 1 and no input until told otherwise.
  Console();

  void SetOutput(Sink sink);
  // Gets every byte written, as it is written (before the output's
  // buffering); empty: none.
  void SetTap(Sink tap) { tap_ = std::move(tap); }
  void SetInput(std::unique_ptr<ConsoleInput> input);

  // Output is kept in the kernel and written out by Flush: before the kernel
  // waits for input or time, when a run ends, and when much has piled up.
  void Write(const void* bytes, size_t length);
  void Flush();

  // Input. Pump takes what the input has at hand, up to kMaxBufferedInput
  // buffered (an input that never ends, /dev/zero, is read as the objects
  // take it, not into memory); Take hands out at most length of the bytes
  // taken so far.
  static constexpr size_t kMaxBufferedInput = 64 * 1024;
  void Pump();
  size_t Buffered() const { return pending_.size(); }
  size_t Take(void* buffer, size_t length);
  // No byte is buffered and none can come.
  bool AtEnd() const { return ended_ && pending_.empty(); }
  int PollFd() const;

 private:
  static constexpr size_t kFlushThreshold = 64 * 1024;
  Sink sink_;
  Sink tap_;
  std::string out_;
  std::unique_ptr<ConsoleInput> input_;
  std::deque<char> pending_;
  bool ended_ = true;
};

}  // namespace host

#endif  // HOST_KERNEL_CONSOLE_H_
