// Every sink on the tap of a whole robot run, on the virtual clock over a
// looped replay: in the steady state the kernel thread allocates nothing for
// a record, whatever sinks take it (a CSV and an MCAP recording, the live
// server with a client on every channel, and DDS where it is built, run in a
// network namespace of its own: tests/dds/in_netns.sh). What the sinks' own
// threads do is theirs; the kernel thread only hands over.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>

#include "host/live/live_sink.h"
#include "host/system/run.h"
#include "tests/support/alloc_counter.h"
#include "tests/support/shared_sink.h"

namespace {

namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;

constexpr uint64_t kWarmRecords = 200;
constexpr uint64_t kCountedRecords = 1000;
constexpr uint64_t kRecords = 4000;
constexpr auto kClientWait = std::chrono::seconds(20);

// Subscribes to every channel it is told of and reads until the server
// closes the connection.
class Subscriber {
 public:
  explicit Subscriber(uint16_t port) : ws_(ioc_) {
    ws_.next_layer().connect({net::ip::make_address("127.0.0.1"), port});
    ws_.set_option(websocket::stream_base::decorator([](websocket::request_type& request) {
      request.set(beast::http::field::sec_websocket_protocol, "foxglove.websocket.v1");
    }));
    ws_.handshake("127.0.0.1", "/");
    thread_ = std::thread([this] { Read(); });
  }
  ~Subscriber() {
    beast::error_code ignored;
    ws_.next_layer().shutdown(tcp::socket::shutdown_both, ignored);
    thread_.join();
  }
  // Data came on the console's channel and on a sensor's: every channel
  // the client was told of is subscribed.
  bool ReadsEverything() const {
    return consoleMessages_.load(std::memory_order_relaxed) > 0 &&
           sensorMessages_.load(std::memory_order_relaxed) > 0;
  }
  uint64_t Messages() const {
    return consoleMessages_.load(std::memory_order_relaxed) +
           sensorMessages_.load(std::memory_order_relaxed);
  }

 private:
  void Read() {
    beast::flat_buffer buffer;
    beast::error_code error;
    uint32_t nextId = 0;
    uint32_t consoleSubscription = UINT32_MAX;
    for (;;) {
      ws_.read(buffer, error);
      if (error) return;
      const std::string bytes = beast::buffers_to_string(buffer.data());
      buffer.consume(buffer.size());
      if (ws_.got_text()) {
        const auto message = nlohmann::json::parse(bytes);
        if (message["op"] != "advertise") continue;
        nlohmann::json subscribe{{"op", "subscribe"}, {"subscriptions", nlohmann::json::array()}};
        for (const auto& channel : message["channels"]) {
          if (channel["topic"] == "/console") consoleSubscription = nextId;
          subscribe["subscriptions"].push_back({{"id", nextId++}, {"channelId", channel["id"]}});
        }
        ws_.text(true);
        ws_.write(net::buffer(subscribe.dump()), error);
        if (error) return;
      } else if (bytes.size() >= 5 && bytes[0] == 1) {  // message data: op, subscription id
        uint32_t id = 0;
        for (int i = 4; i >= 1; --i) id = id << 8 | static_cast<uint8_t>(bytes[i]);
        (id == consoleSubscription ? consoleMessages_ : sensorMessages_)
            .fetch_add(1, std::memory_order_relaxed);
      }
    }
  }

  net::io_context ioc_;
  websocket::stream<tcp::socket> ws_;
  std::atomic<uint64_t> consoleMessages_{0};
  std::atomic<uint64_t> sensorMessages_{0};
  std::thread thread_;
};

// A sink on the tap: waits, a record at a time, until the client
// reads everything, then counts the kernel thread's allocations over the
// next kCountedRecords records.
class AllocationWindow : public host::RecordSink {
 public:
  explicit AllocationWindow(const Subscriber& client) : client_(client) {}

  std::string WriteRecord(const robot::SensorRecord&, uint64_t) override {
    ++seen_;
    if (!counter_ && seen_ >= kWarmRecords && !Waited()) {
      counter_.emplace();
      start_ = seen_;
    }
    if (counter_ && !allocations_ && seen_ == start_ + kCountedRecords) {
      allocations_ = counter_->Allocations();
    }
    return "";
  }
  std::string Close() override { return ""; }

  // Allocations over the window; empty when the run did not get through it.
  std::optional<uint64_t> Allocations() const { return allocations_; }

 private:
  // Whether the client still is to be waited for: a little each record, so
  // that the robot goes on making the console text the client waits for.
  bool Waited() {
    if (client_.ReadsEverything()) return false;
    if (std::chrono::steady_clock::now() - waitStart_ > kClientWait) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
    return true;
  }

  const Subscriber& client_;
  std::chrono::steady_clock::time_point waitStart_ = std::chrono::steady_clock::now();
  uint64_t seen_ = 0;
  uint64_t start_ = 0;
  std::optional<testsupport::AllocationCounter> counter_;
  std::optional<uint64_t> allocations_;
};

TEST(TapSteadyState, TheKernelThreadAllocatesNothingPerRecordWithEverySinkOn) {
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("tap_steady_state." + std::to_string(getpid()));
  std::filesystem::create_directories(folder / "fs");

  std::string error;
  live::LiveSinkOptions options;
  options.port = 0;
  std::shared_ptr<live::LiveSink> server = live::LiveSink::Start(options, error);
  ASSERT_NE(server, nullptr) << error;
  Subscriber client(server->Port());
  const auto connectEnd = std::chrono::steady_clock::now() + kClientWait;
  while (server->Clients() == 0 && std::chrono::steady_clock::now() < connectEnd) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_EQ(server->Clients(), 1u);

  auto window = std::make_shared<AllocationWindow>(client);
  host::RunConfig config;
  config.clock = host::ClockMode::kVirtual;
  config.replay = REPLAY_FILE;
  config.loop = true;
  config.recordLimit = kRecords;
  config.consoleFd = host::RunConfig::kConsoleText;
  config.consoleText = std::string(kRecords, '\n');
  config.objectsDir = OBJECTS_DIR;
  config.fsRoot = folder / "fs";
  config.consoleOut = [](std::string_view) {};
  std::string diagnostics;
  config.diagnostics = [&](std::string_view text) { diagnostics += text; };
  config.tap.csv = folder / "run.csv";
  config.tap.mcap = folder / "run.mcap";
  config.tap.more = {testsupport::SharedSink::Of(window), testsupport::SharedSink::Of(server)};
#ifdef TAP_WITH_DDS
  config.tap.ddsTopic = "tap_steady_state";
#endif
  const host::RunStatus status = host::RunSystem(config);
  server.reset();

  EXPECT_EQ(status, host::RunStatus::kOrderly) << diagnostics;
  ASSERT_TRUE(client.ReadsEverything()) << "the client never read every channel";
  ASSERT_TRUE(window->Allocations().has_value()) << "the run ended before the window did";
  EXPECT_EQ(*window->Allocations(), 0u) << "over " << kCountedRecords << " records";
  EXPECT_GT(std::filesystem::file_size(folder / "run.csv"), 0u);
  EXPECT_GT(std::filesystem::file_size(folder / "run.mcap"), 0u);
  std::filesystem::remove_all(folder);
}

}  // namespace
