/*
 * Sorts a record's entries by locator into joints, accelerometer axes and range sensors, and makes
 * the channels they feed. Resolve compares the locators with those of the record before and has
 * Layout rebuild the index tables only when they differ. Sample then reads a frame's joints
 * through these tables, so the record it gets must be the one last resolved. Angles and times of
 * the last frame are kept from call to call, as velocities come from differences.
 */
#include "host/ros/standard_channels.h"

#include "host/robot/robot_model.h"

namespace ros {

std::string UnknownToDescription(const std::vector<std::string>& locators) {
  constexpr std::size_t kNamed = 4;
  std::string named;
  std::size_t unknown = 0;
  for (const std::string& locator : locators) {
    if (robot::FindPrimitive(locator) != nullptr) continue;
    // Counting goes on after the fourth name: six unknown locators give four names and "and 2
    // more".
    if (++unknown <= kNamed) named += (unknown > 1 ? ", " : "") + locator;
  }
  if (unknown == 0) return "";
  if (unknown == 1) {
    return named +
           " is not in the robot description: its readings go on its SensorFrame channel "
           "only";
  }
  if (unknown > kNamed) named += " and " + std::to_string(unknown - kNamed) + " more";
  return std::to_string(unknown) + " primitives are not in the robot description (" + named +
         "): their readings go on their SensorFrame channels only";
}

// An id that is already set is kept, so a call after a failure makes only what is still missing.
bool StandardChannels::MakeLatched(ChannelModel& model) {
  // Each id at once: a channel made after it moves the ones before.
  if (descriptionId_ == 0) {
    const Channel* made = model.AddChannel(std::string(kDescriptionTopic), kStringType, true);
    if (made == nullptr) return false;
    descriptionId_ = made->id;
  }
  if (tfStaticId_ == 0) {
    const Channel* made = model.AddChannel(std::string(kTfStaticTopic), kTfType, true);
    if (made == nullptr) return false;
    tfStaticId_ = made->id;
  }
  return true;
}

bool StandardChannels::Resolve(const robot::SensorRecord& record, ChannelModel& model) {
  if (!MakeLatched(model)) return false;
  if (roles_.size() != record.entries.size()) {
    roles_.resize(record.entries.size());
    layoutDue_ = true;
  }
  for (std::size_t e = 0; e < record.entries.size(); ++e) {
    const std::string& locator = record.entries[e].locator;
    Role& role = roles_[e];
    // While nothing has changed, an entry with the same locator keeps its role. From the first
    // difference on, the remaining entries are looked up again; those before it have just been
    // found equal.
    if (!layoutDue_ && role.locator == locator) continue;
    layoutDue_ = true;
    role = {locator, -1, -1, -1};
    if (const Joint* joint = description_.JointOf(locator); joint != nullptr) {
      // The joint lies in the description's vector, so the distance from its start is its index.
      role.joint = static_cast<int>(joint - description_.Joints().data());
    }
    for (int axis = 0; axis < 3; ++axis) {
      if (kAccLocators[axis] == locator) role.acc = axis;
    }
    for (std::size_t r = 0; r < std::size(kRangeSensors); ++r) {
      if (kRangeSensors[r].locator == locator) role.range = static_cast<int>(r);
    }
  }
  if (!layoutDue_) return true;
  layoutDue_ = false;
  Layout();

  bool made = true;
  const auto make = [&](uint16_t& id, std::string_view topic, std::string_view type) {
    // An id once given stays, so a new layout does not make a second channel for the same topic.
    if (id != 0) return;
    const Channel* channel = model.AddChannel(std::string(topic), type, false);
    if (channel == nullptr) made = false;
    id = channel != nullptr ? channel->id : 0;
  };
  if (!joints_.empty()) {
    make(jointStatesId_, kJointStatesTopic, kJointStateType);
    make(jointCommandsId_, kJointCommandsTopic, kJointStateType);
  }
  // The message carries all three components, so one or two axes alone make no channel.
  if (accEntries_[0] >= 0 && accEntries_[1] >= 0 && accEntries_[2] >= 0) {
    make(imuId_, kImuTopic, kImuType);
  }
  for (std::size_t r = 0; r < std::size(kRangeSensors); ++r) {
    if (rangeEntries_[r] >= 0) {
      make(rangeIds_[r], std::string(kRangeTopicPrefix) + std::string(kRangeSensors[r].name),
           kRangeType);
    }
  }
  if (!joints_.empty()) make(tfId_, kTfTopic, kTfType);
  if (clock_ == ClockChannel::kSimulated) make(clockId_, kClockTopic, kClockType);
  return made;
}

void StandardChannels::Layout() {
  const std::vector<Joint>& all = description_.Joints();
  // Indexed by the description's joints and not by the record's, so a changed layout does not lose
  // or mix up the last samples.
  if (last_.size() != all.size()) last_.assign(all.size(), {});
  std::vector<int> entryOfJoint(all.size(), -1);
  accEntries_ = {-1, -1, -1};
  rangeEntries_.fill(-1);
  for (std::size_t e = 0; e < roles_.size(); ++e) {
    const Role& role = roles_[e];
    // A locator twice in a record: its first entry counts.
    if (role.joint >= 0 && entryOfJoint[role.joint] < 0) {
      entryOfJoint[role.joint] = static_cast<int>(e);
    }
    if (role.acc >= 0 && accEntries_[role.acc] < 0) accEntries_[role.acc] = static_cast<int>(e);
    if (role.range >= 0 && rangeEntries_[role.range] < 0) {
      rangeEntries_[role.range] = static_cast<int>(e);
    }
  }
  for (std::size_t r = 0; r < std::size(kRangeSensors); ++r) {
    rangePrimitives_[r] = robot::FindPrimitive(kRangeSensors[r].locator);
  }
  jointEntries_.clear();
  joints_.clear();
  jointNames_.clear();
  // Walks the description, not the record, so names and values come out in one order however the
  // entries are arranged.
  for (std::size_t j = 0; j < all.size(); ++j) {
    if (entryOfJoint[j] < 0) continue;
    jointEntries_.push_back(static_cast<std::size_t>(entryOfJoint[j]));
    joints_.push_back(&all[j]);
    jointNames_.push_back(all[j].name);
  }
  transforms_.resize(joints_.size());
}

void StandardChannels::Sample(const robot::SensorRecord& record, uint32_t k,
                              uint64_t logTimeNanos) {
  const std::size_t n = joints_.size();
  position_.resize(n);
  command_.resize(n);
  velocity_.resize(n);
  bool moved = true;  // every joint has a frame before this one
  const Joint* first = description_.Joints().data();
  for (std::size_t i = 0; i < n; ++i) {
    const robot::Frame& frame = record.entries[jointEntries_[i]].frames[k];
    // The model's µrad.
    position_[i] = frame.value / 1e6;
    command_[i] = frame.refValue / 1e6;
    JointSample& last = last_[static_cast<std::size_t>(joints_[i] - first)];
    // A time that did not advance gives no velocity: the difference would be 0, or wrap around as
    // an unsigned number.
    if (!last.known || last.nanos >= logTimeNanos) {
      moved = false;
    } else {
      // Nanoseconds to seconds: from 0.10 to 0.12 rad in 8,000,000 ns is 0.02 * 1e9 / 8e6 = 2.5
      // rad/s.
      velocity_[i] =
          (position_[i] - last.position) * 1e9 / static_cast<double>(logTimeNanos - last.nanos);
    }
    // Kept even when this frame had no velocity, so that the next one has something to start from.
    last = {position_[i], logTimeNanos, true};
  }
  // All or none: the velocities are matched to the names by position, so a single gap empties the
  // list.
  if (!moved) velocity_.clear();
}

}  // namespace ros
