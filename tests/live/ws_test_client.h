// A WebSocket client for tests of the live server, on the same library as
// the server, with every blocking read bounded by a watchdog.
#ifndef TESTS_LIVE_WS_TEST_CLIENT_H_
#define TESTS_LIVE_WS_TEST_CLIENT_H_

#include <sys/socket.h>

#include <algorithm>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace live::wstest {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;

// Every blocking read of a test client is bounded: past the deadline the
// watchdog shuts the clients' sockets down, so their reads fail.
class Watchdog {
 public:
  static Watchdog& Get() {
    static Watchdog watchdog;
    return watchdog;
  }
  void Watch(int fd) {
    std::lock_guard lock(mutex_);
    fds_.push_back(fd);
  }
  void Forget(int fd) {
    std::lock_guard lock(mutex_);
    std::erase(fds_, fd);
  }
  void Arm() {
    std::lock_guard lock(mutex_);
    deadline_ = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    if (!thread_.joinable()) thread_ = std::thread([this] { Run(); });
  }

 private:
  ~Watchdog() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
  }
  void Run() {
    std::unique_lock lock(mutex_);
    while (!done_) {
      if (wake_.wait_until(lock, deadline_) == std::cv_status::timeout &&
          std::chrono::steady_clock::now() >= deadline_) {
        for (int fd : fds_) shutdown(fd, SHUT_RDWR);
        deadline_ = std::chrono::steady_clock::time_point::max();
      }
    }
  }
  std::mutex mutex_;
  std::condition_variable wake_;
  std::vector<int> fds_;
  std::chrono::steady_clock::time_point deadline_ = std::chrono::steady_clock::time_point::max();
  bool done_ = false;
  std::thread thread_;
};

struct Message {
  bool text = false;
  std::string bytes;
};

class Client {
 public:
  // Connects and completes the handshake offering `protocols`; receiveBuffer
  // > 0 makes the client's socket take little before the server must queue.
  Client(uint16_t port, const std::string& protocols, int receiveBuffer = 0) : ws_(ioc_) {
    tcp::socket& socket = ws_.next_layer();
    socket.open(tcp::v4());
    if (receiveBuffer > 0) socket.set_option(net::socket_base::receive_buffer_size(receiveBuffer));
    socket.connect({net::ip::make_address("127.0.0.1"), port});
    Watchdog::Get().Watch(socket.native_handle());
    ws_.set_option(websocket::stream_base::decorator([protocols](websocket::request_type& req) {
      req.set(http::field::sec_websocket_protocol, protocols);
    }));
    ws_.handshake(response_, "127.0.0.1", "/");
  }

  ~Client() { Watchdog::Get().Forget(ws_.next_layer().native_handle()); }

  std::string Chosen() const { return std::string(response_[http::field::sec_websocket_protocol]); }

  Message Read() {
    beast::flat_buffer buffer;
    ws_.read(buffer);
    return {ws_.got_text(), beast::buffers_to_string(buffer.data())};
  }

  // The next text message, skipping binary ones.
  std::string ReadText() {
    for (;;) {
      Message message = Read();
      if (message.text) return message.bytes;
    }
  }

  void Send(const std::string& text) {
    ws_.text(true);
    ws_.write(net::buffer(text));
  }
  void SendBinary(const std::vector<uint8_t>& bytes) {
    ws_.binary(true);
    ws_.write(net::buffer(bytes));
  }

  // A ping: its pong is taken by a later read (Pongs()).
  void Ping(const std::string& payload) {
    if (!pongsWatched_) {
      pongsWatched_ = true;
      ws_.control_callback([this](websocket::frame_type kind, beast::string_view payload) {
        if (kind == websocket::frame_type::pong)
          pongs_.emplace_back(payload.data(), payload.size());
      });
    }
    ws_.ping(websocket::ping_data(payload.c_str()));
  }
  const std::vector<std::string>& Pongs() const { return pongs_; }

  // The close handshake; returns when the server has answered it.
  void Close() { ws_.close(websocket::close_code::normal); }

  // Past serverInfo and advertise.
  void SkipGreeting() {
    ReadText();
    ReadText();
  }

 private:
  net::io_context ioc_;
  websocket::stream<tcp::socket> ws_;
  websocket::response_type response_;
  std::vector<std::string> pongs_;
  bool pongsWatched_ = false;
};

}  // namespace live::wstest

#endif  // TESTS_LIVE_WS_TEST_CLIENT_H_
