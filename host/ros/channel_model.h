// The robot's stream as ROS 2 channels, the same for a recording and a live
// server: one channel per primitive of the run, topic /sensors/<name>, with
// a SensorFrame message per frame (four per record), and /console with a
// Log message per console line; and the standard channels that the encoder
// adds (standard_channels.h). The messages are stream_encoder.h's.
#ifndef HOST_ROS_CHANNEL_MODEL_H_
#define HOST_ROS_CHANNEL_MODEL_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "host/ros/messages.h"

namespace ros {

inline constexpr std::string_view kConsoleTopic = "/console";
inline constexpr std::string_view kSensorTopicPrefix = "/sensors/";
// Channel metadata of a primitive's channel.
inline constexpr std::string_view kLocatorKey = "locator";
inline constexpr std::string_view kUnitKey = "unit";

struct Schema {
  uint16_t id;
  std::string_view name;      // "robothost_msgs/msg/SensorFrame", "rcl_interfaces/msg/Log"
  std::string_view encoding;  // "ros2msg"
  std::string_view text;
};

struct Channel {
  uint16_t id;
  std::string topic;
  std::string_view messageEncoding;  // "cdr"
  const Schema* schema;              // one of Schemas(), which live as long as the program
  // Sorted by key: "locator" and "unit" for a primitive, none for /console.
  std::vector<std::pair<std::string, std::string>> metadata;
  // A channel whose one message holds for the whole run (the robot
  // description): a recording has it first, a late subscriber is sent it.
  bool latched = false;
};

class ChannelModel {
 public:
  // The console's channel, then one per locator in order.
  explicit ChannelModel(const std::vector<std::string>& locators = {});

  // SensorFrame (id 1) and Log (id 2), then the standard messages'
  // (standard_messages.h): JointState, Imu, Range, String, TFMessage, Clock.
  static const std::vector<Schema>& Schemas();
  static const Schema& SchemaOf(std::string_view name);
  // In order of their ids, which start at 1; only ever grows at the end.
  const std::vector<Channel>& Channels() const { return channels_; }
  const Channel& Console() const { return channels_.front(); }

  // The primitive's channel, made (with the next id) if the locator is new;
  // null once every 16-bit id is taken.
  const Channel* ChannelOf(std::string_view locator);
  // A channel of a standard message (its topic not a primitive's), made
  // with the next id; null once every 16-bit id is taken.
  const Channel* AddChannel(std::string topic, std::string_view schemaName, bool latched);

 private:
  std::vector<Channel> channels_;
  std::unordered_map<std::string, uint16_t> byLocator_;
  std::unordered_set<std::string> topics_;
  // Per name made from a locator, the next number to try after it.
  std::unordered_map<std::string, std::size_t> nextSuffix_;
};

// The topic name of a primitive's channel: the report's label of a known
// primitive in lower case with '_' for blanks; for another locator, its
// letters and digits in lower case with '_' for each run of anything else.
std::string TopicName(std::string_view locator);

}  // namespace ros

#endif  // HOST_ROS_CHANNEL_MODEL_H_
