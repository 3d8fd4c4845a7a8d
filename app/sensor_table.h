// The 34 sensors, switches and joints that the object reports, and the order
// and labels of the report's rows.
#ifndef APP_SENSOR_TABLE_H_
#define APP_SENSOR_TABLE_H_

#include <cstddef>
#include <cstdint>
#include <string_view>

inline constexpr size_t kNumberOfSensors = 34;

// Which row printer a sensor's report row uses: sensors and switches print
// values and signals; joints also PWM duties, reference values and reference
// signals.
enum class SensorKind { kSensor, kJoint };

struct SensorLocator {
  const char* locator;  // opened with VIZEZ::OpenPrimitive
  SensorKind kind;
};

// Indexed like Dezarazu5::sensorIndex.
inline constexpr SensorLocator kZOD5Sensors[kNumberOfSensors] = {
    {"PRM:/a1-Sensor:a1", SensorKind::kSensor},
    {"PRM:/a2-Sensor:a2", SensorKind::kSensor},
    {"PRM:/a3-Sensor:a3", SensorKind::kSensor},
    {"PRM:/p1-Sensor:p1", SensorKind::kSensor},
    {"PRM:/b1-Sensor:b1", SensorKind::kSensor},
    {"PRM:/t2-Sensor:t2", SensorKind::kSensor},
    {"PRM:/t3-Sensor:t3", SensorKind::kSensor},
    {"PRM:/t4-Sensor:t4", SensorKind::kSensor},
    {"PRM:/r1/c1/c2/c3/t1-Sensor:t1", SensorKind::kSensor},
    {"PRM:/r1/c1/c2/c3/c4/s5-Sensor:s5", SensorKind::kSensor},
    {"PRM:/r1/c1/c2/c3/p1-Sensor:p1", SensorKind::kSensor},
    {"PRM:/r1/c1/c2/c3/p2-Sensor:p2", SensorKind::kSensor},
    {"PRM:/r1/c1-Joint2:11", SensorKind::kJoint},
    {"PRM:/r1/c1/c2-Joint2:12", SensorKind::kJoint},
    {"PRM:/r1/c1/c2/c3-Joint2:13", SensorKind::kJoint},
    {"PRM:/r1/c1/c2/c3/c4-Joint2:14", SensorKind::kJoint},
    {"PRM:/r4/c1-Joint2:41", SensorKind::kJoint},
    {"PRM:/r4/c1/c2-Joint2:42", SensorKind::kJoint},
    {"PRM:/r4/c1/c2/c3-Joint2:43", SensorKind::kJoint},
    {"PRM:/r4/c1/c2/c3/c4-Sensor:44", SensorKind::kSensor},
    {"PRM:/r2/c1-Joint2:21", SensorKind::kJoint},
    {"PRM:/r2/c1/c2-Joint2:22", SensorKind::kJoint},
    {"PRM:/r2/c1/c2/c3-Joint2:23", SensorKind::kJoint},
    {"PRM:/r2/c1/c2/c3/c4-Sensor:24", SensorKind::kSensor},
    {"PRM:/r5/c1-Joint2:51", SensorKind::kJoint},
    {"PRM:/r5/c1/c2-Joint2:52", SensorKind::kJoint},
    {"PRM:/r5/c1/c2/c3-Joint2:53", SensorKind::kJoint},
    {"PRM:/r5/c1/c2/c3/c4-Sensor:54", SensorKind::kSensor},
    {"PRM:/r3/c1-Joint2:31", SensorKind::kJoint},
    {"PRM:/r3/c1/c2-Joint2:32", SensorKind::kJoint},
    {"PRM:/r3/c1/c2/c3-Joint2:33", SensorKind::kJoint},
    {"PRM:/r3/c1/c2/c3/c4-Sensor:34", SensorKind::kSensor},
    {"PRM:/r6/c1-Joint2:61", SensorKind::kJoint},
    {"PRM:/r6/c2-Joint2:62", SensorKind::kJoint},
};

struct ReportRow {
  const char* label;  // 13 characters, ending in "| "
  size_t sensor;      // the row of kZOD5Sensors whose index it prints
};

inline constexpr size_t kReportLabelLength = 13;

// In report order. It follows the sensor table except that ACC X and ACC Y
// swap rows 1 and 0, and the back switches run F, M, R over rows 7, 6, 5.
inline constexpr ReportRow kZOD5ReportRows[kNumberOfSensors] = {
    {"ACC X      | ", 1},  {"ACC Y      | ", 0},  {"ACC Z      | ", 2},  {"BODY PSD   | ", 3},
    {"WLAN SW    | ", 4},  {"BACK SW F  | ", 7},  {"BACK SW M  | ", 6},  {"BACK SW R  | ", 5},
    {"HEAD SENSOR| ", 8},  {"CHIN SW    | ", 9},  {"PSD NEAR   | ", 10}, {"PSD FAR    | ", 11},
    {"HEAD TILT1 | ", 12}, {"HEAD PAN   | ", 13}, {"HEAD TILT2 | ", 14}, {"MOUTH      | ", 15},
    {"RFLEG J1   | ", 16}, {"RFLEG J2   | ", 17}, {"RFLEG J3   | ", 18}, {"RFLEG SW   | ", 19},
    {"LFLEG J1   | ", 20}, {"LFLEG J2   | ", 21}, {"LFLEG J3   | ", 22}, {"LFLEG SW   | ", 23},
    {"RRLEG J1   | ", 24}, {"RRLEG J2   | ", 25}, {"RRLEG J3   | ", 26}, {"RRLEG SW   | ", 27},
    {"LRLEG J1   | ", 28}, {"LRLEG J2   | ", 29}, {"LRLEG J3   | ", 30}, {"LRLEG SW   | ", 31},
    {"TAIL TILT  | ", 32}, {"TAIL PAN   | ", 33},
};

namespace sensor_table_check {

// Every label has its 13 characters and its closing "| ", and the report
// prints every sensor exactly once.
constexpr bool ReportRowsWellFormed() {
  bool used[kNumberOfSensors] = {};
  for (const ReportRow& row : kZOD5ReportRows) {
    const std::string_view label(row.label);
    if (label.size() != kReportLabelLength || !label.ends_with("| ")) return false;
    if (row.sensor >= kNumberOfSensors || used[row.sensor]) return false;
    used[row.sensor] = true;
  }
  return true;
}
static_assert(ReportRowsWellFormed());

}  // namespace sensor_table_check

#endif  // APP_SENSOR_TABLE_H_
