#include "host/live/foxglove_protocol.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace live {
namespace {

std::vector<uint8_t> Bytes(std::initializer_list<int> values) {
  std::vector<uint8_t> bytes;
  for (int v : values) bytes.push_back(static_cast<uint8_t>(v));
  return bytes;
}

TEST(FoxgloveProtocol, BinaryMessagesHaveTheDocumentedBytes) {
  const auto data = MessageDataHeader(30, 1234);
  EXPECT_EQ(std::vector<uint8_t>(data.begin(), data.end()),
            Bytes({0x01, 0x1e, 0, 0, 0, 0xd2, 0x04, 0, 0, 0, 0, 0, 0}));
  const auto large = MessageDataHeader(0, 1700000000123456789ull);
  EXPECT_EQ(std::vector<uint8_t>(large.begin(), large.end()),
            Bytes({0x01, 0, 0, 0, 0, 0x15, 0xcd, 0x85, 0x3d, 0xfe, 0x9c, 0x97, 0x17}));
  const auto time = TimeMessage(1234567890);
  EXPECT_EQ(std::vector<uint8_t>(time.begin(), time.end()),
            Bytes({0x02, 0xd2, 0x02, 0x96, 0x49, 0, 0, 0, 0}));
}

TEST(FoxgloveProtocol, ServerMessagesAreExactJson) {
  EXPECT_EQ(ServerInfoJson("robothost", "17"),
            R"({"op":"serverInfo","name":"robothost","capabilities":["time"],)"
            R"("supportedEncodings":[],"metadata":{"ROS_DISTRO":"jazzy"},"sessionId":"17"})");
  Channel channel;
  channel.id = 3;
  channel.topic = "/sensors/acc_x";
  channel.encoding = "cdr";
  channel.schemaName = "robothost_msgs/msg/SensorFrame";
  channel.schemaEncoding = "ros2msg";
  channel.schema = "int32 value\n";
  channel.metadata = {{"locator", "PRM:/a2-Sensor:a2"}, {"unit", "um/s2"}};
  Channel bare = channel;
  bare.id = 4;
  bare.metadata.clear();
  const Channel channels[] = {channel, bare};
  EXPECT_EQ(AdvertiseJson(channels),
            R"({"op":"advertise","channels":[{"id":3,"topic":"/sensors/acc_x","encoding":"cdr",)"
            R"("schemaName":"robothost_msgs/msg/SensorFrame","schema":"int32 value\n",)"
            R"("schemaEncoding":"ros2msg","metadata":{"locator":"PRM:/a2-Sensor:a2",)"
            R"("unit":"um/s2"}},{"id":4,"topic":"/sensors/acc_x","encoding":"cdr",)"
            R"("schemaName":"robothost_msgs/msg/SensorFrame","schema":"int32 value\n",)"
            R"("schemaEncoding":"ros2msg"}]})");
  EXPECT_EQ(AdvertiseJson({}), R"({"op":"advertise","channels":[]})");
  EXPECT_EQ(StatusJson(StatusLevel::kWarning, "slow \"client\"", "drops"),
            R"({"op":"status","level":1,"message":"slow \"client\"","id":"drops"})");
  // Bytes that are not UTF-8 are replaced, not an exception.
  EXPECT_EQ(StatusJson(StatusLevel::kError, "bad \xff byte"),
            "{\"op\":\"status\",\"level\":2,\"message\":\"bad \xef\xbf\xbd byte\"}");
}

TEST(FoxgloveProtocol, ChoosesTheFirstOfferedNameItSpeaks) {
  struct Case {
    std::vector<std::string_view> headers;
    std::optional<std::string_view> chosen;
  };
  const Case cases[] = {
      {{"foxglove.websocket.v1"}, kSubprotocolV1},
      {{"foxglove.sdk.v1"}, kSubprotocolSdk},
      {{"foxglove.sdk.v1, foxglove.websocket.v1"}, kSubprotocolSdk},
      {{"chat,  foxglove.websocket.v1 "}, kSubprotocolV1},
      {{"chat", "\tfoxglove.sdk.v1"}, kSubprotocolSdk},
      {{"foxglove.websocket.v2", "Foxglove.sdk.v1", "foxglove.sdk.v1x"}, std::nullopt},
      {{""}, std::nullopt},
      {{}, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ChooseSubprotocol(c.headers), c.chosen)
        << (c.headers.empty() ? "(none)" : c.headers.front());
  }
}

TEST(FoxgloveProtocol, ReadsSubscribeAndUnsubscribe) {
  const ClientRequest subscribe = ParseTextMessage(
      R"({"op":"subscribe","subscriptions":[{"id":0,"channelId":1},{"channelId":4294967295,"id":7}]})");
  ASSERT_EQ(subscribe.kind, ClientRequest::Kind::kSubscribe);
  EXPECT_EQ(subscribe.subscriptions,
            (std::vector<std::pair<uint32_t, uint32_t>>{{0, 1}, {7, 4294967295u}}));
  const ClientRequest unsubscribe =
      ParseTextMessage(R"({"subscriptionIds":[3,0],"op":"unsubscribe"})");
  ASSERT_EQ(unsubscribe.kind, ClientRequest::Kind::kUnsubscribe);
  EXPECT_EQ(unsubscribe.subscriptionIds, (std::vector<uint32_t>{3, 0}));
}

TEST(FoxgloveProtocol, RefusesEveryOtherMessageWithItsReason) {
  struct Case {
    std::string text;
    std::string reason;
  };
  const std::string badSubscription =
      "Malformed subscribe: each subscription needs \"id\" and \"channelId\", whole numbers from "
      "0 to 4294967295";
  const std::string badIds =
      "Malformed unsubscribe: subscription ids are whole numbers from 0 to 4294967295";
  const Case cases[] = {
      {"", "Malformed message: not JSON"},
      {R"({"op":"subscribe")", "Malformed message: not JSON"},
      {R"(["subscribe"])", "Malformed message: not a JSON object"},
      {R"({"subscriptions":[]})", "Malformed message: no string field \"op\""},
      {R"({"op":7})", "Malformed message: no string field \"op\""},
      {R"({"op":"subscribe"})", "Malformed subscribe: \"subscriptions\" must be an array"},
      {R"({"op":"subscribe","subscriptions":{"id":1,"channelId":1}})",
       "Malformed subscribe: \"subscriptions\" must be an array"},
      // One bad item refuses the whole message: the good one is not used.
      {R"({"op":"subscribe","subscriptions":[{"id":1,"channelId":1},{"id":2}]})", badSubscription},
      {R"({"op":"subscribe","subscriptions":[{"id":-1,"channelId":1}]})", badSubscription},
      {R"({"op":"subscribe","subscriptions":[{"id":1.5,"channelId":1}]})", badSubscription},
      {R"({"op":"subscribe","subscriptions":[{"id":"1","channelId":1}]})", badSubscription},
      {R"({"op":"subscribe","subscriptions":[{"id":1,"channelId":4294967296}]})", badSubscription},
      {R"({"op":"subscribe","subscriptions":[3]})", badSubscription},
      {R"({"op":"unsubscribe","subscriptionIds":"1"})",
       "Malformed unsubscribe: \"subscriptionIds\" must be an array"},
      {R"({"op":"unsubscribe","subscriptionIds":[1,-2]})", badIds},
      {R"({"op":"advertise","channels":[]})",
       "Operation \"advertise\" needs capability \"clientPublish\", which this server does not "
       "offer"},
      {R"({"op":"getParameters","parameterNames":[]})",
       "Operation \"getParameters\" needs capability \"parameters\", which this server does not "
       "offer"},
      {R"({"op":"subscribeConnectionGraph"})",
       "Operation \"subscribeConnectionGraph\" needs capability \"connectionGraph\", which this "
       "server does not offer"},
      {R"({"op":"dance"})", "Unrecognized client opcode \"dance\""},
      {R"({"op":")" + std::string(100, 'x') + R"("})",
       "Unrecognized client opcode \"" + std::string(64, 'x') + "\""},
  };
  for (const Case& c : cases) {
    const ClientRequest request = ParseTextMessage(c.text);
    EXPECT_EQ(request.kind, ClientRequest::Kind::kRefused) << c.text;
    EXPECT_EQ(request.reason, c.reason) << c.text;
    EXPECT_TRUE(request.subscriptions.empty()) << c.text;
  }
}

TEST(FoxgloveProtocol, RefusesBinaryClientMessages) {
  struct Case {
    std::vector<uint8_t> bytes;
    std::string reason;
  };
  const Case cases[] = {
      {{}, "Malformed binary message: empty"},
      {{0x01, 1, 0, 0, 0, 'x'},
       "Binary operation 0x01 (client message data) needs capability \"clientPublish\", which "
       "this server does not offer"},
      {{0x02},
       "Binary operation 0x02 (service call request) needs capability \"services\", which this "
       "server does not offer"},
      {{0xab, 0}, "Unrecognized binary client opcode 0xab"},
  };
  for (const Case& c : cases) {
    const ClientRequest request = ParseBinaryMessage(c.bytes);
    EXPECT_EQ(request.kind, ClientRequest::Kind::kRefused);
    EXPECT_EQ(request.reason, c.reason);
  }
}

}  // namespace
}  // namespace live
