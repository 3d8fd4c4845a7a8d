#include "host/ros/messages.h"

#include <cstring>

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

Time TimeOfNanos(uint64_t nanos) {
  // int32 seconds reach 2038; later times wrap as the type does.
  return Time{static_cast<int32_t>(static_cast<uint32_t>(nanos / 1'000'000'000)),
              static_cast<uint32_t>(nanos % 1'000'000'000)};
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

namespace {

// Offsets from the end of the CDR header, where alignment is counted.
constexpr std::size_t Align4(std::size_t at) {
  return (at + 3) & ~std::size_t{3};
}
// Stamp (two 4-byte fields) and level come first, unpadded.
constexpr std::size_t kLogStringsAt = 9;

std::size_t LogBodySize(const LogMessage& message) {
  std::size_t at = kLogStringsAt;
  for (const std::string_view text : {message.name, message.msg, message.file, message.function}) {
    at = Align4(at) + 4 + text.size() + 1;
  }
  return Align4(at) + 4;
}

}  // namespace

std::size_t LogPayloadSize(const LogMessage& message) {
  return kCdrHeaderSize + LogBodySize(message);
}

void EncodeLog(const LogMessage& message, std::span<uint8_t> out) {
  // Laid out at computed offsets: this runs for every console line a
  // recording keeps.
  if (out.size() != LogPayloadSize(message)) return;
  static constexpr uint8_t kHeader[kCdrHeaderSize] = {0x00, 0x01, 0x00, 0x00};
  std::memcpy(out.data(), kHeader, sizeof kHeader);
  uint8_t* const body = out.data() + kCdrHeaderSize;
  std::memcpy(body, &message.stamp.sec, 4);
  std::memcpy(body + 4, &message.stamp.nanosec, 4);
  body[8] = message.level;
  std::size_t at = kLogStringsAt;
  // Padding always comes before a 4-byte field, so four zero bytes can go
  // down at once; the field then covers what is not padding.
  const auto pad = [&] {
    static constexpr uint32_t kZero = 0;
    std::memcpy(body + at, &kZero, sizeof kZero);
    at = Align4(at);
  };
  for (const std::string_view text : {message.name, message.msg, message.file, message.function}) {
    pad();
    const auto length = static_cast<uint32_t>(text.size() + 1);
    std::memcpy(body + at, &length, sizeof length);
    if (!text.empty()) std::memcpy(body + at + 4, text.data(), text.size());
    body[at + 4 + text.size()] = 0;
    at += 4 + text.size() + 1;
  }
  pad();
  std::memcpy(body + at, &message.line, sizeof message.line);
}

}  // namespace ros
