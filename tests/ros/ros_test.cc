/*
 * Checks the bytes, schemas and channel names that carry robot records and console lines as ROS 2
 * messages. Encoded payloads are compared with byte arrays written out by hand, so a changed field
 * order, width or padding shows at once. Log has two encoders, one that fills a vector and one
 * that writes into a place sized by LogPayloadSize, and they have to agree. The ChannelModel tests
 * build a model from locators and look at the topics, ids and metadata it hands out.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "host/robot/robot_model.h"
#include "host/ros/channel_model.h"
#include "host/ros/messages.h"

namespace {

using Bytes = std::vector<uint8_t>;

// stamp {1700000000, 123456789}, record 42, frame 7, value -5, signal 1000,
// pwm -200, ref_value 123456, ref_signal 65535: uint64 record sits at payload
// offset 8, which is buffer offset 12.
const Bytes kFrameBytes = {
    0x00, 0x01, 0x00, 0x00,                          // CDR_LE
    0x00, 0xf1, 0x53, 0x65, 0x15, 0xcd, 0x5b, 0x07,  // stamp
    0x2a, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // record
    0x07, 0x00, 0x00, 0x00,                          // frame_number
    0xfb, 0xff, 0xff, 0xff,                          // value
    0xe8, 0x03, 0x38, 0xff,                          // signal, pwm
    0x40, 0xe2, 0x01, 0x00, 0xff, 0xff,              // ref_value, ref_signal
};

// The same frame as kFrameBytes, field by field; the two have to be changed together.
ros::SensorFrame FrameOfBytes() {
  ros::SensorFrame frame;
  frame.stamp = {1700000000, 123456789};
  frame.record = 42;
  frame.frameNumber = 7;
  frame.frame = {-5, 1000, -200, 123456, 65535};
  return frame;
}

TEST(SensorFrameTest, EncodesTheFieldsAlignedFromThePayloadStart) {
  // The span below has a fixed extent, so the array must have exactly that size: 4 bytes of header
  // and 34 of fields make 38.
  ASSERT_EQ(kFrameBytes.size(), ros::kSensorFramePayloadSize);
  // Filled with 0xee, so that a byte the encoder leaves out differs from the expected zero.
  Bytes fixed(ros::kSensorFramePayloadSize, 0xee);
  ros::EncodeSensorFrame(
      FrameOfBytes(), std::span<uint8_t, ros::kSensorFramePayloadSize>(fixed.data(), fixed.size()));
  EXPECT_EQ(fixed, kFrameBytes);
}

TEST(SensorFrameTest, DecodesEitherByteOrderAndIgnoresTrailingBytes) {
  ros::SensorFrame decoded;
  Bytes padded = kFrameBytes;
  padded.insert(padded.end(), {0, 0});
  ASSERT_EQ(ros::DecodeSensorFrame(padded, decoded), "");
  EXPECT_EQ(decoded, FrameOfBytes());

  // The second header byte is 0x00 here instead of 0x01 and marks big-endian fields: 1700000000 is
  // 65 53 f1 00, where the array above has 00 f1 53 65.
  const Bytes big = {0x00, 0x00, 0x00, 0x00, 0x65, 0x53, 0xf1, 0x00, 0x07, 0x5b, 0xcd, 0x15, 0x00,
                     0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x2a, 0x00, 0x00, 0x00, 0x07, 0xff, 0xff,
                     0xff, 0xfb, 0x03, 0xe8, 0xff, 0x38, 0x00, 0x01, 0xe2, 0x40, 0xff, 0xff};
  // Cleared, because the values of the first decoding would otherwise pass for the result of the
  // second.
  decoded = {};
  ASSERT_EQ(ros::DecodeSensorFrame(big, decoded), "");
  EXPECT_EQ(decoded, FrameOfBytes());
}

TEST(SensorFrameTest, RefusesWhatIsNotAWholeFrame) {
  struct Case {
    Bytes payload;
    std::string error;
  };
  const Bytes shortByOne(kFrameBytes.begin(), kFrameBytes.end() - 1);
  // Ends inside the stamp: 4 bytes of header, 4 of seconds and a single one of the nanoseconds.
  const Bytes pastPadding(kFrameBytes.begin(), kFrameBytes.begin() + 9);
  Bytes xcdr2 = kFrameBytes;
  // The first two bytes name the encoding. 00 00 and 00 01 are read above; a change in either byte
  // makes the payload one that is refused, even though its length is right.
  xcdr2[1] = 0x07;
  Bytes highByte = kFrameBytes;
  highByte[0] = 0x01;
  const std::vector<Case> cases = {
      {{}, "not a plain CDR payload"},
      {{0x00, 0x01, 0x00}, "not a plain CDR payload"},
      {xcdr2, "not a plain CDR payload"},
      {highByte, "not a plain CDR payload"},
      {{0x00, 0x01, 0x00, 0x00}, "4 bytes, too short for a SensorFrame"},
      {pastPadding, "9 bytes, too short for a SensorFrame"},
      {shortByOne, "37 bytes, too short for a SensorFrame"},
  };
  for (const Case& c : cases) {
    // Starts from a filled frame rather than an empty one, so that a decoder writing some fields
    // before it refuses would be noticed.
    ros::SensorFrame decoded = FrameOfBytes();
    EXPECT_EQ(ros::DecodeSensorFrame(c.payload, decoded), c.error) << c.payload.size();
    EXPECT_EQ(decoded, FrameOfBytes()) << "a refused payload leaves the frame as it was";
  }
}

TEST(LogTest, EncodesStringsWithTerminatorsAndPadding) {
  ros::LogMessage log;
  log.stamp = {1700000000, 500000000};
  log.level = 30;
  log.name = "robot.legs";
  log.msg = "joint 3 hot";
  log.file = "legs.cpp";
  log.function = "poll";
  log.line = 217;
  // A string is its length with the terminator counted, its characters, a zero, and padding up to
  // the next multiple of 4 from the payload start. "robot.legs" has length 11 and ends at payload
  // offset 27, so one zero follows before the next length at 28. "joint 3 hot" has length 12, ends
  // at 44 and needs none.
  const Bytes expected = {
      0x00, 0x01, 0x00, 0x00, 0x00, 0xf1, 0x53, 0x65, 0x00, 0x65, 0xcd, 0x1d,  // header, stamp
      0x1e, 0x00, 0x00, 0x00,                                                  // level, padding
      0x0b, 0x00, 0x00, 0x00, 'r',  'o',  'b',  'o',  't',  '.',  'l',  'e',  'g',
      's',  0x00, 0x00, 0x0c, 0x00, 0x00, 0x00, 'j',  'o',  'i',  'n',  't',  ' ',
      '3',  ' ',  'h',  'o',  't',  0x00, 0x09, 0x00, 0x00, 0x00, 'l',  'e',  'g',
      's',  '.',  'c',  'p',  'p',  0x00, 0x00, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00,
      'p',  'o',  'l',  'l',  0x00, 0x00, 0x00, 0x00, 0xd9, 0x00, 0x00, 0x00,  // line
  };
  Bytes out;
  ros::EncodeLog(log, out);
  EXPECT_EQ(out, expected);

  // Has to hold before the span is made, since the encoder writes nothing into a place of another
  // size.
  ASSERT_EQ(ros::LogPayloadSize(log), expected.size());
  Bytes fixed(expected.size(), 0xee);
  ros::EncodeLog(log, std::span<uint8_t>(fixed));
  EXPECT_EQ(fixed, expected);
  Bytes small(expected.size() - 1, 0xee);  // a place of another size gets nothing
  ros::EncodeLog(log, std::span<uint8_t>(small));
  EXPECT_EQ(small, Bytes(expected.size() - 1, 0xee));
}

// Every padding a string can leave (0 to 3 bytes, empty strings too): the
// encoder at computed offsets lays out what the field-by-field one does.
TEST(LogTest, FixedPlaceEncoderPadsAsTheFieldWriter) {
  // With the terminator the lengths are 1 to 6, which leave 3, 2, 1, 0, 3 and 2 bytes of padding.
  const std::string_view texts[] = {"", "a", "ab", "abc", "abcd", "abcde"};
  for (const std::string_view name : texts) {
    for (const std::string_view msg : texts) {
      ros::LogMessage log;
      log.stamp = {7, 9};
      log.name = name;
      log.msg = msg;
      log.file = msg;
      log.function = name;
      // Four different bytes, so a number written at a shifted offset or in the wrong order cannot
      // look right by chance.
      log.line = 0x01020304;
      Bytes expected;
      ros::EncodeLog(log, expected);
      ASSERT_EQ(ros::LogPayloadSize(log), expected.size()) << name << "/" << msg;
      Bytes fixed(expected.size(), 0xee);
      ros::EncodeLog(log, std::span<uint8_t>(fixed));
      EXPECT_EQ(fixed, expected) << name << "/" << msg;
    }
  }
}

// The field lines of a definition: comments, blanks and the dependency
// blocks left out.
std::vector<std::string> Fields(std::string_view schema) {
  // Cuts at the first separator line. Without one find gives npos and the whole text is kept.
  schema = schema.substr(0, schema.find("\n====="));
  std::vector<std::string> fields;
  while (!schema.empty()) {
    const size_t end = schema.find('\n');
    std::string line(schema.substr(0, end));
    // The last line may lack a line end; npos + 1 would then wrap to 0, remove nothing and keep
    // the loop running.
    schema.remove_prefix(end == std::string_view::npos ? schema.size() : end + 1);
    // Drops the comment, and the next line the spaces in front of it, so "int32 value  # um"
    // becomes "int32 value".
    line = line.substr(0, line.find('#'));
    while (!line.empty() && line.back() == ' ') line.pop_back();
    if (!line.empty()) fields.push_back(line);
  }
  return fields;
}

const std::string kTimeBlock =
    "\n================================================================================\n"
    "MSG: builtin_interfaces/Time\nint32 sec\nuint32 nanosec\n";

TEST(SchemaTest, DefinitionsCarryTheirFieldsInWireOrderAndTheTimeBlock) {
  const std::string_view frame = ros::SensorFrameSchema();
  EXPECT_EQ(Fields(frame),
            (std::vector<std::string>{"builtin_interfaces/Time stamp", "uint64 record",
                                      "uint32 frame_number", "int32 value", "uint16 signal",
                                      "int16 pwm", "int32 ref_value", "uint16 ref_signal"}));
  // Guards the subtraction below, which would wrap for a shorter text and make substr throw.
  ASSERT_GE(frame.size(), kTimeBlock.size());
  EXPECT_EQ(frame.substr(frame.size() - kTimeBlock.size()), kTimeBlock);
  // The first "MSG:" in the whole text has to be the one in the closing block. It stands 82
  // characters into it, after a line end, 80 equals signs and another line end.
  EXPECT_EQ(frame.find("MSG:"), frame.size() - kTimeBlock.size() + 82) << "one block only";
  EXPECT_NE(frame.find("um/s2"), std::string_view::npos) << "units in the comments";

  const std::string_view log = ros::LogSchema();
  EXPECT_EQ(Fields(log),
            (std::vector<std::string>{
                "uint8 DEBUG=10", "uint8 INFO=20", "uint8 WARN=30", "uint8 ERROR=40",
                "uint8 FATAL=50", "builtin_interfaces/Time stamp", "uint8 level", "string name",
                "string msg", "string file", "string function", "uint32 line"}));
  EXPECT_EQ(log.substr(log.size() - kTimeBlock.size()), kTimeBlock);
}

// Joins the metadata into one text such as "locator=PRM:/t2-Sensor:t2;unit=pressed;", so that
// keys, values and their order are compared at once.
std::string Meta(const ros::Channel& channel) {
  std::string text;
  for (const auto& [key, value] : channel.metadata) text += key + "=" + value + ";";
  return text;
}

TEST(ChannelModelTest, KnownPrimitivesAreNamedByTheirLabels) {
  struct Case {
    std::string locator;
    std::string topic;
    std::string metadata;
  };
  const std::vector<Case> cases = {
      {"PRM:/a2-Sensor:a2", "/sensors/acc_x", "locator=PRM:/a2-Sensor:a2;unit=um/s2;"},
      {"PRM:/r4/c1-Joint2:41", "/sensors/rfleg_j1", "locator=PRM:/r4/c1-Joint2:41;unit=urad;"},
      {"PRM:/r6/c2-Joint2:62", "/sensors/tail_pan", "locator=PRM:/r6/c2-Joint2:62;unit=urad;"},
      {"PRM:/t2-Sensor:t2", "/sensors/back_sw_r", "locator=PRM:/t2-Sensor:t2;unit=pressed;"},
      {"PRM:/r1/c1-Joint2:11", "/sensors/head_tilt1", "locator=PRM:/r1/c1-Joint2:11;unit=urad;"},
  };
  std::vector<std::string> locators;
  locators.reserve(std::size(cases));
  for (const Case& c : cases) locators.push_back(c.locator);
  const ros::ChannelModel model(locators);
  // One more than the locators, because the console channel comes first.
  ASSERT_EQ(model.Channels().size(), cases.size() + 1);
  for (size_t i = 0; i < cases.size(); ++i) {
    const ros::Channel& channel = model.Channels()[i + 1];
    // Ids count from 1 and the console has 1, so the first locator's channel has id 2.
    EXPECT_EQ(channel.id, i + 2);
    EXPECT_EQ(channel.topic, cases[i].topic);
    EXPECT_EQ(Meta(channel), cases[i].metadata);
    EXPECT_EQ(channel.messageEncoding, "cdr");
    EXPECT_EQ(channel.schema->name, "robothost_msgs/msg/SensorFrame");
    EXPECT_EQ(channel.schema->encoding, "ros2msg");
    EXPECT_EQ(channel.schema->text, ros::SensorFrameSchema());
  }
  const ros::Channel& console = model.Console();
  EXPECT_EQ(console.id, 1);
  EXPECT_EQ(console.topic, "/console");
  EXPECT_EQ(console.schema->name, "rcl_interfaces/msg/Log");
  EXPECT_EQ(console.schema->id, 2);
  EXPECT_TRUE(console.metadata.empty());
}

TEST(ChannelModelTest, EveryPrimitiveOfTheModelGetsItsOwnValidTopic) {
  std::vector<std::string> locators;
  locators.reserve(std::size(robot::kPrimitives));
  for (const robot::Primitive& primitive : robot::kPrimitives) {
    locators.emplace_back(primitive.locator);
  }
  const ros::ChannelModel model(locators);
  // Two channels with the same topic would collapse into one entry and make the count below come
  // out short.
  std::set<std::string> topics;
  for (const ros::Channel& channel : model.Channels()) {
    topics.insert(channel.topic);
    const std::string token = channel.topic.substr(channel.topic.rfind('/') + 1);
    // The last part of a topic has to be made of lower-case letters, digits and underscores, with
    // no underscore at either end and no two in a row.
    EXPECT_TRUE(
        token.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789_") == std::string::npos &&
        token.find("__") == std::string::npos && token.front() != '_' && token.back() != '_')
        << channel.topic;
  }
  EXPECT_EQ(topics.size(), robot::kPrimitiveCount + 1);
}

TEST(ChannelModelTest, OtherLocatorsGetUniqueNamesMadeFromThem) {
  // A name that a known primitive has, or that an earlier locator took, gets
  // a number whatever the order, so topics never depend on what came first.
  const ros::ChannelModel model({"PRM:/r7/c1-Joint2:71", "prm-r7-c1-joint2-71", "ACC_X",
                                 "PRM:/a2-Sensor:a2", "9z", "::", "acc_x_2"});
  std::vector<std::string> topics;
  for (const ros::Channel& channel : model.Channels()) topics.push_back(channel.topic);
  // ACC_X becomes acc_x, which belongs to PRM:/a2-Sensor:a2 although that comes later, so it gets
  // acc_x_2. The locator spelled acc_x_2 then finds its name taken and becomes acc_x_2_2. A
  // leading digit gets a p in front, and "::", which leaves no usable character, becomes p alone.
  EXPECT_EQ(topics, (std::vector<std::string>{"/console", "/sensors/prm_r7_c1_joint2_71",
                                              "/sensors/prm_r7_c1_joint2_71_2", "/sensors/acc_x_2",
                                              "/sensors/acc_x", "/sensors/p9z", "/sensors/p",
                                              "/sensors/acc_x_2_2"}));
  // A locator the model does not know keeps the unit key, with an empty value.
  EXPECT_EQ(Meta(model.Channels()[1]), "locator=PRM:/r7/c1-Joint2:71;unit=;");
}

}  // namespace
