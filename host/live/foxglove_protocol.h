// The Foxglove WebSocket protocol of a publish-only server: the messages it
// sends (JSON in text frames, binary ones in binary frames) and the client
// messages it understands. Pure functions, no I/O, so every byte can be
// checked without a socket.
//
// Server -> client: serverInfo, advertise, status (JSON); Message Data
// (0x01: u32 subscription, u64 log time in ns, payload) and Time (0x02: u64
// ns), every integer little-endian.
// Client -> server: subscribe {subscriptions:[{id,channelId}]} and
// unsubscribe {subscriptionIds:[...]}; with capability playbackControl the
// playback control request (0x03), answered by a playback state (0x05).
// Everything else is refused with a reason: the server offers no
// capability that a client could use to publish, call services or read
// parameters.
#ifndef HOST_LIVE_FOXGLOVE_PROTOCOL_H_
#define HOST_LIVE_FOXGLOVE_PROTOCOL_H_

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace live {

// The two names of the same wire protocol: older clients know only the
// first, newer ones (and PlotJuggler) offer only the second.
inline constexpr std::string_view kSubprotocolV1 = "foxglove.websocket.v1";
inline constexpr std::string_view kSubprotocolSdk = "foxglove.sdk.v1";

// The first name in the client's offer that the server speaks, exactly as
// offered, or nothing. Each header value is a comma-separated list; the
// header may come several times.
std::optional<std::string_view> ChooseSubprotocol(std::span<const std::string_view> headerValues);

// One channel as advertised: schema is the schema text itself (ros2msg and
// the other text encodings).
struct Channel {
  uint32_t id = 0;
  std::string topic;
  std::string encoding;
  std::string schemaName;
  std::string schemaEncoding;
  std::string schema;
  std::vector<std::pair<std::string, std::string>> metadata;
};

enum class StatusLevel : int { kInfo = 0, kWarning = 1, kError = 2 };

// What a client may steer, in serverInfo: capability playbackControl (and
// its older name, rangedPlayback) with the data's range when it can seek,
// and the metadata "robothost.control" naming the controls that apply
// ("pause resume speed seek").
struct PlaybackOffer {
  bool offered = false;
  bool range = false;  // dataStartTime, dataEndTime
  uint64_t startNanos = 0;
  uint64_t endNanos = 0;
  std::string controls;
};

std::string ServerInfoJson(std::string_view name, std::string_view sessionId,
                           const PlaybackOffer& playback = {});
std::string AdvertiseJson(std::span<const Channel> channels);
// id: a status with the same id replaces the older one in clients; "" for none.
std::string StatusJson(StatusLevel level, std::string_view message, std::string_view id = {});

inline constexpr uint8_t kOpMessageData = 0x01;
inline constexpr uint8_t kOpTime = 0x02;
inline constexpr uint8_t kOpPlaybackControl = 0x03;  // client -> server
inline constexpr uint8_t kOpPlaybackState = 0x05;
// Op, command, speed, seek flag, seek time, id length: before the id.
inline constexpr std::size_t kPlaybackControlHeaderSize = 19;
inline constexpr std::size_t kPlaybackStateHeaderSize = 19;

enum class PlaybackStatus : uint8_t { kPlaying = 0, kPaused = 1, kBuffering = 2, kEnded = 3 };

// requestId: the request answered; empty for a state sent unasked.
std::string PlaybackStateMessage(PlaybackStatus status, uint64_t currentNanos, float speed,
                                 bool didSeek, std::string_view requestId);
inline constexpr std::size_t kMessageDataHeaderSize = 13;
inline constexpr std::size_t kTimeMessageSize = 9;

// The bytes before the payload of a Message Data.
std::array<uint8_t, kMessageDataHeaderSize> MessageDataHeader(uint32_t subscriptionId,
                                                              uint64_t logTimeNanos);
std::array<uint8_t, kTimeMessageSize> TimeMessage(uint64_t nanos);

// A client message, decoded and checked as a whole: when anything in it is
// wrong, it is a kRefused with the reason and nothing of it is used.
struct PlaybackRequest {
  bool play = false;  // else pause
  float speed = 1.0f;
  bool seek = false;
  uint64_t seekNanos = 0;
  std::string id;
};

struct ClientRequest {
  enum class Kind { kSubscribe, kUnsubscribe, kPlayback, kRefused };
  Kind kind = Kind::kRefused;
  std::vector<std::pair<uint32_t, uint32_t>> subscriptions;  // {subscription id, channel id}
  std::vector<uint32_t> subscriptionIds;                     // unsubscribe
  PlaybackRequest playback;
  std::string reason;  // kRefused: the status text
};

ClientRequest ParseTextMessage(std::string_view text);
ClientRequest ParseBinaryMessage(std::span<const uint8_t> bytes);

}  // namespace live

#endif  // HOST_LIVE_FOXGLOVE_PROTOCOL_H_
