// A progress line on standard error while a long job runs, for a terminal
// only: records done of the total (when it is known), the rate, and the time
// left.
//
//   robothost: [#########...........]  41% 120000/292000 records  38500/s  4 s left
//
// It is drawn at most ten times a second and only once the job has run for
// the delay given; Finish clears it, so that what follows starts on a clean
// line. Nothing is drawn when standard error is not a terminal.
#ifndef HOST_SINKS_PROGRESS_H_
#define HOST_SINKS_PROGRESS_H_

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "host/sinks/record_sink.h"

namespace host {

class Progress {
 public:
  // total 0: not known (no bar, no time left). fd: where the line goes, drawn
  // only when it is a terminal.
  Progress(uint64_t total, std::chrono::milliseconds delay, int fd = 2);
  ~Progress() { Finish(); }
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  void Update(uint64_t done);
  void Finish();

  // The line for done of total after seconds, without its line start.
  static std::string Line(uint64_t done, uint64_t total, double seconds);

 private:
  using Clock = std::chrono::steady_clock;
  uint64_t total_;
  int fd_;
  bool terminal_;
  bool drawn_ = false;
  Clock::time_point start_;
  Clock::time_point next_;
};

// A sink on the record tap that counts the records and draws the progress.
class ProgressSink final : public RecordSink {
 public:
  ProgressSink(uint64_t total, std::chrono::milliseconds delay) : progress_(total, delay) {}
  std::string WriteRecord(const robot::SensorRecord& record, uint64_t frame0Micros) override;
  std::string Close() override;

 private:
  Progress progress_;
  uint64_t done_ = 0;
};

}  // namespace host

#endif  // HOST_SINKS_PROGRESS_H_
