// A message of the stream on its way out, not yet in bytes: a sink that
// sends it asks for its bytes, a recorder writes it straight into its own
// buffer, and one that has nobody to send it to never pays for encoding it.
//
//   encoder.EncodeRecord(record, micros, [&](const ros::Channel& channel,
//                                            uint64_t logTimeNanos, const auto& payload) {
//     if (wanted) Send(channel.id, logTimeNanos, payload.Bytes());
//   });
//
// A message type goes out by giving PayloadCodec a specialisation: its
// payload's size and how its bytes are written into exactly that much room.
#ifndef HOST_ROS_PAYLOAD_H_
#define HOST_ROS_PAYLOAD_H_

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "host/robot/sensor_record.h"
#include "host/ros/messages.h"

namespace ros {

template <typename Message>
struct PayloadCodec;

template <>
struct PayloadCodec<SensorFrame> {
  static std::size_t Size(const SensorFrame&) { return kSensorFramePayloadSize; }
  static void Write(const SensorFrame& message, std::span<uint8_t> out) {
    EncodeSensorFrame(message, out.first<kSensorFramePayloadSize>());
  }
};

// Frame k of an entry as a SensorFrame, put together only when its payload
// is written: a sink that skips the frame pays nothing for it.
struct EntryFrame {
  Time stamp;
  uint64_t record = 0;
  const robot::Entry* entry = nullptr;
  uint32_t k = 0;
};

template <>
struct PayloadCodec<EntryFrame> {
  static std::size_t Size(const EntryFrame&) { return kSensorFramePayloadSize; }
  static void Write(const EntryFrame& message, std::span<uint8_t> out) {
    EncodeSensorFrame(message.stamp, message.record, message.entry->frameNumber + message.k,
                      message.entry->frames[message.k], out.first<kSensorFramePayloadSize>());
  }
};

template <>
struct PayloadCodec<LogMessage> {
  static std::size_t Size(const LogMessage& message) { return LogPayloadSize(message); }
  static void Write(const LogMessage& message, std::span<uint8_t> out) { EncodeLog(message, out); }
};

template <typename Message>
class Payload {
 public:
  // Both are borrowed for the duration of the visit that hands it out.
  Payload(const Message& message, std::vector<uint8_t>& scratch)
      : message_(message), scratch_(scratch) {}

  std::size_t Size() const { return PayloadCodec<Message>::Size(message_); }
  // Writes the payload into out, which has room for Size() bytes.
  void WriteTo(std::span<uint8_t> out) const { PayloadCodec<Message>::Write(message_, out); }
  // The payload's bytes, valid until the next message is encoded.
  std::span<const uint8_t> Bytes() const {
    const std::size_t size = Size();
    // The buffer only grows: most messages have one size.
    if (scratch_.size() < size) scratch_.resize(size);
    const std::span<uint8_t> bytes(scratch_.data(), size);
    WriteTo(bytes);
    return bytes;
  }

 private:
  const Message& message_;
  std::vector<uint8_t>& scratch_;
};

}  // namespace ros

#endif  // HOST_ROS_PAYLOAD_H_
