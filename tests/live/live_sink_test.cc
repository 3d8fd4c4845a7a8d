// The live server as a sink on the record tap, with a client on the
// loopback interface: what the kernel thread writes comes out as the
// channels and CDR messages of a recording.
#include "host/live/live_sink.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "host/ros/messages.h"
#include "tests/live/ws_test_client.h"

namespace live {
namespace {

using wstest::Client;
using wstest::Message;
using wstest::Watchdog;

constexpr auto kWait = std::chrono::seconds(10);
constexpr uint16_t kConsoleChannel = 1;
constexpr std::string_view kAccX = "PRM:/a2-Sensor:a2";

std::unique_ptr<LiveSink> StartSink() {
  Watchdog::Get().Arm();
  std::string error;
  LiveSinkOptions options;
  options.port = 0;
  std::unique_ptr<LiveSink> sink = LiveSink::Start(options, error);
  EXPECT_NE(sink, nullptr) << error;
  return sink;
}

void AwaitClients(const LiveSink& sink, uint32_t count) {
  const auto end = std::chrono::steady_clock::now() + kWait;
  while (sink.Clients() != count && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_EQ(sink.Clients(), count);
}

std::string LogPayload(uint64_t micros, std::string_view line) {
  ros::LogMessage log;
  log.stamp = ros::TimeOfMicros(micros);
  log.name = ros::ConsoleLog::kLoggerName;
  log.msg = line;
  std::vector<uint8_t> bytes;
  ros::EncodeLog(log, bytes);
  return std::string(bytes.begin(), bytes.end());
}

std::string MessageData(uint32_t subscription, uint64_t nanos, const std::string& payload) {
  const auto header = MessageDataHeader(subscription, nanos);
  return std::string(header.begin(), header.end()) + payload;
}

// A SensorFrame's Message Data, its other fields 0.
std::string FrameData(uint32_t subscription, uint64_t record, uint32_t frameNumber, uint64_t micros,
                      int32_t value) {
  ros::SensorFrame frame;
  frame.stamp = ros::TimeOfMicros(micros);
  frame.record = record;
  frame.frameNumber = frameNumber;
  frame.frame.value = value;
  std::array<uint8_t, ros::kSensorFramePayloadSize> payload;
  ros::EncodeSensorFrame(frame, payload);
  return MessageData(subscription, micros * 1'000, std::string(payload.begin(), payload.end()));
}

TEST(LiveSink, AClientThatComesLaterGetsTheConsolesLastScreenThenWholeLines) {
  std::unique_ptr<LiveSink> sink = StartSink();
  ASSERT_NE(sink, nullptr);
  // Before any client: more lines than a screen, in pieces, and the start
  // of one more.
  const auto line = [](uint64_t n) { return "line " + std::to_string(n); };
  for (uint64_t n = 1; n <= kConsoleScreenLines + 10; ++n) {
    const std::string text = line(n) + "\n";
    sink->WriteConsole(std::string_view(text).substr(0, 3), n * 10);
    sink->WriteConsole(std::string_view(text).substr(3), n * 10 + 1);
  }
  sink->WriteConsole("half ", 1000);
  Client client(sink->Port(), "foxglove.websocket.v1");
  client.SkipGreeting();
  AwaitClients(*sink, 1);
  client.Send(R"({"op":"subscribe","subscriptions":[{"id":3,"channelId":1}]})");
  // The last screen, each line at the time of the piece that ended it.
  for (uint64_t n = 11; n <= kConsoleScreenLines + 10; ++n) {
    EXPECT_EQ(client.Read().bytes,
              MessageData(3, (n * 10 + 1) * 1'000, LogPayload(n * 10 + 1, line(n))))
        << n;
  }
  sink->WriteConsole("a line\nhel", 1010);
  sink->WriteConsole("lo\nno end", 1020);
  sink->Close();  // the unfinished line goes out at the close

  EXPECT_EQ(client.Read().bytes, MessageData(3, 1'010'000, LogPayload(1010, "half a line")));
  EXPECT_EQ(client.Read().bytes, MessageData(3, 1'020'000, LogPayload(1020, "hello")));
  EXPECT_EQ(client.Read().bytes, MessageData(3, 1'020'000, LogPayload(1020, "no end")));
}

TEST(LiveSink, ARecordAdvertisesItsChannelsAndSendsEachFrameAfterItsTime) {
  std::unique_ptr<LiveSink> sink = StartSink();
  ASSERT_NE(sink, nullptr);
  Client client(sink->Port(), "foxglove.sdk.v1");
  client.ReadText();  // serverInfo
  // Before any record only the console is known.
  const auto greeting = nlohmann::json::parse(client.ReadText());
  ASSERT_EQ(greeting["channels"].size(), 1u);
  EXPECT_EQ(greeting["channels"][0]["topic"], "/console");
  AwaitClients(*sink, 1);

  robot::SensorRecord record;
  record.record = 7;
  robot::Entry& entry = record.entries.emplace_back();
  entry.locator = kAccX;
  entry.frameNumber = 28;
  for (int k = 0; k < 4; ++k) entry.frames[k].value = 1000 + k;
  sink->WriteRecord(record, 1'000'000);

  const auto advertise = nlohmann::json::parse(client.ReadText());
  ASSERT_EQ(advertise["channels"].size(), 1u);
  const auto& channel = advertise["channels"][0];
  EXPECT_EQ(channel["id"], 2);
  EXPECT_EQ(channel["topic"], "/sensors/acc_x");
  EXPECT_EQ(channel["encoding"], "cdr");
  EXPECT_EQ(channel["schemaName"], "robothost_msgs/msg/SensorFrame");
  EXPECT_EQ(channel["schemaEncoding"], "ros2msg");
  EXPECT_EQ(channel["schema"], std::string(ros::SensorFrameSchema()));
  EXPECT_EQ(channel["metadata"], (nlohmann::json{{"frame_period_us", "8000"},
                                                 {"locator", kAccX},
                                                 {"first_frame_ns", "1000000000"},
                                                 {"record_period_us", "32000"},
                                                 {"unit", "um/s2"}}));

  const auto timeAt = [](uint64_t micros) {
    const auto bytes = TimeMessage(micros * 1'000);
    return std::string(bytes.begin(), bytes.end());
  };
  const auto frameAt = [](uint64_t recordNumber, uint64_t frame0Micros, uint32_t k) {
    return FrameData(9, recordNumber, static_cast<uint32_t>(recordNumber * 4 + k),
                     frame0Micros + k * 8'000, static_cast<int32_t>(1000 + k));
  };
  // The first record went by before the subscription (a client that takes
  // nothing collects no times): the subscription brings its frames after
  // the newest time, then the next record's frames come, each after its
  // time.
  client.Send(R"({"op":"subscribe","subscriptions":[{"id":9,"channelId":2}]})");
  EXPECT_EQ(client.Read().bytes, timeAt(1'024'000));
  for (uint32_t k = 0; k < 4; ++k) EXPECT_EQ(client.Read().bytes, frameAt(7, 1'000'000, k)) << k;
  record.record = 8;
  entry.frameNumber = 32;
  sink->WriteRecord(record, 1'032'000);
  for (uint32_t k = 0; k < 4; ++k) {
    EXPECT_EQ(client.Read().bytes, timeAt(1'032'000 + k * 8'000)) << k;
    EXPECT_EQ(client.Read().bytes, frameAt(8, 1'032'000, k)) << k;
  }
}

TEST(LiveSink, AClientThatComesLaterIsToldOfEveryChannelAndGetsTheNewestRecord) {
  std::unique_ptr<LiveSink> sink = StartSink();
  ASSERT_NE(sink, nullptr);
  // Records and a report with nobody connected; the robot then waits.
  robot::SensorRecord record;
  robot::Entry& entry = record.entries.emplace_back();
  entry.locator = kAccX;
  for (uint64_t n = 0; n < 3; ++n) {
    record.record = n;
    entry.frameNumber = static_cast<uint32_t>(n * 4);
    for (int k = 0; k < 4; ++k) entry.frames[k].value = static_cast<int32_t>(n * 100 + k);
    sink->WriteRecord(record, 500'000 + n * 32'000);
    sink->WriteConsole("report " + std::to_string(n) + "\nHit return key> ", 500'000 + n * 32'000);
  }
  Client client(sink->Port(), "foxglove.websocket.v1");
  client.ReadText();  // serverInfo
  const auto advertise = nlohmann::json::parse(client.ReadText());
  ASSERT_EQ(advertise["channels"].size(), 2u);
  EXPECT_EQ(advertise["channels"][1]["topic"], "/sensors/acc_x");
  // The run's first frame, for a viewer's time axis.
  EXPECT_EQ(advertise["channels"][1]["metadata"]["first_frame_ns"], "500000000");
  const auto time = TimeMessage(588'000'000);  // the newest frame's
  EXPECT_EQ(client.Read().bytes, std::string(time.begin(), time.end()));
  // The console's lines so far, and the newest record's four frames.
  client.Send(
      R"({"op":"subscribe","subscriptions":[{"id":0,"channelId":1},{"id":1,"channelId":2}]})");
  EXPECT_EQ(client.Read().bytes, MessageData(0, 500'000'000, LogPayload(500'000, "report 0")));
  for (const uint64_t n : {1, 2}) {
    const uint64_t micros = 500'000 + n * 32'000;
    EXPECT_EQ(client.Read().bytes,
              MessageData(0, micros * 1'000,
                          LogPayload(micros, "Hit return key> report " + std::to_string(n))));
  }
  for (uint32_t k = 0; k < 4; ++k) {
    EXPECT_EQ(client.Read().bytes, FrameData(1, 2, 8 + k, 564'000 + k * 8'000, 200 + k)) << k;
  }
}

}  // namespace
}  // namespace live
