// The CSV recorder (host/robot/csv_recorder.h) as a sink on the record tap.
// The kernel thread only copies each record into the hand-over; a thread of
// the sink's own formats the rows and writes them. The hand-over waits, a
// bounded time, only while the file is that far behind, so the recording
// loses nothing. A write that fails is reported with the next record (or at
// Close), and the sink takes nothing more. With split limits the recording
// continues in a next file (split_limits.h) before the record that would
// start past them: each file has its header and whole records, and replays
// on its own.
#ifndef HOST_SINKS_CSV_SINK_H_
#define HOST_SINKS_CSV_SINK_H_

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "host/robot/csv_recorder.h"
#include "host/sinks/record_sink.h"
#include "host/sinks/sink_handover.h"
#include "host/sinks/split_limits.h"

namespace host {

class CsvSink : public RecordSink {
 public:
  // 4 MiB: some 1,200 records of 34 entries.
  static constexpr std::size_t kHandoverBytes = 4 * 1024 * 1024;

  // Creates or truncates the file; null and error set as CsvRecorder::Create.
  static std::unique_ptr<CsvSink> Create(const std::string& path, std::string& error,
                                         robot::CsvLayout layout = robot::CsvLayout::kLong,
                                         SplitLimits split = {});
  ~CsvSink() override;

  // "" or the first fault of the recording so far (CsvRecorder::Write's).
  std::string WriteRecord(const robot::SensorRecord& record, uint64_t frame0Micros) override;
  std::string Close() override;

 private:
  CsvSink(std::string path, std::unique_ptr<robot::CsvRecorder> recorder, robot::CsvLayout layout,
          SplitLimits split);
  void WriterLoop();
  // The writer thread's: "" or the fault of closing the file in hand or
  // making the next one, once the record at frame0Micros would start past
  // the split limits.
  std::string SplitBefore(uint64_t frame0Micros);
  std::string Fault();

  std::string path_;
  std::unique_ptr<robot::CsvRecorder> recorder_;  // the writer thread's until it ends
  robot::CsvLayout layout_;
  SplitLimits split_;
  uint64_t files_ = 1;      // files begun (the writer thread's)
  uint64_t fileStart_ = 0;  // frame0Micros of the file's first record
  bool fileStarted_ = false;
  SinkHandover handover_{kHandoverBytes, Overflow::kBackPressure};
  std::mutex mutex_;
  std::string fault_;  // under mutex_
  std::atomic<bool> failed_{false};
  bool closed_ = false;
  std::thread writer_;
};

}  // namespace host

#endif  // HOST_SINKS_CSV_SINK_H_
