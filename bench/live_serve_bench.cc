// What the live server costs the robot's record cycle: a replayed --loop run
// under the virtual clock, one record per console line, measured side by
// side
//   - BM_RecordCycle_NoServer: without the server;
//   - BM_RecordCycle_NullSink: with a sink that does nothing, which is what
//     any sink on the record tap costs;
//   - BM_RecordCycle_ServeNoClient: with the server and nobody connected;
//   - BM_RecordCycle_ServeOneClient: with one client that subscribes to every
//     channel as it is advertised and reads everything it is sent;
//   - BM_RecordCycle_ServeOneClientOneChannel: the same client subscribed to
//     /sensors/acc_x alone, as a plot of one signal is.
//
//   taskset -c 12-14 build/bench/live_serve_bench --benchmark_repetitions=9
//       --benchmark_enable_random_interleaving=true
//       --benchmark_report_aggregates_only=true
//
// (the repetitions of the variants interleaved in random order, so that
// each variant sees the same machine); it ends with a table of each
// variant's medians and their ratios to the run without the server.
//
// The time is what 1800 records take, timed on the record tap in the middle
// of the run (boot and shutdown left out); cpu_us_per_record is the kernel
// thread's own CPU time per record in that span, which a busy machine
// disturbs less. The virtual clock runs the robot as fast as it can go, faster
// than any client reads: the records the network thread could not take in
// time are counted (lost_per_record), never waited for.
#include <benchmark/benchmark.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bench/record_cycle_run.h"
#include "host/live/live_sink.h"
#include "tests/support/shared_sink.h"

namespace {

namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;

using bench::kRecords;
using bench::ReportCpu;
using bench::RunTimed;

std::shared_ptr<live::LiveSink> StartServer(benchmark::State& state) {
  std::string error;
  live::LiveSinkOptions options;
  options.port = 0;
  std::shared_ptr<live::LiveSink> sink = live::LiveSink::Start(options, error);
  if (!sink) state.SkipWithError(error.c_str());
  return sink;
}

void BM_RecordCycle_ServeNoClient(benchmark::State& state) {
  bench::TimeRuns(state, [&](host::RunConfig& config) {
    std::shared_ptr<live::LiveSink> sink = StartServer(state);
    if (!sink) return false;
    config.tap.more.push_back(testsupport::SharedSink::Of(std::move(sink)));
    return true;
  });
}

// A client that subscribes to every channel it is told of and reads until
// the server closes.
class Subscriber {
 public:
  // topic empty: every channel.
  Subscriber(uint16_t port, std::string topic) : topic_(std::move(topic)), ws_(ioc_) {
    ws_.next_layer().connect({net::ip::make_address("127.0.0.1"), port});
    ws_.set_option(websocket::stream_base::decorator([](websocket::request_type& request) {
      request.set(beast::http::field::sec_websocket_protocol, "foxglove.websocket.v1");
    }));
    ws_.handshake("127.0.0.1", "/");
    thread_ = std::thread([this] { Read(); });
  }
  // Waits until the server has closed the connection.
  void Join() { thread_.join(); }
  uint64_t Messages() const { return messages_; }
  uint64_t Lost() const { return lost_; }

 private:
  void Read() {
    beast::flat_buffer buffer;
    beast::error_code error;
    uint32_t nextId = 0;
    for (;;) {
      ws_.read(buffer, error);
      if (error) break;
      if (ws_.got_text()) {
        const auto message = nlohmann::json::parse(beast::buffers_to_string(buffer.data()));
        if (message["op"] == "advertise") {
          nlohmann::json subscribe{{"op", "subscribe"}, {"subscriptions", nlohmann::json::array()}};
          for (const auto& channel : message["channels"]) {
            if (!topic_.empty() && channel["topic"] != topic_) continue;
            subscribe["subscriptions"].push_back({{"id", nextId++}, {"channelId", channel["id"]}});
          }
          ws_.text(true);
          ws_.write(net::buffer(subscribe.dump()), error);
        } else if (message["op"] == "status" && message.value("id", "") == live::kLostStatusId) {
          const std::string text = message["message"];
          lost_ += std::stoull(text.substr(text.find(": ") + 2));
        }
      } else {
        ++messages_;
      }
      buffer.consume(buffer.size());
    }
  }

  std::string topic_;
  net::io_context ioc_;
  websocket::stream<tcp::socket> ws_;
  std::thread thread_;
  uint64_t messages_ = 0;
  uint64_t lost_ = 0;
};

void ServeOneClient(benchmark::State& state, const std::string& topic) {
  uint64_t messages = 0;
  uint64_t lost = 0;
  bench::CycleTotals totals;
  for (auto _ : state) {
    std::shared_ptr<live::LiveSink> sink = StartServer(state);
    if (!sink) break;
    Subscriber client(sink->Port(), topic);
    while (sink->Clients() == 0) std::this_thread::yield();
    RunTimed(state, std::move(sink), totals);
    client.Join();  // the server closes at the end of the run
    messages += client.Messages();
    lost += client.Lost();
  }
  const auto records = static_cast<double>(state.iterations() * kRecords);
  state.counters["messages_per_record"] = static_cast<double>(messages) / records;
  state.counters["lost_per_record"] = static_cast<double>(lost) / records;
  ReportCpu(state, totals);
}

// The client subscribes to every channel, the console's among them.
void BM_RecordCycle_ServeOneClient(benchmark::State& state) {
  ServeOneClient(state, "");
}

// The client plots one signal.
void BM_RecordCycle_ServeOneClientOneChannel(benchmark::State& state) {
  ServeOneClient(state, "/sensors/acc_x");
}

}  // namespace

BENCHMARK(BM_RecordCycle_ServeNoClient)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_RecordCycle_ServeOneClient)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_RecordCycle_ServeOneClientOneChannel)->Unit(benchmark::kMillisecond)->UseManualTime();

int main(int argc, char** argv) {
  bench::RegisterBaselines("BM_RecordCycle_NoServer", "BM_RecordCycle_NullSink");
  return bench::RunBenchmarks(
      argc, argv,
      {{"BM_RecordCycle_NoServer", "no server"},
       {"BM_RecordCycle_NullSink", "a sink that does nothing"},
       {"BM_RecordCycle_ServeNoClient", "server, no client"},
       {"BM_RecordCycle_ServeOneClientOneChannel", "one client, /sensors/acc_x"},
       {"BM_RecordCycle_ServeOneClient", "one client, every channel and /console"}});
}
