// The live server's bounds, on the loopback interface: clients and waiting
// connections past their limits are refused with 503 and one line for the
// operator, connections that stall are closed, and a client that takes
// nothing collects nothing.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "host/live/live_server.h"
#include "tests/live/ws_test_client.h"

namespace live {
namespace {

namespace net = boost::asio;
using tcp = net::ip::tcp;
using wstest::Client;
using wstest::Watchdog;
using Clock = std::chrono::steady_clock;

// The longest a polling loop or a posted call is waited for. Loops stop as soon as their condition
// holds, so a passing test seldom comes near it.
constexpr auto kWait = std::chrono::seconds(10);

// A complete upgrade request sent over a plain socket, so that a refusal can be read as the raw
// HTTP response.
const std::string kUpgrade =
    "GET / HTTP/1.1\r\nHost: x\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
    "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n"
    "Sec-WebSocket-Protocol: foxglove.websocket.v1\r\n\r\n";

// A plain TCP connection to the server.
class Raw {
 public:
  // The socket is opened by hand because the receive buffer has to be set before connecting: TCP
  // settles its window scaling during the handshake. A small buffer makes the server's writes
  // stall sooner when the test does not read.
  explicit Raw(uint16_t port, int receiveBuffer = 0) : socket_(ioc_) {
    socket_.open(tcp::v4());
    if (receiveBuffer > 0) {
      socket_.set_option(net::socket_base::receive_buffer_size(receiveBuffer));
    }
    socket_.connect({net::ip::make_address("127.0.0.1"), port});
  }
  void Send(const std::string& bytes) { net::write(socket_, net::buffer(bytes)); }
  // Everything up to the server's close, or what came before 10 s of
  // silence; closed says which.
  std::string ReadToEnd(bool* closed = nullptr) {
    std::string in;
    char chunk[65536];
    for (;;) {
      pollfd p{socket_.native_handle(), POLLIN, 0};
      // The 10 s apply to each wait, not to the whole read: every chunk that arrives starts them
      // again.
      if (poll(&p, 1, 10000) != 1) break;
      const ssize_t n = recv(socket_.native_handle(), chunk, sizeof chunk, 0);
      // Zero is an orderly close and a negative value an error such as a reset; both count as
      // closed, since a server that drops a connection may cause either.
      if (n <= 0) {
        if (closed != nullptr) *closed = true;
        return in;
      }
      in.append(chunk, static_cast<std::size_t>(n));
    }
    if (closed != nullptr) *closed = false;
    return in;
  }

 private:
  // Declared before the socket, which is constructed from it and must be destroyed first. It is
  // never run: all calls on the socket block.
  net::io_context ioc_;
  tcp::socket socket_;
};

class LiveServerBoundsTest : public ::testing::Test {
 protected:
  // Takes the options by value to put its own log callback in them. The callback and the test's
  // thread both use lines_, hence the mutex. The server is handed over in a member because ASSERT_
  // macros need a function that returns void.
  void Start(LiveServerOptions options) {
    Watchdog::Get().Arm();
    options.log = [this](const std::string& line) {
      std::lock_guard lock(mutex_);
      lines_.push_back(line);
    };
    std::string error;
    server_ = LiveServer::Start(options, error);
    ASSERT_NE(server_, nullptr) << error;
    port_ = server_->Port();
  }
  // Returns a copy, so the caller can look through it without holding the lock while the server
  // logs more.
  std::vector<std::string> Lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  // The lines once there is one (the refused client may see its answer
  // before the line is written).
  std::vector<std::string> AwaitLine() {
    const auto end = Clock::now() + kWait;
    while (Lines().empty() && Clock::now() < end) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return Lines();
  }
  // Runs fn on the network thread and waits for it.
  void OnServer(std::function<void(LiveServer&)> fn) {
    // The promise is set after fn returns, so once the wait succeeds, all that fn did on the
    // server is done and the test can go on to rely on it.
    std::promise<void> done;
    server_->Post([&](LiveServer& s) {
      fn(s);
      done.set_value();
    });
    ASSERT_EQ(done.get_future().wait_for(kWait), std::future_status::ready);
  }
  // Polls because the count changes on the server's side, some time after a client connects or
  // leaves. Tests call it before a step that depends on the count, such as going past the limit.
  void AwaitClients(uint32_t count) {
    const auto end = Clock::now() + kWait;
    while (server_->Clients() != count && Clock::now() < end) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(server_->Clients(), count);
  }

  std::unique_ptr<LiveServer> server_;
  uint16_t port_ = 0;
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

TEST_F(LiveServerBoundsTest, RefusesClientsPastTheLimitWithOneLineASecond) {
  LiveServerOptions options;
  options.maxClients = 2;
  Start(options);
  auto first = std::make_unique<Client>(port_, "foxglove.websocket.v1");
  Client second(port_, "foxglove.sdk.v1");
  AwaitClients(2);
  const std::string body = "Too many clients: this server takes 2 at a time; try again later\n";
  const auto start = Clock::now();
  constexpr int kRefused = 5;
  for (int i = 0; i < kRefused; ++i) {
    Raw raw(port_);
    raw.Send(kUpgrade);
    bool closed = false;
    const std::string response = raw.ReadToEnd(&closed);
    EXPECT_TRUE(closed);
    // rfind with position 0 can match only at the start of the string, so this tests for a prefix.
    EXPECT_EQ(response.rfind("HTTP/1.1 503 Service Unavailable\r\n", 0), 0u) << response;
    EXPECT_EQ(response.substr(response.size() - body.size() - 4), "\r\n\r\n" + body) << response;
  }
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - start);
  const std::vector<std::string> lines = AwaitLine();
  ASSERT_GE(lines.size(), 1u);
  // Refusals share at most one line a second. The elapsed time is cut to whole seconds: five
  // refusals in 0.4 s allow 1 line, in 2.3 s they allow 3.
  EXPECT_LE(lines.size(), static_cast<std::size_t>(seconds.count()) + 1);
  EXPECT_EQ(lines[0], "refused a WebSocket client: 2 clients are connected, the most it takes");
  EXPECT_EQ(server_->Clients(), 2u);

  // A client that leaves gives its place to the next.
  first.reset();
  AwaitClients(1);
  const auto end = Clock::now() + kWait;
  std::unique_ptr<Client> next;
  // An attempt that throws is repeated after 5 ms, so the test does not demand that the place be
  // free at the very moment the count reads 1.
  while (!next && Clock::now() < end) {
    try {
      next = std::make_unique<Client>(port_, "foxglove.websocket.v1");
    } catch (const std::exception&) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  ASSERT_NE(next, nullptr);
  AwaitClients(2);
}

TEST_F(LiveServerBoundsTest, RefusesConnectionsPastTheLimitAndClosesThoseThatStall) {
  LiveServerOptions options;
  options.maxConnections = 2;
  options.requestTimeout = std::chrono::milliseconds(300);
  Start(options);
  // Two connections that send half a request hold both places ...
  Raw a(port_);
  Raw b(port_);
  a.Send("GET / HTTP/1.1\r\nHo");
  b.Send("GET / HTT");
  // Sends nothing, yet gets its 503: the limit is applied on connecting, before a request is read.
  Raw c(port_);
  bool closed = false;
  EXPECT_EQ(c.ReadToEnd(&closed),
            "HTTP/1.1 503 Service Unavailable\r\nServer: robothost\r\n"
            "Content-Type: text/plain; charset=utf-8\r\nConnection: close\r\n"
            "Content-Length: 38\r\n\r\nToo many connections; try again later\n");
  EXPECT_TRUE(closed);
  const std::vector<std::string> lines = AwaitLine();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "refused a connection: 2 connections are waiting for their requests");
  // ... until their time is up: closed with no answer.
  const auto start = Clock::now();
  for (Raw* stalled : {&a, &b}) {
    EXPECT_EQ(stalled->ReadToEnd(&closed), "");
    EXPECT_TRUE(closed);
  }
  // The bound is below the 300 ms timeout because the timers of a and b were already running while
  // c was refused; 50 ms spent there leaves about 250 ms to wait.
  EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(200));
  // Their places are free again.
  const auto end = Clock::now() + kWait;
  std::string answer;
  // With no http handler set, a plain GET is answered 404, which shows that the request was read
  // and not turned away with 503. "Connection: close" lets ReadToEnd finish at once instead of
  // after 10 s of silence.
  while (answer.rfind("HTTP/1.1 404 ", 0) != 0 && Clock::now() < end) {
    Raw d(port_);
    d.Send("GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    answer = d.ReadToEnd();
  }
  EXPECT_EQ(answer.rfind("HTTP/1.1 404 Not Found\r\n", 0), 0u) << answer;
}

TEST_F(LiveServerBoundsTest, ClosesAnAnswerOrAClientThatIsNotRead) {
  LiveServerOptions options;
  options.responseTimeout = std::chrono::milliseconds(300);
  options.tick = std::chrono::milliseconds(20);
  // At 16 MiB the body is meant to be far more than the socket buffers take, so the server cannot
  // finish writing while the reader sleeps.
  const std::string big(16 * 1024 * 1024, 'x');
  options.http = [&big](const HttpRequest&) {
    HttpResponse response;
    response.status = 200;
    response.sharedBody = big;
    return response;
  };
  Start(options);
  Raw reader(port_, 4096);
  reader.Send("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
  // Reads nothing for longer than the server waits, then all there is.
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  bool closed = false;
  const std::string got = reader.ReadToEnd(&closed);
  EXPECT_TRUE(closed);
  // The bytes received include the response headers and are still fewer than the body alone, so
  // the answer was cut off.
  EXPECT_LT(got.size(), big.size());

  // A WebSocket client that stops reading is closed the same way.
  OnServer([](LiveServer& s) {
    Channel channel;
    channel.id = 1;
    channel.topic = "/big";
    channel.encoding = "cdr";
    channel.schemaName = "x";
    channel.schemaEncoding = "ros2msg";
    s.AddChannels({channel});
  });
  Client client(port_, "foxglove.websocket.v1", 4096);
  client.SkipGreeting();
  client.Send(R"({"op":"subscribe","subscriptions":[{"id":0,"channelId":1}]})");
  // An operation the server does not know gets a status in reply. Reading that reply shows that
  // the subscribe sent before it has been handled, so the messages published next do have a
  // subscriber.
  client.Send(R"({"op":"ping"})");
  client.ReadText();
  const std::string payload(256 * 1024, 'p');
  OnServer([&](LiveServer& s) {
    // 16 messages of 256 KiB make 4 MiB, published in one go on the network thread. The client
    // object stays alive to the end of the test, so the count can reach 0 only by the server
    // closing it.
    for (int i = 0; i < 16; ++i) s.Publish(1, i, payload);
  });
  AwaitClients(0);
}

TEST_F(LiveServerBoundsTest, AClientThatTakesNoDataCollectsNoTimes) {
  Start({});
  OnServer([](LiveServer& s) { s.AdvanceTime(5); });
  Client client(port_, "foxglove.websocket.v1");
  client.SkipGreeting();
  const auto timeMessage = [](uint64_t nanos) {
    const auto bytes = TimeMessage(nanos);
    return std::string(bytes.begin(), bytes.end());
  };
  // It is greeted with the time ...
  EXPECT_EQ(client.Read().bytes, timeMessage(5));
  // ... and gets no other until a message that needs one.
  OnServer([](LiveServer& s) {
    // These 9994 new times run in the same posted call as the warning. Had any been queued, the
    // next read would return a binary time message, which does not parse as JSON.
    for (uint64_t t = 6; t < 10'000; ++t) s.AdvanceTime(t);
    s.WarnAll("mark", "mark");
  });
  EXPECT_EQ(nlohmann::json::parse(client.Read().bytes)["message"], "mark");
}

// More refusals in one request than the control queue holds messages: they
// go out as one status per kind, and the client stays.
TEST_F(LiveServerBoundsTest, ARequestNamingManyChannelsGetsOneStatusPerKind) {
  Start({});
  OnServer([](LiveServer& s) {
    Channel channel;
    channel.id = 1;
    channel.topic = "/a";
    channel.encoding = "cdr";
    channel.schemaName = "x";
    channel.schemaEncoding = "ros2msg";
    s.AddChannels({channel});
  });
  Client client(port_, "foxglove.websocket.v1");
  client.SkipGreeting();
  nlohmann::json subscriptions = nlohmann::json::array();
  std::string unknown;
  subscriptions.push_back({{"id", 0}, {"channelId", 1}});
  for (uint32_t n = 0; n < 300; ++n) {
    subscriptions.push_back({{"id", 1000 + n}, {"channelId", 5000 + n}});
    // Builds the list as the status prints it, "5000, 5001, ..., 5299", in the order of the
    // request.
    unknown += (n == 0 ? "" : ", ") + std::to_string(5000 + n);
  }
  // Id 0 is taken by the first item and channel 2 does not exist, so this item fails on both
  // counts. It is reported for its id alone: the single 2 at the end of the unavailable channels
  // comes from the next item. The last two items have fresh ids but name channel 1 again, which
  // gives "channels 1, 1".
  subscriptions.push_back({{"id", 0}, {"channelId", 2}});
  subscriptions.push_back({{"id", 1}, {"channelId", 2}});
  subscriptions.push_back({{"id", 2}, {"channelId", 1}});
  subscriptions.push_back({{"id", 3}, {"channelId", 1}});
  client.Send(nlohmann::json{{"op", "subscribe"}, {"subscriptions", subscriptions}}.dump());
  client.Send(R"({"op":"unsubscribe","subscriptionIds":[7,8,0]})");
  // ordered_json keeps the keys as inserted; plain json would sort them, and "level" would come
  // before "op", unlike the text the server sends.
  const auto status = [](int level, const std::string& message) {
    return nlohmann::ordered_json{{"op", "status"}, {"level", level}, {"message", message}}.dump();
  };
  EXPECT_EQ(client.ReadText(),
            status(2, "Client subscription id 0 was already used; ignoring subscription"));
  EXPECT_EQ(client.ReadText(),
            status(1, "Channels " + unknown + ", 2 are not available; ignoring subscriptions"));
  EXPECT_EQ(client.ReadText(),
            status(1, "Client already subscribed to channels 1, 1; ignoring subscriptions"));
  EXPECT_EQ(client.ReadText(), status(1,
                                      "Client subscription ids 7, 8 did not exist; ignoring "
                                      "unsubscriptions"));
  // Still there: the unsubscribe took its one known id.
  AwaitClients(1);
  // Also shows that ids 2 and 3 were really ignored: had either been accepted, channel 1 would
  // still have a subscriber after id 0 left.
  OnServer([](LiveServer& s) { EXPECT_FALSE(s.Subscribed(1)); });
}

}  // namespace
}  // namespace live
