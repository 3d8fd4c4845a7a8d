// A TCP connection of the live server until it asks for the WebSocket
// upgrade: plain requests are answered by the HTTP hook (http_hook.h), one
// after the other; an upgrade that offers one of our subprotocols becomes
// a Session, any other is refused with 400.
#ifndef HOST_LIVE_HTTP_CONNECTION_H_
#define HOST_LIVE_HTTP_CONNECTION_H_

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "host/live/live_server.h"
#include "host/live/live_server_impl.h"

namespace live {

class HttpConnection : public std::enable_shared_from_this<HttpConnection> {
 public:
  // Holds its place among the server's connections (slot) until it is
  // destroyed or upgraded.
  HttpConnection(LiveServer::Impl& server, boost::asio::ip::tcp::socket socket,
                 std::unique_ptr<Slot> slot);

  // Reads the next request.
  void Read();
  void CloseSocket();

 private:
  using Request = boost::beast::http::request<boost::beast::http::string_body>;

  void OnRead(boost::beast::error_code error);
  void Upgrade(Request request);
  void Respond(const Request& request);
  // Answers with a short text of our own.
  void Refuse(boost::beast::http::status status, unsigned version, std::string_view text);
  void Write(bool keepAlive);
  void Shutdown();

  LiveServer::Impl& server_;
  boost::beast::tcp_stream stream_;
  boost::beast::flat_buffer buffer_;
  std::optional<boost::beast::http::request_parser<boost::beast::http::string_body>> parser_;
  // The answer's body is a view: of body_, or of bytes that outlive the
  // server (HttpResponse::sharedBody), which every connection sends
  // without a copy.
  boost::beast::http::response<boost::beast::http::span_body<const char>> response_;
  std::string body_;
  std::unique_ptr<Slot> slot_;
};

}  // namespace live

#endif  // HOST_LIVE_HTTP_CONNECTION_H_
