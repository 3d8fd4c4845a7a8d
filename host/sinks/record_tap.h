// The one tap on the robot's stream: every record the source hands out and
// every piece of console text pass it, and it gives them, in order, to each
// sink it owns (the recordings, the live server, the DDS publisher, the
// progress line). The virtual robot only hands it records; the run makes it
// (host/system/tap_factory.h) and closes it once, after the objects are shut
// down, so that what they wrote while stopping is recorded too.
//
// The tap stamps the stream's clock: the first record is at the origin it is
// handed with, each later one a record period after the one before
// (wire/stream_clock.h), however late the publisher asked for it, so that
// frame times never go backwards and are the same in every sink.
//
// A sink whose write fails gets nothing more; its one-line fault, after
// the words the sink was added with ("--record "), is reported through the
// tap's fault report, and Failed() says so.
#ifndef HOST_SINKS_RECORD_TAP_H_
#define HOST_SINKS_RECORD_TAP_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "host/robot/sensor_record.h"
#include "host/sinks/record_sink.h"

namespace host {

class RecordTap {
 public:
  // Takes each sink's fault line (without a line end).
  using FaultReport = std::function<void(const std::string& fault)>;

  RecordTap() = default;
  // A tap that was never closed closes its sinks, their faults going to
  // standard error: only a run that did not end in order gets here.
  ~RecordTap();
  RecordTap(const RecordTap&) = delete;
  RecordTap& operator=(const RecordTap&) = delete;

  // what: put before the sink's faults ("--record " before "out.csv: cannot
  // write: ...").
  void Add(std::unique_ptr<RecordSink> sink, std::string what = "");
  bool Empty() const { return sinks_.empty(); }
  void SetFaultReport(FaultReport report) { report_ = std::move(report); }

  // Hands the next record to every sink; nowMicros is the kernel's clock,
  // which sets the stream's origin with the first record. False once a sink
  // has failed at it (the run then ends: what is lost cannot be made good).
  bool Record(const robot::SensorRecord& record, uint64_t nowMicros);
  // The stream's origin is set before the first record (a viewer is told
  // the replay's times before it starts): the first record gets it, however
  // late it comes.
  void StartAt(uint64_t originMicros) {
    origin_ = originMicros;
    started_ = true;
  }
  // The next record is the stream's record at position records (a replay
  // sought there), stamped as that one: the stamps go back or leap with it.
  void SeekTo(uint64_t records) {
    records_ = records;
    sought_ = true;
  }
  // The stamp the next record gets.
  uint64_t NextStampMicros() const { return origin_ + records_ * kRecordPeriodMicros; }
  // The stream's time now: the last record's stamp, or the next one's
  // before the first and after a seek.
  uint64_t CurrentStampMicros() const {
    return records_ == 0 || sought_ ? NextStampMicros() : NextStampMicros() - kRecordPeriodMicros;
  }
  // Hands console text, as the objects wrote it, to every sink.
  void Console(std::string_view text, uint64_t nowMicros);

  // Closes every sink, once; later calls do nothing. False when one failed,
  // now or before.
  bool Close();
  bool Failed() const { return failed_; }
  uint64_t Records() const { return records_; }

 private:
  struct Tapped {
    std::unique_ptr<RecordSink> sink;  // null: failed or closed
    std::string what;
  };
  void Fail(const Tapped& tapped, const std::string& fault);

  std::vector<Tapped> sinks_;
  FaultReport report_;
  uint64_t origin_ = 0;
  uint64_t records_ = 0;
  bool started_ = false;
  bool sought_ = false;  // no record since a seek
  bool failed_ = false;
  bool closed_ = false;
};

}  // namespace host

#endif  // HOST_SINKS_RECORD_TAP_H_
