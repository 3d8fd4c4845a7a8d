#include "host/robot/csv_recorder.h"

#include <cerrno>
#include <cstring>

#include "host/robot/csv_format.h"

namespace robot {

std::unique_ptr<CsvRecorder> CsvRecorder::Create(const std::string& path, std::string& error) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) {
    error = path + ": cannot write: " + std::strerror(errno);
    return nullptr;
  }
  std::unique_ptr<CsvRecorder> recorder(new CsvRecorder(path, file));
  std::string header(kCsvHeader);
  header += '\n';
  if (std::fwrite(header.data(), 1, header.size(), file) != header.size()) {
    error = recorder->WriteFault(errno);
    return nullptr;
  }
  return recorder;
}

CsvRecorder::~CsvRecorder() {
  if (file_ != nullptr) std::fclose(file_);
}

std::string CsvRecorder::WriteFault(int error) const {
  return path_ + ": cannot write: " + std::strerror(error);
}

std::string CsvRecorder::Write(const SensorRecord& record) {
  if (file_ == nullptr) return fault_.empty() ? WriteFault(EBADF) : fault_;
  const auto name = [&record] { return "record " + std::to_string(record.record); };
  if (record.entries.empty()) return name() + " has no entries";
  if (record.entries.size() > kMaxEntries) {
    return name() + " has more than " + std::to_string(kMaxEntries) + " entries";
  }
  if (wroteRecord_ && record.record <= lastRecord_) {
    return name() + " after record " + std::to_string(lastRecord_) +
           ": record numbers must increase";
  }
  for (std::size_t j = 0; j < record.entries.size(); ++j) {
    const std::string& locator = record.entries[j].locator;
    if (const std::string_view fault = CheckLocator(locator); !fault.empty()) {
      return name() + ": " + std::string(fault);
    }
    for (std::size_t i = 0; i < j; ++i) {
      if (record.entries[i].locator == locator) return name() + ": " + locator + " twice";
    }
  }

  text_.clear();
  AppendCsvRows(record, text_);
  if (std::fwrite(text_.data(), 1, text_.size(), file_) != text_.size()) {
    // The file now ends inside a record; nothing more may be added to it.
    fault_ = WriteFault(errno);
    std::fclose(file_);
    file_ = nullptr;
    return fault_;
  }
  wroteRecord_ = true;
  lastRecord_ = record.record;
  return "";
}

std::string CsvRecorder::Close() {
  if (file_ == nullptr) return fault_;
  const bool flushed = std::fflush(file_) == 0;
  const int flushErrno = errno;
  const bool closed = std::fclose(file_) == 0;
  const int closeErrno = errno;
  file_ = nullptr;
  if (!flushed) return WriteFault(flushErrno);
  if (!closed) return WriteFault(closeErrno);
  return "";
}

}  // namespace robot
