// The CSV recorder (host/robot/csv_recorder.h) as a sink on the record tap.
#ifndef HOST_SINKS_CSV_SINK_H_
#define HOST_SINKS_CSV_SINK_H_

#include <memory>
#include <string>

#include "host/robot/csv_recorder.h"
#include "host/sinks/record_sink.h"

namespace host {

class CsvSink : public RecordSink {
 public:
  // Creates or truncates the file; null and error set as CsvRecorder::Create.
  static std::unique_ptr<CsvSink> Create(const std::string& path, std::string& error,
                                         robot::CsvLayout layout = robot::CsvLayout::kLong);

  std::string WriteRecord(const robot::SensorRecord& record, uint64_t frame0Micros) override;
  std::string Close() override;

 private:
  explicit CsvSink(std::unique_ptr<robot::CsvRecorder> recorder) : recorder_(std::move(recorder)) {}
  std::unique_ptr<robot::CsvRecorder> recorder_;
};

}  // namespace host

#endif  // HOST_SINKS_CSV_SINK_H_
