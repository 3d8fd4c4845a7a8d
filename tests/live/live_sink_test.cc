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

// Subscribes and waits until the server has taken it: a later message is
// answered only after it.
void Subscribe(Client& client, uint32_t id, uint32_t channelId) {
  client.Send(nlohmann::json{{"op", "subscribe"},
                             {"subscriptions", {{{"id", id}, {"channelId", channelId}}}}}
                  .dump());
  client.Send(R"({"op":"ping"})");
  EXPECT_EQ(nlohmann::json::parse(client.ReadText())["level"], 2);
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

TEST(LiveSink, ConsoleGoesOutInWholeLinesFromTheFirstWholeOneAClientCanSee) {
  std::unique_ptr<LiveSink> sink = StartSink();
  ASSERT_NE(sink, nullptr);
  // Before any client: nothing is handed over, so this line is not seen,
  // nor the start of the next one.
  sink->WriteConsole("unseen\nhalf ", 10);
  Client client(sink->Port(), "foxglove.websocket.v1");
  client.SkipGreeting();
  AwaitClients(*sink, 1);
  Subscribe(client, 3, kConsoleChannel);

  sink->WriteConsole("a line\n", 20);  // the rest of "half a line": left out
  sink->WriteConsole("hel", 30);
  sink->WriteConsole("lo\nwor", 40);
  sink->WriteConsole("ld\nno end", 50);
  sink->Close();  // the unfinished line goes out at the close

  EXPECT_EQ(client.Read().bytes, MessageData(3, 40'000, LogPayload(40, "hello")));
  EXPECT_EQ(client.Read().bytes, MessageData(3, 50'000, LogPayload(50, "world")));
  EXPECT_EQ(client.Read().bytes, MessageData(3, 50'000, LogPayload(50, "no end")));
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
                                                 {"record_period_us", "32000"},
                                                 {"unit", "um/s2"}}));

  // The first record's frames, and their times, went by before the
  // subscription (a client that takes nothing collects no times); the next
  // record's frames come, each after its time.
  const auto timeAt = [](uint64_t micros) {
    const auto bytes = TimeMessage(micros * 1'000);
    return std::string(bytes.begin(), bytes.end());
  };
  Subscribe(client, 9, 2);
  record.record = 8;
  entry.frameNumber = 32;
  sink->WriteRecord(record, 1'032'000);
  for (uint32_t k = 0; k < 4; ++k) {
    const uint64_t micros = 1'032'000 + k * 8'000;
    EXPECT_EQ(client.Read().bytes, timeAt(micros)) << k;
    ros::SensorFrame frame;
    frame.stamp = ros::TimeOfMicros(micros);
    frame.record = 8;
    frame.frameNumber = 32 + k;
    frame.frame.value = static_cast<int32_t>(1000 + k);
    std::array<uint8_t, ros::kSensorFramePayloadSize> payload;
    ros::EncodeSensorFrame(frame, payload);
    EXPECT_EQ(client.Read().bytes,
              MessageData(9, micros * 1'000, std::string(payload.begin(), payload.end())))
        << k;
  }
}

}  // namespace
}  // namespace live
