// The robot's stream clock: its sensors are sampled a frame period apart,
// and a record carries four frames, so records come a record period apart.
// The publisher paces records by it; every sink stamps frame k of the run
// (counted from the run's first record) at the run's origin + k frame
// periods, so the stamps of a stream never go backwards and are the same in
// every sink.
#ifndef WIRE_STREAM_CLOCK_H_
#define WIRE_STREAM_CLOCK_H_

#include <cstdint>

inline constexpr uint64_t kFramePeriodMicros = 8'000;
inline constexpr uint64_t kFramesPerRecord = 4;
inline constexpr uint64_t kRecordPeriodMicros = kFramePeriodMicros * kFramesPerRecord;

#endif  // WIRE_STREAM_CLOCK_H_
