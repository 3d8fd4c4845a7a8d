// The text form of sensor records: one CSV row per primitive and frame.
//
//   record,frame_number,locator,frame,value,signal,pwm,ref_value,ref_signal
//   0,0,PRM:/a1-Sensor:a1,0,-1234,0,0,0,0
//   0,1,PRM:/a1-Sensor:a1,1,2104,0,0,0,0
//   ...
//
// The rows of one record are consecutive and share its record number; a
// record's entries are its locators in the order of their first row, and each
// has the four frames 0 to 3, frame k numbered frame 0's number + k.
#ifndef HOST_ROBOT_CSV_FORMAT_H_
#define HOST_ROBOT_CSV_FORMAT_H_

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "host/robot/sensor_record.h"
#include "host/robot/text_lines.h"

namespace robot {

inline constexpr std::string_view kCsvHeader =
    "record,frame_number,locator,frame,value,signal,pwm,ref_value,ref_signal";
inline constexpr std::size_t kCsvColumns = 9;

// What a replay reads at most: every record is held from the start, so the
// file is bounded, and so is a line (the longest row that can be valid has
// fewer than 250 bytes; numbers may have leading zeros).
// A wide file's header names six columns of each of up to 256 locators (up
// to 127 characters each), and its rows hold six numbers of each.
inline constexpr std::size_t kMaxWideLine = 256 * 1024;
inline constexpr TextLimits kCsvLimits{std::size_t{1} << 30, 4096, kMaxWideLine, "time,record,"};

// Appends record's rows, entry by entry and frame by frame, each ending in a
// line feed.
void AppendCsvRows(const SensorRecord& record, std::string& out);

// The wide form, one row per frame, which plotting tools read as it is: a
// time column in seconds, the record number, and for each locator of the
// file (those of its first record) its frame number and fields, empty where
// a record has no entry for it.
//
//   time,record,PRM:/a1-Sensor:a1/frame_number,PRM:/a1-Sensor:a1/value,...
//   0.032000,0,0,-1234,0,0,0,0,...
//   0.040000,0,1,2104,0,0,0,0,...
//
// A record's four rows are consecutive, frame 0 to 3; the replay reads
// either form, telling them apart by the header.
enum class CsvLayout { kLong, kWide };
inline constexpr std::string_view kWideFixedColumns = "time,record";
inline constexpr std::array<std::string_view, 6> kWideFields{
    "frame_number", "value", "signal", "pwm", "ref_value", "ref_signal"};

// The header line of a wide file of these locators, without its line end.
std::string WideHeader(const std::vector<std::string>& locators);

// Appends record's four rows, frame k at frame0Micros + k * 8 ms; columnOf
// gives each entry's locator's column group (its position in the header's
// locators).
void AppendWideRows(const SensorRecord& record, uint64_t frame0Micros,
                    const std::vector<std::size_t>& columnOf, std::size_t columns,
                    std::string& out);

}  // namespace robot

#endif  // HOST_ROBOT_CSV_FORMAT_H_
