// The ways out of the robot: every record the source makes and every byte of
// console text pass one tap on the host side, and each sink on that tap sees
// them in order (the CSV recorder, and later recorders, servers and network
// publishers). A sink changes nothing of what the objects see or exchange,
// nor how they are paced: it runs on the kernel thread and must not block it
// (a sink that talks to a slow peer hands records over to a thread of its
// own and never waits for it).
#ifndef HOST_SINKS_RECORD_SINK_H_
#define HOST_SINKS_RECORD_SINK_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "host/robot/sensor_record.h"
#include "wire/stream_clock.h"

namespace host {

using ::kFramePeriodMicros;
using ::kRecordPeriodMicros;
static_assert(kFramesPerRecord == robot::kFramesPerEntry);

class RecordSink {
 public:
  virtual ~RecordSink() = default;

  // Takes the next record the source made, its first frame stamped at
  // frame0Micros of the kernel's clock (the run's origin + its frame number
  // in the run * kFramePeriodMicros, wire/stream_clock.h): frame k of it is
  // at frame0Micros + k * kFramePeriodMicros.
  // Returns "" or one line that says what went wrong; after a failure the
  // sink gets nothing more.
  virtual std::string WriteRecord(const robot::SensorRecord& record, uint64_t frame0Micros) = 0;

  // Takes console text as the objects wrote it, at nowMicros. Pieces are not
  // lines: a line may come in several pieces, several lines in one.
  virtual void WriteConsole(std::string_view text, uint64_t nowMicros) {
    (void)text;
    (void)nowMicros;
  }

  // Called once when the robot stops: writes out what is held and returns ""
  // or what went wrong.
  virtual std::string Close() = 0;
};

}  // namespace host

#endif  // HOST_SINKS_RECORD_SINK_H_
