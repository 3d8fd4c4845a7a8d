// The live server's own state and its scheduling (live_server.h): the
// acceptor, the feed's pump, the tick, the channels and the sessions. The
// sessions and connections call back into it; only the network thread
// touches it.
#ifndef HOST_LIVE_LIVE_SERVER_IMPL_H_
#define HOST_LIVE_LIVE_SERVER_IMPL_H_

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "host/live/latest_messages.h"
#include "host/live/live_server.h"

namespace live {

class Session;
class HttpConnection;

// A place among the server's bounded clients or connections, held by what
// uses it and given back when that is destroyed. The count is shared, so
// that a session destroyed after the server's state (by the handlers the
// io_context destroys) still has it.
class Slot {
 public:
  explicit Slot(std::shared_ptr<std::size_t> count) : count_(std::move(count)) { ++*count_; }
  ~Slot() { --*count_; }
  Slot(const Slot&) = delete;
  Slot& operator=(const Slot&) = delete;

 private:
  std::shared_ptr<std::size_t> count_;
};

class LiveServer::Impl {
 public:
  Impl(LiveServer* owner, LiveServerOptions options)
      : owner_(owner),
        options_(std::move(options)),
        acceptor_(ioc_),
        retryAccept_(ioc_),
        tick_(ioc_),
        stopDeadline_(ioc_),
        linger_(ioc_),
        wake_(ioc_) {}

  bool Listen(std::string& error);
  void Run() {
    thread_ = std::thread([this] { ioc_.run(); });
  }
  void Stop();

  void Accept();
  void Tick();
  // Drains the feed step by step, then sleeps until it wakes the server.
  void Pump();
  // Not const: the feed drains into this server through owner_.
  bool DrainStep() {  // NOLINT(readability-make-member-function-const)
    return options_.feed != nullptr && options_.feed->Drain(*owner_);
  }
  void DrainAll() {
    while (DrainStep()) {
    }
  }

  // Sessions.
  void Greet(const std::shared_ptr<Session>& session);
  void Gone(Session* session);
  // Only for channels added (HasChannel).
  void SessionSubscribed(uint32_t channelId) { ++subscribers_[channelId]; }
  void SessionUnsubscribed(uint32_t channelId) { --subscribers_[channelId]; }
  bool HasChannel(uint32_t channelId) const { return channelIds_.count(channelId) != 0; }
  const LiveServerOptions& Options() const { return options_; }
  HttpResponse Answer(const HttpRequest& request) const;
  // A place for a new client or connection, or null when all are taken.
  std::unique_ptr<Slot> ClientSlot();
  std::unique_ptr<Slot> ConnectionSlot();
  // Tells the operator, at most once a second, that something was refused.
  void Refused(const std::string& what);
  // The latest time sent (AdvanceTime).
  const std::optional<uint64_t>& Time() const { return time_; }

  void AddChannels(std::vector<Channel> channels);
  bool Subscribed(uint32_t channelId) const {
    return channelId < subscribers_.size() && subscribers_[channelId] != 0;
  }
  bool Wanted(uint32_t channelId) const {
    return Subscribed(channelId) || latest_.Keeps(channelId);
  }
  void KeepLatest(uint32_t channelId, std::size_t count) { latest_.Keep(channelId, count); }
  void Publish(uint32_t channelId, uint64_t logTimeNanos, std::string_view payload);
  // What the channel keeps, to a session that has just subscribed to it.
  void SendLatest(Session& session, uint32_t channelId, uint32_t subscriptionId) const;
  void AdvanceTime(uint64_t nanos);
  void WarnAll(std::string_view id, std::string_view message);
  void SetPlaybackOffer(PlaybackOffer offer);
  void SendPlaybackState(std::string bytes);
  void SeekTime(uint64_t nanos);
  // A client's playback control request: "" or the status error's text.
  std::string Playback(const PlaybackRequest& request) const;

  LiveServer* owner_;
  LiveServerOptions options_;
  // Declared first: destroyed last, after everything that uses it.
  boost::asio::io_context ioc_;
  boost::asio::ip::tcp::acceptor acceptor_;
  boost::asio::steady_timer retryAccept_;
  boost::asio::steady_timer tick_;
  boost::asio::steady_timer stopDeadline_;
  boost::asio::steady_timer linger_;
  boost::asio::posix::stream_descriptor wake_;
  std::thread thread_;
  std::atomic<bool> stopped_{false};
  bool stopping_ = false;
  bool ticking_ = false;
  bool lingered_ = false;  // Pump found nothing and looks again in a moment
  uint16_t port_ = 0;
  std::string sessionId_;

  std::vector<std::shared_ptr<Session>> sessions_;
  // Connections before their upgrade, so that Stop can close them.
  std::vector<std::weak_ptr<HttpConnection>> connections_;
  std::vector<Channel> channels_;
  std::unordered_map<uint32_t, std::size_t> channelIds_;  // id -> index in channels_
  std::vector<uint32_t> subscribers_;                     // by channel id: sessions subscribed
  LatestMessages latest_;
  std::optional<uint64_t> time_;
  PlaybackOffer playback_;

  std::shared_ptr<std::size_t> clientSlots_ = std::make_shared<std::size_t>(0);
  std::shared_ptr<std::size_t> connectionSlots_ = std::make_shared<std::size_t>(0);
  std::chrono::steady_clock::time_point lastRefusal_{};
  uint64_t refusedUntold_ = 0;
};

}  // namespace live

#endif  // HOST_LIVE_LIVE_SERVER_IMPL_H_
