// One WebSocket client of the live server, from its accepted handshake on:
// its subscriptions, its outbox (client_outbox.h), and the writes that
// drain it. Everything here runs on the network thread.
#ifndef HOST_LIVE_SESSION_H_
#define HOST_LIVE_SESSION_H_

#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

#include "host/live/client_outbox.h"
#include "host/live/foxglove_protocol.h"
#include "host/live/live_server.h"
#include "host/live/live_server_impl.h"
#include "host/live/session_stream.h"

namespace live {

class Session : public std::enable_shared_from_this<Session> {
 public:
  enum class Queue { kData, kControl };

  // Holds its place among the server's clients (slot) until it is
  // destroyed.
  Session(LiveServer::Impl& server, boost::beast::tcp_stream&& stream, std::string subprotocol,
          std::unique_ptr<Slot> slot);

  // Answers the upgrade request; the server greets the client once the
  // handshake is done.
  void Start(boost::beast::http::request<boost::beast::http::string_body> request);

  bool Gone() const { return gone_; }
  // The client has sent a playback control request: it reads playback
  // states (a client that does not may take one for an error).
  bool SpeaksPlayback() const { return speaksPlayback_; }
  void Greeted() { greeted_ = true; }
  void CloseSocket();

  std::optional<uint32_t> SubscriptionFor(uint32_t channelId) const {
    const auto it = subscriptionOf_.find(channelId);
    if (it == subscriptionOf_.end()) return std::nullopt;
    return it->second;
  }

  void SendText(std::string text, Queue queue);
  void Send(OutMessage message, Queue queue);
  // A data message built in place (ClientOutbox::NewData); null once the
  // client has gone.
  OutMessage* NewData();

  // Queues the server's time unless the client has been sent it already.
  void QueueTime();

  // Every tick: warns, at most once per interval, of the data messages
  // dropped, and closes the connection when a write has waited for the
  // client longer than the server allows.
  void Check(std::chrono::steady_clock::time_point now);

  void Read();
  // Sends what is queued, then a close.
  void Close();
  // Leaves the server: no more sends, its subscriptions are dropped.
  void Leave();

 private:
  // Written once the caller is done: what it sends at once goes out
  // together.
  void WriteSoon();
  void Write();
  void Drop();
  void Shut();
  void OnRead(boost::beast::error_code error);
  void Status(StatusLevel level, const std::string& text);
  void Apply(const ClientRequest& request);

  LiveServer::Impl& server_;
  boost::beast::websocket::stream<SessionStream> ws_;
  std::string subprotocol_;
  boost::beast::http::request<boost::beast::http::string_body> request_;
  ClientOutbox outbox_;
  std::string out_;  // being written
  boost::beast::flat_buffer buffer_;
  bool writing_ = false;
  bool writeDue_ = false;
  bool closing_ = false;
  bool closeSent_ = false;
  bool shut_ = false;
  bool gone_ = false;
  bool greeted_ = false;
  bool speaksPlayback_ = false;
  std::unordered_map<uint32_t, uint32_t> channelOf_;       // subscription id -> channel id
  std::unordered_map<uint32_t, uint32_t> subscriptionOf_;  // channel id -> subscription id
  uint64_t dropped_ = 0;
  std::chrono::steady_clock::time_point lastWarning_{};
  std::chrono::steady_clock::time_point writeStarted_{};
  std::optional<uint64_t> timeQueued_;
  std::unique_ptr<Slot> slot_;
};

}  // namespace live

#endif  // HOST_LIVE_SESSION_H_
