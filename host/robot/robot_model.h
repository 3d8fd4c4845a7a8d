// The emulated robot's primitives: the sensors, switches and joints that the
// virtual robot opens by locator and the sensor publisher reports on.
//
// Units are integers in the reading's own field: accelerations in µm/s²,
// distances in µm, touch force in mN, joint angles in µrad, switches 0
// (released) or 1 (pressed), PWM duty in 1/512 of full drive.
#ifndef HOST_ROBOT_ROBOT_MODEL_H_
#define HOST_ROBOT_ROBOT_MODEL_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace robot {

enum class PrimitiveKind { kSensor, kSwitch, kJoint };

// "sensor", "switch" or "joint".
std::string_view KindName(PrimitiveKind kind);
// What a frame's signal says for a primitive of this kind.
std::string_view SignalMeaning(PrimitiveKind kind);

struct Primitive {
  std::string_view locator;
  std::string_view name;  // the report's label, without its padding
  PrimitiveKind kind;
  std::string_view unit;  // of value, and of refValue for joints; switches: what 1 means
  int32_t min;            // range of value (and refValue); readings are clamped to it
  int32_t max;
};

// Bits of a frame's signal (every kind) and refSignal (joints). Zero is a
// valid reading.
// The quantity lay outside the range: value holds the nearer end of it (a
// distance sensor with no target in range, a joint pushed past its limit).
inline constexpr uint16_t kSignalOutOfRange = 0x0001;
// Joints: the servo is not driving (pwm is 0, the reference is not tracked).
inline constexpr uint16_t kRefSignalServoOff = 0x0001;

// PWM duty of a joint: ±511 is full drive in either direction.
inline constexpr int16_t kPwmMin = -511;
inline constexpr int16_t kPwmMax = 511;

namespace units {
// Standard gravity in µm/s².
inline constexpr int32_t kGravity = 9806650;
// Degrees to µrad, rounded to the nearest.
constexpr int32_t Degrees(double degrees) {
  const double microradians = degrees * 17453.292519943295;
  return static_cast<int32_t>(microradians < 0 ? microradians - 0.5 : microradians + 0.5);
}
}  // namespace units

inline constexpr std::size_t kPrimitiveCount = 34;

// In the order of a record's entries: ACC X is entry 1, TAIL PAN entry 33.
inline constexpr std::array<Primitive, kPrimitiveCount> kPrimitives{{
    {"PRM:/a1-Sensor:a1", "ACC Y", PrimitiveKind::kSensor, "um/s2", -2 * units::kGravity,
     2 * units::kGravity},
    {"PRM:/a2-Sensor:a2", "ACC X", PrimitiveKind::kSensor, "um/s2", -2 * units::kGravity,
     2 * units::kGravity},
    {"PRM:/a3-Sensor:a3", "ACC Z", PrimitiveKind::kSensor, "um/s2", -2 * units::kGravity,
     2 * units::kGravity},
    {"PRM:/p1-Sensor:p1", "BODY PSD", PrimitiveKind::kSensor, "um", 100000, 900000},
    {"PRM:/b1-Sensor:b1", "WLAN SW", PrimitiveKind::kSwitch, "on", 0, 1},
    {"PRM:/t2-Sensor:t2", "BACK SW R", PrimitiveKind::kSwitch, "pressed", 0, 1},
    {"PRM:/t3-Sensor:t3", "BACK SW M", PrimitiveKind::kSwitch, "pressed", 0, 1},
    {"PRM:/t4-Sensor:t4", "BACK SW F", PrimitiveKind::kSwitch, "pressed", 0, 1},
    {"PRM:/r1/c1/c2/c3/t1-Sensor:t1", "HEAD SENSOR", PrimitiveKind::kSensor, "mN", 0, 30000},
    {"PRM:/r1/c1/c2/c3/c4/s5-Sensor:s5", "CHIN SW", PrimitiveKind::kSwitch, "pressed", 0, 1},
    {"PRM:/r1/c1/c2/c3/p1-Sensor:p1", "PSD NEAR", PrimitiveKind::kSensor, "um", 50000, 500000},
    {"PRM:/r1/c1/c2/c3/p2-Sensor:p2", "PSD FAR", PrimitiveKind::kSensor, "um", 200000, 1500000},
    {"PRM:/r1/c1-Joint2:11", "HEAD TILT1", PrimitiveKind::kJoint, "urad", units::Degrees(-80),
     units::Degrees(3)},
    {"PRM:/r1/c1/c2-Joint2:12", "HEAD PAN", PrimitiveKind::kJoint, "urad", units::Degrees(-93),
     units::Degrees(93)},
    {"PRM:/r1/c1/c2/c3-Joint2:13", "HEAD TILT2", PrimitiveKind::kJoint, "urad", units::Degrees(-20),
     units::Degrees(50)},
    {"PRM:/r1/c1/c2/c3/c4-Joint2:14", "MOUTH", PrimitiveKind::kJoint, "urad", units::Degrees(-58),
     units::Degrees(0)},
    {"PRM:/r4/c1-Joint2:41", "RFLEG J1", PrimitiveKind::kJoint, "urad", units::Degrees(-120),
     units::Degrees(135)},
    {"PRM:/r4/c1/c2-Joint2:42", "RFLEG J2", PrimitiveKind::kJoint, "urad", units::Degrees(-10),
     units::Degrees(92)},
    {"PRM:/r4/c1/c2/c3-Joint2:43", "RFLEG J3", PrimitiveKind::kJoint, "urad", units::Degrees(-30),
     units::Degrees(150)},
    {"PRM:/r4/c1/c2/c3/c4-Sensor:44", "RFLEG SW", PrimitiveKind::kSwitch, "pressed", 0, 1},
    {"PRM:/r2/c1-Joint2:21", "LFLEG J1", PrimitiveKind::kJoint, "urad", units::Degrees(-120),
     units::Degrees(135)},
    {"PRM:/r2/c1/c2-Joint2:22", "LFLEG J2", PrimitiveKind::kJoint, "urad", units::Degrees(-10),
     units::Degrees(92)},
    {"PRM:/r2/c1/c2/c3-Joint2:23", "LFLEG J3", PrimitiveKind::kJoint, "urad", units::Degrees(-30),
     units::Degrees(150)},
    {"PRM:/r2/c1/c2/c3/c4-Sensor:24", "LFLEG SW", PrimitiveKind::kSwitch, "pressed", 0, 1},
    {"PRM:/r5/c1-Joint2:51", "RRLEG J1", PrimitiveKind::kJoint, "urad", units::Degrees(-135),
     units::Degrees(120)},
    {"PRM:/r5/c1/c2-Joint2:52", "RRLEG J2", PrimitiveKind::kJoint, "urad", units::Degrees(-10),
     units::Degrees(92)},
    {"PRM:/r5/c1/c2/c3-Joint2:53", "RRLEG J3", PrimitiveKind::kJoint, "urad", units::Degrees(-30),
     units::Degrees(150)},
    {"PRM:/r5/c1/c2/c3/c4-Sensor:54", "RRLEG SW", PrimitiveKind::kSwitch, "pressed", 0, 1},
    {"PRM:/r3/c1-Joint2:31", "LRLEG J1", PrimitiveKind::kJoint, "urad", units::Degrees(-135),
     units::Degrees(120)},
    {"PRM:/r3/c1/c2-Joint2:32", "LRLEG J2", PrimitiveKind::kJoint, "urad", units::Degrees(-10),
     units::Degrees(92)},
    {"PRM:/r3/c1/c2/c3-Joint2:33", "LRLEG J3", PrimitiveKind::kJoint, "urad", units::Degrees(-30),
     units::Degrees(150)},
    {"PRM:/r3/c1/c2/c3/c4-Sensor:34", "LRLEG SW", PrimitiveKind::kSwitch, "pressed", 0, 1},
    {"PRM:/r6/c1-Joint2:61", "TAIL TILT", PrimitiveKind::kJoint, "urad", units::Degrees(0),
     units::Degrees(65)},
    {"PRM:/r6/c2-Joint2:62", "TAIL PAN", PrimitiveKind::kJoint, "urad", units::Degrees(-60),
     units::Degrees(60)},
}};

// The model's primitive with this locator, or nullptr.
const Primitive* FindPrimitive(std::string_view locator);

}  // namespace robot

#endif  // HOST_ROBOT_ROBOT_MODEL_H_
