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
#include <time.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "host/live/live_sink.h"
#include "host/services/run.h"

namespace {

namespace beast = boost::beast;
namespace websocket = beast::websocket;
namespace net = boost::asio;
using tcp = net::ip::tcp;

constexpr uint64_t kRecords = 2000;

// Times the records from kFirstTimed to kLastTimed on the tap, so that the
// figure is the record cycle without boot and shutdown. It is the first sink
// and costs a clock read per record.
class CycleTimer : public host::RecordSink {
 public:
  static constexpr uint64_t kFirstTimed = 100;
  static constexpr uint64_t kLastTimed = kRecords - 100;
  std::string WriteRecord(const robot::SensorRecord&, uint64_t) override {
    if (seen_ == kFirstTimed) {
      start_ = std::chrono::steady_clock::now();
      cpuStart_ = ThreadCpuSeconds();
    }
    if (seen_ == kLastTimed) {
      end_ = std::chrono::steady_clock::now();
      cpuEnd_ = ThreadCpuSeconds();
    }
    ++seen_;
    return "";
  }
  std::string Close() override { return ""; }
  static constexpr uint64_t kTimed = kLastTimed - kFirstTimed;
  // Seconds the timed records took; 0 when the run did not get that far.
  double Span() const {
    if (seen_ <= kLastTimed) return 0;
    return std::chrono::duration<double>(end_ - start_).count();
  }
  // Seconds of the kernel thread's CPU time in that span: on a busy machine
  // the span also holds the time other programs had the CPU.
  double CpuSpan() const { return cpuEnd_ - cpuStart_; }

 private:
  static double ThreadCpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
  }

  uint64_t seen_ = 0;
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point end_;
  double cpuStart_ = 0;
  double cpuEnd_ = 0;
};

// Runs the robot with the sink (if any) after the timer; the iteration's
// time is what the timed records took. Adds the kernel thread's CPU time per
// timed record in µs to cpu.
void Run(benchmark::State& state, std::shared_ptr<host::RecordSink> sink, double& cpu) {
  host::RunConfig config;
  config.clock = host::ClockMode::kVirtual;
  config.replay = REPLAY_FILE;
  config.loop = true;
  config.recordLimit = kRecords;
  config.consoleFd = host::RunConfig::kConsoleText;
  config.consoleText = std::string(kRecords, '\n');
  config.objectsDir = OBJECTS_DIR;
  config.fsRoot = FS_ROOT;
  config.consoleOut = [](std::string_view) {};
  config.diagnostics = [](std::string_view) {};
  auto timer = std::make_shared<CycleTimer>();
  config.sinks.push_back(timer);
  if (sink) config.sinks.push_back(std::move(sink));
  if (host::RunSystem(config) != host::RunStatus::kOrderly || timer->Span() == 0) {
    state.SkipWithError("the run failed");
    return;
  }
  state.SetIterationTime(timer->Span());
  cpu += timer->CpuSpan() * 1e6 / CycleTimer::kTimed;
}

void ReportCpu(benchmark::State& state, double cpu) {
  state.counters["cpu_us_per_record"] = cpu / static_cast<double>(state.iterations());
}

// Takes everything and does nothing: what being on the record tap costs.
class NullSink : public host::RecordSink {
 public:
  std::string WriteRecord(const robot::SensorRecord&, uint64_t) override { return ""; }
  void WriteConsole(std::string_view, uint64_t) override {}
  std::string Close() override { return ""; }
};

std::shared_ptr<live::LiveSink> StartServer(benchmark::State& state) {
  std::string error;
  std::shared_ptr<live::LiveSink> sink = live::LiveSink::Start({"127.0.0.1", 0, {}}, error);
  if (!sink) state.SkipWithError(error.c_str());
  return sink;
}

void BM_RecordCycle_NoServer(benchmark::State& state) {
  double cpu = 0;
  for (auto _ : state) Run(state, nullptr, cpu);
  ReportCpu(state, cpu);
}

void BM_RecordCycle_NullSink(benchmark::State& state) {
  double cpu = 0;
  for (auto _ : state) Run(state, std::make_shared<NullSink>(), cpu);
  ReportCpu(state, cpu);
}

void BM_RecordCycle_ServeNoClient(benchmark::State& state) {
  double cpu = 0;
  for (auto _ : state) {
    std::shared_ptr<live::LiveSink> sink = StartServer(state);
    if (!sink) break;
    Run(state, std::move(sink), cpu);
  }
  ReportCpu(state, cpu);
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
  double cpu = 0;
  for (auto _ : state) {
    std::shared_ptr<live::LiveSink> sink = StartServer(state);
    if (!sink) break;
    Subscriber client(sink->Port(), topic);
    while (sink->Clients() == 0) std::this_thread::yield();
    Run(state, std::move(sink), cpu);
    client.Join();  // the server closes at the end of the run
    messages += client.Messages();
    lost += client.Lost();
  }
  const auto records = static_cast<double>(state.iterations() * kRecords);
  state.counters["messages_per_record"] = static_cast<double>(messages) / records;
  state.counters["lost_per_record"] = static_cast<double>(lost) / records;
  ReportCpu(state, cpu);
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

BENCHMARK(BM_RecordCycle_NoServer)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_RecordCycle_NullSink)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_RecordCycle_ServeNoClient)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_RecordCycle_ServeOneClient)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_RecordCycle_ServeOneClientOneChannel)->Unit(benchmark::kMillisecond)->UseManualTime();

namespace {

// The console report, and after it each variant's medians with its ratio to
// the run without the server: the figures the server is judged by.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  RatioReporter() : ConsoleReporter(OO_Tabular) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      const bool single = run.run_type == Run::RT_Iteration && run.repetitions <= 1;
      if (!median && !single) continue;
      const auto cpu = run.counters.find("cpu_us_per_record");
      if (cpu == run.counters.end()) continue;
      Figures& figures = figures_[run.run_name.function_name];
      figures.cpu = cpu->second.value;
      figures.wall = run.GetAdjustedRealTime();
    }
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    const auto base = figures_.find("BM_RecordCycle_NoServer");
    if (base == figures_.end()) return;
    std::FILE* out = stdout;
    std::fprintf(out,
                 "\nPer variant (medians when repeated), ratio to no server:\n"
                 "%-44s %14s %6s %14s %6s\n",
                 "variant", "cpu us/record", "ratio", "wall ms", "ratio");
    for (const auto& [name, label] : kLabels) {
      const auto found = figures_.find(name);
      if (found == figures_.end()) continue;
      const Figures& f = found->second;
      std::fprintf(out, "%-44s %14.2f %6.3f %14.2f %6.3f\n", label, f.cpu, f.cpu / base->second.cpu,
                   f.wall, f.wall / base->second.wall);
    }
  }

 private:
  struct Figures {
    double cpu = 0;
    double wall = 0;
  };
  static constexpr std::pair<const char*, const char*> kLabels[] = {
      {"BM_RecordCycle_NoServer", "no server"},
      {"BM_RecordCycle_NullSink", "a sink that does nothing"},
      {"BM_RecordCycle_ServeNoClient", "server, no client"},
      {"BM_RecordCycle_ServeOneClientOneChannel", "one client, /sensors/acc_x"},
      {"BM_RecordCycle_ServeOneClient", "one client, every channel and /console"},
  };
  std::map<std::string, Figures> figures_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
