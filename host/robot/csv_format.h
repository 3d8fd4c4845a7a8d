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

#include <string>
#include <string_view>

#include "host/robot/sensor_record.h"
#include "host/robot/text_lines.h"

namespace robot {

inline constexpr std::string_view kCsvHeader =
    "record,frame_number,locator,frame,value,signal,pwm,ref_value,ref_signal";
inline constexpr std::size_t kCsvColumns = 9;

// What a replay reads at most: every record is held from the start, so the
// file is bounded, and so is a line (the longest row that can be valid has
// fewer than 250 bytes; numbers may have leading zeros).
inline constexpr TextLimits kCsvLimits{std::size_t{1} << 30, 4096};

// Appends record's rows, entry by entry and frame by frame, each ending in a
// line feed.
void AppendCsvRows(const SensorRecord& record, std::string& out);

}  // namespace robot

#endif  // HOST_ROBOT_CSV_FORMAT_H_
