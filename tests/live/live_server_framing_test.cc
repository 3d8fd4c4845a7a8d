// What the live server reads and answers on the wire after its handshake,
// byte for byte: client frames must be masked, may be fragmented (data
// only), and control frames get their replies.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <memory>
#include <string>

#include "host/live/live_server.h"

namespace live {
namespace {

namespace net = boost::asio;
using tcp = net::ip::tcp;

std::string Bytes(std::initializer_list<int> values) {
  std::string out;
  for (int v : values) out.push_back(static_cast<char>(v));
  return out;
}

// A client frame masked with RFC 6455's example key.
std::string Masked(int first, const std::string& payload) {
  const uint8_t key[4] = {0x37, 0xfa, 0x21, 0x3d};
  std::string out = Bytes({first, 0x80 | static_cast<int>(payload.size())});
  out.append(reinterpret_cast<const char*>(key), 4);
  for (std::size_t i = 0; i < payload.size(); ++i) out.push_back(payload[i] ^ key[i % 4]);
  return out;
}

// A raw TCP client past its upgrade and the server's greeting.
class RawClient {
 public:
  explicit RawClient(uint16_t port) : socket_(ioc_) {
    socket_.connect({net::ip::make_address("127.0.0.1"), port});
    Send(
        "GET / HTTP/1.1\r\nHost: x\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
        "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n"
        "Sec-WebSocket-Protocol: foxglove.websocket.v1\r\n\r\n");
    while (in_.find("\r\n\r\n") == std::string::npos && Fill()) {
    }
    const std::size_t end = in_.find("\r\n\r\n");
    EXPECT_EQ(in_.rfind("HTTP/1.1 101 ", 0), 0u) << in_;
    in_.erase(0, end == std::string::npos ? in_.size() : end + 4);
    // serverInfo and advertise.
    for (int i = 0; i < 2; ++i) EXPECT_EQ(NextFrame()[0], '\x81');
  }

  void Send(const std::string& bytes) { net::write(socket_, net::buffer(bytes)); }

  // The next whole frame (header and payload), or what came before the
  // server closed or went quiet for 10 s.
  std::string NextFrame() {
    for (;;) {
      if (in_.size() >= 2) {
        const auto len7 = static_cast<uint8_t>(in_[1]) & 0x7F;
        std::size_t header = 2;
        std::size_t size = len7;
        if (len7 == 126 && in_.size() >= 4) {
          header = 4;
          size = (static_cast<uint8_t>(in_[2]) << 8) | static_cast<uint8_t>(in_[3]);
        }
        if (len7 < 126 || (len7 == 126 && in_.size() >= 4)) {
          if (in_.size() >= header + size) {
            std::string frame = in_.substr(0, header + size);
            in_.erase(0, header + size);
            return frame;
          }
        }
      }
      if (!Fill()) return std::exchange(in_, "");
    }
  }

  // True once the server has closed its side.
  bool Closed() {
    while (Fill()) {
    }
    return eof_;
  }

 private:
  bool Fill() {
    pollfd p{socket_.native_handle(), POLLIN, 0};
    if (poll(&p, 1, 10000) != 1) return false;
    char chunk[4096];
    const ssize_t n = recv(socket_.native_handle(), chunk, sizeof chunk, 0);
    if (n <= 0) {
      eof_ = true;
      return false;
    }
    in_.append(chunk, static_cast<std::size_t>(n));
    return true;
  }

  net::io_context ioc_;
  tcp::socket socket_;
  std::string in_;
  bool eof_ = false;
};

std::string TextFrame(const std::string& text) {
  return Bytes({0x81, static_cast<int>(text.size())}) + text;
}

class LiveServerFramingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    server_ = LiveServer::Start({}, error);
    ASSERT_NE(server_, nullptr) << error;
  }
  std::unique_ptr<LiveServer> server_;
};

TEST_F(LiveServerFramingTest, UnmasksAndReassemblesClientMessages) {
  const std::string fly = R"({"status":"x","op":"fly"})";
  const std::string answer =
      TextFrame(R"({"op":"status","level":2,"message":"Unrecognized client opcode \"fly\""})");
  RawClient client(server_->Port());
  client.Send(Masked(0x81, fly));
  EXPECT_EQ(client.NextFrame(), answer);
  // The same text in three fragments, with a ping between two of them.
  client.Send(Masked(0x01, fly.substr(0, 10)) + Masked(0x89, "Hello") +
              Masked(0x00, fly.substr(10, 5)) + Masked(0x80, fly.substr(15)));
  EXPECT_EQ(client.NextFrame(), Bytes({0x8A, 0x05}) + "Hello");
  EXPECT_EQ(client.NextFrame(), answer);
  // A close is answered with the same code, and then the server closes.
  client.Send(Masked(0x88, Bytes({0x03, 0xE8})));
  EXPECT_EQ(client.NextFrame(), Bytes({0x88, 0x02, 0x03, 0xE8}));
  EXPECT_TRUE(client.Closed());
}

TEST_F(LiveServerFramingTest, FailsTheConnectionOnAProtocolError) {
  struct Case {
    std::string name;
    std::string bytes;
    int code;  // low byte of the close code: 1002 protocol error, 1009 too big
  };
  const Case cases[] = {
      {"unmasked", TextFrame(R"({"op":"fly"})"), 0xEA},
      {"fragmented ping", Masked(0x09, "Hel") + Masked(0x80, "lo"), 0xEA},
      {"control frame over 125 bytes",
       Bytes({0x89, 0xFE, 0x00, 0x7E, 0x37, 0xfa, 0x21, 0x3d}) + std::string(126, 'p'), 0xEA},
      {"continuation without a start", Masked(0x80, "lo"), 0xEA},
      {"reserved opcode", Masked(0x83, "x"), 0xEA},
      // A 64-bit length past the 64 KiB a client message may have.
      {"message too big", Bytes({0x81, 0xFF, 0, 0, 0, 0, 0, 1, 0, 1, 0x37, 0xfa, 0x21, 0x3d}),
       0xF1},
  };
  for (const Case& c : cases) {
    RawClient client(server_->Port());
    client.Send(c.bytes);
    EXPECT_EQ(client.NextFrame(), Bytes({0x88, 0x02, 0x03, c.code})) << c.name;
    EXPECT_TRUE(client.Closed()) << c.name;
  }
}

}  // namespace
}  // namespace live
