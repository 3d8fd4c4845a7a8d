// Records replayed from a CSV file (csv_format.h). The whole file is read and
// checked when the replay is made, so a bad file is refused before anything
// runs; a file, or a line, larger than kCsvLimits allows is refused as soon
// as the reading gets past the bound.
#ifndef HOST_ROBOT_CSV_REPLAY_H_
#define HOST_ROBOT_CSV_REPLAY_H_

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "host/robot/csv_format.h"
#include "host/robot/record_source.h"
#include "host/robot/sensor_record.h"
#include "host/robot/stored_recording.h"
#include "host/robot/text_lines.h"

namespace robot {

class CsvReplay final : public RecordSource {
 public:
  // Reads and checks the file at path. On failure returns null and sets error
  // to "PATH: cannot read: REASON", "PATH: larger than N bytes" or to
  // "PATH:LINE: WHAT IS WRONG" with the first fault found (ParseCsv lists
  // them).
  static std::unique_ptr<CsvReplay> Load(const std::string& path, Loop loop, std::string& error,
                                         TextLimits limits = kCsvLimits);

  // The same for text already read; name stands for the file in messages.
  // What is wrong, with the line it is reported on:
  //   the header line is not "record,frame_number,...,ref_signal"  (line 1)
  //   line longer than 4096 bytes
  //   empty line
  //   expected 9 columns, found N
  //   COLUMN: "TEXT" is not a number                 (TEXT: at most 40
  //   COLUMN: TEXT is out of range MIN..MAX           characters, then "...")
  //   empty locator | locator longer than 127 characters |
  //   locator with a character other than printable ASCII without blanks and commas
  //   record R after record P: record numbers must increase
  //   more than 256 locators in the file              (first row of the 257th)
  //   second row for frame K of LOCATOR in record R
  //   LOCATOR in record R has no frame K             (the locator's first row)
  //   frame_number: frame K of LOCATOR in record R is N, expected M (frame 0's + K)
  //   no records after the header line               (line 1)
  // Locators outside the robot model are accepted.
  static std::unique_ptr<CsvReplay> ParseCsv(std::string_view text, std::string_view name,
                                             Loop loop, std::string& error,
                                             TextLimits limits = kCsvLimits);

  // The file's locators in the order of their first row.
  const std::vector<std::string>& Locators() const override { return recording_.Locators(); }

  // The file's records in order. With Loop::kForever the file starts again
  // after its last record, every record number raised by the file's span of
  // record numbers (last - first + 1) and every frame number by its span of
  // frame numbers (last record's + 4 - first record's, of entry 0) per pass,
  // so both keep increasing; the source ends only when a record number would
  // pass 2^64 - 1.
  bool Next(SensorRecord& record) override { return recording_.Next(record); }

  std::size_t RecordCount() const { return recording_.RecordCount(); }
  std::size_t SeekableRecords() const override { return recording_.RecordCount(); }
  void SeekTo(std::size_t i) override { recording_.SeekTo(i); }

 private:
  class Parser;
  static bool Take(Parser& parser, TextLines& lines, std::size_t number, std::string_view row);

  explicit CsvReplay(Loop loop) : recording_(loop) {}

  StoredRecording recording_;
};

}  // namespace robot

#endif  // HOST_ROBOT_CSV_REPLAY_H_
