/*
 * Carries out the commands that steer a run: pause, resume, step, seek and rate. They come in two
 * ways: Post queues one under a mutex for ServiceSlow to collect, and ReadInput gathers text that
 * RunLines cuts into lines and parses. Both ways meet in Apply, which checks the command, acts on
 * the clock or the seeker, then traces it and reports to the listeners. A step holds back further
 * input text, though not posted commands, until EndStep stops the clock and runs the waiting
 * lines. After Finish, commands are refused and input text is ignored.
 */
#include "host/kernel/run_control.h"

#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cinttypes>
#include <cmath>
#include <cstdio>

#include "wire/stream_clock.h"

namespace host {
namespace {

// Longer lines are no command; the rest of one is skipped.
constexpr size_t kMaxLineLength = 256;
// The longest seek: far from overflowing microseconds.
constexpr double kMaxSeekSeconds = 1e9;

const char* FromName(ControlFrom from) {
  switch (from) {
    case ControlFrom::kStart:
      return "start";
    case ControlFrom::kControlFile:
      return "control";
    case ControlFrom::kViewer:
      return "viewer";
    case ControlFrom::kStep:
      return "step";
    case ControlFrom::kShutdown:
      return "shutdown";
  }
  return "control";
}

// Used for the trace and for ControlText, whose output for a command in range parses back in
// ParseControlLine; keep the words the same in both places.
const char* CommandName(ControlCommand::Kind kind) {
  switch (kind) {
    case ControlCommand::Kind::kPause:
      return "pause";
    case ControlCommand::Kind::kResume:
      return "resume";
    case ControlCommand::Kind::kStep:
      return "step";
    case ControlCommand::Kind::kSeek:
      return "seek";
    case ControlCommand::Kind::kRate:
      return "rate";
  }
  return "pause";
}

// The whole text must be one plain number: with the fixed format "1e3" stops at the e and is
// refused. from_chars also accepts "inf" and "nan", hence the isfinite test. *out may have been
// written even when the result is false.
bool ParseDecimal(std::string_view text, double* out) {
  if (text.empty()) return false;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, *out, std::chars_format::fixed);
  return ec == std::errc() && ptr == end && std::isfinite(*out);
}

}  // namespace

std::string ControlText(const ControlCommand& command) {
  std::string text = CommandName(command.kind);
  // Room for the longest case: the largest 64-bit micros prints as a space and 21 characters.
  char number[40];
  switch (command.kind) {
    case ControlCommand::Kind::kStep:
      std::snprintf(number, sizeof number, " %" PRIu64, command.frames);
      text += number;
      break;
    case ControlCommand::Kind::kSeek:
      std::snprintf(number, sizeof number, " %.6f", static_cast<double>(command.micros) / 1e6);
      text += number;
      break;
    case ControlCommand::Kind::kRate:
      std::snprintf(number, sizeof number, " %.6g", command.rate);
      text += number;
      break;
    default:
      break;
  }
  return text;
}

// *command is written only on success and *why only on failure. An unknown name is refused before
// the words are counted, so "foo 1 2" is reported as no command rather than as having too many
// values.
bool ParseControlLine(std::string_view line, ControlCommand* command, std::string* why) {
  std::vector<std::string_view> words;
  size_t at = 0;
  while (at < line.size()) {
    if (line[at] == ' ' || line[at] == '\t') {
      ++at;
      continue;
    }
    size_t end = at;
    while (end < line.size() && line[end] != ' ' && line[end] != '\t') ++end;
    words.push_back(line.substr(at, end - at));
    at = end;
  }
  const auto quoted = [&] { return "\"" + std::string(line) + "\""; };
  if (words.empty()) {
    *why = "an empty command";
    return false;
  }
  ControlCommand parsed;
  const std::string_view name = words[0];
  const bool takesValue = name == "step" || name == "seek" || name == "rate";
  if (name == "pause") {
    parsed.kind = ControlCommand::Kind::kPause;
  } else if (name == "resume") {
    parsed.kind = ControlCommand::Kind::kResume;
  } else if (!takesValue) {
    *why = quoted() + ": not a command (pause, resume, step N, seek T, rate X)";
    return false;
  }
  if (words.size() != (takesValue ? 2u : 1u)) {
    *why =
        quoted() + ": " + std::string(name) + (takesValue ? " takes one value" : " takes no value");
    return false;
  }
  if (takesValue) {
    const std::string value(words[1]);
    if (name == "step") {
      parsed.kind = ControlCommand::Kind::kStep;
      const char* end = value.data() + value.size();
      auto [ptr, ec] = std::from_chars(value.data(), end, parsed.frames);
      // A sign, trailing characters as in "5x", and a number too large for the field all fail
      // here, before the range is looked at.
      if (ec != std::errc() || ptr != end || parsed.frames == 0 || parsed.frames > kMaxStepFrames) {
        *why = "step needs a whole number of frames from 1 to " + std::to_string(kMaxStepFrames) +
               ", not '" + value + "'";
        return false;
      }
    } else if (name == "seek") {
      parsed.kind = ControlCommand::Kind::kSeek;
      double seconds = 0;
      if (!ParseDecimal(value, &seconds) || seconds < 0 || seconds > kMaxSeekSeconds) {
        *why = "seek needs a time in seconds after the first record, not '" + value + "'";
        return false;
      }
      // Rounds to the nearest microsecond: 2.0000006 becomes 2000001. The limit of 1e9 seconds
      // gives at most 1e15, well within 64 bits.
      parsed.micros = static_cast<uint64_t>(std::llround(seconds * 1e6));
    } else {
      parsed.kind = ControlCommand::Kind::kRate;
      // The refusal text spells out the bounds, as the one in Apply does, so both must follow a
      // change of the constants.
      if (!ParseDecimal(value, &parsed.rate) || parsed.rate < kMinRunRate ||
          parsed.rate > kMaxRunRate) {
        *why = "rate needs a number from 0.01 to 100, not '" + value + "'";
        return false;
      }
    }
  }
  *command = parsed;
  return true;
}

void RunControl::Post(const ControlCommand& command) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    queue_.push_back(command);
    // Set under the same lock as the push, and cleared under it in ServiceSlow, so the flag cannot
    // be cleared while a command stays behind in the queue.
    posted_.store(true, std::memory_order_release);
  }
  // Called with the lock released, so a thread woken by it does not find mutex_ still held by this
  // call.
  if (wake_) wake_();
}

void RunControl::SetInput(int fd, Refusal refusal) {
  fd_ = fd;
  refusal_ = std::move(refusal);
}

// Gives -1 during a step but keeps fd_, so unread bytes stay in the descriptor and reading can go
// on once the step has ended.
int RunControl::InputFd() const {
  return finished_ || clock_.Stepping() ? -1 : fd_;
}

// Reads until nothing is left, so the descriptor should be non-blocking: a blocking one would hold
// the caller in read.
void RunControl::ReadInput() {
  if (InputFd() < 0) return;
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(fd_, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // The end of a file; a FIFO is held open for writing too, so its
      // writers may come and go.
      if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) fd_ = -1;
      break;
    }
    pending_.append(buffer, static_cast<size_t>(n));
    // What is read is carried out before more is read: a step stops the
    // reading until it has ended.
    RunLines();
    if (InputFd() < 0) break;
  }
  // A last line without a newline is given one, so that a file ending in a bare "pause" still has
  // it carried out.
  if (fd_ < 0 && !pending_.empty() && pending_.back() != '\n') pending_ += '\n';
  RunLines();
}

void RunControl::RunLines() {
  while (!finished_ && !clock_.Stepping()) {
    const size_t end = pending_.find('\n');
    if (end == std::string::npos) {
      if (pending_.size() > kMaxLineLength) {
        ++line_;
        if (!skipping_ && refusal_) {
          refusal_(std::to_string(line_) + ": a line longer than " +
                   std::to_string(kMaxLineLength) + " bytes");
        }
        // The newline is still to come: the flag makes the loop drop the rest of this line too, so
        // that its tail is not run as a command.
        skipping_ = true;
        pending_.clear();
      }
      return;
    }
    // A view into pending_, invalid once the line is erased; what is needed later is copied into
    // command first.
    std::string_view line(pending_.data(), end);
    const bool skipped = skipping_;
    skipping_ = false;
    if (!skipped) ++line_;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    ControlCommand command;
    std::string why;
    if (skipped || line.find_first_not_of(" \t") == std::string_view::npos) {
      // The end of a line already refused, or a blank line.
    } else if (line.size() > kMaxLineLength) {
      // Reached by a long line that came in with its newline, which the check on unfinished text
      // above does not see.
      if (refusal_) {
        refusal_(std::to_string(line_) + ": a line longer than " + std::to_string(kMaxLineLength) +
                 " bytes");
      }
    } else if (ParseControlLine(line, &command, &why)) {
      command.from = ControlFrom::kControlFile;
      command.tag = line_;
      // Erased before Apply, since Apply calls listeners: if one led back into RunLines, the same
      // line would run twice. The continue then skips the erase below, which would cut into the
      // next line.
      pending_.erase(0, end + 1);
      Apply(command);
      continue;
    } else if (refusal_) {
      refusal_(std::to_string(line_) + ": " + why);
    }
    pending_.erase(0, end + 1);
  }
}

// Ranges are checked again here because a posted command has not been through ParseControlLine.
// Each refusal returns early, so listeners hear of it but the trace holds only commands that were
// carried out.
void RunControl::Apply(const ControlCommand& command) {
  if (finished_) {
    Report(command, "the run is ending", false);
    return;
  }
  bool seeked = false;
  switch (command.kind) {
    case ControlCommand::Kind::kPause:
      clock_.Stop();
      break;
    case ControlCommand::Kind::kResume:
      clock_.Start();
      break;
    case ControlCommand::Kind::kStep:
      if (command.frames == 0 || command.frames > kMaxStepFrames) {
        Report(command, "a step is of 1 to " + std::to_string(kMaxStepFrames) + " frames", false);
        return;
      }
      clock_.RunFor(command.frames * kFramePeriodMicros);
      break;
    case ControlCommand::Kind::kSeek: {
      // The seeker answers with the reason for a refusal; an empty string means that it has moved.
      std::string why = seeker_ ? seeker_(command.micros) : "only a replay can seek";
      if (!why.empty()) {
        Report(command, std::move(why), false);
        return;
      }
      seeked = true;
      break;
    }
    case ControlCommand::Kind::kRate:
      if (clock_.Mode() == ClockMode::kVirtual) {
        Report(command, "the simulated clock has no speed", false);
        return;
      }
      // Written as a negated range so that NaN, for which both comparisons are false, is refused
      // as well.
      if (!(command.rate >= kMinRunRate && command.rate <= kMaxRunRate)) {
        Report(command, "the speed is from 0.01 to 100", false);
        return;
      }
      clock_.SetRate(command.rate);
      break;
  }
  TraceCommand(command);
  Report(command, "", seeked);
}

void RunControl::ServiceSlow() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Swapping lets Apply run without the lock, so a listener may Post; its command waits for the
    // next call. taken_ must be empty here, or old commands would go back into the queue.
    taken_.swap(queue_);
    posted_.store(false, std::memory_order_relaxed);
  }
  for (const ControlCommand& command : taken_) Apply(command);
  taken_.clear();
}

// True only when a step has just ended. The clock is stopped before the report, which reads its
// state, and before RunLines, which does nothing during a step. With "step 5" and "rate 2" read
// together, the rate changes only after the fifth frame.
bool RunControl::EndStep() {
  if (!clock_.StepEnded()) return false;
  clock_.Stop();
  ControlCommand pause;
  pause.from = ControlFrom::kStep;
  TraceCommand(pause);
  Report(pause, "", false);
  RunLines();
  return true;
}

// A held or stepping clock is set going again, so that the shutdown does not run on a stopped one.
// Repeated calls do nothing.
void RunControl::Finish() {
  if (finished_) return;
  if (clock_.Stopped() || clock_.Stepping()) {
    clock_.Start();
    ControlCommand resume;
    resume.kind = ControlCommand::Kind::kResume;
    resume.from = ControlFrom::kShutdown;
    TraceCommand(resume);
    Report(resume, "", false);
  }
  finished_ = true;
  fd_ = -1;
}

// An empty refusal means the command was done. The pause state and rate are read from the clock
// now, so a refused command reports the state that still holds.
void RunControl::Report(const ControlCommand& command, std::string refusal, bool seeked) {
  if (listeners_.empty()) return;
  ControlReport report;
  report.command = command;
  report.refusal = std::move(refusal);
  report.paused = clock_.Stopped();
  report.seeked = seeked;
  report.rate = clock_.Rate();
  for (const Listener& listener : listeners_) listener(report);
}

// Builds the members of a JSON object without its braces, such as
// "from":"control","command":"step","frames":5. The names are fixed words and need no escaping. A
// seek is given in microseconds here, not in seconds as in ControlText.
void RunControl::TraceCommand(const ControlCommand& command) {
  if (!trace_.Enabled()) return;
  std::string fields = "\"from\":\"";
  fields += FromName(command.from);
  fields += "\",\"command\":\"";
  fields += CommandName(command.kind);
  fields += '"';
  char number[40];
  switch (command.kind) {
    case ControlCommand::Kind::kStep:
      std::snprintf(number, sizeof number, ",\"frames\":%" PRIu64, command.frames);
      fields += number;
      break;
    case ControlCommand::Kind::kSeek:
      std::snprintf(number, sizeof number, ",\"to\":%" PRIu64, command.micros);
      fields += number;
      break;
    case ControlCommand::Kind::kRate:
      std::snprintf(number, sizeof number, ",\"rate\":%.6g", command.rate);
      fields += number;
      break;
    default:
      break;
  }
  trace_.Control(clock_.NowMicros(), fields);
}

}  // namespace host
