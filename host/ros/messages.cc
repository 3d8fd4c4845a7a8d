#include "host/ros/messages.h"

#include "host/ros/cdr.h"
#include "host/ros/sensor_frame_msg.h"

namespace ros {
namespace {

// rosbag2's form: a blank line, a line of 80 '=', then each dependency.
constexpr std::string_view kTimeBlock =
    "\n"
    "================================================================================\n"
    "MSG: builtin_interfaces/Time\n"
    "int32 sec\n"
    "uint32 nanosec\n";

constexpr std::string_view kLogMsg =
    "uint8 DEBUG=10\n"
    "uint8 INFO=20\n"
    "uint8 WARN=30\n"
    "uint8 ERROR=40\n"
    "uint8 FATAL=50\n"
    "\n"
    "builtin_interfaces/Time stamp\n"
    "uint8 level\n"
    "string name\n"
    "string msg\n"
    "string file\n"
    "string function\n"
    "uint32 line\n";

void PutTime(CdrWriter& writer, const Time& time) {
  writer.Put(time.sec);
  writer.Put(time.nanosec);
}

}  // namespace

std::string_view SensorFrameSchema() {
  static const std::string text = std::string(kSensorFrameMsg) + std::string(kTimeBlock);
  return text;
}

std::string_view LogSchema() {
  static const std::string text = std::string(kLogMsg) + std::string(kTimeBlock);
  return text;
}

Time TimeOfMicros(uint64_t micros) {
  // int32 seconds last 68 years of a run's clock; later times wrap as the type does.
  return Time{static_cast<int32_t>(static_cast<uint32_t>(micros / 1'000'000)),
              static_cast<uint32_t>(micros % 1'000'000 * 1'000)};
}

void EncodeSensorFrame(const SensorFrame& message, std::vector<uint8_t>& out) {
  CdrWriter writer(out);
  PutTime(writer, message.stamp);
  writer.Put(message.record);
  writer.Put(message.frameNumber);
  writer.Put(message.frame.value);
  writer.Put(message.frame.signal);
  writer.Put(message.frame.pwm);
  writer.Put(message.frame.refValue);
  writer.Put(message.frame.refSignal);
}

std::string DecodeSensorFrame(std::span<const uint8_t> payload, SensorFrame& message) {
  CdrReader reader(payload);
  if (!reader.Ok()) return "not a plain CDR payload";
  SensorFrame decoded;
  reader.Get(decoded.stamp.sec);
  reader.Get(decoded.stamp.nanosec);
  reader.Get(decoded.record);
  reader.Get(decoded.frameNumber);
  reader.Get(decoded.frame.value);
  reader.Get(decoded.frame.signal);
  reader.Get(decoded.frame.pwm);
  reader.Get(decoded.frame.refValue);
  reader.Get(decoded.frame.refSignal);
  if (!reader.Ok()) {
    return std::to_string(payload.size()) + " bytes, too short for a SensorFrame";
  }
  message = decoded;
  return "";
}

void EncodeLog(const LogMessage& message, std::vector<uint8_t>& out) {
  CdrWriter writer(out);
  PutTime(writer, message.stamp);
  writer.Put(message.level);
  writer.PutString(message.name);
  writer.PutString(message.msg);
  writer.PutString(message.file);
  writer.PutString(message.function);
  writer.Put(message.line);
}

}  // namespace ros
