/*
 * Compares the table of robot primitives with a second copy written out by hand, then probes the
 * lookup by locator and the conversion from degrees. The copy is compared index by index, so a
 * row's position counts as much as its content: swapping two rows fails although both are still
 * present. The tests share no mutable state and can run in any order.
 */
#include "host/robot/robot_model.h"

#include <gtest/gtest.h>

#include <string_view>

namespace {

using robot::kPrimitives;
using robot::PrimitiveKind;

constexpr PrimitiveKind S = PrimitiveKind::kSensor;
constexpr PrimitiveKind W = PrimitiveKind::kSwitch;
constexpr PrimitiveKind J = PrimitiveKind::kJoint;

struct Row {
  std::string_view locator;
  std::string_view name;
  PrimitiveKind kind;
};

// The robot's primitives in the order of a record's entries.
constexpr Row kExpected[] = {
    {"PRM:/a1-Sensor:a1", "ACC Y", S},
    {"PRM:/a2-Sensor:a2", "ACC X", S},
    {"PRM:/a3-Sensor:a3", "ACC Z", S},
    {"PRM:/p1-Sensor:p1", "BODY PSD", S},
    {"PRM:/b1-Sensor:b1", "WLAN SW", W},
    {"PRM:/t2-Sensor:t2", "BACK SW R", W},
    {"PRM:/t3-Sensor:t3", "BACK SW M", W},
    {"PRM:/t4-Sensor:t4", "BACK SW F", W},
    {"PRM:/r1/c1/c2/c3/t1-Sensor:t1", "HEAD SENSOR", S},
    {"PRM:/r1/c1/c2/c3/c4/s5-Sensor:s5", "CHIN SW", W},
    {"PRM:/r1/c1/c2/c3/p1-Sensor:p1", "PSD NEAR", S},
    {"PRM:/r1/c1/c2/c3/p2-Sensor:p2", "PSD FAR", S},
    {"PRM:/r1/c1-Joint2:11", "HEAD TILT1", J},
    {"PRM:/r1/c1/c2-Joint2:12", "HEAD PAN", J},
    {"PRM:/r1/c1/c2/c3-Joint2:13", "HEAD TILT2", J},
    {"PRM:/r1/c1/c2/c3/c4-Joint2:14", "MOUTH", J},
    {"PRM:/r4/c1-Joint2:41", "RFLEG J1", J},
    {"PRM:/r4/c1/c2-Joint2:42", "RFLEG J2", J},
    {"PRM:/r4/c1/c2/c3-Joint2:43", "RFLEG J3", J},
    {"PRM:/r4/c1/c2/c3/c4-Sensor:44", "RFLEG SW", W},
    {"PRM:/r2/c1-Joint2:21", "LFLEG J1", J},
    {"PRM:/r2/c1/c2-Joint2:22", "LFLEG J2", J},
    {"PRM:/r2/c1/c2/c3-Joint2:23", "LFLEG J3", J},
    {"PRM:/r2/c1/c2/c3/c4-Sensor:24", "LFLEG SW", W},
    {"PRM:/r5/c1-Joint2:51", "RRLEG J1", J},
    {"PRM:/r5/c1/c2-Joint2:52", "RRLEG J2", J},
    {"PRM:/r5/c1/c2/c3-Joint2:53", "RRLEG J3", J},
    {"PRM:/r5/c1/c2/c3/c4-Sensor:54", "RRLEG SW", W},
    {"PRM:/r3/c1-Joint2:31", "LRLEG J1", J},
    {"PRM:/r3/c1/c2-Joint2:32", "LRLEG J2", J},
    {"PRM:/r3/c1/c2/c3-Joint2:33", "LRLEG J3", J},
    {"PRM:/r3/c1/c2/c3/c4-Sensor:34", "LRLEG SW", W},
    {"PRM:/r6/c1-Joint2:61", "TAIL TILT", J},
    {"PRM:/r6/c2-Joint2:62", "TAIL PAN", J},
};

TEST(RobotModel, HasTheRobotsPrimitivesInEntryOrder) {
  // The loop is bounded by kPrimitives alone but also indexes kExpected, so a longer model must
  // end the test here. EXPECT_EQ would go on and read past the end of kExpected.
  ASSERT_EQ(std::size(kExpected), kPrimitives.size());
  for (std::size_t row = 0; row < kPrimitives.size(); ++row) {
    SCOPED_TRACE(row);
    EXPECT_EQ(kPrimitives[row].locator, kExpected[row].locator);
    EXPECT_EQ(kPrimitives[row].name, kExpected[row].name);
    EXPECT_EQ(kPrimitives[row].kind, kExpected[row].kind);
    EXPECT_LT(kPrimitives[row].min, kPrimitives[row].max);
    // The synthetic robot's test relies on this range when it sums a switch's values to count the
    // frames in which it was pressed.
    if (kPrimitives[row].kind == PrimitiveKind::kSwitch) {
      EXPECT_EQ(kPrimitives[row].min, 0);
      EXPECT_EQ(kPrimitives[row].max, 1);
    }
  }
}

TEST(RobotModel, FindsAPrimitiveByItsWholeLocatorOnly) {
  const robot::Primitive* tailPan = robot::FindPrimitive("PRM:/r6/c2-Joint2:62");
  ASSERT_NE(tailPan, nullptr);
  // Subtracting the table's start gives a row number, which works because the lookup returns a
  // pointer into kPrimitives and not to a copy. Row 33 is the last of the 34.
  EXPECT_EQ(tailPan - kPrimitives.data(), 33);
  // The same locator with its last character cut off; a prefix match would return row 33.
  EXPECT_EQ(robot::FindPrimitive("PRM:/r6/c2-Joint2:6"), nullptr);
  EXPECT_EQ(robot::FindPrimitive("PRM:/r7/c1-Joint2:71"), nullptr);
  EXPECT_EQ(robot::FindPrimitive(""), nullptr);
}

// Half a degree is 8726.65 microradians, so truncation would give 8726 and fail. One degree is
// 17453.29 and -90 degrees is -1570796.33, where the nearest value lies towards zero.
TEST(RobotModel, DegreesRoundToTheNearestMicroradian) {
  EXPECT_EQ(robot::units::Degrees(0), 0);
  EXPECT_EQ(robot::units::Degrees(1), 17453);
  EXPECT_EQ(robot::units::Degrees(-90), -1570796);
  EXPECT_EQ(robot::units::Degrees(0.5), 8727);
}

}  // namespace
