/*
 * Turns sensor records into CSV text and appends it to a file, one record at a time. Write checks
 * a record against what the file already holds, has Format build its text in text_ and WriteText
 * put that out; only then do the last record number and the known locators move on. written_ ties
 * the steps together: at zero the header is still due, and after a failed write it is the length
 * to cut back to.
 */
#include "host/robot/csv_recorder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "host/robot/csv_format.h"

namespace robot {

std::unique_ptr<CsvRecorder> CsvRecorder::Create(const std::string& path, std::string& error,
                                                 std::size_t maxBytes, CsvLayout layout) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) {
    error = path + ": cannot write: " + std::strerror(errno);
    return nullptr;
  }
  return std::unique_ptr<CsvRecorder>(new CsvRecorder(path, fd, maxBytes, layout));
}

CsvRecorder::~CsvRecorder() {
  if (fd_ >= 0) close(fd_);
}

std::string CsvRecorder::WriteFault(int error) const {
  return path_ + ": cannot write: " + std::strerror(error);
}

// Leaves fd_ at -1, which makes later calls to Write and Close return the kept message and keeps
// the destructor from closing the descriptor again.
std::string CsvRecorder::Fail(int error) {
  fault_ = WriteFault(error);
  close(fd_);
  fd_ = -1;
  return fault_;
}

bool CsvRecorder::WriteText(int* error) {
  // One write for the whole text wherever the file allows it, so that a run
  // killed at any moment leaves whole records; a write cut short (a full
  // disk) is taken back to the last whole record.
  size_t done = 0;
  while (done < text_.size()) {
    const ssize_t n = write(fd_, text_.data() + done, text_.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      *error = n < 0 ? errno : ENOSPC;
      // Only a regular file can be cut back, and only when part of this text reached it. The
      // result is ignored because the write error, saved before these calls can change errno, is
      // what gets reported.
      struct stat st {};
      if (done > 0 && fstat(fd_, &st) == 0 && S_ISREG(st.st_mode)) {
        [[maybe_unused]] const int truncated = ftruncate(fd_, static_cast<off_t>(written_));
      }
      return false;
    }
    done += static_cast<size_t>(n);
  }
  written_ += done;
  return true;
}

std::string CsvRecorder::Format(const SensorRecord& record, uint64_t frame0Micros) {
  text_.clear();
  if (layout_ == CsvLayout::kLong) {
    if (written_ == 0) {
      text_ = kCsvHeader;
      text_ += '\n';
    }
    AppendCsvRows(record, text_);
    return "";
  }
  // The first record fixes the columns: a locator's position in columnLocators_ is its column
  // group, so entries A, B get 0 and 1. A later record B, A then gives columnOf_ 1, 0, and one
  // naming C is refused.
  if (columnLocators_.empty()) {
    for (const Entry& entry : record.entries) {
      columns_.emplace(entry.locator, columnLocators_.size());
      columnLocators_.push_back(entry.locator);
    }
  }
  columnOf_.clear();
  for (const Entry& entry : record.entries) {
    const auto found = columns_.find(entry.locator);
    if (found == columns_.end()) {
      return "record " + std::to_string(record.record) + ": " + entry.locator +
             " is not a column of the wide file";
    }
    columnOf_.push_back(found->second);
  }
  if (written_ == 0) {
    text_ = WideHeader(columnLocators_);
    text_ += '\n';
  }
  AppendWideRows(record, frame0Micros, columnOf_, columnLocators_.size(), text_);
  return "";
}

std::string CsvRecorder::Write(const SensorRecord& record, uint64_t frame0Micros) {
  if (fd_ < 0) return fault_.empty() ? WriteFault(EBADF) : fault_;
  const auto name = [&record] { return "record " + std::to_string(record.record); };
  if (record.entries.empty()) return name() + " has no entries";
  if (record.entries.size() > kMaxEntries) {
    return name() + " has more than " + std::to_string(kMaxEntries) + " entries";
  }
  if (wroteRecord_ && record.record <= lastRecord_) {
    return name() + " after record " + std::to_string(lastRecord_) +
           ": record numbers must increase";
  }
  std::size_t newLocators = 0;
  for (std::size_t j = 0; j < record.entries.size(); ++j) {
    const std::string& locator = record.entries[j].locator;
    if (const std::string_view fault = CheckLocator(locator); !fault.empty()) {
      return name() + ": " + std::string(fault);
    }
    for (std::size_t i = 0; i < j; ++i) {
      if (record.entries[i].locator == locator) return name() + ": " + locator + " twice";
    }
    if (locators_.count(locator) == 0) ++newLocators;
  }
  // Counts only locators new to the file: with 250 known, a record of 10 that shares 4 makes 256
  // and passes, while one that shares 3 makes 257 and is refused.
  if (locators_.size() + newLocators > kMaxEntries) {
    return name() + ": more than " + std::to_string(kMaxEntries) + " locators in the file";
  }

  if (std::string fault = Format(record, frame0Micros); !fault.empty()) return fault;
  // Written as a subtraction so that no sum can overflow; written_ does not exceed maxBytes_ here,
  // since each earlier record passed this same test.
  if (text_.size() > maxBytes_ - written_) {
    return path_ + ": larger than " + std::to_string(maxBytes_) + " bytes with record " +
           std::to_string(record.record);
  }
  int error = 0;
  if (!WriteText(&error)) return Fail(error);
  wroteRecord_ = true;
  lastRecord_ = record.record;
  for (const Entry& entry : record.entries) locators_.insert(entry.locator);
  return "";
}

std::string CsvRecorder::Close() {
  if (fd_ < 0) return fault_;
  int error = 0;
  if (written_ == 0) {
    // A wide file without records has no locators for its columns.
    text_ = layout_ == CsvLayout::kLong ? std::string(kCsvHeader) : std::string(kWideFixedColumns);
    text_ += '\n';
    if (!WriteText(&error)) return Fail(error);
  }
  const bool closed = close(fd_) == 0;
  // errno is taken before the message is built, which could change it.
  error = errno;
  fd_ = -1;
  if (!closed) return WriteFault(error);
  return "";
}

}  // namespace robot
