/*
 * Checks the synthetic robot as a source of sensor records: equal seeds repeat, numbering is
 * regular, the simulated signals are plausible and the record's storage is reused. Records are
 * pulled one after another with Next, which moves the source on, so each test builds its own
 * sources and reads them from the start. Entries are addressed by their row in kPrimitives, so the
 * row constants depend on that table's order. The long test gathers statistics per row while it
 * reads and judges most of them after the loop.
 */
#include "host/robot/synthetic_robot.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <set>
#include <vector>

#include "host/robot/robot_model.h"

namespace {

using robot::kPrimitives;
using robot::PrimitiveKind;
using robot::SensorRecord;

// A failed call is reported but does not shorten the result, so callers can index up to count in
// any case.
std::vector<SensorRecord> Take(robot::RecordSource& source, std::size_t count) {
  std::vector<SensorRecord> records(count);
  for (SensorRecord& record : records) EXPECT_TRUE(source.Next(record));
  return records;
}

// Rows of the model.
constexpr std::size_t kAccY = 0, kAccX = 1, kAccZ = 2, kWlan = 4, kBackR = 5, kBackM = 6,
                      kBackF = 7, kHeadSensor = 8, kChin = 9, kPsdNear = 10, kPsdFar = 11,
                      kHeadTilt1 = 12, kTailPan = 33;

TEST(SyntheticRobot, TheSameSeedGivesTheSameRecordsAnotherSeedOtherNoise) {
  robot::SyntheticRobot a(42);
  robot::SyntheticRobot b(42);
  robot::SyntheticRobot c(43);
  const std::vector<SensorRecord> fromA = Take(a, 300);
  EXPECT_EQ(fromA, Take(b, 300));
  const std::vector<SensorRecord> fromC = Take(c, 300);

  // Another seed changes the noise, not the robot: same numbers and poses.
  std::size_t differentNoise = 0;
  for (std::size_t i = 0; i < fromA.size(); ++i) {
    ASSERT_EQ(fromA[i].record, fromC[i].record);
    ASSERT_EQ(fromA[i].entries[kAccY].frameNumber, fromC[i].entries[kAccY].frameNumber);
    differentNoise +=
        fromA[i].entries[kAccY].frames[0].value != fromC[i].entries[kAccY].frames[0].value;
    EXPECT_EQ(fromA[i].entries[kTailPan].frames[0].refValue,
              fromC[i].entries[kTailPan].frames[0].refValue);
  }
  // At least 291 of the 300 records must differ. A few may agree by chance, since the noisy values
  // are integers.
  EXPECT_GT(differentNoise, 290u);
}

TEST(SyntheticRobot, NumbersRecordsAndFramesInSteps) {
  robot::SyntheticRobot source(1);
  ASSERT_EQ(source.Locators().size(), robot::kPrimitiveCount);
  SensorRecord record;
  for (uint64_t n = 0; n < 50; ++n) {
    ASSERT_TRUE(source.Next(record));
    EXPECT_EQ(record.record, n);
    ASSERT_EQ(record.entries.size(), robot::kPrimitiveCount);
    for (std::size_t row = 0; row < robot::kPrimitiveCount; ++row) {
      EXPECT_EQ(record.entries[row].locator, kPrimitives[row].locator);
      // The index into Locators() and the entry's own text are two ways to name one primitive and
      // must lead to the same row.
      EXPECT_EQ(source.Locators()[record.entries[row].locatorIndex], kPrimitives[row].locator);
      // A record carries four frames per entry, so the frame number rises by 4 with each record:
      // record 49 has 196.
      EXPECT_EQ(record.entries[row].frameNumber, 4 * n);
    }
  }
}

// 160 s of standing: every scheduled event happens several times.
TEST(SyntheticRobot, StandsBreathesWagsAndIsTouchedNowAndThen) {
  robot::SyntheticRobot source(7);
  SensorRecord record;
  // Running statistics of one row. The lows start at the largest value and the highs at the
  // smallest, so the first frame sets both. The sum needs 64 bits: 20000 frames averaging 500000
  // already make 10^10.
  struct Seen {
    int64_t sum = 0;
    int32_t low = INT32_MAX, high = INT32_MIN;
    int32_t refLow = INT32_MAX, refHigh = INT32_MIN;
    int32_t worstError = 0;
    std::set<int32_t> values;
    unsigned outOfRange = 0;
  };
  std::vector<Seen> seen(robot::kPrimitiveCount);
  std::size_t frames = 0;
  std::size_t nearInRangeWhileFarFlagged = 0;
  // 5000 records of four frames are 20000 frames, or 8 ms a frame over the 160 s.
  for (int n = 0; n < 5000; ++n) {
    ASSERT_TRUE(source.Next(record));
    for (std::size_t k = 0; k < robot::kFramesPerEntry; ++k) {
      ++frames;
      for (std::size_t row = 0; row < robot::kPrimitiveCount; ++row) {
        const robot::Primitive& primitive = kPrimitives[row];
        const robot::Frame& frame = record.entries[row].frames[k];
        Seen& s = seen[row];
        // ASSERT ends the test at the first bad value; with 34 rows and 20000 frames, EXPECT could
        // repeat the message 680000 times.
        ASSERT_GE(frame.value, primitive.min) << primitive.name;
        ASSERT_LE(frame.value, primitive.max) << primitive.name;
        s.sum += frame.value;
        s.low = std::min(s.low, frame.value);
        s.high = std::max(s.high, frame.value);
        s.values.insert(frame.value);
        s.outOfRange += frame.signal == robot::kSignalOutOfRange;
        if (primitive.kind == PrimitiveKind::kJoint) {
          ASSERT_GE(frame.refValue, primitive.min) << primitive.name;
          ASSERT_LE(frame.refValue, primitive.max) << primitive.name;
          ASSERT_GE(frame.pwm, robot::kPwmMin);
          ASSERT_LE(frame.pwm, robot::kPwmMax);
          ASSERT_EQ(frame.refSignal, 0);
          s.refLow = std::min(s.refLow, frame.refValue);
          s.refHigh = std::max(s.refHigh, frame.refValue);
          s.worstError = std::max(s.worstError, std::abs(frame.refValue - frame.value));
        } else {
          ASSERT_EQ(frame.pwm, 0);
          ASSERT_EQ(frame.refValue, 0);
        }
      }
      // Counted within the same frame, because separate totals for the two sensors could not show
      // that one is in range while the other is flagged.
      nearInRangeWhileFarFlagged += record.entries[kPsdNear].frames[k].signal == 0 &&
                                    record.entries[kPsdFar].frames[k].signal != 0;
    }
  }
  // The cast keeps the division signed. Dividing by the unsigned count would turn a negative sum
  // into a huge positive one. The result is truncated towards zero.
  const auto mean = [&](std::size_t row) { return seen[row].sum / static_cast<int64_t>(frames); };

  // Gravity on the vertical axis, about 1 g; little on the others.
  EXPECT_NEAR(mean(kAccZ), robot::units::kGravity, 50000);
  EXPECT_LT(std::abs(mean(kAccX)), 500000);
  EXPECT_LT(std::abs(mean(kAccY)), 50000);
  EXPECT_GT(seen[kAccY].values.size(), 1000u);  // noise

  for (std::size_t row = 0; row < robot::kPrimitiveCount; ++row) {
    const robot::Primitive& primitive = kPrimitives[row];
    SCOPED_TRACE(primitive.name);
    if (primitive.kind != PrimitiveKind::kJoint) continue;
    // Small tracking errors; the wagging tail lags more.
    EXPECT_LT(seen[row].worstError, robot::units::Degrees(row == kTailPan ? 5 : 1));
    // An error of zero throughout would mean that the measured value merely copies refValue.
    EXPECT_GT(seen[row].worstError, 0);
  }
  // Breathing moves the head a little, the tail wags widely.
  EXPECT_GT(seen[kHeadTilt1].refHigh - seen[kHeadTilt1].refLow, robot::units::Degrees(0.5));
  EXPECT_LT(seen[kHeadTilt1].refHigh - seen[kHeadTilt1].refLow, robot::units::Degrees(1));
  EXPECT_GT(seen[kTailPan].refHigh - seen[kTailPan].refLow, robot::units::Degrees(40));

  // Pressed now and then by the schedule, released most of the time.
  for (const std::size_t row : {kBackR, kBackM, kBackF, kChin}) {
    SCOPED_TRACE(kPrimitives[row].name);
    EXPECT_EQ(seen[row].low, 0);
    EXPECT_EQ(seen[row].high, 1);
    // The values are 0 or 1, so the sum is the number of pressed frames, which must stay below
    // 4000 of the 20000.
    EXPECT_LT(seen[row].sum, static_cast<int64_t>(frames / 5));
  }
  EXPECT_GT(seen[kHeadSensor].high, 1000);
  EXPECT_EQ(seen[kHeadSensor].low, 0);
  // The switch of the wireless LAN and the paws on the ground stay on.
  for (const std::size_t row :
       {kWlan, std::size_t{19}, std::size_t{23}, std::size_t{27}, std::size_t{31}}) {
    // A switch cannot exceed 1, so a lowest value of 1 means it was on in every frame. Rows 19,
    // 23, 27 and 31 are the four leg switches.
    EXPECT_EQ(seen[row].low, 1) << kPrimitives[row].name;
  }
  // Distances: noisy; the near sensor cannot see the wall, the far one not the hand.
  EXPECT_GT(seen[kPsdFar].values.size(), 100u);
  EXPECT_GT(seen[kPsdNear].outOfRange, 0u);
  EXPECT_GT(seen[kPsdFar].outOfRange, 0u);
  EXPECT_GT(nearInRangeWhileFarFlagged, 0u);
  EXPECT_GT(seen[3].values.size(), 100u);  // BODY PSD
}

TEST(SyntheticRobot, AllocatesNothingOnceTheRecordHasGrown) {
  robot::SyntheticRobot source(3);
  SensorRecord record;
  ASSERT_TRUE(source.Next(record));
  // The first call may allocate, so the addresses are taken after it and must survive the second.
  const robot::Entry* entries = record.entries.data();
  const char* locator = record.entries[33].locator.data();
  ASSERT_TRUE(source.Next(record));
  EXPECT_EQ(record.entries.data(), entries);
  // Both sides are const char*, so EXPECT_EQ compares addresses and not text. Equal text in a new
  // buffer would fail, as intended here.
  EXPECT_EQ(record.entries[33].locator.data(), locator);
}

}  // namespace
