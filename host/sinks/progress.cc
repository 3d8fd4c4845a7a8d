/*
 * Draws one line on a terminal and redraws it in place as the count rises. ProgressSink counts the
 * records and passes each new count to Update, which decides by the clock whether to draw; Finish
 * wipes the line.
 */
#include "host/sinks/progress.h"

#include <unistd.h>

#include <cinttypes>
#include <cstdio>

namespace host {
namespace {

constexpr std::chrono::milliseconds kRedraw{100};
constexpr int kBarWidth = 20;

void WriteOut(int fd, const std::string& text) {
  // write may take only part of the text, so the rest is sent from where it stopped.
  std::size_t at = 0;
  while (at < text.size()) {
    const ssize_t n = write(fd, text.data() + at, text.size() - at);
    if (n <= 0) return;  // a terminal that fails is not worth stopping for
    at += static_cast<std::size_t>(n);
  }
}

}  // namespace

Progress::Progress(uint64_t total, std::chrono::milliseconds delay, int fd)
    : total_(total),
      fd_(fd),
      terminal_(isatty(fd) == 1),
      start_(Clock::now()),
      next_(start_ + delay) {}

// For 50 of 200 after 5 s the rate is 10/s, the bar has 5 of 20 marks, and the line shows 25% and
// 15 s left. A count above the total fills the bar and drops the time left, but is itself shown
// uncapped.
std::string Progress::Line(uint64_t done, uint64_t total, double seconds) {
  char text[160];
  const double rate = seconds > 0 ? static_cast<double>(done) / seconds : 0.0;
  std::string line = "robothost: ";
  if (total > 0) {
    const uint64_t shown = done < total ? done : total;
    const int filled = static_cast<int>(shown * kBarWidth / total);
    line += '[';
    line.append(static_cast<std::size_t>(filled), '#');
    line.append(static_cast<std::size_t>(kBarWidth - filled), '.');
    std::snprintf(text, sizeof text, "] %3d%% %" PRIu64 "/%" PRIu64 " records  %.0f/s",
                  static_cast<int>(shown * 100 / total), done, total, rate);
    line += text;
    if (rate > 0 && shown < total) {
      std::snprintf(text, sizeof text, "  %.0f s left", static_cast<double>(total - shown) / rate);
      line += text;
    }
  } else {
    std::snprintf(text, sizeof text, "%" PRIu64 " records  %.0f/s", done, rate);
    line += text;
  }
  return line;
}

void Progress::Update(uint64_t done) {
  if (!terminal_) return;
  const Clock::time_point now = Clock::now();
  if (now < next_) return;
  // Counted from now, not from the previous due time, so a long pause is not followed by a burst
  // of redraws.
  next_ = now + kRedraw;
  const double seconds = std::chrono::duration<double>(now - start_).count();
  // Back to the line's start, the line, and the rest of the old one erased.
  WriteOut(fd_, "\r" + Line(done, total_, seconds) + "\033[K");
  drawn_ = true;
}

void Progress::Finish() {
  // Nothing is erased if no line was drawn, which also makes the destructor's call after Close
  // harmless.
  if (!drawn_) return;
  WriteOut(fd_, "\r\033[K");
  drawn_ = false;
}

std::string ProgressSink::WriteRecord(const robot::SensorRecord& record, uint64_t frame0Micros) {
  (void)record;
  (void)frame0Micros;
  // Every record is counted, including those for which nothing is drawn.
  progress_.Update(++done_);
  return "";
}

std::string ProgressSink::Close() {
  progress_.Finish();
  return "";
}

}  // namespace host
