#include "host/live/live_server.h"

#include <unistd.h>

#include <boost/asio/post.hpp>
#include <boost/beast/core.hpp>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <string_view>
#include <utility>

#include "host/live/http_connection.h"
#include "host/live/live_server_impl.h"
#include "host/live/session.h"
#include "host/sinks/sink_handover.h"

namespace live {
namespace {

namespace beast = boost::beast;
namespace net = boost::asio;
using tcp = net::ip::tcp;
using SteadyClock = std::chrono::steady_clock;

// How long the feed's pump waits for more before it goes to sleep.
constexpr auto kLinger = host::kHandoverLinger;
// How long Stop gives clients to take what is queued and the close.
constexpr auto kStopGrace = std::chrono::milliseconds(1000);
constexpr auto kRefusalLineInterval = std::chrono::seconds(1);
constexpr std::string_view kTooManyConnections =
    "HTTP/1.1 503 Service Unavailable\r\nServer: robothost\r\n"
    "Content-Type: text/plain; charset=utf-8\r\nConnection: close\r\nContent-Length: 38\r\n\r\n"
    "Too many connections; try again later\n";

// One Message Data for a session: a small payload is copied into the
// outbox's own slot, a large one (held in body) shared.
void SendData(Session& session, uint32_t subscription, uint64_t logTimeNanos,
              std::string_view payload, const std::shared_ptr<const std::string>& body) {
  const auto header = MessageDataHeader(subscription, logTimeNanos);
  if (!body) {
    OutMessage& message = *session.NewData();
    message.kind = OutMessage::Kind::kBinary;
    std::memcpy(message.prefix.data(), header.data(), header.size());
    std::memcpy(message.prefix.data() + header.size(), payload.data(), payload.size());
    message.prefixSize = header.size() + payload.size();
    return;
  }
  OutMessage message;
  message.kind = OutMessage::Kind::kBinary;
  std::memcpy(message.prefix.data(), header.data(), header.size());
  message.prefixSize = header.size();
  message.body = body;
  session.Send(std::move(message), Session::Queue::kData);
}

}  // namespace

bool LiveServer::Impl::Listen(std::string& error) {
  beast::error_code code;
  const net::ip::address address = net::ip::make_address(options_.address, code);
  if (code) {
    error = "'" + options_.address + "' is not a numeric IP address";
    return false;
  }
  const tcp::endpoint endpoint(address, options_.port);
  const std::string where = endpoint.address().is_v6()
                                ? "[" + options_.address + "]:" + std::to_string(options_.port)
                                : options_.address + ":" + std::to_string(options_.port);
  acceptor_.open(endpoint.protocol(), code);
  if (!code) acceptor_.set_option(net::socket_base::reuse_address(true), code);
  if (!code) acceptor_.bind(endpoint, code);
  if (!code) acceptor_.listen(net::socket_base::max_listen_connections, code);
  if (code) {
    error = "cannot listen on " + where + ": " + code.message();
    return false;
  }
  port_ = acceptor_.local_endpoint().port();
  sessionId_ = std::to_string(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                  std::chrono::system_clock::now().time_since_epoch())
                                  .count());
  if (options_.feed != nullptr) {
    const int fd = dup(options_.feed->WakeFd());
    if (fd < 0) {
      error = std::string("cannot watch the hand-over: ") + std::strerror(errno);
      return false;
    }
    wake_.assign(fd);
  }
  Accept();
  if (options_.feed != nullptr) Pump();
  return true;
}

void LiveServer::Impl::Accept() {
  acceptor_.async_accept([this](beast::error_code error, tcp::socket socket) {
    if (stopping_) return;
    if (error) {
      // Out of descriptors, say: try again a little later rather than spin.
      retryAccept_.expires_after(std::chrono::milliseconds(100));
      retryAccept_.async_wait([this](beast::error_code waited) {
        if (!waited && !stopping_) Accept();
      });
      return;
    }
    std::unique_ptr<Slot> slot = ConnectionSlot();
    if (!slot) {
      // Nothing is read from it: the answer fits the new socket's buffer
      // whole, and the socket is closed at once.
      beast::error_code ignored;
      socket.non_blocking(true, ignored);
      socket.send(net::buffer(kTooManyConnections), 0, ignored);
      socket.shutdown(tcp::socket::shutdown_both, ignored);
      socket.close(ignored);
      Refused("a connection: " + std::to_string(options_.maxConnections) +
              " connections are waiting for their requests");
      Accept();
      return;
    }
    beast::error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    auto connection = std::make_shared<HttpConnection>(*this, std::move(socket), std::move(slot));
    std::erase_if(connections_, [](const auto& held) { return held.expired(); });
    connections_.push_back(connection);
    connection->Read();
    Accept();
  });
}

std::unique_ptr<Slot> LiveServer::Impl::ClientSlot() {
  if (*clientSlots_ >= options_.maxClients) return nullptr;
  return std::make_unique<Slot>(clientSlots_);
}

std::unique_ptr<Slot> LiveServer::Impl::ConnectionSlot() {
  if (*connectionSlots_ >= options_.maxConnections) return nullptr;
  return std::make_unique<Slot>(connectionSlots_);
}

void LiveServer::Impl::Refused(const std::string& what) {
  const SteadyClock::time_point now = SteadyClock::now();
  if (now - lastRefusal_ < kRefusalLineInterval) {
    ++refusedUntold_;
    return;
  }
  lastRefusal_ = now;
  std::string line = "refused " + what;
  if (refusedUntold_ != 0) {
    line += " (and " + std::to_string(refusedUntold_) + " refused since the last line)";
  }
  refusedUntold_ = 0;
  if (options_.log) options_.log(line);
}

// Ticks only while there are clients: with none, the thread sleeps until
// one connects.
void LiveServer::Impl::Tick() {
  if (ticking_) return;
  ticking_ = true;
  tick_.expires_after(options_.tick);
  tick_.async_wait([this](beast::error_code error) {
    ticking_ = false;
    if (error || stopping_) return;
    if (sessions_.empty()) {
      // The last client has gone: what was handed over for it is dropped.
      DrainAll();
      return;
    }
    DrainStep();
    const SteadyClock::time_point now = SteadyClock::now();
    for (const std::shared_ptr<Session>& session : sessions_) {
      if (!session->Gone()) session->Check(now);
    }
    Tick();
  });
}

void LiveServer::Impl::Pump() {
  if (stopping_) return;
  const auto again = [this] { net::post(ioc_, [this] { Pump(); }); };
  if (DrainStep()) {
    lingered_ = false;
    return again();
  }
  // A robot on the virtual clock hands records over every few microseconds:
  // a look a moment later (a timer; the thread sleeps meanwhile) finds more,
  // and the robot never pays for waking this thread. In real time the
  // second look finds nothing and the thread sleeps until the next record.
  if (!lingered_) {
    lingered_ = true;
    linger_.expires_after(kLinger);
    linger_.async_wait([this](beast::error_code error) {
      if (!error) Pump();
    });
    return;
  }
  lingered_ = false;
  options_.feed->Sleep();
  // The last look: a push before Sleep() did not wake the server.
  if (DrainStep()) {
    options_.feed->Woken();
    return again();
  }
  wake_.async_wait(net::posix::descriptor_base::wait_read, [this](beast::error_code error) {
    if (error || stopping_) return;
    options_.feed->Woken();
    Pump();
  });
}

void LiveServer::Impl::Greet(const std::shared_ptr<Session>& session) {
  if (stopping_) return;
  DrainAll();
  sessions_.push_back(session);
  Tick();
  session->Greeted();
  owner_->clients_.fetch_add(1, std::memory_order_acq_rel);
  session->SendText(ServerInfoJson(options_.name, sessionId_, playback_), Session::Queue::kControl);
  session->SendText(AdvertiseJson(channels_), Session::Queue::kControl);
  session->QueueTime();
  session->Read();
}

void LiveServer::Impl::Gone(Session* session) {
  owner_->clients_.fetch_sub(1, std::memory_order_acq_rel);
  // Removed later: the caller may be iterating over the sessions.
  net::post(ioc_, [this, session] {
    std::erase_if(sessions_, [session](const auto& held) { return held.get() == session; });
    if (stopping_ && sessions_.empty()) ioc_.stop();
  });
}

HttpResponse LiveServer::Impl::Answer(const HttpRequest& request) const {
  if (options_.http) return options_.http(request);
  return HttpResponse();
}

void LiveServer::Impl::AddChannels(std::vector<Channel> channels) {
  std::vector<Channel> added;
  for (Channel& channel : channels) {
    if (channel.id > kMaxChannelId || channelIds_.count(channel.id) != 0) continue;
    channelIds_[channel.id] = channels_.size();
    if (subscribers_.size() <= channel.id) subscribers_.resize(channel.id + 1);
    channels_.push_back(channel);
    added.push_back(std::move(channel));
  }
  if (added.empty()) return;
  const std::string advertise = AdvertiseJson(added);
  for (const std::shared_ptr<Session>& session : sessions_) {
    session->SendText(advertise, Session::Queue::kControl);
  }
}

void LiveServer::Impl::Publish(uint32_t channelId, uint64_t logTimeNanos,
                               std::string_view payload) {
  if (!Wanted(channelId)) return;
  const bool small = kMessageDataHeaderSize + payload.size() <= OutMessage::kInlineSize;
  // A larger payload is copied once, for every client and the kept ones.
  std::shared_ptr<const std::string> body;
  if (!small) body = std::make_shared<const std::string>(payload);
  latest_.Add(channelId, logTimeNanos, payload, body);
  if (!Subscribed(channelId)) return;
  for (const std::shared_ptr<Session>& session : sessions_) {
    const std::optional<uint32_t> subscription = session->SubscriptionFor(channelId);
    if (!subscription || session->Gone()) continue;
    session->QueueTime();
    SendData(*session, *subscription, logTimeNanos, payload, body);
  }
}

void LiveServer::Impl::SendLatest(Session& session, uint32_t channelId,
                                  uint32_t subscriptionId) const {
  latest_.ForEach(channelId, [&](const LatestMessages::Message& kept) {
    if (session.Gone()) return;
    session.QueueTime();
    SendData(session, subscriptionId, kept.logTimeNanos, kept.Payload(), kept.shared);
  });
}

// A client is sent the time only before a message that needs it
// (Session::QueueTime): one that subscribes to nothing, or does not read,
// does not collect a queue of them.
void LiveServer::Impl::AdvanceTime(uint64_t nanos) {
  if (time_ && nanos <= *time_) return;
  time_ = nanos;
}

void LiveServer::Impl::WarnAll(std::string_view id, std::string_view message) {
  const std::string status = StatusJson(StatusLevel::kWarning, message, id);
  for (const std::shared_ptr<Session>& session : sessions_) {
    session->SendText(status, Session::Queue::kControl);
  }
}

void LiveServer::Impl::SetPlaybackOffer(PlaybackOffer offer) {
  playback_ = std::move(offer);
  // Clients greeted before are told again what the server offers now.
  const std::string info = ServerInfoJson(options_.name, sessionId_, playback_);
  for (const std::shared_ptr<Session>& session : sessions_) {
    session->SendText(info, Session::Queue::kControl);
  }
}

void LiveServer::Impl::SendPlaybackState(std::string bytes) {
  OutMessage message;
  message.kind = OutMessage::Kind::kBinary;
  message.body = std::make_shared<const std::string>(std::move(bytes));
  for (const std::shared_ptr<Session>& session : sessions_) {
    if (session->SpeaksPlayback()) session->Send(message, Session::Queue::kControl);
  }
}

void LiveServer::Impl::SeekTime(uint64_t nanos) {
  time_ = nanos;
  for (const std::shared_ptr<Session>& session : sessions_) session->QueueTime();
}

std::string LiveServer::Impl::Playback(const PlaybackRequest& request) const {
  if (!playback_.offered || !options_.playback) {
    return "Binary operation 0x03 (playback control) needs capability \"playbackControl\", which "
           "this server does not offer";
  }
  return options_.playback(request);
}

void LiveServer::Impl::Stop() {
  if (stopped_.exchange(true)) return;
  net::post(ioc_, [this] {
    stopping_ = true;
    beast::error_code ignored;
    acceptor_.close(ignored);
    retryAccept_.cancel();
    tick_.cancel();
    linger_.cancel();
    DrainAll();
    wake_.cancel(ignored);
    for (const std::shared_ptr<Session>& session : sessions_) session->Close();
    if (sessions_.empty()) {
      ioc_.stop();
      return;
    }
    stopDeadline_.expires_after(kStopGrace);
    stopDeadline_.async_wait([this](beast::error_code) { ioc_.stop(); });
  });
  if (thread_.joinable()) thread_.join();
  // The network thread is gone: whatever is still open is closed here, so
  // that no client waits for a server that no longer answers.
  for (const std::shared_ptr<Session>& session : sessions_) session->CloseSocket();
  for (const auto& held : connections_) {
    if (const auto connection = held.lock()) connection->CloseSocket();
  }
}

LiveServer::LiveServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

std::unique_ptr<LiveServer> LiveServer::Start(const LiveServerOptions& options,
                                              std::string& error) {
  std::unique_ptr<LiveServer> server(new LiveServer(nullptr));
  server->impl_ = std::make_unique<Impl>(server.get(), options);
  if (!server->impl_->Listen(error)) {
    server->impl_->stopped_ = true;
    return nullptr;
  }
  server->impl_->Run();
  return server;
}

LiveServer::~LiveServer() {
  Stop();
}

uint16_t LiveServer::Port() const {
  return impl_->port_;
}
void LiveServer::Stop() {
  impl_->Stop();
}

void LiveServer::Post(std::function<void(LiveServer&)> fn) {
  net::post(impl_->ioc_, [this, fn = std::move(fn)] { fn(*this); });
}

void LiveServer::AddChannels(std::vector<Channel> channels) {
  impl_->AddChannels(std::move(channels));
}
void LiveServer::KeepLatest(uint32_t channelId, std::size_t count) {
  impl_->KeepLatest(channelId, count);
}
bool LiveServer::Subscribed(uint32_t channelId) const {
  return impl_->Subscribed(channelId);
}
bool LiveServer::Wanted(uint32_t channelId) const {
  return impl_->Wanted(channelId);
}
void LiveServer::Publish(uint32_t channelId, uint64_t logTimeNanos, std::string_view payload) {
  impl_->Publish(channelId, logTimeNanos, payload);
}
void LiveServer::AdvanceTime(uint64_t nanos) {
  impl_->AdvanceTime(nanos);
}
void LiveServer::WarnAll(std::string_view id, std::string_view message) {
  impl_->WarnAll(id, message);
}
void LiveServer::SetPlaybackOffer(PlaybackOffer offer) {
  impl_->SetPlaybackOffer(std::move(offer));
}
void LiveServer::SendPlaybackState(std::string bytes) {
  impl_->SendPlaybackState(std::move(bytes));
}
void LiveServer::SeekTime(uint64_t nanos) {
  impl_->SeekTime(nanos);
}

}  // namespace live
