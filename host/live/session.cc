#include "host/live/session.h"

#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <string_view>
#include <utility>

#include "host/live/live_server_impl.h"
#include "host/live/websocket_frame.h"

namespace live {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;

// Client messages are small JSON texts; anything bigger is not one of ours.
constexpr std::size_t kClientMessageLimit = 64 * 1024;
// What a session sends in one write at most: a burst of small messages
// goes out in one system call rather than one each.
constexpr std::size_t kWriteBatch = 64 * 1024;

}  // namespace

Session::Session(LiveServer::Impl& server, beast::tcp_stream&& stream, std::string subprotocol)
    : server_(server),
      ws_(std::move(stream)),
      subprotocol_(std::move(subprotocol)),
      outbox_(server.Options().clientDataLimit, server.Options().clientControlLimit) {}

void Session::Start(http::request<http::string_body> request) {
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

OutMessage* Session::NewData() {
  if (gone_) return nullptr;
  WriteSoon();
  return &outbox_.NewData();
}

void Session::WriteSoon() {
  if (writing_ || writeDue_) return;
  writeDue_ = true;
  net::post(ws_.get_executor(), [self = shared_from_this()] {
    self->writeDue_ = false;
    self->Write();
  });
}

void Session::WarnOfDrops(std::chrono::steady_clock::time_point now) {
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

void Session::Close() {
  closing_ = true;
  Write();
}

void Session::Leave() {
  if (gone_) return;
  gone_ = true;
  for (const auto& [channelId, subscription] : subscriptionOf_) {
    server_.SessionUnsubscribed(channelId);
  }
  subscriptionOf_.clear();
  channelOf_.clear();
  if (greeted_) server_.Gone(this);
}

void Session::Drop() {
  CloseSocket();
  Leave();
}

// Sends the library's frames and then what the outbox holds, as much as
// fits one batch, in one write; after the outbox a close when closing.
// Nothing follows a close frame, and once the library is done with the
// connection and everything is out, the socket is shut.
void Session::Write() {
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
    AppendFrame(out_, next->kind == OutMessage::Kind::kText ? FrameKind::kText : FrameKind::kBinary,
                next->Prefix(), next->Body());
    outbox_.PopFront();
  }
  if (out_.empty() && closing_ && !closeSent_) {
    closeSent_ = true;
    AppendCloseFrame(out_, websocket::close_code::going_away);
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

void Session::Shut() {
  shut_ = true;
  beast::error_code ignored;
  beast::get_lowest_layer(ws_).socket().shutdown(tcp::socket::shutdown_both, ignored);
  CloseSocket();
}

void Session::OnRead(beast::error_code error) {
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

void Session::Status(StatusLevel level, const std::string& text) {
  SendText(StatusJson(level, text), Queue::kControl);
}

void Session::Apply(const ClientRequest& request) {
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

}  // namespace live
