// A Foxglove WebSocket server on a thread of its own: it publishes, and
// takes playback control requests for whoever steers the run.
//
// Clients connect with either subprotocol name (foxglove.websocket.v1,
// foxglove.sdk.v1) and get the one chosen back; an upgrade that offers
// neither is refused with 400, and a request that is no upgrade goes to the
// HTTP hook (http_hook.h). A client gets serverInfo (capability "time"), an
// advertise of every channel known, and the current time; then it
// subscribes and gets, for each subscription, the messages its channel keeps
// (latest_messages.h) and then the live ones as they come. A malformed,
// unknown or unoffered client message gets a status error and changes
// nothing.
//
// Each client has a bounded outbox (client_outbox.h): a client that reads
// too slowly loses its oldest data messages, and at most once per
// warningInterval a status warning says how many; a client that cannot even
// take its control messages is disconnected. Nothing here ever waits for a
// client. What is queued for a client goes out many frames to a write.
//
// Its parts: http_connection.h (a connection until its upgrade), session.h
// (one client), session_stream.h and websocket_frame.h (what goes out on a
// client's socket), live_server_impl.h (the acceptor, the feed's pump and
// the tick).
//
// Threads: Start, Clients, Port and Stop may be called from any thread;
// everything else only on the network thread, that is from the feed's
// Drain, from Post or from the HTTP handler.
#ifndef HOST_LIVE_LIVE_SERVER_H_
#define HOST_LIVE_LIVE_SERVER_H_

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "host/live/foxglove_protocol.h"
#include "host/live/http_hook.h"

namespace live {

class LiveServer;

// The server's bounds (the README's resource budget quotes them).
inline constexpr std::size_t kMaxClients = 16;  // LiveServerOptions::maxClients
inline constexpr std::size_t kMaxWaitingConnections = 32;
inline constexpr std::size_t kMaxRequestHeader = 16 * 1024;
inline constexpr std::size_t kMaxRequestBody = 64 * 1024;
inline constexpr std::chrono::seconds kRequestTimeout{5};
inline constexpr std::chrono::seconds kResponseTimeout{10};
// Client messages are small JSON texts; anything bigger is not one of ours.
inline constexpr std::size_t kMaxClientMessage = 64 * 1024;
inline constexpr std::size_t kClientControlLimit = 256;

// Where the server's channels and messages come from. The server calls
// Drain on its thread when woken through WakeFd, every tick, after each
// client message, and before it greets a new client, so that the client's
// advertise is current.
class Feed {
 public:
  virtual ~Feed() = default;
  // Moves a little of what is pending into the server (AddChannels,
  // Publish, ...) and says whether it moved anything: the server lets its
  // clients' writes run between steps, so that a burst of records does not
  // fill a fast client's outbox at once.
  virtual bool Drain(LiveServer& server) = 0;
  // Readable when there is something to drain after Sleep().
  virtual int WakeFd() const = 0;
  // The server is about to look a last time and then wait on WakeFd.
  virtual void Sleep() = 0;
  // The server woke up: clears WakeFd.
  virtual void Woken() = 0;
};

struct LiveServerOptions {
  std::string address = "127.0.0.1";
  uint16_t port = 0;  // 0: a free port (see Port())
  std::string name = "robothost";
  std::size_t clientDataLimit = 8192;                    // data messages queued per client
  std::size_t clientControlLimit = kClientControlLimit;  // control messages queued per client
  // WebSocket clients at once, and connections before their upgrade: the
  // next is refused with 503.
  std::size_t maxClients = kMaxClients;
  std::size_t maxConnections = kMaxWaitingConnections;
  // A request (or an upgrade) must arrive whole within requestTimeout of
  // the connection or the answer before; an answer, or a write to a client,
  // must be taken within responseTimeout. Otherwise the connection closes.
  std::chrono::milliseconds requestTimeout = kRequestTimeout;
  std::chrono::milliseconds responseTimeout = kResponseTimeout;
  // One line for the operator, at most once a second: a client or
  // connection was refused. Called on the network thread.
  std::function<void(const std::string&)> log;
  std::chrono::milliseconds warningInterval{1000};
  std::chrono::milliseconds tick{100};
  HttpHandler http;  // empty: 404 for every plain request
  Feed* feed = nullptr;
  // A playback control request, on the network thread: "" when taken (the
  // answer follows with SendPlaybackState), else the text of the status
  // error the client is sent. Refused unless SetPlaybackOffer offered it.
  std::function<std::string(const PlaybackRequest& request)> playback;
};

class LiveServer {
 public:
  // Listens and starts the network thread; null with error set to one line
  // when the address cannot be used.
  static std::unique_ptr<LiveServer> Start(const LiveServerOptions& options, std::string& error);
  ~LiveServer();  // Stop()
  LiveServer(const LiveServer&) = delete;
  LiveServer& operator=(const LiveServer&) = delete;

  uint16_t Port() const;
  // Clients past their handshake and not yet gone.
  uint32_t Clients() const { return clients_.load(std::memory_order_acquire); }
  // Drains the feed a last time, gives clients a moment to take what is
  // queued and a close, and joins the network thread. Idempotent.
  void Stop();

  // Runs fn on the network thread.
  void Post(std::function<void(LiveServer&)> fn);

  // The rest on the network thread only (the feed's Drain, Post, the HTTP handler).
  // Adds channels (ids up to kMaxChannelId not used before) and advertises
  // them to every client.
  static constexpr uint32_t kMaxChannelId = UINT16_MAX;
  void AddChannels(std::vector<Channel> channels);
  // From now on the channel keeps the last `count` messages published on
  // it (0: none), and a client that subscribes to it is sent them at once.
  void KeepLatest(uint32_t channelId, std::size_t count);
  // True when some client subscribes to the channel.
  bool Subscribed(uint32_t channelId) const;
  // True when a message of the channel would be sent or kept: a feed can
  // leave out encoding one nobody takes.
  bool Wanted(uint32_t channelId) const;
  // Sends the message to every client subscribed to the channel, and keeps
  // it if the channel keeps messages.
  void Publish(uint32_t channelId, uint64_t logTimeNanos, std::string_view payload);
  // Sends a Time message to every client when nanos is later than the last
  // one sent: the clock never goes back.
  void AdvanceTime(uint64_t nanos);
  // A warning to every client, sent as it comes: a caller throttles its own.
  void WarnAll(std::string_view id, std::string_view message);
  // What serverInfo offers from now on: the clients greeted before are sent
  // it again.
  void SetPlaybackOffer(PlaybackOffer offer);
  // A playback state message to every client that has sent a playback
  // control request.
  void SendPlaybackState(std::string bytes);
  // The time jumps (a seek, back or ahead): every client is sent it now,
  // and AdvanceTime goes on from it.
  void SeekTime(uint64_t nanos);

  class Impl;

 private:
  explicit LiveServer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
  std::atomic<uint32_t> clients_{0};
  friend class Impl;
};

}  // namespace live

#endif  // HOST_LIVE_LIVE_SERVER_H_
