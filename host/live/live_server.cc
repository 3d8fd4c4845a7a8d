#include "host/live/live_server.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <cstring>
#include <functional>
#include <optional>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <utility>

#include "host/live/client_outbox.h"

namespace live {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;
using SteadyClock = std::chrono::steady_clock;

constexpr std::size_t kHttpHeaderLimit = 16 * 1024;
constexpr std::size_t kHttpBodyLimit = 64 * 1024;
// Client messages are small JSON texts; anything bigger is not one of ours.
constexpr std::size_t kClientMessageLimit = 64 * 1024;
// How long the feed's pump waits for more before it goes to sleep.
constexpr auto kLinger = std::chrono::milliseconds(1);
constexpr int kClientSendBuffer = 64 * 1024;
constexpr auto kHttpReadTimeout = std::chrono::seconds(30);
// How long Stop gives clients to take what is queued and the close.
constexpr auto kStopGrace = std::chrono::milliseconds(1000);
constexpr std::string_view kRefusedBody =
    "This is a Foxglove WebSocket server: offer subprotocol foxglove.websocket.v1 or "
    "foxglove.sdk.v1\n";

std::string_view View(beast::string_view text) {
  return {text.data(), text.size()};
}

}  // namespace

class Session;
namespace {
class HttpConnection;
}  // namespace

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

  void AddChannels(std::vector<Channel> channels);
  bool Subscribed(uint32_t channelId) const {
    return channelId < subscribers_.size() && subscribers_[channelId] != 0;
  }
  void Publish(uint32_t channelId, uint64_t logTimeNanos, std::string_view payload);
  void AdvanceTime(uint64_t nanos);
  void WarnAll(std::string_view id, std::string_view message);

  LiveServer* owner_;
  LiveServerOptions options_;
  // Declared first: destroyed last, after everything that uses it.
  net::io_context ioc_;
  tcp::acceptor acceptor_;
  net::steady_timer retryAccept_;
  net::steady_timer tick_;
  net::steady_timer stopDeadline_;
  net::steady_timer linger_;
  net::posix::stream_descriptor wake_;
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
  std::optional<uint64_t> time_;
};

namespace {

// What a session sends in one write at most: a burst of small messages
// goes out in one system call rather than one each.
constexpr std::size_t kWriteBatch = 64 * 1024;
// The WebSocket library's own frames held for sending beyond this: a
// client that sends pings but does not read.
constexpr std::size_t kLibraryBytesLimit = 64 * 1024;

// The WebSocket stream's next layer: reads go to the socket, and what the
// WebSocket library writes itself (its handshake response, pongs, keep-alive
// pings, close replies) is kept for the session, which sends it between its
// own frames. The session frames and writes its messages itself, many in
// one write; the library writes each frame in one call, so its bytes are
// whole frames.
class SessionStream {
 public:
  using executor_type = beast::tcp_stream::executor_type;

  explicit SessionStream(beast::tcp_stream&& stream) : stream_(std::move(stream)) {}

  executor_type get_executor() { return stream_.get_executor(); }
  beast::tcp_stream& next_layer() { return stream_; }
  const beast::tcp_stream& next_layer() const { return stream_; }

  template <class Buffers, class Token>
  auto async_read_some(const Buffers& buffers, Token&& token) {
    return stream_.async_read_some(buffers, std::forward<Token>(token));
  }

  template <class Buffers, class Token>
  auto async_write_some(const Buffers& buffers, Token&& token) {
    return net::async_initiate<Token, void(beast::error_code, std::size_t)>(
        [this](auto handler, const Buffers& from) {
          std::size_t size = net::buffer_size(from);
          beast::error_code error;
          if (held_.size() + size > kLibraryBytesLimit) {
            error = net::error::no_buffer_space;
            size = 0;
          } else {
            // A close frame (FIN and opcode 8) ends what may be sent.
            if (size > 0 &&
                *static_cast<const uint8_t*>((*net::buffer_sequence_begin(from)).data()) == 0x88) {
              closeHeld_ = true;
            }
            const std::size_t at = held_.size();
            held_.resize(at + size);
            net::buffer_copy(net::buffer(held_.data() + at, size), from);
            if (written_) written_();
          }
          net::post(stream_.get_executor(),
                    beast::bind_front_handler(std::move(handler), error, size));
        },
        token, buffers);
  }

  // Called after the library has written something.
  std::function<void()> written_;
  // The library's bytes not yet sent.
  std::string held_;
  // They end with a close frame.
  bool closeHeld_ = false;
  // The library is done with the connection.
  bool tornDown_ = false;

 private:
  beast::tcp_stream stream_;
};

// The library's teardown after a close: the session shuts the socket once
// the close frame has gone out.
template <class Handler>
void async_teardown(beast::role_type, SessionStream& stream, Handler&& handler) {
  stream.tornDown_ = true;
  if (stream.written_) stream.written_();
  net::post(stream.get_executor(),
            beast::bind_front_handler(std::forward<Handler>(handler), beast::error_code()));
}

// Appends one unmasked WebSocket frame holding a and then b.
void AppendFrame(std::string& out, bool text, std::string_view a, std::string_view b) {
  const uint64_t size = a.size() + b.size();
  std::array<char, 10> header{};
  std::size_t used = 2;
  header[0] = static_cast<char>(text ? 0x81 : 0x82);
  if (size < 126) {
    header[1] = static_cast<char>(size);
  } else if (size <= 0xFFFF) {
    header[1] = 126;
    header[2] = static_cast<char>(size >> 8);
    header[3] = static_cast<char>(size & 0xFF);
    used = 4;
  } else {
    header[1] = 127;
    for (std::size_t i = 0; i < 8; ++i) header[2 + i] = static_cast<char>(size >> (56 - 8 * i));
    used = 10;
  }
  out.append(header.data(), used);
  out.append(a);
  out.append(b);
}

}  // namespace

// One WebSocket client, from its accepted handshake on.
class Session : public std::enable_shared_from_this<Session> {
 public:
  enum class Queue { kData, kControl };

  Session(LiveServer::Impl& server, beast::tcp_stream&& stream, std::string subprotocol)
      : server_(server),
        ws_(std::move(stream)),
        subprotocol_(std::move(subprotocol)),
        outbox_(server.Options().clientDataLimit, server.Options().clientControlLimit) {}

  void Start(http::request<http::string_body> request) {
    request_ = std::move(request);
    ws_.next_layer().written_ = [this] { Write(); };
    ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
    ws_.set_option(websocket::stream_base::decorator(
        [protocol = subprotocol_](websocket::response_type& response) {
          response.set(http::field::sec_websocket_protocol, protocol);
          response.set(http::field::server, "robothost");
        }));
    ws_.read_message_max(kClientMessageLimit);
    ws_.async_accept(request_, [self = shared_from_this()](beast::error_code error) {
      if (error) {
        // The library's refusal goes out, then the connection closes.
        self->ws_.next_layer().tornDown_ = true;
        self->Write();
        return;
      }
      self->server_.Greet(self);
    });
  }

  bool Gone() const { return gone_; }
  void Greeted() { greeted_ = true; }
  void CloseSocket() {
    beast::error_code ignored;
    beast::get_lowest_layer(ws_).socket().close(ignored);
  }

  std::optional<uint32_t> SubscriptionFor(uint32_t channelId) const {
    const auto it = subscriptionOf_.find(channelId);
    if (it == subscriptionOf_.end()) return std::nullopt;
    return it->second;
  }

  void SendText(std::string text, Queue queue) {
    OutMessage message;
    message.kind = OutMessage::Kind::kText;
    message.body = std::make_shared<const std::string>(std::move(text));
    Send(std::move(message), queue);
  }

  void Send(OutMessage message, Queue queue) {
    if (gone_) return;
    if (queue == Queue::kData) {
      outbox_.PushData(std::move(message));
    } else if (!outbox_.PushControl(std::move(message))) {
      Drop();
      return;
    }
    WriteSoon();
  }

  // A data message built in place (ClientOutbox::NewData); null once the
  // client has gone.
  OutMessage* NewData() {
    if (gone_) return nullptr;
    WriteSoon();
    return &outbox_.NewData();
  }

  // Written once the caller is done: what it sends at once goes out
  // together.
  void WriteSoon() {
    if (writing_ || writeDue_) return;
    writeDue_ = true;
    net::post(ws_.get_executor(), [self = shared_from_this()] {
      self->writeDue_ = false;
      self->Write();
    });
  }

  // Warns, at most once per interval, of the data messages dropped.
  void WarnOfDrops(SteadyClock::time_point now) {
    dropped_ += outbox_.TakeDropped();
    if (dropped_ == 0 || now - lastWarning_ < server_.Options().warningInterval) return;
    lastWarning_ = now;
    const std::string text = "Send buffer limit reached: " + std::to_string(dropped_) +
                             " messages dropped, the oldest first (the client reads too slowly)";
    dropped_ = 0;
    SendText(StatusJson(StatusLevel::kWarning, text, "robothost.dropped"), Queue::kControl);
  }

  void Read() {
    ws_.async_read(buffer_, [self = shared_from_this()](beast::error_code error, std::size_t) {
      self->OnRead(error);
    });
  }

  // Sends what is queued, then a close.
  void Close() {
    closing_ = true;
    Write();
  }

  // Leaves the server: no more sends, its subscriptions are dropped.
  void Leave() {
    if (gone_) return;
    gone_ = true;
    for (const auto& [channelId, subscription] : subscriptionOf_) {
      server_.SessionUnsubscribed(channelId);
    }
    subscriptionOf_.clear();
    channelOf_.clear();
    if (greeted_) server_.Gone(this);
  }

 private:
  void Drop() {
    CloseSocket();
    Leave();
  }

  // Sends the library's frames and then what the outbox holds, as much as
  // fits one batch, in one write; after the outbox a close when closing.
  // Nothing follows a close frame, and once the library is done with the
  // connection and everything is out, the socket is shut.
  void Write() {
    if (writing_ || shut_) return;
    SessionStream& stream = ws_.next_layer();
    out_.clear();
    if (!closeSent_) {
      out_.swap(stream.held_);
      closeSent_ = stream.closeHeld_;
    }
    stream.held_.clear();
    while (!closeSent_ && !gone_ && out_.size() < kWriteBatch) {
      const OutMessage* next = outbox_.Front();
      if (next == nullptr) break;
      AppendFrame(out_, next->kind == OutMessage::Kind::kText, next->Prefix(), next->Body());
      outbox_.PopFront();
    }
    if (out_.empty() && closing_ && !closeSent_) {
      closeSent_ = true;
      const uint16_t code = websocket::close_code::going_away;
      const char frame[] = {static_cast<char>(0x88), 2, static_cast<char>(code >> 8),
                            static_cast<char>(code & 0xFF)};
      out_.assign(frame, sizeof frame);
    }
    if (out_.empty()) {
      if (stream.tornDown_) Shut();
      return;
    }
    writing_ = true;
    net::async_write(beast::get_lowest_layer(ws_).socket(), net::buffer(out_),
                     [self = shared_from_this()](beast::error_code error, std::size_t) {
                       self->writing_ = false;
                       if (error) {
                         self->Shut();
                         self->Leave();
                         return;
                       }
                       self->Write();
                     });
  }

  void Shut() {
    shut_ = true;
    beast::error_code ignored;
    beast::get_lowest_layer(ws_).socket().shutdown(tcp::socket::shutdown_both, ignored);
    CloseSocket();
  }

  void OnRead(beast::error_code error) {
    if (error) {
      Leave();
      return;
    }
    const std::string bytes = beast::buffers_to_string(buffer_.data());
    buffer_.consume(buffer_.size());
    const ClientRequest request =
        ws_.got_text()
            ? ParseTextMessage(bytes)
            : ParseBinaryMessage({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()});
    Apply(request);
    // The feed sees the new subscriptions at once (it may leave out what
    // nobody subscribes to).
    server_.DrainStep();
    if (!gone_) Read();
  }

  void Status(StatusLevel level, const std::string& text) {
    SendText(StatusJson(level, text), Queue::kControl);
  }

  void Apply(const ClientRequest& request) {
    switch (request.kind) {
      case ClientRequest::Kind::kRefused:
        Status(StatusLevel::kError, request.reason);
        return;
      case ClientRequest::Kind::kSubscribe:
        for (const auto& [id, channelId] : request.subscriptions) {
          const std::string sub = std::to_string(id);
          const std::string channel = std::to_string(channelId);
          if (channelOf_.count(id) != 0) {
            Status(StatusLevel::kError,
                   "Client subscription id " + sub + " was already used; ignoring subscription");
          } else if (!server_.HasChannel(channelId)) {
            Status(StatusLevel::kWarning,
                   "Channel " + channel + " is not available; ignoring subscription");
          } else if (subscriptionOf_.count(channelId) != 0) {
            Status(StatusLevel::kWarning,
                   "Client already subscribed to channel " + channel + "; ignoring subscription");
          } else {
            channelOf_[id] = channelId;
            subscriptionOf_[channelId] = id;
            server_.SessionSubscribed(channelId);
          }
        }
        return;
      case ClientRequest::Kind::kUnsubscribe:
        for (const uint32_t id : request.subscriptionIds) {
          const auto it = channelOf_.find(id);
          if (it == channelOf_.end()) {
            Status(StatusLevel::kWarning, "Client subscription id " + std::to_string(id) +
                                              " did not exist; ignoring unsubscription");
            continue;
          }
          subscriptionOf_.erase(it->second);
          server_.SessionUnsubscribed(it->second);
          channelOf_.erase(it);
        }
        return;
    }
  }

  LiveServer::Impl& server_;
  websocket::stream<SessionStream> ws_;
  std::string subprotocol_;
  http::request<http::string_body> request_;
  ClientOutbox outbox_;
  std::string out_;  // being written
  beast::flat_buffer buffer_;
  bool writing_ = false;
  bool writeDue_ = false;
  bool closing_ = false;
  bool closeSent_ = false;
  bool shut_ = false;
  bool gone_ = false;
  bool greeted_ = false;
  std::unordered_map<uint32_t, uint32_t> channelOf_;       // subscription id -> channel id
  std::unordered_map<uint32_t, uint32_t> subscriptionOf_;  // channel id -> subscription id
  uint64_t dropped_ = 0;
  SteadyClock::time_point lastWarning_{};
};

namespace {

// A TCP connection until it asks for the upgrade: plain requests are
// answered by the HTTP hook, one after the other.
class HttpConnection : public std::enable_shared_from_this<HttpConnection> {
 public:
  HttpConnection(LiveServer::Impl& server, tcp::socket socket)
      : server_(server), stream_(std::move(socket)) {}

  void CloseSocket() {
    beast::error_code ignored;
    stream_.socket().close(ignored);
  }

  void Read() {
    parser_.emplace();
    parser_->header_limit(kHttpHeaderLimit);
    parser_->body_limit(kHttpBodyLimit);
    stream_.expires_after(kHttpReadTimeout);
    http::async_read(
        stream_, buffer_, *parser_,
        [self = shared_from_this()](beast::error_code error, std::size_t) { self->OnRead(error); });
  }

 private:
  void OnRead(beast::error_code error) {
    if (error) {
      Shutdown();
      return;
    }
    http::request<http::string_body> request = parser_->release();
    if (websocket::is_upgrade(request)) {
      Upgrade(std::move(request));
    } else {
      Respond(request);
    }
  }

  void Upgrade(http::request<http::string_body> request) {
    std::vector<std::string_view> offered;
    const auto [first, last] = request.equal_range(http::field::sec_websocket_protocol);
    for (auto field = first; field != last; ++field) offered.push_back(View(field->value()));
    const std::optional<std::string_view> chosen = ChooseSubprotocol(offered);
    if (!chosen) {
      response_ = {http::status::bad_request, request.version()};
      response_.set(http::field::server, "robothost");
      response_.set(http::field::content_type, "text/plain; charset=utf-8");
      response_.body() = kRefusedBody;
      response_.keep_alive(false);
      response_.prepare_payload();
      Write(false);
      return;
    }
    stream_.expires_never();
    // A small kernel buffer keeps what a slow client has not read in its
    // outbox, where the oldest goes first, instead of seconds of it in the
    // kernel, where it only delays the client.
    beast::error_code ignored;
    stream_.socket().set_option(net::socket_base::send_buffer_size(kClientSendBuffer), ignored);
    auto session = std::make_shared<Session>(server_, std::move(stream_), std::string(*chosen));
    session->Start(std::move(request));
  }

  void Respond(const http::request<http::string_body>& request) {
    HttpRequest asked;
    asked.method = std::string(View(request.method_string()));
    asked.target = std::string(View(request.target()));
    for (const auto& field : request) {
      asked.headers.emplace_back(std::string(View(field.name_string())),
                                 std::string(View(field.value())));
    }
    asked.body = request.body();
    HttpResponse answer;
    try {
      answer = server_.Answer(asked);
      response_ = {};
      response_.result(answer.status);
    } catch (const std::exception&) {
      answer = HttpResponse{500, "text/plain; charset=utf-8", "Internal server error\n", {}};
      response_ = {};
      response_.result(http::status::internal_server_error);
    }
    response_.version(request.version());
    response_.set(http::field::server, "robothost");
    for (const auto& [name, value] : answer.headers) response_.set(name, value);
    response_.set(http::field::content_type, answer.contentType);
    response_.body() = std::move(answer.body);
    response_.keep_alive(request.keep_alive());
    response_.prepare_payload();
    if (request.method() == http::verb::head) response_.body().clear();
    Write(request.keep_alive());
  }

  void Write(bool keepAlive) {
    stream_.expires_after(kHttpReadTimeout);
    http::async_write(stream_, response_,
                      [self = shared_from_this(), keepAlive](beast::error_code error, std::size_t) {
                        if (error || !keepAlive) {
                          self->Shutdown();
                        } else {
                          self->Read();
                        }
                      });
  }

  void Shutdown() {
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
  }

  LiveServer::Impl& server_;
  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  http::response<http::string_body> response_;
};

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
    beast::error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    auto connection = std::make_shared<HttpConnection>(*this, std::move(socket));
    std::erase_if(connections_, [](const auto& held) { return held.expired(); });
    connections_.push_back(connection);
    connection->Read();
    Accept();
  });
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
      if (!session->Gone()) session->WarnOfDrops(now);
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
  session->SendText(ServerInfoJson(options_.name, sessionId_), Session::Queue::kControl);
  session->SendText(AdvertiseJson(channels_), Session::Queue::kControl);
  if (time_) {
    OutMessage message;
    message.kind = OutMessage::Kind::kBinary;
    const auto bytes = TimeMessage(*time_);
    std::memcpy(message.prefix.data(), bytes.data(), bytes.size());
    message.prefixSize = bytes.size();
    session->Send(std::move(message), Session::Queue::kData);
  }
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
  if (!Subscribed(channelId)) return;
  const bool small = kMessageDataHeaderSize + payload.size() <= OutMessage::kInlineSize;
  // A larger payload is copied once, for every client.
  std::shared_ptr<const std::string> body;
  if (!small) body = std::make_shared<const std::string>(payload);
  for (const std::shared_ptr<Session>& session : sessions_) {
    const std::optional<uint32_t> subscription = session->SubscriptionFor(channelId);
    if (!subscription) continue;
    OutMessage* message = session->NewData();
    if (message == nullptr) continue;
    message->kind = OutMessage::Kind::kBinary;
    const auto header = MessageDataHeader(*subscription, logTimeNanos);
    std::memcpy(message->prefix.data(), header.data(), header.size());
    message->prefixSize = header.size();
    if (small) {
      std::memcpy(message->prefix.data() + header.size(), payload.data(), payload.size());
      message->prefixSize += payload.size();
    } else {
      message->body = body;
    }
  }
}

void LiveServer::Impl::AdvanceTime(uint64_t nanos) {
  if (time_ && nanos <= *time_) return;
  time_ = nanos;
  const auto bytes = TimeMessage(nanos);
  for (const std::shared_ptr<Session>& session : sessions_) {
    OutMessage* message = session->NewData();
    if (message == nullptr) continue;
    message->kind = OutMessage::Kind::kBinary;
    std::memcpy(message->prefix.data(), bytes.data(), bytes.size());
    message->prefixSize = bytes.size();
  }
}

void LiveServer::Impl::WarnAll(std::string_view id, std::string_view message) {
  const std::string status = StatusJson(StatusLevel::kWarning, message, id);
  for (const std::shared_ptr<Session>& session : sessions_) {
    session->SendText(status, Session::Queue::kControl);
  }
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

// --- LiveServer ---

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
bool LiveServer::Subscribed(uint32_t channelId) const {
  return impl_->Subscribed(channelId);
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

}  // namespace live
