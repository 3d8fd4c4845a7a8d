/*
 * Serves one WebSocket client: it accepts the upgrade, reads requests one after another, keeps the
 * client's subscriptions and sends what is queued for it. Outgoing bytes have two sources, the
 * frames the library leaves in the stream and the messages in the outbox, and both leave through
 * Write, which has one socket write in flight at a time and is called again when that ends.
 * Pending handlers hold a shared pointer, so the session outlives its removal from the server
 * until they have run. Leaving (giving back subscriptions) and shutting the socket are separate
 * steps, and an ending may reach either of them twice.
 */
#include "host/live/session.h"

#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <cstring>
#include <string_view>
#include <utility>
#include <vector>

#include "host/live/websocket_frame.h"

namespace live {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;

// What a session sends in one write at most: a burst of small messages
// goes out in one system call rather than one each.
constexpr std::size_t kWriteBatch = 64 * 1024;

// "7" or "7, 9, 12".
std::string IdList(const std::vector<uint32_t>& ids) {
  std::string list;
  for (const uint32_t id : ids) {
    if (!list.empty()) list += ", ";
    list += std::to_string(id);
  }
  return list;
}

}  // namespace

// The slot is held until the session is destroyed, not just until it leaves, so a client with
// handlers still pending keeps counting as one of the bounded clients.
Session::Session(LiveServer::Impl& server, beast::tcp_stream&& stream, std::string subprotocol,
                 std::unique_ptr<Slot> slot)
    : server_(server),
      ws_(std::move(stream)),
      subprotocol_(std::move(subprotocol)),
      outbox_(server.Options().clientDataLimit, server.Options().clientControlLimit),
      slot_(std::move(slot)) {}

void Session::Start(http::request<http::string_body> request) {
  request_ = std::move(request);
  // A plain this is enough, since the stream is part of the session. A shared pointer here would
  // make the session own itself and never be destroyed.
  ws_.next_layer().written_ = [this] { Write(); };
  websocket::stream_base::timeout timeout =
      websocket::stream_base::timeout::suggested(beast::role_type::server);
  // Only the handshake's limit is replaced; the idle limit and the keep-alive pings stay as the
  // library suggests for a server.
  timeout.handshake_timeout = server_.Options().requestTimeout;
  ws_.set_option(timeout);
  ws_.set_option(websocket::stream_base::decorator(
      [protocol = subprotocol_](websocket::response_type& response) {
        response.set(http::field::sec_websocket_protocol, protocol);
        response.set(http::field::server, "robothost");
      }));
  // A longer message makes the read fail, and OnRead then ends the session.
  ws_.read_message_max(kMaxClientMessage);
  ws_.async_accept(request_, [self = shared_from_this()](beast::error_code error) {
    if (error) {
      // The library's refusal goes out, then the connection closes.
      self->ws_.next_layer().tornDown_ = true;
      // Write sends the held bytes, and its completion calls Write again. That call finds nothing
      // left and, as tornDown_ is set, shuts the socket.
      self->Write();
      return;
    }
    // The upgrade's headers are not needed again.
    self->request_ = {};
    self->server_.Greet(self);
  });
}

void Session::CloseSocket() {
  beast::error_code ignored;
  beast::get_lowest_layer(ws_).socket().close(ignored);
}

void Session::SendText(std::string text, Queue queue) {
  OutMessage message;
  message.kind = OutMessage::Kind::kText;
  message.body = std::make_shared<const std::string>(std::move(text));
  Send(std::move(message), queue);
}

// The two queues treat a lack of room differently: data messages are dropped and counted for Check
// to report, while a control message that finds no room ends the connection. A caller must
// therefore expect gone_ to be set afterwards.
void Session::Send(OutMessage message, Queue queue) {
  if (gone_) return;
  if (queue == Queue::kData) {
    outbox_.PushData(std::move(message));
  } else if (!outbox_.PushControl(std::move(message))) {
    Drop();
    return;
  }
  WriteSoon();
}

// Gives the caller a queued message to fill in place. The write is only posted, so it cannot start
// before the caller returns to the io_context; the message must be complete by then. Null once the
// client has left.
OutMessage* Session::NewData() {
  if (gone_) return nullptr;
  WriteSoon();
  return &outbox_.NewData();
}

void Session::WriteSoon() {
  // A write in flight calls Write when it ends, and a posted one takes whatever is queued by the
  // time it runs, so a burst of messages needs one post.
  if (writing_ || writeDue_) return;
  writeDue_ = true;
  net::post(ws_.get_executor(), [self = shared_from_this()] {
    self->writeDue_ = false;
    self->Write();
  });
}

void Session::QueueTime() {
  const std::optional<uint64_t>& time = server_.Time();
  if (gone_ || !time || timeQueued_ == time) return;
  timeQueued_ = time;
  const auto bytes = TimeMessage(*time);
  // NewData cannot return null here, because gone_ was tested above.
  OutMessage& message = *NewData();
  message.kind = OutMessage::Kind::kBinary;
  std::memcpy(message.prefix.data(), bytes.data(), bytes.size());
  message.prefixSize = bytes.size();
}

void Session::Check(std::chrono::steady_clock::time_point now) {
  // The limit applies to each batch, not to the connection. Shutting the socket makes the stuck
  // write fail, and its handler repeats Shut and Leave without effect.
  if (writing_ && now - writeStarted_ > server_.Options().responseTimeout) {
    Shut();
    Leave();
    return;
  }
  // Losses add up until the next warning is due: after one warning, 3 and then 4 messages dropped
  // within the interval are reported later as 7.
  dropped_ += outbox_.TakeDropped();
  if (dropped_ == 0 || now - lastWarning_ < server_.Options().warningInterval) return;
  lastWarning_ = now;
  const std::string text = "Send buffer limit reached: " + std::to_string(dropped_) +
                           " messages dropped, the oldest first (the client reads too slowly)";
  dropped_ = 0;
  SendText(StatusJson(StatusLevel::kWarning, text, "robothost.dropped"), Queue::kControl);
}

void Session::Read() {
  ws_.async_read(buffer_, [self = shared_from_this()](beast::error_code error, std::size_t) {
    self->OnRead(error);
  });
}

// Discards nothing: Write empties the outbox first, over several batches if need be, and only then
// adds the close frame.
void Session::Close() {
  closing_ = true;
  Write();
}

void Session::Leave() {
  if (gone_) return;
  gone_ = true;
  // Takes this session out of the server's subscriber counts exactly once, as gone_ guards against
  // a second call.
  for (const auto& [channelId, subscription] : subscriptionOf_) {
    server_.SessionUnsubscribed(channelId);
  }
  subscriptionOf_.clear();
  channelOf_.clear();
  if (greeted_) server_.Gone(this);
}

// Ends the connection at once; what is still queued is not sent.
void Session::Drop() {
  CloseSocket();
  Leave();
}

// Sends the library's frames and then what the outbox holds, as much as
// fits one batch, in one write; after the outbox a close when closing.
// Nothing follows a close frame, and once the library is done with the
// connection and everything is out, the socket is shut.
void Session::Write() {
  // out_ must stay unchanged while a write is in flight, as the socket reads from it, so this test
  // comes before the clear.
  if (writing_ || shut_) return;
  SessionStream& stream = ws_.next_layer();
  out_.clear();
  if (!closeSent_) {
    out_.swap(stream.held_);
    closeSent_ = stream.closeHeld_;
  }
  stream.held_.clear();
  // The size is tested before a message is added and messages are not split: a batch of 60,000
  // bytes still takes one of 10,000 and goes out slightly above the 65,536.
  while (!closeSent_ && !gone_ && out_.size() < kWriteBatch) {
    const OutMessage* next = outbox_.Front();
    if (next == nullptr) break;
    AppendFrame(out_, next->kind == OutMessage::Kind::kText ? FrameKind::kText : FrameKind::kBinary,
                next->Prefix(), next->Body());
    outbox_.PopFront();
  }
  // An empty out_ means that the outbox had nothing left in this round, so the close frame follows
  // every queued message.
  if (out_.empty() && closing_ && !closeSent_) {
    closeSent_ = true;
    AppendCloseFrame(out_, websocket::close_code::going_away);
  }
  if (out_.empty()) {
    if (stream.tornDown_) Shut();
    return;
  }
  writing_ = true;
  writeStarted_ = std::chrono::steady_clock::now();
  // Writes to the socket beneath the WebSocket stream, since out_ already holds finished frames.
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

void Session::Shut() {
  shut_ = true;
  beast::error_code ignored;
  beast::get_lowest_layer(ws_).socket().shutdown(tcp::socket::shutdown_both, ignored);
  CloseSocket();
}

void Session::OnRead(beast::error_code error) {
  if (error) {
    // The client's own close arrives here as an error too. The socket is left open, so that the
    // library's closing frame can still go out through Write.
    Leave();
    return;
  }
  const std::string bytes = beast::buffers_to_string(buffer_.data());
  // The next read appends to this buffer, so the message must be removed first.
  buffer_.consume(buffer_.size());
  const ClientRequest request =
      ws_.got_text()
          ? ParseTextMessage(bytes)
          : ParseBinaryMessage({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()});
  Apply(request);
  // The feed sees the new subscriptions at once (it may leave out what
  // nobody subscribes to).
  server_.DrainStep();
  // Applying the request may have dropped the client, for example over a full control queue;
  // reading then stops.
  if (!gone_) Read();
}

void Session::Status(StatusLevel level, const std::string& text) {
  SendText(StatusJson(level, text), Queue::kControl);
}

// The statuses of one request are one per kind, each naming every id it
// concerns: a request that names many channels cannot overflow the
// client's control queue with its answers.
void Session::Apply(const ClientRequest& request) {
  switch (request.kind) {
    case ClientRequest::Kind::kRefused:
      Status(StatusLevel::kError, request.reason);
      return;
    case ClientRequest::Kind::kPlayback:
      speaksPlayback_ = true;
      if (const std::string refusal = server_.Playback(request.playback); !refusal.empty()) {
        Status(StatusLevel::kError, refusal);
      }
      return;
    case ClientRequest::Kind::kSubscribe: {
      std::vector<uint32_t> used;
      std::vector<uint32_t> unknown;
      std::vector<uint32_t> twice;
      // Each entry is checked against those accepted before it, in the same request too. With
      // channels 7 and 8 available and no earlier subscriptions, the pairs 1 to 7, 1 to 8 and 2 to
      // 7 give one subscription, a used id 1 and a channel 7 named twice.
      for (const auto& [id, channelId] : request.subscriptions) {
        if (channelOf_.count(id) != 0) {
          used.push_back(id);
        } else if (!server_.HasChannel(channelId)) {
          unknown.push_back(channelId);
        } else if (subscriptionOf_.count(channelId) != 0) {
          twice.push_back(channelId);
        } else {
          // The two maps are each other's inverse and change together with the server's count. The
          // HasChannel test must come first, because SessionSubscribed indexes by channel id
          // without a check.
          channelOf_[id] = channelId;
          subscriptionOf_[channelId] = id;
          server_.SessionSubscribed(channelId);
          server_.SendLatest(*this, channelId, id);
        }
      }
      if (!used.empty()) {
        const bool many = used.size() > 1;
        Status(StatusLevel::kError, std::string("Client subscription id") + (many ? "s " : " ") +
                                        IdList(used) + (many ? " were" : " was") +
                                        " already used; ignoring subscription" + (many ? "s" : ""));
      }
      if (!unknown.empty()) {
        const bool many = unknown.size() > 1;
        Status(StatusLevel::kWarning, std::string("Channel") + (many ? "s " : " ") +
                                          IdList(unknown) + (many ? " are" : " is") +
                                          " not available; ignoring subscription" +
                                          (many ? "s" : ""));
      }
      if (!twice.empty()) {
        const bool many = twice.size() > 1;
        Status(StatusLevel::kWarning, std::string("Client already subscribed to channel") +
                                          (many ? "s " : " ") + IdList(twice) +
                                          "; ignoring subscription" + (many ? "s" : ""));
      }
      return;
    }
    case ClientRequest::Kind::kUnsubscribe: {
      std::vector<uint32_t> missing;
      for (const uint32_t id : request.subscriptionIds) {
        const auto it = channelOf_.find(id);
        if (it == channelOf_.end()) {
          missing.push_back(id);
          continue;
        }
        // The channelOf_ entry goes last, as the channel id is read from it until then. An id
        // repeated in the request is found missing the second time, so the count drops only once.
        subscriptionOf_.erase(it->second);
        server_.SessionUnsubscribed(it->second);
        channelOf_.erase(it);
      }
      if (!missing.empty()) {
        const bool many = missing.size() > 1;
        Status(StatusLevel::kWarning,
               std::string("Client subscription id") + (many ? "s " : " ") + IdList(missing) +
                   " did not exist; ignoring unsubscription" + (many ? "s" : ""));
      }
      return;
    }
  }
}

}  // namespace live
