// The robot's stream as ROS 2 channels, the same for a recording and a live
// server: one channel per primitive of the run, topic /sensors/<name>, with
// a SensorFrame message per frame (four per record), and /console with a
// Log message per console line.
//
//   ros::ChannelModel model(source.Locators());
//   std::vector<ros::Message> messages;   // reused: no allocation once grown
//   model.EncodeRecord(record, frame0Micros, messages);
//   // model.Channels() may have grown: announce the new ones first.
#ifndef HOST_ROS_CHANNEL_MODEL_H_
#define HOST_ROS_CHANNEL_MODEL_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "host/robot/sensor_record.h"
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
};

struct Message {
  uint16_t channelId = 0;
  uint64_t logTimeNanos = 0;  // also the publish time and the message's stamp
  std::vector<uint8_t> payload;
};

class ChannelModel {
 public:
  // The console's channel, then one per locator in order.
  explicit ChannelModel(const std::vector<std::string>& locators = {});

  // SensorFrame (id 1) and Log (id 2).
  static const std::vector<Schema>& Schemas();
  // In order of their ids, which start at 1; only ever grows at the end.
  const std::vector<Channel>& Channels() const { return channels_; }
  const Channel& Console() const { return channels_.front(); }

  // The primitive's channel, made (with the next id) if the locator is new;
  // null once every 16-bit id is taken.
  const Channel* ChannelOf(std::string_view locator);

  // Sets out to the record's messages: for each frame k, one per entry in the
  // entries' order, stamped frame0Micros + k * 8 ms; a frame's number is its
  // entry's frameNumber + k. Entries of locators not seen before get channels
  // first. Returns "" or what is wrong (no channel id left).
  std::string EncodeRecord(const robot::SensorRecord& record, uint64_t frame0Micros,
                           std::vector<Message>& out);

  // Frame k of an entry of the record as a message: what EncodeRecord
  // encodes, for one who encodes only some entries.
  static SensorFrame FrameOf(const robot::SensorRecord& record, const robot::Entry& entry,
                             std::size_t k, uint64_t frame0Micros);

 private:
  std::vector<Channel> channels_;
  std::unordered_map<std::string, uint16_t> byLocator_;
  std::unordered_set<std::string> topics_;
  // Per name made from a locator, the next number to try after it.
  std::unordered_map<std::string, std::size_t> nextSuffix_;
  // Channel id of each entry of the record being encoded.
  std::vector<uint16_t> entryChannels_;
};

// The topic name of a primitive's channel: the report's label of a known
// primitive in lower case with '_' for blanks; for another locator, its
// letters and digits in lower case with '_' for each run of anything else.
std::string TopicName(std::string_view locator);

// Turns console text, which comes in pieces that are not lines, into one Log
// message per line (without its line end), stamped when the line ended.
class ConsoleLog {
 public:
  // A line this long is sent even without its end, so memory stays bounded.
  static constexpr std::size_t kMaxLine = 4096;
  // The logger name of the messages.
  static constexpr std::string_view kLoggerName = "console";

  explicit ConsoleLog(uint16_t channelId) : channelId_(channelId) {}

  // Appends a message to out for each line the text completes.
  void Write(std::string_view text, uint64_t nowMicros, std::vector<Message>& out);
  // Appends the unfinished line, if any, as a message.
  void Flush(uint64_t nowMicros, std::vector<Message>& out);

  // The lines alone: calls line(text) for each line the text completes, for
  // a writer that encodes them itself.
  template <typename OnLine>
  void Split(std::string_view text, OnLine&& line) {
    while (!text.empty()) {
      const std::size_t end = text.find('\n');
      // A whole line in the text goes out from there, without a copy.
      if (line_.empty() && end != std::string_view::npos && end <= kMaxLine) {
        line(text.substr(0, end));
        text.remove_prefix(end + 1);
        continue;
      }
      const std::size_t take =
          std::min(end == std::string_view::npos ? text.size() : end, kMaxLine - line_.size());
      line_.append(text.substr(0, take));
      text.remove_prefix(take);
      const bool ended = !text.empty() && text.front() == '\n';
      if (ended) text.remove_prefix(1);
      if (ended || line_.size() == kMaxLine) {
        line(std::string_view(line_));
        line_.clear();
      }
    }
  }
  template <typename OnLine>
  void SplitRest(OnLine&& line) {
    if (line_.empty()) return;
    line(std::string_view(line_));
    line_.clear();
  }
  // The Log message of a line, stamped at nowMicros.
  static LogMessage LogOf(std::string_view line, uint64_t nowMicros);

 private:
  void Emit(std::string_view line, uint64_t nowMicros, std::vector<Message>& out) const;
  uint16_t channelId_;
  std::string line_;
};

}  // namespace ros

#endif  // HOST_ROS_CHANNEL_MODEL_H_
