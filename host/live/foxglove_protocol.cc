/*
 * Translates between the wire format and plain structs, keeping no state between calls. Outgoing
 * text is built as a JSON tree and passes through Dump; outgoing binary messages are filled in at
 * fixed offsets. Incoming messages enter through ParseTextMessage or ParseBinaryMessage, which
 * pick a parser by operation. Each parser returns either a complete ClientRequest or the result of
 * Refuse, so a caller needs to look at the kind first and can send the reason back as a status.
 */
#include "host/live/foxglove_protocol.h"

#include <bit>
#include <cstring>
#include <limits>
#include <nlohmann/json.hpp>

#include "host/ros/messages.h"

namespace live {
namespace {

// The binary messages copy integers and floats with memcpy in the host's byte order, which matches
// the little-endian wire only on such a host.
static_assert(std::endian::native == std::endian::little);

using Json = nlohmann::ordered_json;

// Returns a view into the same characters, so it lives no longer than the text passed in.
std::string_view Trim(std::string_view text) {
  const auto blank = [](char c) { return c == ' ' || c == '\t'; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

// Text that is not valid UTF-8 (a console line may hold any byte) would make
// the encoder throw: it is replaced, never dropped.
std::string Dump(const Json& json) {
  // The -1 puts everything on one line without indentation, and false leaves non-ASCII characters
  // unescaped.
  return json.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Client ids are JSON numbers that must be whole and fit 32 bits.
bool ReadId(const Json& value, uint32_t* out) {
  // True only for a number parsed as a non-negative integer: -1, 1.0 and "1" all fail here, while
  // 4294967296 passes and fails the range check below.
  if (!value.is_number_unsigned()) return false;
  const uint64_t id = value.get<uint64_t>();
  if (id > std::numeric_limits<uint32_t>::max()) return false;
  *out = static_cast<uint32_t>(id);
  return true;
}

// The kind is left at its default, kRefused, so the reason is all there is to set.
ClientRequest Refuse(std::string reason) {
  ClientRequest request;
  request.reason = std::move(reason);
  return request;
}

// Operations of the protocol that need a capability this server does not
// offer: refused with that reason rather than as unknown.
struct Unoffered {
  std::string_view op;
  std::string_view capability;
};
// Names are compared whole and in exact case, after subscribe and unsubscribe have been ruled out.
constexpr Unoffered kUnoffered[] = {
    {"advertise", "clientPublish"},
    {"unadvertise", "clientPublish"},
    {"getParameters", "parameters"},
    {"setParameters", "parameters"},
    {"subscribeParameterUpdates", "parametersSubscribe"},
    {"unsubscribeParameterUpdates", "parametersSubscribe"},
    {"subscribeConnectionGraph", "connectionGraph"},
    {"unsubscribeConnectionGraph", "connectionGraph"},
    {"fetchAsset", "assets"},
};

ClientRequest ParseSubscribe(const Json& message) {
  const auto list = message.find("subscriptions");
  if (list == message.end() || !list->is_array()) {
    return Refuse("Malformed subscribe: \"subscriptions\" must be an array");
  }
  ClientRequest request;
  request.kind = ClientRequest::Kind::kSubscribe;
  // An empty array is accepted and gives a request without entries; repeated ids are passed on as
  // they came, for the caller to judge.
  for (const Json& item : *list) {
    uint32_t id = 0;
    uint32_t channelId = 0;
    // The order matters: indexing a const JSON object with a key it lacks is undefined, so both
    // contains checks must come before ReadId.
    if (!item.is_object() || !item.contains("id") || !item.contains("channelId") ||
        !ReadId(item["id"], &id) || !ReadId(item["channelId"], &channelId)) {
      // Leaves the pairs collected so far behind: one bad entry refuses the whole list.
      return Refuse(
          "Malformed subscribe: each subscription needs \"id\" and \"channelId\", whole numbers "
          "from 0 to 4294967295");
    }
    request.subscriptions.emplace_back(id, channelId);
  }
  return request;
}

ClientRequest ParseUnsubscribe(const Json& message) {
  const auto list = message.find("subscriptionIds");
  if (list == message.end() || !list->is_array()) {
    return Refuse("Malformed unsubscribe: \"subscriptionIds\" must be an array");
  }
  ClientRequest request;
  request.kind = ClientRequest::Kind::kUnsubscribe;
  for (const Json& item : *list) {
    uint32_t id = 0;
    // The entries here are bare numbers, not objects as in subscribe.
    if (!ReadId(item, &id)) {
      return Refuse(
          "Malformed unsubscribe: subscription ids are whole numbers from 0 to 4294967295");
    }
    request.subscriptionIds.push_back(id);
  }
  return request;
}

}  // namespace

std::optional<std::string_view> ChooseSubprotocol(std::span<const std::string_view> headerValues) {
  for (std::string_view value : headerValues) {
    while (!value.empty()) {
      const size_t comma = value.find(',');
      // Without a comma the position is npos and substr takes the rest. For "foo, foxglove.sdk.v1"
      // the first round compares "foo", the second the name without its leading space.
      const std::string_view offered = Trim(value.substr(0, comma));
      // The client's order decides, as each name is checked against both before the next is read.
      // The constant is returned, not the view of the header, so the result outlives the request.
      if (offered == kSubprotocolV1) return kSubprotocolV1;
      if (offered == kSubprotocolSdk) return kSubprotocolSdk;
      if (comma == std::string_view::npos) break;
      value.remove_prefix(comma + 1);
    }
  }
  return std::nullopt;
}

std::string ServerInfoJson(std::string_view name, std::string_view sessionId,
                           const PlaybackOffer& playback) {
  // An ordered_json writes its keys in the order they are set here.
  Json json;
  json["op"] = "serverInfo";
  json["name"] = name;
  json["capabilities"] = Json::array({"time"});
  json["supportedEncodings"] = Json::array();
  json["metadata"] = Json{{"ROS_DISTRO", ros::kRosDistro}};
  if (playback.offered) {
    json["capabilities"].push_back("playbackControl");
    json["capabilities"].push_back("rangedPlayback");
    json["metadata"]["robothost.control"] = playback.controls;
    if (playback.range) {
      const auto time = [](uint64_t nanos) {
        // 1,500,000,000 ns becomes sec 1 and nsec 500,000,000.
        return Json{{"sec", nanos / 1'000'000'000}, {"nsec", nanos % 1'000'000'000}};
      };
      json["dataStartTime"] = time(playback.startNanos);
      json["dataEndTime"] = time(playback.endNanos);
    }
  }
  json["sessionId"] = sessionId;
  return Dump(json);
}

std::string PlaybackStateMessage(PlaybackStatus status, uint64_t currentNanos, float speed,
                                 bool didSeek, std::string_view requestId) {
  // Operation at 0, status at 1, time at 2 to 9, speed at 10 to 13, seek flag at 14, id length at
  // 15 to 18, then the id. The id "ab" gives 21 bytes with a length of 2.
  std::string bytes(kPlaybackStateHeaderSize, '\0');
  bytes[0] = static_cast<char>(kOpPlaybackState);
  bytes[1] = static_cast<char>(status);
  std::memcpy(bytes.data() + 2, &currentNanos, sizeof currentNanos);
  std::memcpy(bytes.data() + 10, &speed, sizeof speed);
  bytes[14] = didSeek ? 1 : 0;
  const auto idLength = static_cast<uint32_t>(requestId.size());
  std::memcpy(bytes.data() + 15, &idLength, sizeof idLength);
  bytes.append(requestId);
  return bytes;
}

std::string AdvertiseJson(std::span<const Channel> channels) {
  Json list = Json::array();
  for (const Channel& channel : channels) {
    Json item;
    item["id"] = channel.id;
    item["topic"] = channel.topic;
    item["encoding"] = channel.encoding;
    item["schemaName"] = channel.schemaName;
    item["schema"] = channel.schema;
    item["schemaEncoding"] = channel.schemaEncoding;
    // The field is left out, not sent as an empty object.
    if (!channel.metadata.empty()) {
      Json metadata = Json::object();
      for (const auto& [key, value] : channel.metadata) metadata[key] = value;
      item["metadata"] = std::move(metadata);
    }
    list.push_back(std::move(item));
  }
  Json json;
  json["op"] = "advertise";
  json["channels"] = std::move(list);
  return Dump(json);
}

std::string StatusJson(StatusLevel level, std::string_view message, std::string_view id) {
  Json json;
  json["op"] = "status";
  json["level"] = static_cast<int>(level);
  json["message"] = message;
  if (!id.empty()) json["id"] = id;
  return Dump(json);
}

std::array<uint8_t, kMessageDataHeaderSize> MessageDataHeader(uint32_t subscriptionId,
                                                              uint64_t logTimeNanos) {
  std::array<uint8_t, kMessageDataHeaderSize> bytes{};
  bytes[0] = kOpMessageData;
  // The id takes bytes 1 to 4 and the time 5 to 12, neither aligned, hence memcpy and not a cast
  // pointer. The payload follows at 13.
  std::memcpy(bytes.data() + 1, &subscriptionId, sizeof subscriptionId);
  std::memcpy(bytes.data() + 5, &logTimeNanos, sizeof logTimeNanos);
  return bytes;
}

std::array<uint8_t, kTimeMessageSize> TimeMessage(uint64_t nanos) {
  std::array<uint8_t, kTimeMessageSize> bytes{};
  bytes[0] = kOpTime;
  std::memcpy(bytes.data() + 1, &nanos, sizeof nanos);
  return bytes;
}

ClientRequest ParseTextMessage(std::string_view text) {
  // With exceptions off, bad input yields a discarded value, which has to be tested before
  // anything else is asked of it.
  const Json message = Json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (message.is_discarded()) return Refuse("Malformed message: not JSON");
  if (!message.is_object()) return Refuse("Malformed message: not a JSON object");
  const auto op = message.find("op");
  if (op == message.end() || !op->is_string()) {
    return Refuse("Malformed message: no string field \"op\"");
  }
  // Refers to the string inside message, so no copy is made and it lasts as long as message does.
  const std::string& name = op->get_ref<const std::string&>();
  if (name == "subscribe") return ParseSubscribe(message);
  if (name == "unsubscribe") return ParseUnsubscribe(message);
  for (const Unoffered& unoffered : kUnoffered) {
    if (name == unoffered.op) {
      return Refuse("Operation \"" + name + "\" needs capability \"" +
                    std::string(unoffered.capability) + "\", which this server does not offer");
    }
  }
  // A client's text comes back in the status, cut to a readable length.
  constexpr size_t kShownOp = 64;
  // The cut counts bytes and may split a UTF-8 character; Dump replaces the broken piece when the
  // reason goes out through StatusJson.
  return Refuse("Unrecognized client opcode \"" + name.substr(0, kShownOp) + "\"");
}

namespace {

ClientRequest ParsePlaybackControl(std::span<const uint8_t> bytes) {
  const std::string malformed = "Malformed playback control request: ";
  // Every fixed offset read below lies within these 19 bytes, so this check must stay first.
  if (bytes.size() < kPlaybackControlHeaderSize) {
    return Refuse(malformed + std::to_string(bytes.size()) + " bytes, at least " +
                  std::to_string(kPlaybackControlHeaderSize) + " expected");
  }
  uint32_t idLength = 0;
  std::memcpy(&idLength, bytes.data() + 15, sizeof idLength);
  const std::size_t follow = bytes.size() - kPlaybackControlHeaderSize;
  // The length must match exactly: an id of 4 bytes needs a message of 23. Bytes left over are
  // refused like missing ones, and the claimed length is never used to read before it is compared.
  if (idLength != follow) {
    return Refuse(malformed + "its request id is said to be " + std::to_string(idLength) +
                  " bytes, " + std::to_string(follow) + " follow");
  }
  if (idLength == 0) return Refuse(malformed + "no request id");
  ClientRequest request;
  PlaybackRequest& playback = request.playback;
  playback.id.assign(reinterpret_cast<const char*>(bytes.data()) + kPlaybackControlHeaderSize,
                     idLength);
  constexpr size_t kShownId = 64;
  // Dumping the id as a JSON string quotes it and escapes control characters, so the client's
  // bytes cannot garble the status text.
  const std::string which =
      "Playback control request " + Dump(Json(playback.id.substr(0, kShownId))) + ": ";
  if (bytes[1] > 1) {
    return Refuse(which + "unknown command " + std::to_string(bytes[1]) + " (0 play, 1 pause)");
  }
  playback.play = bytes[1] == 0;
  std::memcpy(&playback.speed, bytes.data() + 2, sizeof playback.speed);
  // Both tests are needed: NaN is not <= 0, and infinity is positive.
  if (!std::isfinite(playback.speed) || playback.speed <= 0) {
    return Refuse(which + "the speed must be a positive number");
  }
  if (bytes[6] > 1) return Refuse(which + "the seek flag is " + std::to_string(bytes[6]));
  playback.seek = bytes[6] == 1;
  // Copied whether or not the flag is set; it has a meaning only when seek is true.
  std::memcpy(&playback.seekNanos, bytes.data() + 7, sizeof playback.seekNanos);
  // Set last, once all checks have passed.
  request.kind = ClientRequest::Kind::kPlayback;
  return request;
}

}  // namespace

ClientRequest ParseBinaryMessage(std::span<const uint8_t> bytes) {
  // The switch reads the first byte, which an empty message does not have.
  if (bytes.empty()) return Refuse("Malformed binary message: empty");
  switch (bytes[0]) {
    case kOpPlaybackControl:
      return ParsePlaybackControl(bytes);
    case 0x01:
      return Refuse(
          "Binary operation 0x01 (client message data) needs capability \"clientPublish\", which "
          "this server does not offer");
    case 0x02:
      return Refuse(
          "Binary operation 0x02 (service call request) needs capability \"services\", which "
          "this server does not offer");
    default: {
      static constexpr char kHex[] = "0123456789abcdef";
      // One digit for each half of the byte: 0xa7 gives 'a' and '7'.
      const std::string op = {kHex[bytes[0] >> 4], kHex[bytes[0] & 0xF]};
      return Refuse("Unrecognized binary client opcode 0x" + op);
    }
  }
}

}  // namespace live
