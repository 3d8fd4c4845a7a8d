/*
 * Records sensor records to CSV files on a thread of its own. WriteRecord queues a record with its
 * time; WriterLoop takes it out, lets SplitBefore change files if a limit is reached, and writes
 * it. A fault travels back through fault_ and failed_, and the next WriteRecord or Close returns
 * it. Until Close has joined the writer, recorder_ and the split state belong to that thread
 * alone.
 */
#include "host/sinks/csv_sink.h"

#include <utility>

namespace host {

std::unique_ptr<CsvSink> CsvSink::Create(const std::string& path, std::string& error,
                                         robot::CsvLayout layout, SplitLimits split) {
  std::unique_ptr<robot::CsvRecorder> recorder =
      robot::CsvRecorder::Create(path, error, robot::kCsvLimits.maxBytes, layout);
  if (recorder == nullptr) return nullptr;
  return std::unique_ptr<CsvSink>(new CsvSink(path, std::move(recorder), layout, split));
}

CsvSink::CsvSink(std::string path, std::unique_ptr<robot::CsvRecorder> recorder,
                 robot::CsvLayout layout, SplitLimits split)
    : path_(std::move(path)), recorder_(std::move(recorder)), layout_(layout), split_(split) {
  // Started in the body, when all the members the loop uses have been built.
  writer_ = std::thread([this] { WriterLoop(); });
}

CsvSink::~CsvSink() {
  Close();
}

std::string CsvSink::Fault() {
  std::lock_guard<std::mutex> lock(mutex_);
  return fault_;
}

void CsvSink::WriterLoop() {
  robot::SensorRecord record;
  std::string unusedText;
  SinkHandover::Item item;
  // After a fault the hand-over is still emptied, so that the kernel thread
  // never waits for a recording that has failed.
  while (!handover_.Ended()) {
    handover_.WaitForItems();
    while (handover_.Pop(item, record, unusedText)) {
      // Relaxed is enough here, as only this thread sets the flag.
      if (failed_.load(std::memory_order_relaxed)) continue;
      std::string fault = SplitBefore(item.micros);
      if (fault.empty()) fault = recorder_->Write(record, item.micros);
      if (!fault.empty()) {
        std::lock_guard<std::mutex> lock(mutex_);
        fault_ = std::move(fault);
        // Set after the text is stored, so a WriteRecord that sees the flag also finds the fault.
        failed_.store(true, std::memory_order_release);
      }
    }
  }
}

std::string CsvSink::SplitBefore(uint64_t frame0Micros) {
  if (!split_.Any()) return "";
  // The first record only sets the start time, so a split never leaves a file without records.
  if (!fileStarted_) {
    fileStarted_ = true;
    fileStart_ = frame0Micros;
    return "";
  }
  const bool full = split_.bytes != 0 && recorder_->Written() >= split_.bytes;
  // With a limit of 10 s and a file begun at 2,000,000 micros, the record at 12,000,000 opens the
  // next file and one at 11,999,999 does not.
  const bool spanned = split_.nanos != 0 && (frame0Micros - fileStart_) * 1'000 >= split_.nanos;
  if (!full && !spanned) return "";
  if (std::string fault = recorder_->Close(); !fault.empty()) return fault;
  std::string error;
  recorder_ = robot::CsvRecorder::Create(SplitPath(path_, files_++), error,
                                         robot::kCsvLimits.maxBytes, layout_);
  // recorder_ is now null; the error returned sets failed_, which keeps the loop from using it,
  // and Close tests for it.
  if (recorder_ == nullptr) return error;
  fileStart_ = frame0Micros;
  return "";
}

std::string CsvSink::WriteRecord(const robot::SensorRecord& record, uint64_t frame0Micros) {
  if (failed_.load(std::memory_order_acquire)) return Fault();
  if (closed_) return "the recording is closed";
  if (!handover_.PushRecord(record, frame0Micros, SinkHandover::Wake::kIfWaiting)) {
    return SinkHandover::FellBehind(path_);
  }
  return "";
}

std::string CsvSink::Close() {
  if (closed_) return Fault();
  closed_ = true;
  handover_.Close();
  // The join must come before recorder_ is touched, since the writer may still be emptying the
  // queue into it.
  writer_.join();
  std::string closed = recorder_ != nullptr ? recorder_->Close() : "";
  std::lock_guard<std::mutex> lock(mutex_);
  // An earlier fault is kept in preference to one from closing.
  if (fault_.empty()) fault_ = std::move(closed);
  return fault_;
}

}  // namespace host
