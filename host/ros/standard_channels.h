// The robot's stream in the standard messages ROS 2 tools know
// (standard_messages.h), made from the same records as its SensorFrame
// channels, for the stream encoder (stream_encoder.h):
//   /robot_description  the URDF (std_msgs/String), latched
//   /tf_static          the fixed joints (tf2_msgs/TFMessage), latched
//   /tf                 per frame, every moving joint the record has
//   /joint_states       per frame: angles in rad, velocities in rad/s
//   /joint_commands     per frame: the reference angles
//   /imu                per frame, with all three accelerometer axes
//   /range/<name>       per frame, for each distance sensor the record has
//   /clock              per frame, on the simulated clock only
// A channel is made with the first record that feeds it. Primitives the
// description does not know stay on their SensorFrame channels alone.
#ifndef HOST_ROS_STANDARD_CHANNELS_H_
#define HOST_ROS_STANDARD_CHANNELS_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "host/robot/robot_model.h"
#include "host/robot/sensor_record.h"
#include "host/ros/channel_model.h"
#include "host/ros/payload.h"
#include "host/ros/robot_description.h"
#include "host/ros/standard_messages.h"

namespace ros {

inline constexpr std::string_view kDescriptionTopic = "/robot_description";
inline constexpr std::string_view kTfStaticTopic = "/tf_static";
inline constexpr std::string_view kTfTopic = "/tf";
inline constexpr std::string_view kJointStatesTopic = "/joint_states";
inline constexpr std::string_view kJointCommandsTopic = "/joint_commands";
inline constexpr std::string_view kImuTopic = "/imu";
inline constexpr std::string_view kRangeTopicPrefix = "/range/";
inline constexpr std::string_view kClockTopic = "/clock";

// What a range sensor's beam spans: the robot model does not say.
inline constexpr float kRangeFieldOfView = 0.1f;
inline constexpr float kInfinity = std::numeric_limits<float>::infinity();

enum class ClockChannel { kNone, kSimulated };

// The locators that are no primitive of the robot model, and so feed no
// standard channel: "" when there are none, else a line that names them.
std::string UnknownToDescription(const std::vector<std::string>& locators);

class StandardChannels {
 public:
  explicit StandardChannels(ClockChannel clock) : clock_(clock) {}

  // Maps the record's entries to the standard channels and makes those it
  // feeds that are not made yet, the latched ones first; false when a
  // channel got no id.
  bool Resolve(const robot::SensorRecord& record, ChannelModel& model);
  // Makes the latched channels if they are not made yet; false when one got
  // no id.
  bool MakeLatched(ChannelModel& model);

  // The latched messages, once in a run (their channels made): the
  // description, then the fixed joints.
  template <typename OnMessage>
  void EmitLatched(const Time& stamp, uint64_t logTimeNanos, const ChannelModel& model,
                   OnMessage& onMessage);
  bool LatchedDone() const { return latched_; }

  // Frame k of the record (last Resolved) on every standard channel it feeds.
  template <typename OnMessage>
  void EmitFrame(const robot::SensorRecord& record, uint32_t k, const Time& stamp,
                 uint64_t logTimeNanos, const ChannelModel& model, OnMessage& onMessage);

 private:
  // Where an entry of the record goes besides its SensorFrame channel.
  struct Role {
    std::string locator;
    int joint = -1;  // index into the description's joints
    int acc = -1;    // body axis
    int range = -1;  // index into kRangeSensors
  };
  struct JointSample {
    double position = 0;
    uint64_t nanos = 0;
    bool known = false;
  };

  void Layout();
  // Positions and velocities of the frame's joints; their payloads.
  void Sample(const robot::SensorRecord& record, uint32_t k, uint64_t logTimeNanos);

  ClockChannel clock_;
  const RobotDescription& description_ = RobotDescription::Quadruped();
  bool latched_ = false;
  uint16_t descriptionId_ = 0;  // 0: not made
  uint16_t tfStaticId_ = 0;
  uint16_t tfId_ = 0;
  uint16_t jointStatesId_ = 0;
  uint16_t jointCommandsId_ = 0;
  uint16_t imuId_ = 0;
  std::array<uint16_t, std::size(kRangeSensors)> rangeIds_{};
  uint16_t clockId_ = 0;

  // By the record's entries, kept while the entries' locators stay.
  std::vector<Role> roles_;
  bool layoutDue_ = true;
  // The record's joints in the description's order, and which entry each is.
  std::vector<std::size_t> jointEntries_;
  std::vector<const Joint*> joints_;
  std::vector<std::string_view> jointNames_;
  std::array<int, 3> accEntries_{-1, -1, -1};
  std::array<int, std::size(kRangeSensors)> rangeEntries_{};
  std::array<const robot::Primitive*, std::size(kRangeSensors)> rangePrimitives_{};
  // Per description joint: its last frame.
  std::vector<JointSample> last_;
  // The frame's, by the record's joints.
  std::vector<double> position_;
  std::vector<double> velocity_;  // empty when a joint has no frame before
  std::vector<double> command_;
  std::vector<TransformStamped> transforms_;
  std::vector<uint8_t> scratch_;  // a payload's bytes, for a visitor that asks
};

template <typename OnMessage>
void StandardChannels::EmitLatched(const Time& stamp, uint64_t logTimeNanos,
                                   const ChannelModel& model, OnMessage& onMessage) {
  if (latched_ || descriptionId_ == 0 || tfStaticId_ == 0) return;
  latched_ = true;
  const std::vector<Channel>& channels = model.Channels();
  const StringMessage description{description_.Urdf()};
  onMessage(channels[descriptionId_ - 1u], logTimeNanos,
            Payload<StringMessage>(description, scratch_));
  std::vector<TransformStamped> statics;
  for (const Joint& joint : description_.Joints()) {
    if (!joint.moving) {
      statics.push_back({joint.parent, joint.child, RobotDescription::JointPose(joint, 0)});
    }
  }
  const TfMessage fixed{stamp, statics};
  onMessage(channels[tfStaticId_ - 1u], logTimeNanos, Payload<TfMessage>(fixed, scratch_));
}

template <typename OnMessage>
void StandardChannels::EmitFrame(const robot::SensorRecord& record, uint32_t k, const Time& stamp,
                                 uint64_t logTimeNanos, const ChannelModel& model,
                                 OnMessage& onMessage) {
  const std::vector<Channel>& channels = model.Channels();
  const auto visit = [&](uint16_t id, const auto& message) {
    using Message = std::decay_t<decltype(message)>;
    onMessage(channels[id - 1u], logTimeNanos, Payload<Message>(message, scratch_));
  };
  if (!joints_.empty()) {
    Sample(record, k, logTimeNanos);
    visit(jointStatesId_, JointStateMessage{stamp, jointNames_, position_, velocity_});
    visit(jointCommandsId_, JointStateMessage{stamp, jointNames_, command_, {}});
  }
  if (imuId_ != 0) {
    // The model's µm/s².
    const ImuMessage imu{stamp,
                         kImuLink,
                         {record.entries[accEntries_[0]].frames[k].value / 1e6,
                          record.entries[accEntries_[1]].frames[k].value / 1e6,
                          record.entries[accEntries_[2]].frames[k].value / 1e6}};
    visit(imuId_, imu);
  }
  for (std::size_t r = 0; r < std::size(kRangeSensors); ++r) {
    if (rangeIds_[r] == 0 || rangeEntries_[r] < 0) continue;
    const robot::Frame& frame = record.entries[rangeEntries_[r]].frames[k];
    const robot::Primitive& primitive = *rangePrimitives_[r];
    RangeMessage range{stamp,
                       kRangeSensors[r].link,
                       kRangeFieldOfView,
                       static_cast<float>(primitive.min / 1e6),
                       static_cast<float>(primitive.max / 1e6),
                       static_cast<float>(frame.value / 1e6)};
    // Out of range: nearer than the minimum or nothing within the maximum,
    // as the reading's clamped value tells.
    if ((frame.signal & robot::kSignalOutOfRange) != 0) {
      const bool near = int64_t{frame.value} * 2 <= int64_t{primitive.min} + primitive.max;
      range.range = near ? -kInfinity : kInfinity;
    }
    visit(rangeIds_[r], range);
  }
  if (!joints_.empty()) {
    for (std::size_t i = 0; i < joints_.size(); ++i) {
      const Joint& joint = *joints_[i];
      transforms_[i] = {joint.parent, joint.child,
                        RobotDescription::JointPose(joint, position_[i])};
    }
    visit(tfId_, TfMessage{stamp, transforms_});
  }
  if (clockId_ != 0) visit(clockId_, ClockMessage{stamp});
}

}  // namespace ros

#endif  // HOST_ROS_STANDARD_CHANNELS_H_
