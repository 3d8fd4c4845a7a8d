// The sensor index and the report of Dezarazu5: every fragment is one
// message to the logger's print operation.
#include "app/dezarazu5.h"
#include "proxies/logger.h"
#include "proxies/virtual_robot_proxy.h"

namespace {

constexpr int32_t kOpenFailurePriority = 1;
constexpr const char* kContinuationLabel = "           | ";

}  // namespace

// Notify runs this for the first record with a header only; later records are read with the same
// entry numbers. A sensor that fails to open or has no matching entry keeps the constructor's -1,
// and its row prints as invalid.
void Dezarazu5::InitZOD5SensorIndex(const SensorFrameRecord& record) {
  // Bounding the scan here meets PrimitiveID's precondition for every j below.
  const uint32_t entries = record.ScannableEntries();
  for (size_t i = 0; i < kNumberOfSensors; ++i) {
    const char* locator = kZOD5Sensors[i].locator;
    int32_t id = kNoPrimitive;
    const OStatus status = VIZEZ::OpenPrimitive(locator, &id);
    if (status != 0) {
      LoggerLog(kOpenFailurePriority, "%s : %s %d", "Dezarazu5::InitZOD5SensorIndex()",
                "VIZEZ::OpenPrimitive() FAILED", status);
      continue;
    }
    for (uint32_t j = 0; j < entries; ++j) {
      if (record.PrimitiveID(j) == id) {
        sensorIndex[i] = static_cast<int32_t>(j);
        LoggerPrint("[%2d] %s\n", sensorIndex[i], locator);
        // If an ID occurs twice, the lowest entry wins.
        break;
      }
    }
  }
}

void Dezarazu5::PrintSensorFrames(const SensorFrameRecord& record) {
  PrintSeparator();
  for (const ReportRow& row : kZOD5ReportRows) {
    // The label has no newline; the row printer completes the line.
    LoggerPrint("%s", row.label);
    if (kZOD5Sensors[row.sensor].kind == SensorKind::kJoint) {
      // The index is looked up by sensor, not by report position: the first row, ACC X, names
      // sensor 1 and so prints sensorIndex[1].
      PrintJointRow(record, sensorIndex[row.sensor]);
    } else {
      PrintSensorRow(record, sensorIndex[row.sensor]);
    }
  }
}

void Dezarazu5::PrintSensorRow(const SensorFrameRecord& record, int32_t index) {
  PrintRow(record, index, SensorKind::kSensor);
}

void Dezarazu5::PrintJointRow(const SensorFrameRecord& record, int32_t index) {
  PrintRow(record, index, SensorKind::kJoint);
}

void Dezarazu5::PrintRow(const SensorFrameRecord& record, int32_t index, SensorKind kind) {
  OSensorFrame f[kSensorFramesPerEntry];
  // All four frames are fetched before anything prints, so a row is either whole or the invalid
  // line.
  if (!record.ReadFrames(index, f)) {
    // Prints -1 whatever index was passed, so an entry number beyond this record's numData looks
    // the same as a sensor never found.
    LoggerPrint("[%d] INVALID INDEX\n", kNoIndex);
    PrintSeparator();
    return;
  }
  LoggerPrint("[%2d] val    %d %d %d %d\n", index, f[0].value, f[1].value, f[2].value, f[3].value);
  // Stands in for the 13-character report label; the five leading spaces of the next fragment then
  // match the width of "[%2d] ", which keeps the columns aligned for indices up to 99.
  LoggerPrint("%s", kContinuationLabel);
  LoggerPrint("     sig    %d %d %d %d\n", f[0].signal, f[1].signal, f[2].signal, f[3].signal);
  if (kind == SensorKind::kJoint) {
    LoggerPrint("%s", kContinuationLabel);
    LoggerPrint("     pwm    %d %d %d %d\n", f[0].pwm, f[1].pwm, f[2].pwm, f[3].pwm);
    LoggerPrint("%s", kContinuationLabel);
    LoggerPrint("     refval %d %d %d %d\n", f[0].refValue, f[1].refValue, f[2].refValue,
                f[3].refValue);
    LoggerPrint("%s", kContinuationLabel);
    LoggerPrint("     refsig %d %d %d %d\n", f[0].refSignal, f[1].refSignal, f[2].refSignal,
                f[3].refSignal);
  }
  PrintSeparator();
}

void Dezarazu5::PrintSeparator() {
  LoggerPrint("-----------+");
  LoggerPrint("---------------------------------------------------------\n");
}
