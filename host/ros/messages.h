// The two ROS 2 message types the robot's stream goes out as: a sensor
// frame per primitive and frame, and a log message per console line. Both
// are plain CDR payloads (cdr.h) described by ros2msg schema texts, which
// carry every type they depend on as rosbag2 writes them.
#ifndef HOST_ROS_MESSAGES_H_
#define HOST_ROS_MESSAGES_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "host/robot/sensor_record.h"

namespace ros {

// The ROS 2 distribution whose message definitions the schemas are.
inline constexpr std::string_view kRosDistro = "jazzy";
inline constexpr std::string_view kSensorFrameType = "robothost_msgs/msg/SensorFrame";
inline constexpr std::string_view kLogType = "rcl_interfaces/msg/Log";
inline constexpr std::string_view kSchemaEncoding = "ros2msg";
inline constexpr std::string_view kMessageEncoding = "cdr";

// The schema texts: the type's definition, then a block per dependency.
// SensorFrame's definition is msg/robothost_msgs/msg/SensorFrame.msg itself.
std::string_view SensorFrameSchema();
std::string_view LogSchema();

// builtin_interfaces/Time of a time in microseconds.
struct Time {
  int32_t sec = 0;
  uint32_t nanosec = 0;
  friend bool operator==(const Time&, const Time&) = default;
};
Time TimeOfMicros(uint64_t micros);
// A time on the Unix epoch (a run's origin + its clock) as a message's stamp.
Time TimeOfNanos(uint64_t nanos);

struct SensorFrame {
  Time stamp;
  uint64_t record = 0;
  uint32_t frameNumber = 0;
  robot::Frame frame;  // sensors and switches carry 0 in the joint fields
  friend bool operator==(const SensorFrame&, const SensorFrame&) = default;
};

// Every SensorFrame payload has this size: its fields need no padding.
inline constexpr std::size_t kSensorFramePayloadSize = 38;

// Into a place of the exact size: a recorder writes each frame straight
// into its buffer. Inline, and from the fields, so that an encoder that
// skips a frame nobody wants does not put it together first.
inline void EncodeSensorFrame(const Time& stamp, uint64_t record, uint32_t frameNumber,
                              const robot::Frame& frame,
                              std::span<uint8_t, kSensorFramePayloadSize> out) {
  // No field needs padding: each sits at the multiple of its size that the
  // fields before it reach (offsets counted from the header's end).
  uint8_t* p = out.data();
  static constexpr uint8_t kHeader[4] = {0x00, 0x01, 0x00, 0x00};  // CDR_LE, no options
  std::memcpy(p, kHeader, sizeof kHeader);
  std::memcpy(p + 4, &stamp.sec, 4);
  std::memcpy(p + 8, &stamp.nanosec, 4);
  std::memcpy(p + 12, &record, 8);
  std::memcpy(p + 20, &frameNumber, 4);
  std::memcpy(p + 24, &frame.value, 4);
  std::memcpy(p + 28, &frame.signal, 2);
  std::memcpy(p + 30, &frame.pwm, 2);
  std::memcpy(p + 32, &frame.refValue, 4);
  std::memcpy(p + 36, &frame.refSignal, 2);
}
inline void EncodeSensorFrame(const SensorFrame& message,
                              std::span<uint8_t, kSensorFramePayloadSize> out) {
  EncodeSensorFrame(message.stamp, message.record, message.frameNumber, message.frame, out);
}

// Decodes a payload of either byte order; bytes after the last field are
// ignored, as ROS 2 readers do. Returns "" or what is wrong:
//   "not a plain CDR payload" | "N bytes, too short for a SensorFrame"
std::string DecodeSensorFrame(std::span<const uint8_t> payload, SensorFrame& message);

// rcl_interfaces/msg/Log levels.
inline constexpr uint8_t kLogInfo = 20;

struct LogMessage {
  Time stamp;
  uint8_t level = kLogInfo;
  std::string_view name;  // the logger
  std::string_view msg;
  std::string_view file;
  std::string_view function;
  uint32_t line = 0;
};

void EncodeLog(const LogMessage& message, std::vector<uint8_t>& out);
// The size of the payload EncodeLog makes, and the same bytes into a place
// of that size.
std::size_t LogPayloadSize(const LogMessage& message);
void EncodeLog(const LogMessage& message, std::span<uint8_t> out);

}  // namespace ros

#endif  // HOST_ROS_MESSAGES_H_
