/*
 * Pins down the wire format of the live protocol: the exact bytes of binary messages, the exact
 * text of JSON messages, and how client input is read or refused. Messages to the client come from
 * free functions and are compared whole, so a moved field or a reordered key fails a test. Client
 * input goes through ParseTextMessage or ParseBinaryMessage, and the kind of the ClientRequest
 * they return tells which of its fields to look at. Refusals are tested from tables that pair an
 * input with the reason expected for it. The tests share no state, just the two small byte
 * helpers.
 */
#include "host/live/foxglove_protocol.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace live {
namespace {

// Takes ints so that a list can mix values such as 0x1e and 0xd2 without casts; a braced list of
// uint8_t would refuse a non-constant int as narrowing. Values are cut to their low 8 bits.
std::vector<uint8_t> Bytes(std::initializer_list<int> values) {
  std::vector<uint8_t> bytes;
  for (int v : values) bytes.push_back(static_cast<uint8_t>(v));
  return bytes;
}

// Numbers are little-endian. The data header is 13 bytes: opcode 0x01, a 4-byte id (30 is 1e 00 00
// 00) and an 8-byte time (1234 is 0x04d2, so d2 04 and six zeros). The time message is opcode 0x02
// and the same 8-byte time, 9 bytes in all.
TEST(FoxgloveProtocol, BinaryMessagesHaveTheDocumentedBytes) {
  const auto data = MessageDataHeader(30, 1234);
  EXPECT_EQ(std::vector<uint8_t>(data.begin(), data.end()),
            Bytes({0x01, 0x1e, 0, 0, 0, 0xd2, 0x04, 0, 0, 0, 0, 0, 0}));
  // A time in nanoseconds of this size fills all eight bytes, so a header that kept just 32 bits
  // of it would fail here, though not with 1234 above.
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
  // Differs from the first channel in its id and in having no metadata: the "metadata" key must
  // then be left out, not written as an empty object.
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
  // The level goes out as a number, 1 for kWarning and 2 for kError. The third argument becomes
  // "id"; the call below passes none, and its JSON has no such key.
  EXPECT_EQ(StatusJson(StatusLevel::kWarning, "slow \"client\"", "drops"),
            R"({"op":"status","level":1,"message":"slow \"client\"","id":"drops"})");
  // Bytes that are not UTF-8 are replaced, not an exception.
  EXPECT_EQ(StatusJson(StatusLevel::kError, "bad \xff byte"),
            "{\"op\":\"status\",\"level\":2,\"message\":\"bad \xef\xbf\xbd byte\"}");
}

// The client's order decides, not the server's: a list that names the sdk protocol first gets that
// one. Names may be spread over several headers or separated by commas within one, and spaces and
// tabs around them are ignored. The match is exact and case-sensitive, so "Foxglove.sdk.v1" and
// "foxglove.sdk.v1x" give nullopt.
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
    // The printed header is for failure messages; the check for an empty list is needed because
    // front() on an empty vector is undefined.
    EXPECT_EQ(ChooseSubprotocol(c.headers), c.chosen)
        << (c.headers.empty() ? "(none)" : c.headers.front());
  }
}

TEST(FoxgloveProtocol, ReadsSubscribeAndUnsubscribe) {
  // The second item has its keys in the other order and the largest 32-bit channel id. Each pair
  // is (id, channelId) whatever the order in the text, so it reads as {7, 4294967295}.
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

// The order of the checks shows in the reasons: valid JSON first, then an object, then a string
// "op", then the fields of that operation. Operations known to the protocol but not offered here
// name the capability they need; unknown ones are quoted back, cut to 64 characters, so a
// 100-character name comes back as 64.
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
    // Matters for the message whose first item is good and second bad: the pair {1, 1} must not
    // remain in the refused request.
    EXPECT_TRUE(request.subscriptions.empty()) << c.text;
  }
}

// The first byte alone picks the reason: a lone 0x02 is refused for its missing capability, not
// for its missing payload. Opcodes are printed as two lowercase hex digits.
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

// Appends the request id as raw characters with no terminator; its 4-byte length has to be in the
// given bytes already.
std::vector<uint8_t> WithId(std::vector<uint8_t> bytes, std::string_view id) {
  bytes.insert(bytes.end(), id.begin(), id.end());
  return bytes;
}

// A request is opcode 0x03, command (0 play, 1 pause), 4-byte float speed, seek flag, 8-byte time,
// 4-byte id length, then the id: 19 bytes before the id. The speed bytes 00 00 80 3f are
// 0x3f800000, which is 1.0f. A state is opcode 0x05, status, time, speed, seek flag, id length and
// id, so there the time comes before the speed.
TEST(FoxgloveProtocol, PlaybackMessagesHaveTheDocumentedBytes) {
  // The requests of the protocol's own examples, read.
  ClientRequest play = ParseBinaryMessage(
      WithId(Bytes({0x03, 0, 0, 0, 0x80, 0x3f, 1, 0x15, 0xcd, 0x5b, 0x07, 0, 0, 0, 0, 7, 0, 0, 0}),
             "some-id"));
  ASSERT_EQ(play.kind, ClientRequest::Kind::kPlayback) << play.reason;
  EXPECT_TRUE(play.playback.play);
  EXPECT_EQ(play.playback.speed, 1.0f);
  EXPECT_TRUE(play.playback.seek);
  EXPECT_EQ(play.playback.seekNanos, 123456789u);
  EXPECT_EQ(play.playback.id, "some-id");
  ClientRequest fast = ParseBinaryMessage(WithId(
      Bytes({0x03, 0, 0, 0, 0, 0x40, 1, 0, 0xf2, 0x2f, 0x60, 0xff, 0x9c, 0x97, 0x17, 2, 0, 0, 0}),
      "r1"));
  ASSERT_EQ(fast.kind, ClientRequest::Kind::kPlayback) << fast.reason;
  EXPECT_EQ(fast.playback.speed, 2.0f);
  EXPECT_EQ(fast.playback.seekNanos, 1'700'000'005'000'000'000u);
  // The time field is filled with 9s while the seek flag is 0: the request is still accepted and
  // counts as no seek.
  ClientRequest pause = ParseBinaryMessage(
      WithId(Bytes({0x03, 1, 0, 0, 0x80, 0x3f, 0, 9, 9, 9, 9, 9, 9, 9, 9, 1, 0, 0, 0}), "p"));
  ASSERT_EQ(pause.kind, ClientRequest::Kind::kPlayback) << pause.reason;
  EXPECT_FALSE(pause.playback.play);
  EXPECT_FALSE(pause.playback.seek);

  // The states, written.
  const auto bytesOf = [](const std::string& message) {
    // The message is a std::string, and char may be signed: converting to uint8_t turns a byte
    // such as 0x80 back into 128 for the comparison.
    return std::vector<uint8_t>(message.begin(), message.end());
  };
  EXPECT_EQ(bytesOf(PlaybackStateMessage(PlaybackStatus::kPlaying, 12345, 1.0f, false, "")),
            Bytes({0x05, 0, 0x39, 0x30, 0, 0, 0, 0, 0, 0, 0, 0, 0x80, 0x3f, 0, 0, 0, 0, 0}));
  EXPECT_EQ(bytesOf(PlaybackStateMessage(PlaybackStatus::kPlaying, 1'700'000'005'000'000'000u, 2.0f,
                                         true, "r1")),
            WithId(Bytes({0x05, 0, 0, 0xf2, 0x2f, 0x60, 0xff, 0x9c, 0x97, 0x17, 0, 0, 0, 0x40, 1, 2,
                          0, 0, 0}),
                   "r1"));
  EXPECT_EQ(bytesOf(PlaybackStateMessage(PlaybackStatus::kEnded, 1'700'000'060'000'000'000u, 1.0f,
                                         false, "")),
            Bytes({0x05, 3, 0, 0x58, 0x71, 0x2e, 0x0c, 0x9d, 0x97, 0x17, 0, 0, 0x80, 0x3f, 0, 0, 0,
                   0, 0}));
}

TEST(FoxgloveProtocol, RefusesMalformedPlaybackRequests) {
  // The first 15 bytes of a valid request, up to the end of the time. Offsets for the cases below:
  // 1 command, 2 speed, 6 seek flag.
  const std::vector<uint8_t> head = {0x03, 0, 0, 0, 0x80, 0x3f, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  // Builds a request from head: overwrites bytes from offset at, then appends the id length and
  // the id. What is put must fit within the 15 bytes, as std::copy does not grow the vector.
  // Putting 0x03 at 0 changes nothing, which leaves just the length and id to be wrong.
  const auto with = [&](size_t at, std::vector<uint8_t> put, std::vector<uint8_t> idLength,
                        std::string_view id) {
    std::vector<uint8_t> bytes = head;
    std::copy(put.begin(), put.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at));
    bytes.insert(bytes.end(), idLength.begin(), idLength.end());
    return WithId(bytes, id);
  };
  struct Case {
    std::vector<uint8_t> bytes;
    std::string reason;
  };
  // The three bad speeds are NaN (0x7fc00000), -1 and 0. NaN needs its own case because it
  // compares false with everything, so a test for "speed <= 0" would let it pass. Reasons for a
  // bad command, speed or seek flag quote the request id, so the id has to be read before those
  // are judged.
  const Case cases[] = {
      {{0x03, 0, 0}, "Malformed playback control request: 3 bytes, at least 19 expected"},
      {with(0, {0x03}, {3, 0, 0, 0}, "ab"),
       "Malformed playback control request: its request id is said to be 3 bytes, 2 follow"},
      {with(0, {0x03}, {0, 0, 0, 0}, ""), "Malformed playback control request: no request id"},
      {with(1, {2}, {1, 0, 0, 0}, "x"),
       "Playback control request \"x\": unknown command 2 (0 play, 1 pause)"},
      {with(2, {0, 0, 0xc0, 0x7f}, {1, 0, 0, 0}, "x"),
       "Playback control request \"x\": the speed must be a positive number"},
      {with(2, {0, 0, 0x80, 0xbf}, {1, 0, 0, 0}, "x"),
       "Playback control request \"x\": the speed must be a positive number"},
      {with(2, {0, 0, 0, 0}, {1, 0, 0, 0}, "x"),
       "Playback control request \"x\": the speed must be a positive number"},
      {with(6, {2}, {1, 0, 0, 0}, "x"), "Playback control request \"x\": the seek flag is 2"},
  };
  for (const Case& c : cases) {
    const ClientRequest request = ParseBinaryMessage(c.bytes);
    EXPECT_EQ(request.kind, ClientRequest::Kind::kRefused);
    EXPECT_EQ(request.reason, c.reason);
  }
}

// Times are split into whole seconds and the rest: 1700000005500000000 ns gives sec 1700000005 and
// nsec 500000000. The controls string goes into the metadata.
TEST(FoxgloveProtocol, ServerInfoOffersPlaybackWithTheDataRange) {
  PlaybackOffer offer;
  offer.offered = true;
  offer.range = true;
  offer.startNanos = 32'000'000;
  offer.endNanos = 1'700'000'005'500'000'000u;
  offer.controls = "pause resume speed seek";
  EXPECT_EQ(ServerInfoJson("robothost", "17", offer),
            "{\"op\":\"serverInfo\",\"name\":\"robothost\",\"capabilities\":[\"time\","
            "\"playbackControl\",\"rangedPlayback\"],\"supportedEncodings\":[],\"metadata\":{"
            "\"ROS_DISTRO\":\"jazzy\",\"robothost.control\":\"pause resume speed seek\"},"
            "\"dataStartTime\":{\"sec\":0,\"nsec\":32000000},\"dataEndTime\":{\"sec\":"
            "1700000005,\"nsec\":500000000},\"sessionId\":\"17\"}");
  // A live source: the controls, no range.
  offer.range = false;
  offer.controls = "pause resume speed";
  // The start and end times are still set in offer, so it is the range flag that keeps them out of
  // the JSON.
  EXPECT_EQ(ServerInfoJson("robothost", "17", offer).find("dataStartTime"), std::string::npos);
}

}  // namespace
}  // namespace live
