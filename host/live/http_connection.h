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

#include "host/live/live_server.h"

namespace live {

class HttpConnection : public std::enable_shared_from_this<HttpConnection> {
 public:
  HttpConnection(LiveServer::Impl& server, boost::asio::ip::tcp::socket socket);

  // Reads the next request.
  void Read();
  void CloseSocket();

 private:
  using Request = boost::beast::http::request<boost::beast::http::string_body>;

  void OnRead(boost::beast::error_code error);
  void Upgrade(Request request);
  void Respond(const Request& request);
  void Write(bool keepAlive);
  void Shutdown();

  LiveServer::Impl& server_;
  boost::beast::tcp_stream stream_;
  boost::beast::flat_buffer buffer_;
  std::optional<boost::beast::http::request_parser<boost::beast::http::string_body>> parser_;
  boost::beast::http::response<boost::beast::http::string_body> response_;
};

}  // namespace live

#endif  // HOST_LIVE_HTTP_CONNECTION_H_
