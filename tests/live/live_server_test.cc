// The live server with real clients on the loopback interface: a WebSocket
// client built on the same library, and plain HTTP requests.
#include "host/live/live_server.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "tests/live/ws_test_client.h"

namespace live {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;

using wstest::Client;
using wstest::Message;
using wstest::Watchdog;

// The longest a test waits for the server, in OnServer, AwaitClients and the pacing loop of the
// slow client test. A stuck server then shows up as a failed check instead of a hang.
constexpr auto kWait = std::chrono::seconds(10);

// Builds the same channel from the same arguments each time. The greeting test relies on that: it
// rebuilds the channels Start added and compares their advertisement as text. The tests publish
// plain text rather than CDR, so encoding and schema are only labels here.
Channel MakeChannel(uint32_t id, std::string topic) {
  Channel channel;
  channel.id = id;
  channel.topic = std::move(topic);
  channel.encoding = "cdr";
  channel.schemaName = "robothost_msgs/msg/SensorFrame";
  channel.schemaEncoding = "ros2msg";
  channel.schema = "int32 value\n";
  return channel;
}

// Runs fn on the network thread and waits for it.
void OnServer(LiveServer& server, std::function<void(LiveServer&)> fn) {
  // The promise is fulfilled after fn has returned, so once the wait succeeds, whatever fn added,
  // published or checked on the network thread is done.
  std::promise<void> done;
  server.Post([&](LiveServer& s) {
    fn(s);
    done.set_value();
  });
  // A failed ASSERT leaves only this helper. The calling test has its failure recorded but still
  // goes on to its next line.
  ASSERT_EQ(done.get_future().wait_for(kWait), std::future_status::ready);
}

// A request on a plain connection and the response as text: all of it up
// to the server's end, or the head of a 101 (the connection stays open).
std::string RawHttp(uint16_t port, const std::string& request) {
  // The io_context is never run: connect and write block. The answer is read with poll and recv on
  // the native handle, because a blocking Asio read would have no time limit.
  net::io_context ioc;
  tcp::socket socket(ioc);
  socket.connect({net::ip::make_address("127.0.0.1"), port});
  net::write(socket, net::buffer(request));
  std::string response;
  char chunk[4096];
  for (;;) {
    pollfd p{socket.native_handle(), POLLIN, 0};
    // No data for ten seconds, or a poll error, ends the loop too. The caller then gets whatever
    // has arrived so far, and its comparison fails with that text in the output.
    if (poll(&p, 1, 10000) != 1) break;
    const ssize_t n = recv(socket.native_handle(), chunk, sizeof chunk, 0);
    if (n <= 0) break;
    response.append(chunk, static_cast<std::size_t>(n));
    // The test is on all the text so far, since the head may arrive in several pieces. Without
    // this exit an accepted upgrade would cost the full ten seconds, as the server keeps that
    // connection open. Calling rfind with position 0 asks whether the text starts with the given
    // string.
    if (response.rfind("HTTP/1.1 101 ", 0) == 0 && response.find("\r\n\r\n") != std::string::npos) {
      break;
    }
  }
  return response;
}

// Tests compare this with the server's text character by character, so key order counts.
// ordered_json keeps the order written here, while plain json would sort the keys and put "level"
// before "op". Status(2, "x") gives {"op":"status","level":2,"message":"x"}.
std::string Status(int level, const std::string& message) {
  return nlohmann::ordered_json{{"op", "status"}, {"level", level}, {"message", message}}.dump();
}

// Holds the server for one test. Clients are locals of the test body, so they are gone before the
// fixture destroys the server, unless a test stops or resets it earlier.
class LiveServerTest : public ::testing::Test {
 protected:
  // Call it before making any client, since it sets port_. A test that wants a second server with
  // other options resets server_ first and calls it again.
  void Start(const LiveServerOptions& options = {}) {
    Watchdog::Get().Arm();
    std::string error;
    server_ = LiveServer::Start(options, error);
    ASSERT_NE(server_, nullptr) << error;
    port_ = server_->Port();
    // OnServer waits until the channels are in, so every client that connects after Start finds
    // both in its greeting.
    OnServer(*server_, [](LiveServer& s) {
      s.AddChannels({MakeChannel(1, "/sensors/acc_x"), MakeChannel(2, "/console")});
    });
  }

  // Waits until the server counts `count` clients.
  void AwaitClients(uint32_t count) {
    // The count changes on the server's side some time after a client connects or leaves, so it is
    // polled. The check after the loop decides: on a timeout it reports the count that was really
    // there.
    const auto end = std::chrono::steady_clock::now() + kWait;
    while (server_->Clients() != count && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(server_->Clients(), count);
  }

  std::unique_ptr<LiveServer> server_;
  uint16_t port_ = 0;
};

TEST_F(LiveServerTest, AnswersWithTheSubprotocolItChoseAndGreets) {
  Start();
  struct Case {
    std::string offered;
    std::string chosen;
  };
  // The third case puts an unknown name before two known ones: the unknown one must be passed
  // over, not cause a refusal.
  const Case cases[] = {
      {"foxglove.websocket.v1", "foxglove.websocket.v1"},
      {"foxglove.sdk.v1", "foxglove.sdk.v1"},
      {"chat, foxglove.sdk.v1, foxglove.websocket.v1", "foxglove.sdk.v1"},
  };
  for (const Case& c : cases) {
    Client client(port_, c.offered);
    EXPECT_EQ(client.Chosen(), c.chosen);
    // The greeting is two text messages, first serverInfo and then the channels. This one is
    // checked field by field because the session id is not known in advance. It only has to be
    // non-empty.
    const nlohmann::json info = nlohmann::json::parse(client.ReadText());
    EXPECT_EQ(info["op"], "serverInfo");
    EXPECT_EQ(info["name"], "robothost");
    EXPECT_EQ(info["capabilities"], nlohmann::json::array({"time"}));
    EXPECT_FALSE(info["sessionId"].get<std::string>().empty());
    const Channel channels[] = {MakeChannel(1, "/sensors/acc_x"), MakeChannel(2, "/console")};
    EXPECT_EQ(client.ReadText(), AdvertiseJson(channels));
  }
}

TEST_F(LiveServerTest, RefusesAnUpgradeWithoutItsSubprotocol) {
  Start();
  // Ends after its last header line without the blank line that closes a request head, so that
  // each use can append a subprotocol header before the final "\r\n".
  const std::string upgrade =
      "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
      "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n";
  const std::string body =
      "This is a Foxglove WebSocket server: offer subprotocol foxglove.websocket.v1 or "
      "foxglove.sdk.v1\n";
  // The first pass offers no subprotocol at all, the second one the server does not know. Both
  // must get the same refusal.
  for (const std::string offer : {"", "Sec-WebSocket-Protocol: chat\r\n"}) {
    const std::string response = RawHttp(port_, upgrade + offer + "\r\n");
    EXPECT_EQ(response.rfind("HTTP/1.1 400 Bad Request\r\n", 0), 0u) << response;
    EXPECT_NE(response.find("\r\n\r\n" + body), std::string::npos) << response;
  }
  // The same request with the name is accepted, with the key's answer.
  const std::string accepted =
      RawHttp(port_, upgrade + "Sec-WebSocket-Protocol: foxglove.sdk.v1\r\n\r\n");
  EXPECT_EQ(accepted.rfind("HTTP/1.1 101 Switching Protocols\r\n", 0), 0u) << accepted;
  // The WebSocket standard derives this value from the request's Sec-WebSocket-Key, so the fixed
  // key above always gives this one answer.
  EXPECT_NE(accepted.find("Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n"),
            std::string::npos);
  EXPECT_NE(accepted.find("Sec-WebSocket-Protocol: foxglove.sdk.v1\r\n"), std::string::npos);
  // The request offered no extensions, so the answer must not name one.
  EXPECT_EQ(accepted.find("Sec-WebSocket-Extensions"), std::string::npos);
}

TEST_F(LiveServerTest, PlainRequestsGoToTheHttpHook) {
  Start();
  const std::string notFound =
      RawHttp(port_, "GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(notFound.rfind("HTTP/1.1 404 Not Found\r\n", 0), 0u) << notFound;
  EXPECT_NE(notFound.find("\r\n\r\nNot found\n"), std::string::npos) << notFound;
  // Takes the first server down before the next one starts. Assigning over server_ in Start would
  // destroy the old one only after the new one was already up.
  server_.reset();

  LiveServerOptions options;
  // Covers three outcomes: a filled response for "/", an exception for "/fail", which must become
  // a 500, and an untouched HttpResponse for other targets, which must come out as the 404.
  options.http = [](const HttpRequest& request) {
    if (request.target == "/fail") throw std::runtime_error("no");
    HttpResponse response;
    if (request.target == "/") {
      response.status = 200;
      response.contentType = "text/html; charset=utf-8";
      response.body = "<p>" + request.method + "</p>";
      response.headers = {{"Cache-Control", "no-store"}};
    }
    return response;
  };
  Start(options);
  struct Case {
    std::string request;
    std::string start;
    std::string end;
  };
  // Only the start and the end of each response are compared. The HEAD case expects the length of
  // the body a GET would carry, here 11 for "<p>HEAD</p>", and then nothing after the blank line.
  // The requests end with a closed connection, which is what lets RawHttp return without its
  // timeout.
  const Case cases[] = {
      {"GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", "HTTP/1.1 200 OK\r\n",
       "Cache-Control: no-store\r\nContent-Type: text/html; charset=utf-8\r\n"
       "Connection: close\r\nContent-Length: 10\r\n\r\n<p>GET</p>"},
      {"HEAD / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n", "HTTP/1.1 200 OK\r\n",
       "Content-Length: 11\r\n\r\n"},
      {"GET /other HTTP/1.0\r\n\r\n", "HTTP/1.0 404 Not Found\r\n", "\r\n\r\nNot found\n"},
      {"GET /fail HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n",
       "HTTP/1.1 500 Internal Server Error\r\n", "\r\n\r\nInternal server error\n"},
      // Kept alive: two requests on one connection, two answers.
      {"GET / HTTP/1.1\r\nHost: x\r\n\r\nGET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n",
       "HTTP/1.1 200 OK\r\n",
       "<p>GET</p>HTTP/1.1 200 OK\r\nServer: robothost\r\n"
       "Cache-Control: no-store\r\nContent-Type: text/html; charset=utf-8\r\n"
       "Connection: close\r\nContent-Length: 10\r\n\r\n<p>GET</p>"},
  };
  for (const Case& c : cases) {
    const std::string response = RawHttp(port_, c.request);
    EXPECT_EQ(response.rfind(c.start, 0), 0u) << response;
    // Guards the subtraction below: with a response shorter than the expected end it would wrap
    // around to a huge position and substr would throw.
    ASSERT_GE(response.size(), c.end.size()) << response;
    EXPECT_EQ(response.substr(response.size() - c.end.size()), c.end) << response;
  }
}

TEST_F(LiveServerTest, SubscribersGetMessageDataWithTheirOwnIdsAndTheTime) {
  Start();
  Client first(port_, "foxglove.websocket.v1");
  Client second(port_, "foxglove.sdk.v1");
  first.SkipGreeting();
  second.SkipGreeting();
  first.Send(R"({"op":"subscribe","subscriptions":[{"id":0,"channelId":1}]})");
  second.Send(
      R"({"op":"subscribe","subscriptions":[{"id":5,"channelId":1},{"id":6,"channelId":2}]})");
  // Subscriptions are in place once a later message has been answered.
  first.Send(R"({"op":"ping"})");
  // Each client needs its own ping, as an answer on one connection says nothing about the
  // subscriptions of the other.
  second.Send(R"({"op":"ping"})");
  EXPECT_EQ(first.ReadText(), Status(2, "Unrecognized client opcode \"ping\""));
  EXPECT_EQ(second.ReadText(), Status(2, "Unrecognized client opcode \"ping\""));

  OnServer(*server_, [](LiveServer& s) {
    EXPECT_TRUE(s.Subscribed(1));
    EXPECT_TRUE(s.Subscribed(2));
    s.AdvanceTime(1234567890);
    s.Publish(1, 1234, "{\"key\": \"value\"}");
    s.AdvanceTime(1234567890);  // not later: not sent again
    s.Publish(2, 1700000000123456789ull, "line");
  });
  // Builds the expected bytes from numbers, because a string made from a plain literal would stop
  // at the first zero byte.
  const auto bytes = [](std::initializer_list<int> values, const std::string& tail = "") {
    std::string out;
    for (int v : values) out.push_back(static_cast<char>(v));
    return out + tail;
  };
  // Opcode 0x02, then the time in eight bytes, lowest first: 1234567890 is 0x499602d2, so d2 02 96
  // 49 and four zeros.
  const std::string time = bytes({0x02, 0xd2, 0x02, 0x96, 0x49, 0, 0, 0, 0});
  EXPECT_EQ(first.Read().bytes, time);
  // Opcode 0x01, the subscription id in four bytes, the time in eight, both lowest byte first,
  // then the payload. 1234 is 0x04d2, hence d2 04. The same message reaches the second client with
  // id 5 in place of 0.
  EXPECT_EQ(first.Read().bytes,
            bytes({0x01, 0, 0, 0, 0, 0xd2, 0x04, 0, 0, 0, 0, 0, 0}, "{\"key\": \"value\"}"));
  EXPECT_EQ(second.Read().bytes, time);
  EXPECT_EQ(second.Read().bytes,
            bytes({0x01, 5, 0, 0, 0, 0xd2, 0x04, 0, 0, 0, 0, 0, 0}, "{\"key\": \"value\"}"));
  EXPECT_EQ(second.Read().bytes,
            bytes({0x01, 6, 0, 0, 0, 0x15, 0xcd, 0x85, 0x3d, 0xfe, 0x9c, 0x97, 0x17}, "line"));

  // After an unsubscribe only the other subscription gets data.
  second.Send(R"({"op":"unsubscribe","subscriptionIds":[5]})");
  second.Send(R"({"op":"ping"})");
  // Takes the status for the ping, which shows that the unsubscribe before it was handled and
  // keeps that text out of the way of the data reads below.
  second.ReadText();
  OnServer(*server_, [](LiveServer& s) {
    s.Publish(1, 1, "a");
    s.Publish(2, 2, "b");
  });
  EXPECT_EQ(first.Read().bytes, bytes({0x01, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0}, "a"));
  EXPECT_EQ(second.Read().bytes, bytes({0x01, 6, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0}, "b"));

  // A client that connects later starts at the current time.
  Client third(port_, "foxglove.sdk.v1");
  third.SkipGreeting();
  EXPECT_EQ(third.Read().bytes, time);
}

TEST_F(LiveServerTest, ASubscriberIsSentTheLatestMessagesItsChannelKeepsBeforeLiveOnes) {
  Start();
  const std::string large(300, 'L');  // too large to go inline into an outbox
  OnServer(*server_, [&](LiveServer& s) {
    // Keeps the two newest messages of channel 1. That alone makes the channel wanted with no
    // subscriber, while channel 2, neither kept nor subscribed, is not.
    s.KeepLatest(1, 2);
    EXPECT_TRUE(s.Wanted(1));
    EXPECT_FALSE(s.Wanted(2));
    // With nobody connected: kept, the oldest making room.
    s.AdvanceTime(40);
    // With room for two, the kept times go from 10 to 10 and 20, then 20 and 30. The large message
    // then pushes out 20, leaving 30 and 40.
    for (const uint64_t time : {10, 20, 30}) s.Publish(1, time, "m" + std::to_string(time));
    s.Publish(1, 40, large);
    s.Publish(2, 40, "not kept");
  });
  // Uses the library's own header function, so this test checks order and ids. The byte layout is
  // pinned by the literal bytes in the test above.
  const auto data = [](uint32_t subscription, uint64_t nanos, const std::string& payload) {
    const auto header = MessageDataHeader(subscription, nanos);
    return std::string(header.begin(), header.end()) + payload;
  };
  const auto timeAt = [](uint64_t nanos) {
    const auto bytes = TimeMessage(nanos);
    return std::string(bytes.begin(), bytes.end());
  };
  // Every client that subscribes gets them, under its own subscription id,
  // and then what is published live; another channel's nothing before.
  Client first(port_, "foxglove.websocket.v1");
  Client second(port_, "foxglove.sdk.v1");
  for (Client* client : {&first, &second}) {
    const uint32_t id = client == &first ? 3 : 4;
    client->SkipGreeting();
    EXPECT_EQ(client->Read().bytes, timeAt(40));
    client->Send(nlohmann::json{
        {"op", "subscribe"},
        {"subscriptions", {{{"id", id}, {"channelId", 1}}, {{"id", id + 10}, {"channelId", 2}}}}}
                     .dump());
    EXPECT_EQ(client->Read().bytes, data(id, 30, "m30"));
    EXPECT_EQ(client->Read().bytes, data(id, 40, large));
  }
  // Channel 2 goes first, so the reads below show that live messages arrive in the order
  // published, not by channel or subscription id. They also show that nothing older of channel 2
  // was sent.
  OnServer(*server_, [&](LiveServer& s) {
    s.Publish(2, 50, "live 2");
    s.Publish(1, 50, "live 1");
  });
  for (Client* client : {&first, &second}) {
    const uint32_t id = client == &first ? 3 : 4;
    EXPECT_EQ(client->Read().bytes, data(id + 10, 50, "live 2"));
    EXPECT_EQ(client->Read().bytes, data(id, 50, "live 1"));
  }
  // A later client gets the newest two.
  Client late(port_, "foxglove.sdk.v1");
  late.SkipGreeting();
  late.Read();  // the time
  late.Send(R"({"op":"subscribe","subscriptions":[{"id":0,"channelId":1}]})");
  // "live 1" at time 50 has pushed out "m30", so the kept pair is now 40 and 50, sent oldest
  // first.
  EXPECT_EQ(late.Read().bytes, data(0, 40, large));
  EXPECT_EQ(late.Read().bytes, data(0, 50, "live 1"));
}

TEST_F(LiveServerTest, BadClientMessagesGetAStatusAndChangeNothing) {
  Start();
  Client client(port_, "foxglove.websocket.v1");
  client.SkipGreeting();
  // A subscription that succeeds gets no answer, so the first text read in the loop below belongs
  // to the first case.
  client.Send(R"({"op":"subscribe","subscriptions":[{"id":1,"channelId":1}]})");
  struct Case {
    std::string message;
    std::string status;
  };
  // The cases run in order on one connection and lean on subscription 1 to channel 1 staying in
  // place. Two of them mix a good entry with a bad one: the whole message must be refused, so
  // channel 2 stays unsubscribed and id 1 is not removed.
  const Case cases[] = {
      {"{not json", Status(2, "Malformed message: not JSON")},
      {R"({"op":"subscribe","subscriptions":[{"id":2,"channelId":2},{"id":3}]})",
       Status(2,
              "Malformed subscribe: each subscription needs \"id\" and \"channelId\", whole "
              "numbers from 0 to 4294967295")},
      {R"({"op":"subscribe","subscriptions":[{"id":1,"channelId":2}]})",
       Status(2, "Client subscription id 1 was already used; ignoring subscription")},
      {R"({"op":"subscribe","subscriptions":[{"id":4,"channelId":1}]})",
       Status(1, "Client already subscribed to channel 1; ignoring subscription")},
      {R"({"op":"subscribe","subscriptions":[{"id":4,"channelId":9}]})",
       Status(1, "Channel 9 is not available; ignoring subscription")},
      {R"({"op":"unsubscribe","subscriptionIds":[8]})",
       Status(1, "Client subscription id 8 did not exist; ignoring unsubscription")},
      {R"({"op":"unsubscribe","subscriptionIds":[1,"x"]})",
       Status(2, "Malformed unsubscribe: subscription ids are whole numbers from 0 to 4294967295")},
      {R"({"op":"advertise","channels":[{"id":1,"topic":"/x"}]})",
       Status(2,
              "Operation \"advertise\" needs capability \"clientPublish\", which this server "
              "does not offer")},
      {R"({"op":"fly"})", Status(2, "Unrecognized client opcode \"fly\"")},
  };
  for (const Case& c : cases) {
    client.Send(c.message);
    EXPECT_EQ(client.ReadText(), c.status) << c.message;
  }
  client.SendBinary({0x07, 1, 2});
  EXPECT_EQ(client.ReadText(), Status(2, "Unrecognized binary client opcode 0x07"));

  // Still exactly the one subscription, on channel 1 with id 1.
  OnServer(*server_, [](LiveServer& s) {
    EXPECT_FALSE(s.Subscribed(2));
    // Published before "yes" on purpose: if a refused subscription had taken effect, "no" would be
    // the message read next.
    s.Publish(2, 7, "no");
    s.Publish(1, 7, "yes");
  });
  const Message message = client.Read();
  EXPECT_FALSE(message.text);
  // The length is given because the literal contains zero bytes. The payload starts at 13, after
  // one byte of opcode, four of id and eight of time.
  EXPECT_EQ(message.bytes.substr(0, 5), std::string("\x01\x01\0\0\0", 5));
  EXPECT_EQ(message.bytes.substr(13), "yes");
}

TEST_F(LiveServerTest, ASlowClientLosesItsOldestMessagesAndIsWarnedWhileOthersKeepUp) {
  LiveServerOptions options;
  options.clientDataLimit = 16;
  options.tick = std::chrono::milliseconds(5);
  options.warningInterval = std::chrono::milliseconds(0);
  Start(options);
  Client fast(port_, "foxglove.websocket.v1");
  Client slow(port_, "foxglove.websocket.v1", 4096);
  for (Client* client : {&fast, &slow}) {
    client->SkipGreeting();
    client->Send(R"({"op":"subscribe","subscriptions":[{"id":0,"channelId":1}]})");
    client->Send(R"({"op":"ping"})");
    // Waits until the subscription is in place. The counts below need both clients subscribed
    // before message 0, or the total would never reach kMessages.
    client->ReadText();
  }

  // Far more than the slow client's socket buffers and outbox hold; the
  // fast client reads along, and every message reaches it in order.
  constexpr uint64_t kMessages = 600;
  // 600 messages of 64 KiB come to 37.5 MiB for each client.
  const std::string payload(64 * 1024, 'p');
  // Read by this thread while the reader counts.
  std::atomic<uint64_t> fastReceived = 0;
  // Needs no atomic: only the reader writes it while running, and this thread looks at it after
  // the join.
  bool fastInOrder = true;
  std::thread reader([&] {
    for (uint64_t n = 0; n < kMessages; ++n) {
      const Message message = fast.Read();
      uint64_t time = 0;
      // Each message is published with its own number as its time, so the eight bytes after opcode
      // and id tell which one it is. The copy reads them in the host's byte order, which must be
      // little-endian.
      std::memcpy(&time, message.bytes.data() + 5, sizeof time);
      fastInOrder = fastInOrder && time == n;
      ++fastReceived;
    }
  });
  for (uint64_t n = 0; n < kMessages; ++n) {
    OnServer(*server_, [&](LiveServer& s) { s.Publish(1, n, payload); });
    // The fast client stays within its outbox: the test waits for it.
    const auto end = std::chrono::steady_clock::now() + kWait;
    // After publishing message n, waits until at least n - 8 have been received. For n = 20 that
    // is 12 of 21, so at most nine are on their way before the next publish.
    while (fastReceived + 8 < n && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
  }
  reader.join();
  EXPECT_EQ(fastReceived, kMessages);
  EXPECT_TRUE(fastInOrder);

  // The slow client now reads: what it gets ends with its newest messages,
  // and a warning says how many of the others were dropped.
  uint64_t dataReceived = 0;
  uint64_t dropped = 0;
  uint64_t lastTime = 0;
  // Every message must turn up either as data or in a warning's count. There may be several
  // warnings, each counting only drops not yet reported, so the counts are added up.
  while (dataReceived + dropped < kMessages) {
    const Message message = slow.Read();
    if (message.text) {
      const nlohmann::json status = nlohmann::json::parse(message.bytes);
      EXPECT_EQ(status["level"], 1);
      EXPECT_EQ(status["id"], "robothost.dropped");
      const std::string text = status["message"];
      const std::string prefix = "Send buffer limit reached: ";
      ASSERT_EQ(text.rfind(prefix, 0), 0u) << text;
      // stoull stops at the first character that is not a digit, so "37 messages dropped" gives
      // 37. The check of the prefix above makes sure the number starts here.
      dropped += std::stoull(text.substr(prefix.size()));
      EXPECT_NE(text.find(" messages dropped, the oldest first (the client reads too slowly)"),
                std::string::npos);
    } else {
      std::memcpy(&lastTime, message.bytes.data() + 5, sizeof lastTime);
      ++dataReceived;
    }
  }
  // Without a drop the sums would still add up, and the test would have shown nothing about a slow
  // client.
  EXPECT_GT(dropped, 0u);
  EXPECT_EQ(dataReceived + dropped, kMessages);
  // The newest message must survive, as room is made by dropping the oldest.
  EXPECT_EQ(lastTime, kMessages - 1);
  // Falling behind costs messages, not the connection: both clients are still counted.
  AwaitClients(2);
}

// The library's own frames go out in turn with the server's messages.
TEST_F(LiveServerTest, AnswersPingsInTurnAndTheClientsClose) {
  Start();
  Client client(port_, "foxglove.websocket.v1");
  client.SkipGreeting();
  client.Send(R"({"op":"subscribe","subscriptions":[{"id":5,"channelId":1}]})");
  client.Ping("are you there");
  // Answered after the pong, which was due first.
  client.Send(R"({"op":"ping"})");
  EXPECT_EQ(client.ReadText(), Status(2, "Unrecognized client opcode \"ping\""));
  // The client notices a pong only while it reads. It is here by now because ReadText had to read
  // past it to reach the status.
  EXPECT_EQ(client.Pongs(), std::vector<std::string>{"are you there"});
  OnServer(*server_, [](LiveServer& s) { s.Publish(1, 9, "after the pong"); });
  const Message message = client.Read();
  EXPECT_EQ(message.bytes.substr(0, 5), std::string("\x01\x05\0\0\0", 5));
  EXPECT_EQ(message.bytes.substr(13), "after the pong");
  // Returns once the server has answered the close.
  client.Close();
  // The server may still be finishing with the connection when Close returns, so the count is
  // awaited, not checked at once.
  AwaitClients(0);
}

TEST_F(LiveServerTest, CountsClientsAndStopsWithThemConnected) {
  Start();
  {
    Client a(port_, "foxglove.websocket.v1");
    Client b(port_, "foxglove.sdk.v1");
    AwaitClients(2);
  }
  AwaitClients(0);
  Client c(port_, "foxglove.websocket.v1");
  c.SkipGreeting();
  AwaitClients(1);
  // The client reads along and is told, with a close, that the server goes.
  beast::error_code error;
  // Beast handles a close frame only during a read, so without this thread the closing handshake
  // would not complete. No other message is due, so Read blocks until the close and then throws.
  // The error is looked at after the join, so it needs no lock.
  std::thread reader([&] {
    try {
      c.Read();
    } catch (const beast::system_error& e) {
      error = e.code();
    }
  });
  const auto start = std::chrono::steady_clock::now();
  server_->Stop();
  // Stop must not hang on a client that is still connected.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
  reader.join();
  // Beast reports this code for a completed closing handshake. A connection that was merely cut
  // would give another error, and a Read that returned normally would leave it empty.
  EXPECT_EQ(error, websocket::error::closed) << error.message();
}

TEST(LiveServerStart, RefusesAnAddressItCannotUse) {
  std::string error;
  LiveServerOptions options;
  // A host name is refused with its own message, not looked up.
  options.address = "localhost";
  EXPECT_EQ(LiveServer::Start(options, error), nullptr);
  EXPECT_EQ(error, "'localhost' is not a numeric IP address");

  options.address = "127.0.0.1";
  const std::unique_ptr<LiveServer> first = LiveServer::Start(options, error);
  ASSERT_NE(first, nullptr);
  // The first server stays alive to the end of the test and holds its port, so asking for that
  // port again must fail with the system's reason in the text.
  options.port = first->Port();
  EXPECT_EQ(LiveServer::Start(options, error), nullptr);
  EXPECT_EQ(error, "cannot listen on 127.0.0.1:" + std::to_string(options.port) +
                       ": Address already in use");
}

}  // namespace
}  // namespace live
