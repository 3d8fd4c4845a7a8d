// The WebSocket library's next layer under a session: reads go to the
// socket, and what the library writes itself (its handshake response,
// pongs, keep-alive pings, close replies) is held for the session, which
// sends it between its own frames. The session frames and writes its
// messages itself, many to a write (websocket_frame.h); the library writes
// each frame in one call, so what it leaves here is whole frames.
#ifndef HOST_LIVE_SESSION_STREAM_H_
#define HOST_LIVE_SESSION_STREAM_H_

#include <boost/asio/post.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>

namespace live {

class SessionStream {
 public:
  using executor_type = boost::beast::tcp_stream::executor_type;
  // The library's frames held for sending beyond this: a client that sends
  // pings but does not read.
  static constexpr std::size_t kHeldLimit = 64 * 1024;

  explicit SessionStream(boost::beast::tcp_stream&& stream) : stream_(std::move(stream)) {}

  executor_type get_executor() { return stream_.get_executor(); }
  boost::beast::tcp_stream& next_layer() { return stream_; }
  const boost::beast::tcp_stream& next_layer() const { return stream_; }

  template <class Buffers, class Token>
  auto async_read_some(const Buffers& buffers, Token&& token) {
    return stream_.async_read_some(buffers, std::forward<Token>(token));
  }

  template <class Buffers, class Token>
  auto async_write_some(const Buffers& buffers, Token&& token) {
    namespace net = boost::asio;
    return net::async_initiate<Token, void(boost::beast::error_code, std::size_t)>(
        [this](auto handler, const Buffers& from) {
          std::size_t size = net::buffer_size(from);
          boost::beast::error_code error;
          if (held_.size() + size > kHeldLimit) {
            error = net::error::no_buffer_space;
            size = 0;
          } else {
            // A close frame (final, opcode 8) ends what may be sent.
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
                    boost::beast::bind_front_handler(std::move(handler), error, size));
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
  boost::beast::tcp_stream stream_;
};

// The library's teardown after a close: the session shuts the socket once
// the close frame has gone out.
template <class Handler>
void async_teardown(boost::beast::role_type, SessionStream& stream, Handler&& handler) {
  stream.tornDown_ = true;
  if (stream.written_) stream.written_();
  boost::asio::post(
      stream.get_executor(),
      boost::beast::bind_front_handler(std::forward<Handler>(handler), boost::beast::error_code()));
}

}  // namespace live

#endif  // HOST_LIVE_SESSION_STREAM_H_
