/*
 * Checks the robot description and the ROS channels built on it, from the joint tree up to the
 * bytes of one message. The geometry tests walk the parsed joints from a link back to the root and
 * multiply the poses out again, so that origins, axes and signs are compared with numbers worked
 * by hand. The channel tests feed an encoder sensor records and console text, with a Recorder as
 * the receiving callback, then compare which topics were made, in what order, and how many
 * messages went on them.
 */
#include "host/ros/standard_channels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "host/robot/robot_model.h"
#include "host/ros/quadruped_urdf.h"
#include "host/ros/robot_description.h"
#include "host/ros/stream_encoder.h"

namespace {

const ros::Joint& JointNamed(std::string_view name) {
  for (const ros::Joint& joint : ros::RobotDescription::Quadruped().Joints()) {
    if (joint.name == name) return joint;
  }
  ADD_FAILURE() << "no joint " << name;
  // ADD_FAILURE marks the test as failed but does not leave the function, so a reference must
  // still be returned; the static gives it an object that outlives the call.
  static const ros::Joint none;
  return none;
}

// The pose of a link in the body's frame, joint by joint from the root.
ros::Pose PoseOf(std::string_view link, const std::map<std::string, double>& angles) {
  std::vector<const ros::Joint*> chain;
  // Climbs one joint per turn until it reaches the root link, so the root itself gives an empty
  // chain and the default pose. The climb relies on the joints forming a tree: a link that was its
  // own ancestor would keep it going round.
  for (std::string at(link); at != ros::RobotDescription::kRootLink;) {
    const ros::Joint* parent = nullptr;
    for (const ros::Joint& joint : ros::RobotDescription::Quadruped().Joints()) {
      if (joint.child == at) parent = &joint;
    }
    if (parent == nullptr) {
      ADD_FAILURE() << at << " hangs from nothing";
      return {};
    }
    // Found from the link upwards but applied from the root down, hence the insertion at the
    // front.
    chain.insert(chain.begin(), parent);
    at = parent->parent;
  }
  ros::Pose pose;
  for (const ros::Joint* joint : chain) {
    const auto angle = angles.find(joint->name);
    // The order matters: pose already holds the joints nearer the root, and the new one goes on
    // its right, so that its angle turns only what hangs beyond it. A joint the map does not name
    // is taken at angle 0.
    pose = ros::Compose(
        pose, ros::RobotDescription::JointPose(*joint, angle == angles.end() ? 0 : angle->second));
  }
  return pose;
}

ros::Vector3 PointOf(std::string_view link, ros::Vector3 point,
                     const std::map<std::string, double>& angles) {
  // The point is treated as a pose without rotation, so composing carries it from the link's frame
  // into the body's. An empty point gives the link's own origin.
  return ros::Compose(PoseOf(link, angles), {point, {}}).translation;
}

void ExpectNear(const ros::Vector3& got, const ros::Vector3& want) {
  EXPECT_NEAR(got.x, want.x, 1e-9);
  EXPECT_NEAR(got.y, want.y, 1e-9);
  EXPECT_NEAR(got.z, want.z, 1e-9);
}

// Worked by hand from the file's origins and axes: a leg bends in its own
// plane by the sum of its pitches, a roll swings it sideways.
TEST(RobotDescriptionTest, LinksSitWhereTheJointAnglesPutThem) {
  // Left front: hip pitch 0.5 about +y, knee -1 about -y, so the shin
  // points 1.5 rad back from straight down.
  const std::map<std::string, double> bent{{"lf_hip_pitch", 0.5}, {"lf_knee", -1.0}};
  // The shin's origin is the knee, 0.07 below the hip when the leg hangs straight. A pitch of 0.5
  // carries it back by 0.07 sin 0.5 = 0.0336 and leaves it 0.07 cos 0.5 = 0.0614 down. The knee's
  // own angle does not move it.
  ExpectNear(PointOf("lf_shin", {}, bent),
             {0.085 - 0.07 * 0.479425538604203, 0.07, -0.02 - 0.07 * 0.8775825618903728});
  // Further down the shin the knee counts too: with 1.5 rad in all, the point lies 0.075 sin 1.5 =
  // 0.0748 behind the knee and 0.075 cos 1.5 = 0.0053 below it, so x is 0.0514 - 0.0748 = -0.0234.
  ExpectNear(PointOf("lf_shin", {0, 0, -0.075}, bent),
             {-0.023371911697598294, 0.07, -0.08673606945740382});
  // Right front: a roll of 0.3 about -x takes the knee outwards, to -y.
  ExpectNear(PointOf("rf_shin", {}, {{"rf_hip_roll", 0.3}}),
             {0.085, -0.09068641446629377, -0.08687355423879242});
  // The tail's tip, panned 0.4 and raised 0.5.
  ExpectNear(PointOf("tail", {-0.1, 0, 0}, {{"tail_tilt", 0.5}, {"tail_pan", 0.4}}),
             {-0.20083070667743452, -0.03894183423086506, 0.07415801631371557});
  // The body's distance sensor looks straight down: its x axis is the
  // body's -z.
  const ros::Pose psd = PoseOf("body_psd_link", {});
  // One unit along the sensor's x axis has to come out as one unit off z, below the mount at
  // -0.045. A sensor turned another way would change x or y, or end above the mount.
  ExpectNear(ros::Compose(psd, {{1, 0, 0}, {}}).translation, {0.06, 0, -0.045 - 1});
}

TEST(RobotDescriptionTest, EveryJointReadsItsPrimitiveWithinItsRange) {
  const ros::RobotDescription& quadruped = ros::RobotDescription::Quadruped();
  EXPECT_EQ(quadruped.Urdf(), ros::kQuadrupedUrdf);
  std::size_t moving = 0;
  for (const ros::Joint& joint : quadruped.Joints()) {
    SCOPED_TRACE(joint.name);
    if (!joint.moving) continue;
    ++moving;
    const robot::Primitive* primitive = robot::FindPrimitive(joint.locator);
    ASSERT_NE(primitive, nullptr);
    EXPECT_EQ(primitive->kind, robot::PrimitiveKind::kJoint);
    // Compared exactly, not nearly: the primitive's range is in millionths, so an end stored as
    // 500000 has to be the very double 0.5 in the description.
    EXPECT_EQ(joint.lower, primitive->min / 1e6);
    EXPECT_EQ(joint.upper, primitive->max / 1e6);
    // Compares addresses, so the lookup must return the joint in the list and not an equal copy.
    // It also catches two joints on one locator, since the lookup can return only one of them.
    EXPECT_EQ(quadruped.JointOf(joint.locator), &joint);
    EXPECT_DOUBLE_EQ(std::hypot(joint.axis.x, joint.axis.y, joint.axis.z), 1);
  }
  std::size_t joints = 0;
  for (const robot::Primitive& primitive : robot::kPrimitives) {
    joints += primitive.kind == robot::PrimitiveKind::kJoint ? 1 : 0;
  }
  // The loop went from joints to primitives; equal counts close the other direction. With no
  // locator shared between joints, a model joint left out of the description would make moving the
  // smaller number.
  EXPECT_EQ(moving, joints) << "every joint of the model has one in the description";
  EXPECT_EQ(JointNamed("imu_mount").child, ros::kImuLink);
}

TEST(RobotDescriptionTest, AFileOutOfItsFormIsRefusedWithWhatIsWrong) {
  struct Case {
    std::string_view urdf;
    std::string_view fault;
  };
  // Several cases have more than one fault, which pins what is reported first: the prismatic joint
  // also lacks its links and origin, yet its type is named, and the last joint "a" lacks a child
  // and an origin, yet the child is named. "mouth" is used where the check for a primitive has to
  // pass, so that parsing gets as far as the axis and limit.
  const Case cases[] = {
      {R"(<robot><joint name="neck_tilt" type="prismatic"></joint></robot>)",
       R"(joint neck_tilt: type "prismatic" is not revolute or fixed)"},
      {R"(<robot><joint name="ear" type="revolute"></joint></robot>)",
       "joint ear: reads no primitive"},
      {R"(<robot><joint name="a" type="fixed"><parent link="x"/><child link="y"/></joint></robot>)",
       "joint a: no <origin>"},
      {R"(<robot><joint name="a" type="fixed"><parent link="x"/><child link="y"/>)"
       R"(<origin xyz="0 0" rpy="0 0 0"/></joint></robot>)",
       "joint a: an <origin> without three numbers in xyz and in rpy"},
      {R"(<robot><joint name="mouth" type="revolute"><parent link="x"/><child link="y"/>)"
       R"(<origin xyz="0 0 0" rpy="0 0 0"/><axis xyz="0 1 0"/></joint></robot>)",
       "joint mouth: no <axis> or no <limit>"},
      {R"(<robot><joint name="mouth" type="revolute"><parent link="x"/><child link="y"/>)"
       R"(<origin xyz="0 0 0" rpy="0 0 0"/><axis xyz="0 0 0"/>)"
       R"(<limit lower="0" upper="1"/></joint></robot>)",
       "joint mouth: an axis of length 0"},
      {R"(<robot><joint name="a" type="fixed"><parent link="x"/></joint></robot>)",
       "joint a: no parent or no child"},
      {R"(<robot><!-- open)", "a comment that does not end"},
  };
  for (const Case& c : cases) {
    ros::RobotDescription description;
    EXPECT_EQ(ros::RobotDescription::Parse(c.urdf, description), c.fault) << c.urdf;
  }
}

struct Seen {
  std::string topic;
  uint64_t logTimeNanos = 0;
  std::size_t size = 0;
};

// Takes every message, as a recorder does.
struct Recorder {
  std::vector<Seen> seen;
  // The payload parameter is generic, so one callback serves whatever payload types the encoder
  // passes. It captures this, so the Recorder must outlive the callback.
  auto Messages() {
    return [this](const ros::Channel& channel, uint64_t logTimeNanos, const auto& payload) {
      std::vector<uint8_t> bytes(payload.Size());
      payload.WriteTo(bytes);
      const std::span<const uint8_t> again = payload.Bytes();
      // The form of std::equal with two full ranges also fails when the lengths differ, so Size()
      // is checked against Bytes() as well.
      EXPECT_TRUE(std::equal(again.begin(), again.end(), bytes.begin(), bytes.end()));
      seen.push_back({channel.topic, logTimeNanos, bytes.size()});
    };
  }
  std::size_t Count(std::string_view topic) const {
    std::size_t n = 0;
    for (const Seen& s : seen) n += s.topic == topic ? 1 : 0;
    return n;
  }
};

robot::Entry EntryOf(std::string locator) {
  robot::Entry entry{std::move(locator), 0, 0, {}};
  // Gives the frames the values 0, 1000, 2000 and 3000 with zeros elsewhere; the tests here look
  // at topics, times and counts, not at the readings.
  for (int k = 0; k < 4; ++k) entry.frames[k] = {1000 * k, 0, 0, 0, 0};
  return entry;
}

TEST(StandardChannelsTest, TheLatchedMessagesComeFirstWhateverComesFirst) {
  // Runs the same calls with and without console text ahead of the record, because either kind of
  // input may be the first and must then bring the latched messages out before its own.
  for (const bool consoleFirst : {false, true}) {
    SCOPED_TRACE(consoleFirst);
    ros::StreamEncoder encoder({}, {true, ros::ClockChannel::kNone});
    Recorder recorder;
    robot::SensorRecord record;
    record.entries = {EntryOf("PRM:/r6/c2-Joint2:62")};
    if (consoleFirst) encoder.EncodeConsole("booting\n", 5, recorder.Messages());
    ASSERT_EQ(encoder.EncodeRecord(record, 32'000, recorder.Messages()), "");
    encoder.EncodeConsole("up\n", 40'000, recorder.Messages());
    ASSERT_GE(recorder.seen.size(), 3u);
    EXPECT_EQ(recorder.seen[0].topic, "/robot_description");
    // A latched message takes the log time of whatever set it off: console text at 5 microseconds
    // gives 5000 ns, a record at 32000 microseconds gives 32000000 ns.
    EXPECT_EQ(recorder.seen[0].logTimeNanos, consoleFirst ? 5'000u : 32'000'000u);
    EXPECT_EQ(recorder.seen[1].topic, "/tf_static");
    EXPECT_EQ(recorder.seen[2].topic, consoleFirst ? "/console" : "/sensors/tail_pan");
    // Counted after a record and one or two console calls, so a second latched message on any
    // later call would show here.
    EXPECT_EQ(recorder.Count("/robot_description"), 1u);
    EXPECT_EQ(recorder.Count("/tf_static"), 1u);
    EXPECT_EQ(recorder.Count("/clock"), 0u) << "not on the real-time clock";
    for (const ros::Channel& channel : encoder.Channels()) {
      EXPECT_EQ(channel.latched,
                channel.topic == "/robot_description" || channel.topic == "/tf_static")
          << channel.topic;
    }
  }
}

TEST(StandardChannelsTest, OnlyWhatTheRecordFeedsGoesOutAndUnknownsStayOnTheirOwn) {
  ros::StreamEncoder encoder({}, {true, ros::ClockChannel::kSimulated});
  Recorder recorder;
  robot::SensorRecord record;
  // Two accelerometer axes of three, one distance sensor, two joints, and
  // a primitive the description does not know.
  record.entries = {EntryOf("PRM:/a1-Sensor:a1"),
                    EntryOf("PRM:/r7/c1-Joint2:71"),
                    EntryOf("PRM:/r6/c2-Joint2:62"),
                    EntryOf("PRM:/a3-Sensor:a3"),
                    EntryOf("PRM:/r1/c1/c2/c3/p2-Sensor:p2"),
                    EntryOf("PRM:/r1/c1-Joint2:11")};
  ASSERT_EQ(encoder.EncodeRecord(record, 0, recorder.Messages()), "");
  std::vector<std::string> topics;
  for (const ros::Channel& channel : encoder.Channels()) topics.push_back(channel.topic);
  // The order is that of the channels' making: the console, one channel per entry in the record's
  // order, then the standard ones. A primitive the description lacks gets a topic spelled from its
  // locator, while known ones use the description's names. There is no /imu here, as its channel
  // is not even made without a full set of axes.
  EXPECT_EQ(topics, (std::vector<std::string>{
                        "/console", "/sensors/acc_y", "/sensors/prm_r7_c1_joint2_71",
                        "/sensors/tail_pan", "/sensors/acc_z", "/sensors/psd_far",
                        "/sensors/head_tilt1", "/robot_description", "/tf_static", "/joint_states",
                        "/joint_commands", "/range/psd_far", "/tf", "/clock"}));
  for (const std::string_view topic : {"/joint_states", "/joint_commands", "/range/psd_far", "/tf",
                                       "/clock", "/sensors/prm_r7_c1_joint2_71"}) {
    // One message per frame makes four from a record. The two known joints share each
    // /joint_states message, otherwise the count would be eight.
    EXPECT_EQ(recorder.Count(topic), 4u) << topic;
  }
  EXPECT_EQ(recorder.Count("/imu"), 0u) << "an axis is missing";
}

TEST(StandardChannelsTest, WithoutThemTheStreamIsTheRobotsOwn) {
  ros::StreamEncoder encoder;
  Recorder recorder;
  robot::SensorRecord record;
  record.entries = {EntryOf("PRM:/r6/c2-Joint2:62")};
  encoder.EncodeConsole("booting\n", 5, recorder.Messages());
  ASSERT_EQ(encoder.EncodeRecord(record, 0, recorder.Messages()), "");
  // By default only the console and the tail's sensor channel exist, and the five messages are one
  // log line and the tail's four frames.
  EXPECT_EQ(encoder.Channels().size(), 2u);
  EXPECT_EQ(recorder.seen.size(), 5u);
}

TEST(StandardChannelsTest, UnknownPrimitivesAreNamedInOneLine) {
  EXPECT_EQ(ros::UnknownToDescription({"PRM:/a1-Sensor:a1", "PRM:/r6/c2-Joint2:62"}), "");
  // One unknown gets a sentence in the singular, and known locators beside it are passed over.
  EXPECT_EQ(ros::UnknownToDescription({"PRM:/a1-Sensor:a1", "X"}),
            "X is not in the robot description: its readings go on its SensorFrame channel only");
  // At most four names are written out and the rest are counted: of A to F, the six unknowns, A to
  // D are named and E and F become "2 more".
  EXPECT_EQ(ros::UnknownToDescription({"A", "PRM:/a1-Sensor:a1", "B", "C", "D", "E", "F"}),
            "6 primitives are not in the robot description (A, B, C, D and 2 more): their "
            "readings go on their SensorFrame channels only");
}

}  // namespace

namespace {

// A string, then doubles: the padding before the count and before the
// first 8-byte element is counted from the end of the header.
TEST(StandardMessagesTest, AJointStateIsLaidOutAsCdrHasIt) {
  const std::string_view names[] = {"a"};
  const double position[] = {1.0};
  const ros::JointStateMessage message{{1700000000, 123456789}, names, position, {}};
  // Offsets run from the end of the 4-byte header. Stamp and frame_id end at 13, so 3 bytes of
  // padding bring the name count to 16; the name ends at 26, so 2 more bring the position count to
  // 28. The double then starts at 32, already a multiple of 8. Counted from the start of the
  // buffer it would be at 36 and need padding that must not be there.
  const std::vector<uint8_t> expected = {
      0x00, 0x01, 0x00, 0x00,                          // CDR_LE
      0x00, 0xf1, 0x53, 0x65, 0x15, 0xcd, 0x5b, 0x07,  // stamp
      0x01, 0x00, 0x00, 0x00, 0x00,                    // frame_id ""
      0x00, 0x00, 0x00,                                // to 4
      0x01, 0x00, 0x00, 0x00,                          // one name
      0x02, 0x00, 0x00, 0x00, 'a',  0x00,              // "a"
      0x00, 0x00,                                      // to 4
      0x01, 0x00, 0x00, 0x00,                          // one position
      0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xf0, 0x3f,  // 1.0, at 8 past the header
      0x00, 0x00, 0x00, 0x00,                          // no velocity
      0x00, 0x00, 0x00, 0x00,                          // no effort
  };
  ASSERT_EQ(ros::PayloadSize(message), expected.size());
  // Filled with 0xee so that a byte the writer skips, padding included, differs from the expected
  // zeros.
  std::vector<uint8_t> bytes(expected.size(), 0xee);
  ros::WritePayload(message, bytes);
  EXPECT_EQ(bytes, expected);
}

}  // namespace
