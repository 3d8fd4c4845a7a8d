/*
 * Checks how a stored recording is played back: in a loop whose numbers keep rising, and with
 * nothing in it. Locators are registered first, and the indexes returned tie the entries added
 * after a BeginRecord to them.
 */
#include "host/robot/stored_recording.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

using robot::Loop;
using robot::SensorRecord;
using robot::StoredRecording;

// Record number and frame number of each entry, for every record handed out.
struct Seen {
  uint64_t record;
  std::vector<uint32_t> frameNumbers;
  bool operator==(const Seen&) const = default;
};

// The limit is tested before Next, so no extra record is consumed. It is also what ends the loop
// for a recording that repeats forever.
std::vector<Seen> Drain(StoredRecording& recording, std::size_t most) {
  std::vector<Seen> seen;
  SensorRecord record;
  while (seen.size() < most && recording.Next(record)) {
    Seen& s = seen.emplace_back(Seen{record.record, {}});
    for (const robot::Entry& entry : record.entries) s.frameNumbers.push_back(entry.frameNumber);
  }
  return seen;
}

// A further pass adds 2 to the record numbers and 8 to the frame numbers modulo 2^32, so
// 4294967294 becomes 6 and then 14.
TEST(StoredRecording, LoopedFrameNumbersWrapPast2To32) {
  StoredRecording recording(Loop::kForever);
  const uint32_t a = recording.AddLocator("PRM:/a1-Sensor:a1");
  const uint32_t b = recording.AddLocator("PRM:/a2-Sensor:a2");
  recording.BeginRecord(5);
  recording.AddEntry(a, 4294967288u);
  recording.AddEntry(b, 4294967294u);
  recording.BeginRecord(6);
  recording.AddEntry(a, 4294967292u);

  // One pass spans records 5..6 and 8 frames (entry 0: 4294967288 .. 4294967292 + 4).
  const std::vector<Seen> expected = {
      {5, {4294967288u, 4294967294u}}, {6, {4294967292u}}, {7, {0u, 6u}}, {8, {4u}}, {9, {8u, 14u}},
  };
  EXPECT_EQ(Drain(recording, expected.size()), expected);
}

TEST(StoredRecording, AnEmptyRecordingGivesNothingEvenWhenLooping) {
  for (const Loop loop : {Loop::kOnce, Loop::kForever}) {
    StoredRecording recording(loop);
    SensorRecord record;
    // A marker that shows whether a refused Next leaves the record alone.
    record.record = 3;
    EXPECT_FALSE(recording.Next(record));
    EXPECT_EQ(record.record, 3u);
  }
}

}  // namespace
