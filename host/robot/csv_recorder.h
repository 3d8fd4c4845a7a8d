// Writes records to a CSV file (csv_format.h) that CsvReplay reads back
// unchanged. Each record goes out whole as it is written (the header with the
// first one), nothing is held back: whatever ends the run, the file replays
// up to its last record.
#ifndef HOST_ROBOT_CSV_RECORDER_H_
#define HOST_ROBOT_CSV_RECORDER_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "host/robot/csv_format.h"
#include "host/robot/sensor_record.h"

namespace robot {

class CsvRecorder {
 public:
  // Creates or truncates the file at path, which is to stay within maxBytes
  // (what a replay reads). On failure returns null and sets error to
  // "PATH: cannot write: REASON".
  static std::unique_ptr<CsvRecorder> Create(const std::string& path, std::string& error,
                                             std::size_t maxBytes = kCsvLimits.maxBytes,
                                             CsvLayout layout = CsvLayout::kLong);

  CsvRecorder(const CsvRecorder&) = delete;
  CsvRecorder& operator=(const CsvRecorder&) = delete;
  ~CsvRecorder();  // closes the file if Close() was not called

  // Appends record's rows. Returns "" or what is wrong; a record that the
  // replay would refuse is not written:
  //   record R has no entries
  //   record R has more than 256 entries
  //   record R after record P: record numbers must increase
  //   record R: LOCATOR FAULT (as CheckLocator)
  //   record R: LOCATOR twice
  //   record R: more than 256 locators in the file
  //   PATH: larger than N bytes with record R   (the most a replay reads)
  //   PATH: cannot write: REASON   (then the file is closed, and every later
  //                                 Write and Close return the same)
  //   record R: LOCATOR is not a column of the wide file   (wide: its columns
  //                                 are the first record's locators)
  // frame0Micros is the time of the record's frame 0, which the wide form
  // writes.
  std::string Write(const SensorRecord& record, uint64_t frame0Micros = 0);

  // Closes the file, after writing the header line if no record came.
  // Returns "" or "PATH: cannot write: REASON". Writes after it fail.
  std::string Close();

  // Bytes written, all of them whole records.
  std::size_t Written() const { return written_; }

 private:
  CsvRecorder(std::string path, int fd, std::size_t maxBytes, CsvLayout layout)
      : path_(std::move(path)), fd_(fd), maxBytes_(maxBytes), layout_(layout) {}
  // Appends the header, if none is written yet, and the record's rows to
  // text_; "" or what is wrong with the record.
  std::string Format(const SensorRecord& record, uint64_t frame0Micros);
  std::string WriteFault(int error) const;
  // Closes the file for good after a failed write.
  std::string Fail(int error);
  // Writes text_ after what is written; false with *error when it could not.
  bool WriteText(int* error);

  std::string path_;
  int fd_;
  std::size_t maxBytes_;
  std::size_t written_ = 0;  // bytes in the file, all of them whole records
  bool wroteRecord_ = false;
  uint64_t lastRecord_ = 0;
  std::set<std::string, std::less<>> locators_;  // those of the records written
  CsvLayout layout_;
  // Wide: the column group of each locator, and of each entry of the record
  // in hand.
  std::map<std::string, std::size_t, std::less<>> columns_;
  std::vector<std::string> columnLocators_;
  std::vector<std::size_t> columnOf_;
  std::string text_;
  std::string fault_;  // why the file was closed early
};

}  // namespace robot

#endif  // HOST_ROBOT_CSV_RECORDER_H_
