#include "host/sinks/csv_sink.h"

namespace host {

std::unique_ptr<CsvSink> CsvSink::Create(const std::string& path, std::string& error,
                                         robot::CsvLayout layout) {
  std::unique_ptr<robot::CsvRecorder> recorder =
      robot::CsvRecorder::Create(path, error, robot::kCsvLimits.maxBytes, layout);
  if (recorder == nullptr) return nullptr;
  return std::unique_ptr<CsvSink>(new CsvSink(std::move(recorder)));
}

std::string CsvSink::WriteRecord(const robot::SensorRecord& record, uint64_t frame0Micros) {
  return recorder_->Write(record, frame0Micros);
}

std::string CsvSink::Close() {
  return recorder_->Close();
}

}  // namespace host
