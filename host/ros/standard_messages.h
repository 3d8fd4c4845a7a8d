// The standard ROS 2 messages the robot's stream goes out as besides its own
// SensorFrame: joint states, the accelerometer as an IMU, the distance
// sensors as ranges, the robot description and its transforms, and the
// simulated clock. Each is a plain CDR payload (cdr.h) described by its
// definition as ROS 2 (Jazzy) ships it, with every type it depends on.
#ifndef HOST_ROS_STANDARD_MESSAGES_H_
#define HOST_ROS_STANDARD_MESSAGES_H_

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "host/ros/messages.h"
#include "host/ros/payload.h"
#include "host/ros/robot_description.h"

namespace ros {

inline constexpr std::string_view kJointStateType = "sensor_msgs/msg/JointState";
inline constexpr std::string_view kImuType = "sensor_msgs/msg/Imu";
inline constexpr std::string_view kRangeType = "sensor_msgs/msg/Range";
inline constexpr std::string_view kStringType = "std_msgs/msg/String";
inline constexpr std::string_view kTfType = "tf2_msgs/msg/TFMessage";
inline constexpr std::string_view kClockType = "rosgraph_msgs/msg/Clock";

std::string_view JointStateSchema();
std::string_view ImuSchema();
std::string_view RangeSchema();
std::string_view StringSchema();
std::string_view TfSchema();
std::string_view ClockSchema();

// effort is always empty: a servo's duty is not a torque.
struct JointStateMessage {
  Time stamp;
  std::span<const std::string_view> names;
  std::span<const double> position;  // rad
  std::span<const double> velocity;  // rad/s, empty or one per name
};

// Orientation and angular velocity are unknown: each covariance's element 0
// is -1, as the message documents for a value the sensor does not give.
struct ImuMessage {
  Time stamp;
  std::string_view frameId;
  Vector3 acceleration;  // m/s²
};

inline constexpr uint8_t kRadiationInfrared = 1;
// variance 0: unknown.
struct RangeMessage {
  Time stamp;
  std::string_view frameId;
  float fieldOfView = 0;  // rad
  float minRange = 0;     // m
  float maxRange = 0;
  float range = 0;  // m; -Inf nearer than minRange, +Inf nothing within maxRange
};

struct StringMessage {
  std::string_view data;
};

struct TransformStamped {
  std::string_view parent;  // frame ids: link names
  std::string_view child;
  Pose pose;
};
// Every transform carries the one stamp.
struct TfMessage {
  Time stamp;
  std::span<const TransformStamped> transforms;
};

struct ClockMessage {
  Time clock;
};

// Each message's payload size, and its bytes into a place of that size.
std::size_t PayloadSize(const JointStateMessage& message);
void WritePayload(const JointStateMessage& message, std::span<uint8_t> out);
std::size_t PayloadSize(const ImuMessage& message);
void WritePayload(const ImuMessage& message, std::span<uint8_t> out);
std::size_t PayloadSize(const RangeMessage& message);
void WritePayload(const RangeMessage& message, std::span<uint8_t> out);
std::size_t PayloadSize(const StringMessage& message);
void WritePayload(const StringMessage& message, std::span<uint8_t> out);
std::size_t PayloadSize(const TfMessage& message);
void WritePayload(const TfMessage& message, std::span<uint8_t> out);
std::size_t PayloadSize(const ClockMessage& message);
void WritePayload(const ClockMessage& message, std::span<uint8_t> out);

template <typename Message>
struct StandardCodec {
  static std::size_t Size(const Message& message) { return PayloadSize(message); }
  static void Write(const Message& message, std::span<uint8_t> out) { WritePayload(message, out); }
};
template <>
struct PayloadCodec<JointStateMessage> : StandardCodec<JointStateMessage> {};
template <>
struct PayloadCodec<ImuMessage> : StandardCodec<ImuMessage> {};
template <>
struct PayloadCodec<RangeMessage> : StandardCodec<RangeMessage> {};
template <>
struct PayloadCodec<StringMessage> : StandardCodec<StringMessage> {};
template <>
struct PayloadCodec<TfMessage> : StandardCodec<TfMessage> {};
template <>
struct PayloadCodec<ClockMessage> : StandardCodec<ClockMessage> {};

}  // namespace ros

#endif  // HOST_ROS_STANDARD_MESSAGES_H_
