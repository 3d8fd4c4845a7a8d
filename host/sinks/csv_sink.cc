/*
 * Forwards each tapped record and the final close to a CSV recorder it owns, returning the
 * recorder's fault text unchanged and ignoring the time passed along.
 */
#include "host/sinks/csv_sink.h"

namespace host {

std::unique_ptr<CsvSink> CsvSink::Create(const std::string& path, std::string& error) {
  std::unique_ptr<robot::CsvRecorder> recorder = robot::CsvRecorder::Create(path, error);
  if (recorder == nullptr) return nullptr;
  return std::unique_ptr<CsvSink>(new CsvSink(std::move(recorder)));
}

std::string CsvSink::WriteRecord(const robot::SensorRecord& record, uint64_t) {
  return recorder_->Write(record);
}

std::string CsvSink::Close() {
  return recorder_->Close();
}

}  // namespace host
