// The robot's stream as the server's feed, with the hand-over written by
// the test as the kernel thread would: what was left out never shows as a
// line.
#include "host/live/stream_feed.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/ros/messages.h"
#include "host/ros/robot_description.h"
#include "host/ros/standard_messages.h"
#include "tests/live/ws_test_client.h"

namespace live {
namespace {

using wstest::Client;
using wstest::Watchdog;

TEST(StreamFeed, ALinePartlyLeftOutIsNotShown) {
  Watchdog::Get().Arm();
  host::SinkHandover handover(64 * 1024, host::Overflow::kDrop);
  StreamFeed feed(handover);
  LiveServerOptions options;
  options.feed = &feed;
  std::string error;
  std::unique_ptr<LiveServer> server = LiveServer::Start(options, error);
  ASSERT_NE(server, nullptr) << error;
  using host::ConsoleGap;
  const struct {
    std::string text;
    ConsoleGap gap;  // what was left out before it
  } pieces[] = {
      {"kept\nbroken ", ConsoleGap::kNone},
      {"rest\nwhole\n", ConsoleGap::kMidLine},  // the end of "broken ..."
      {"cut", ConsoleGap::kNone},
      {"fresh\n", ConsoleGap::kAtLineStart},  // the end of "cut..." and more lines
  };
  for (const auto& piece : pieces) {
    ASSERT_TRUE(handover.PushConsole(piece.text, 10, piece.gap, host::SinkHandover::Wake::kNo));
    handover.Flush(host::SinkHandover::Wake::kIfWaiting);
  }
  // Kept for a client that comes now: the whole lines alone.
  Client client(server->Port(), "foxglove.websocket.v1");
  client.SkipGreeting();
  client.Send(R"({"op":"subscribe","subscriptions":[{"id":0,"channelId":1}]})");
  for (const std::string line : {"kept", "whole", "fresh"}) {
    ros::LogMessage log;
    log.stamp = ros::TimeOfMicros(10);
    log.name = ros::ConsoleLog::kLoggerName;
    log.msg = line;
    std::vector<uint8_t> payload;
    ros::EncodeLog(log, payload);
    const auto header = MessageDataHeader(0, 10'000);
    EXPECT_EQ(client.Read().bytes, std::string(header.begin(), header.end()) +
                                       std::string(payload.begin(), payload.end()));
  }
  handover.Close();
  server->Post([&](LiveServer& s) { feed.Finish(s); });
  server->Stop();
}

// The robot description and the fixed joints go out once, with the run's
// first record; a client that comes much later is sent them as it
// subscribes.
TEST(StreamFeed, ALateClientGetsTheLatchedMessagesAsItSubscribes) {
  Watchdog::Get().Arm();
  host::SinkHandover handover(64 * 1024, host::Overflow::kDrop);
  StreamFeed feed(handover, {true, ros::ClockChannel::kNone});
  LiveServerOptions options;
  options.feed = &feed;
  std::string error;
  std::unique_ptr<LiveServer> server = LiveServer::Start(options, error);
  ASSERT_NE(server, nullptr) << error;
  robot::SensorRecord record;
  record.entries = {{"PRM:/r6/c2-Joint2:62", 0, 0, {}}};
  for (uint64_t r = 0; r < 20; ++r) {
    record.record = r;
    ASSERT_TRUE(handover.PushRecord(record, 32'000 * (r + 1), host::SinkHandover::Wake::kNo));
  }
  handover.Flush(host::SinkHandover::Wake::kIfWaiting);
  Client client(server->Port(), "foxglove.websocket.v1");
  client.ReadText();  // serverInfo
  // Console 1, the tail's channel 2, then the latched ones.
  while (client.ReadText().find("\"/tf_static\"") == std::string::npos) {
  }
  client.Send(
      R"({"op":"subscribe","subscriptions":[{"id":7,"channelId":3},{"id":8,"channelId":4}]})");
  std::vector<uint8_t> scratch;
  const ros::StringMessage description{ros::RobotDescription::Quadruped().Urdf()};
  const std::span<const uint8_t> payload =
      ros::Payload<ros::StringMessage>(description, scratch).Bytes();
  const auto header = MessageDataHeader(7, 32'000'000);
  std::string got;
  do {
    got = client.Read().bytes;
  } while (got.empty() || got[0] != 0x01 || got[1] != 7);
  EXPECT_EQ(
      got, std::string(header.begin(), header.end()) + std::string(payload.begin(), payload.end()));
  do {
    got = client.Read().bytes;
  } while (got.empty() || got[0] != 0x01);
  EXPECT_EQ(got[1], 8) << "the fixed joints follow";
  handover.Close();
  server->Post([&](LiveServer& s) { feed.Finish(s); });
  server->Stop();
}

}  // namespace
}  // namespace live
