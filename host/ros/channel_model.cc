/*
 * Turns a run's locators into a growing list of ROS channels, each with a unique id and a pointer
 * into one shared schema table. The console takes the first place; ChannelOf then appends a
 * channel the first time it sees a locator and finds it again through a map from locator to id. An
 * id is the channel's position plus one, so the list must never be reordered or shortened. Topic
 * names come from reducing a label or locator to a plain token, with a number added where an
 * unknown locator would collide.
 */
#include "host/ros/channel_model.h"

#include "host/robot/robot_model.h"
#include "host/ros/messages.h"
#include "host/ros/standard_messages.h"

namespace ros {
namespace {

constexpr uint16_t kSensorFrameSchemaId = 1;
constexpr uint16_t kLogSchemaId = 2;

bool IsLower(char c) {
  return c >= 'a' && c <= 'z';
}
bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

char Lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Lower-case letters and digits, one '_' for each run of anything else,
// none at either end: a valid ROS name token without "__".
std::string Token(std::string_view text) {
  // A gap is written only when a later letter or digit follows, so the ends stay clean: "-Left
  // Arm-" gives "left_arm".
  std::string token;
  bool gap = false;
  for (const char c : text) {
    const char l = Lower(c);
    if (IsLower(l) || IsDigit(l)) {
      if (gap && !token.empty()) token += '_';
      token += l;
      gap = false;
    } else {
      gap = true;
    }
  }
  // A ROS name token may not start with a digit, so "3d" becomes "p3d"; text with no usable
  // characters becomes "p".
  if (token.empty() || IsDigit(token.front())) token.insert(0, "p");
  return token;
}

bool IsKnownName(std::string_view token) {
  for (const robot::Primitive& primitive : robot::kPrimitives) {
    if (Token(primitive.name) == token) return true;
  }
  return false;
}

}  // namespace

std::string TopicName(std::string_view locator) {
  const robot::Primitive* primitive = robot::FindPrimitive(locator);
  return std::string(kSensorTopicPrefix) + Token(primitive ? primitive->name : locator);
}

const std::vector<Schema>& ChannelModel::Schemas() {
  // The constructor and ChannelOf take the first two entries by position, so Log and SensorFrame
  // must keep their places.
  static const std::vector<Schema> schemas{
      {kSensorFrameSchemaId, kSensorFrameType, kSchemaEncoding, SensorFrameSchema()},
      {kLogSchemaId, kLogType, kSchemaEncoding, LogSchema()},
      {3, kJointStateType, kSchemaEncoding, JointStateSchema()},
      {4, kImuType, kSchemaEncoding, ImuSchema()},
      {5, kRangeType, kSchemaEncoding, RangeSchema()},
      {6, kStringType, kSchemaEncoding, StringSchema()},
      {7, kTfType, kSchemaEncoding, TfSchema()},
      {8, kClockType, kSchemaEncoding, ClockSchema()},
  };
  return schemas;
}

const Schema& ChannelModel::SchemaOf(std::string_view name) {
  for (const Schema& schema : Schemas()) {
    if (schema.name == name) return schema;
  }
  // An unknown name gets the SensorFrame schema, not an error.
  return Schemas().front();
}

const Channel* ChannelModel::AddChannel(std::string topic, std::string_view schemaName,
                                        bool latched) {
  if (channels_.size() >= UINT16_MAX) return nullptr;
  // Recorded so that ChannelOf numbers its way around this topic; the copy must be made before
  // topic is moved below.
  topics_.insert(topic);
  const auto id = static_cast<uint16_t>(channels_.size() + 1);
  channels_.push_back(
      Channel{id, std::move(topic), kMessageEncoding, &SchemaOf(schemaName), {}, latched});
  // The pointer holds only until the next channel is added, as the vector may then move its
  // elements.
  return &channels_.back();
}

ChannelModel::ChannelModel(const std::vector<std::string>& locators) {
  channels_.push_back(Channel{1, std::string(kConsoleTopic), kMessageEncoding, &Schemas()[1], {}});
  for (const std::string& locator : locators) ChannelOf(locator);
}

const Channel* ChannelModel::ChannelOf(std::string_view locator) {
  std::string key(locator);
  if (const auto found = byLocator_.find(key); found != byLocator_.end()) {
    return &channels_[found->second - 1];
  }
  // Checked after the lookup, so known locators are still found when the ids run out.
  if (channels_.size() >= UINT16_MAX) return nullptr;
  const robot::Primitive* primitive = robot::FindPrimitive(locator);
  std::string topic = TopicName(locator);
  // Another locator may make the same name, or a known primitive's: those
  // get a number, so topics stay unique whatever order locators come in.
  if (primitive == nullptr) {
    const std::string base = topic;
    std::size_t& suffix = nextSuffix_[base];
    // With unknown locators "a-b", "a.b" and "a:b", the topics end in a_b, a_b_2 and a_b_3.
    if (suffix == 0) suffix = 2;
    while (IsKnownName(std::string_view(topic).substr(kSensorTopicPrefix.size())) ||
           topics_.count(topic) > 0) {
      topic = base + "_" + std::to_string(suffix++);
    }
  }
  topics_.insert(topic);
  const auto id = static_cast<uint16_t>(channels_.size() + 1);
  channels_.push_back(
      Channel{id,
              std::move(topic),
              kMessageEncoding,
              &Schemas()[0],
              {{std::string(kLocatorKey), key},
               {std::string(kUnitKey), std::string(primitive ? primitive->unit : "")}}});
  byLocator_.emplace(std::move(key), id);
  return &channels_.back();
}

}  // namespace ros
