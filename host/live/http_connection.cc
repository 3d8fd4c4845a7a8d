/*
 * Serves one accepted socket: Read takes in a request, OnRead sends it to Upgrade or Respond, and
 * Write either loops back to Read or ends the connection. One operation is started at a time, and
 * its handler holds a shared pointer to the connection, which keeps the object, its buffers and
 * its slot alive until it completes. A successful upgrade moves the stream into a Session, after
 * which this object starts nothing more.
 */
#include "host/live/http_connection.h"

#include <boost/beast/websocket.hpp>
#include <chrono>
#include <exception>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/live/foxglove_protocol.h"
#include "host/live/live_server_impl.h"
#include "host/live/session.h"

namespace live {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;

constexpr int kClientSendBuffer = 64 * 1024;
constexpr std::string_view kRefusedBody =
    "This is a Foxglove WebSocket server: offer subprotocol foxglove.websocket.v1 or "
    "foxglove.sdk.v1\n";

std::string_view View(beast::string_view text) {
  return {text.data(), text.size()};
}

}  // namespace

HttpConnection::HttpConnection(LiveServer::Impl& server, tcp::socket socket,
                               std::unique_ptr<Slot> slot)
    : server_(server), stream_(std::move(socket)), slot_(std::move(slot)) {}

void HttpConnection::CloseSocket() {
  // Errors are ignored, as the socket may be closed already. An operation still pending completes
  // with an error and ends in Shutdown.
  beast::error_code ignored;
  stream_.socket().close(ignored);
}

void HttpConnection::Read() {
  // A parser handles a single message, so each request gets a new one. The buffer is kept, because
  // it may already hold the start of the next request.
  parser_.emplace();
  parser_->header_limit(kMaxRequestHeader);
  parser_->body_limit(kMaxRequestBody);
  // Covers the idle wait between two requests on a kept connection as well as the reading itself.
  stream_.expires_after(server_.Options().requestTimeout);
  http::async_read(
      stream_, buffer_, *parser_,
      [self = shared_from_this()](beast::error_code error, std::size_t) { self->OnRead(error); });
}

void HttpConnection::OnRead(beast::error_code error) {
  if (error) {
    Shutdown();
    return;
  }
  Request request = parser_->release();
  if (websocket::is_upgrade(request)) {
    Upgrade(std::move(request));
  } else {
    Respond(request);
  }
}

void HttpConnection::Upgrade(Request request) {
  std::vector<std::string_view> offered;
  // The header may be repeated, so all its fields are gathered; the views point into request,
  // which must not be moved before the choice is made.
  const auto [first, last] = request.equal_range(http::field::sec_websocket_protocol);
  for (auto field = first; field != last; ++field) offered.push_back(View(field->value()));
  const std::optional<std::string_view> chosen = ChooseSubprotocol(offered);
  if (!chosen) {
    Refuse(http::status::bad_request, request.version(), kRefusedBody);
    return;
  }
  // Taken while the stream still speaks HTTP, so that a full server can answer with a status the
  // client understands.
  std::unique_ptr<Slot> clientSlot = server_.ClientSlot();
  if (!clientSlot) {
    const std::string most = std::to_string(server_.Options().maxClients);
    Refuse(http::status::service_unavailable, request.version(),
           "Too many clients: this server takes " + most + " at a time; try again later\n");
    server_.Refused("a WebSocket client: " + most + " clients are connected, the most it takes");
    return;
  }
  // Otherwise the deadline set in Read would go along with the stream and cut off the session.
  stream_.expires_never();
  // A small kernel buffer keeps what a slow client has not read in its
  // outbox, where the oldest goes first, instead of seconds of it in the
  // kernel, where it only delays the client.
  beast::error_code ignored;
  stream_.socket().set_option(net::socket_base::send_buffer_size(kClientSendBuffer), ignored);
  auto session = std::make_shared<Session>(server_, std::move(stream_), std::string(*chosen),
                                           std::move(clientSlot));
  session->Start(std::move(request));
}

void HttpConnection::Respond(const Request& request) {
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
    // Drops the fields of the previous answer on a kept connection.
    response_ = {};
    // Inside the try because a status number above 999 makes it throw.
    response_.result(answer.status);
  } catch (const std::exception&) {
    answer = HttpResponse{500, "text/plain; charset=utf-8", "Internal server error\n", {}, {}};
    response_ = {};
    response_.result(http::status::internal_server_error);
  }
  response_.version(request.version());
  response_.set(http::field::server, "robothost");
  for (const auto& [name, value] : answer.headers) response_.set(name, value);
  // Set after the answer's own headers, so it replaces a content type among them.
  response_.set(http::field::content_type, answer.contentType);
  body_ = std::move(answer.body);
  // The response only points at its body, so the bytes must last until the write completes: body_
  // is a member for that reason. A shared body is chosen by its pointer, so an empty one with a
  // non-null pointer still counts.
  const std::string_view body = answer.sharedBody.data() != nullptr ? answer.sharedBody : body_;
  response_.body() = {body.data(), body.size()};
  response_.keep_alive(request.keep_alive());
  response_.prepare_payload();
  // Emptied only after prepare_payload, so that the answer to HEAD states the length that GET
  // would have.
  if (request.method() == http::verb::head) response_.body() = {};
  Write(request.keep_alive());
}

void HttpConnection::Refuse(http::status status, unsigned version, std::string_view text) {
  response_ = {status, version};
  response_.set(http::field::server, "robothost");
  response_.set(http::field::content_type, "text/plain; charset=utf-8");
  body_ = text;
  response_.body() = {body_.data(), body_.size()};
  // Tells the client that the connection ends here, in step with the false given to Write.
  response_.keep_alive(false);
  response_.prepare_payload();
  Write(false);
}

void HttpConnection::Write(bool keepAlive) {
  stream_.expires_after(server_.Options().responseTimeout);
  http::async_write(stream_, response_,
                    [self = shared_from_this(), keepAlive](beast::error_code error, std::size_t) {
                      if (error || !keepAlive) {
                        self->Shutdown();
                      } else {
                        self->Read();
                      }
                    });
}

void HttpConnection::Shutdown() {
  beast::error_code ignored;
  // Closes the sending side only: the client receives what was written and then the end of the
  // stream.
  stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
}

}  // namespace live
