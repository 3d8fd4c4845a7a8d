// Steering a run while it goes: pause, resume, step, seek and speed, from a
// control file (one command a line), a viewer (on its own thread) or the
// command line. Every command takes effect on the kernel's thread, between
// two objects' turns, through the kernel's clock (clock.h): paused, no timer
// comes due, so the publisher makes no record; objects in an entry finish
// it, and the console still reads input.
//
// Each command that is carried out is a line of the kernel's trace:
//   {"t":48000,"kind":"control","from":"control","command":"step","frames":4}
//   {"t":80000,"kind":"control","from":"step","command":"pause"}
// ("from": start, control, viewer; a step's end pauses "from" step, the
// shutdown resumes "from" shutdown). The control file is read only between
// steps: a step's frames all run before its next line is read, so under the
// virtual clock the same file and input make the same run, byte for byte.
#ifndef HOST_KERNEL_RUN_CONTROL_H_
#define HOST_KERNEL_RUN_CONTROL_H_

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "host/kernel/clock.h"
#include "host/kernel/trace.h"

namespace host {

inline constexpr double kMinRunRate = 0.01;
inline constexpr double kMaxRunRate = 100.0;
// A step of more frames than this (about 2.2 hours) is a typing slip.
inline constexpr uint64_t kMaxStepFrames = 1'000'000;

enum class ControlFrom { kStart, kControlFile, kViewer, kStep, kShutdown };

struct ControlCommand {
  enum class Kind { kPause, kResume, kStep, kSeek, kRate };
  Kind kind = Kind::kPause;
  uint64_t frames = 0;  // kStep: 1..kMaxStepFrames frames of 8 ms
  uint64_t micros = 0;  // kSeek: after the stream's first record
  double rate = 1.0;    // kRate: kMinRunRate..kMaxRunRate
  ControlFrom from = ControlFrom::kControlFile;
  uint64_t tag = 0;  // the poster's, handed back in the report
};

// One line of a control file, without its line end: "pause", "resume",
// "step N", "seek T" (seconds after the first record, e.g. 1.25), "rate X".
// False, with why, for anything else.
bool ParseControlLine(std::string_view line, ControlCommand* command, std::string* why);

// The command as a control file's line would give it: "step 4", "seek
// 1.250000".
std::string ControlText(const ControlCommand& command);

// What became of a command, or of a step that ended, for whoever steers.
struct ControlReport {
  ControlCommand command;
  std::string refusal;  // empty: carried out
  bool paused = false;  // the clock stands still now (a step that runs is not paused)
  bool seeked = false;  // a seek was carried out
  double rate = 1.0;
};

class RunControl {
 public:
  // "" when the source is at micros now, else why it cannot be.
  using Seeker = std::function<std::string(uint64_t micros)>;
  using Listener = std::function<void(const ControlReport& report)>;
  // A control file's refusal, one line without its end: "LINE: why".
  using Refusal = std::function<void(const std::string& line)>;

  RunControl(Clock& clock, Trace& trace) : clock_(clock), trace_(trace) {}

  // Any thread: the command is carried out at the kernel's next turn, which
  // wake brings about (the kernel's wait ends).
  void Post(const ControlCommand& command);
  void SetWake(std::function<void()> wake) { wake_ = std::move(wake); }

  // The rest on the kernel's thread.
  void SetSeeker(Seeker seeker) { seeker_ = std::move(seeker); }
  // Each listener hears of every command carried out or refused, and of a
  // step's end.
  void AddListener(Listener listener) { listeners_.push_back(std::move(listener)); }
  // Lines to read from fd (non-blocking; the caller closes it). At its end
  // it is read no more.
  void SetInput(int fd, Refusal refusal);
  // The descriptor to wait on for lines: -1 when none, or while a step
  // runs.
  int InputFd() const;
  // Reads what the input has and carries out its whole lines.
  void ReadInput();

  void Apply(const ControlCommand& command);
  // Between two turns: the posted commands.
  void Service() {
    if (posted_.load(std::memory_order_acquire)) ServiceSlow();
  }
  // Once nothing can run and no timer is due: a step that has reached its
  // end (whatever was due at its last instant has happened) pauses the run,
  // and the control file's next lines are carried out. True when it did.
  bool EndStep();
  // The run ends: time runs on for the shutdown, and nothing steers it more.
  void Finish();
  bool Paused() const { return clock_.Stopped(); }

 private:
  void ServiceSlow();
  void RunLines();
  void Report(const ControlCommand& command, std::string refusal, bool seeked);
  void TraceCommand(const ControlCommand& command);

  Clock& clock_;
  Trace& trace_;
  Seeker seeker_;
  std::vector<Listener> listeners_;
  std::function<void()> wake_;
  std::mutex mutex_;
  std::vector<ControlCommand> queue_;  // under mutex_
  std::vector<ControlCommand> taken_;
  std::atomic<bool> posted_{false};
  bool finished_ = false;
  int fd_ = -1;
  Refusal refusal_;
  std::string pending_;    // read and not yet carried out
  uint64_t line_ = 0;      // the number of the last line taken
  bool skipping_ = false;  // the rest of a line that was too long
};

}  // namespace host

#endif  // HOST_KERNEL_RUN_CONTROL_H_
