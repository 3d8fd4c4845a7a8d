// What the benchmarks of the record tap's sinks share: a replayed --loop run
// under the virtual clock, one record per console line, timed on the record
// tap in the middle of the run (boot and shutdown left out), and a report
// that ends with each variant's medians and their ratios to the run without
// the sink being judged.
//
// The targets that include it define REPLAY_FILE, OBJECTS_DIR and FS_ROOT.
#ifndef BENCH_RECORD_CYCLE_RUN_H_
#define BENCH_RECORD_CYCLE_RUN_H_

#include <benchmark/benchmark.h>
#include <time.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/system/run.h"
#include "tests/support/shared_sink.h"

namespace bench {

constexpr uint64_t kRecords = 2000;

// Times the records from kFirstTimed to kLastTimed on the tap, so that the
// figure is the record cycle without boot and shutdown. It is the first sink
// and costs a clock read per record.
class CycleTimer : public host::RecordSink {
 public:
  static constexpr uint64_t kFirstTimed = 100;
  static constexpr uint64_t kLastTimed = kRecords - 100;
  static constexpr uint64_t kTimed = kLastTimed - kFirstTimed;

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

// The run's configuration before the variant adds to it.
inline host::RunConfig TimedRunConfig() {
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
  return config;
}

// Runs the robot as configured, with the timer as the first sink; the
// iteration's time is what the timed records took. Adds the kernel thread's
// CPU time per timed record in µs to cpu.
inline void RunTimed(benchmark::State& state, host::RunConfig config, double& cpu) {
  auto timer = std::make_shared<CycleTimer>();
  config.tap.more.insert(config.tap.more.begin(), testsupport::SharedSink::Of(timer));
  if (host::RunSystem(config) != host::RunStatus::kOrderly || timer->Span() == 0) {
    state.SkipWithError("the run failed");
    return;
  }
  state.SetIterationTime(timer->Span());
  cpu += timer->CpuSpan() * 1e6 / CycleTimer::kTimed;
}

// RunTimed with one more sink (none if null).
inline void RunTimed(benchmark::State& state, std::shared_ptr<host::RecordSink> sink, double& cpu) {
  host::RunConfig config = TimedRunConfig();
  if (sink) config.tap.more.push_back(testsupport::SharedSink::Of(std::move(sink)));
  RunTimed(state, std::move(config), cpu);
}

inline void ReportCpu(benchmark::State& state, double cpu) {
  state.counters["cpu_us_per_record"] = cpu / static_cast<double>(state.iterations());
}

// A timed run per iteration, configured by configure(config) on
// TimedRunConfig() (false: no run, the benchmark has failed), and the
// kernel thread's CPU time per record reported.
template <typename Configure>
void TimeRuns(benchmark::State& state, Configure&& configure) {
  double cpu = 0;
  for (auto _ : state) {
    host::RunConfig config = TimedRunConfig();
    if (!configure(config)) break;
    RunTimed(state, std::move(config), cpu);
  }
  ReportCpu(state, cpu);
}

// Takes everything and does nothing: what being on the record tap costs.
class NullSink : public host::RecordSink {
 public:
  std::string WriteRecord(const robot::SensorRecord&, uint64_t) override { return ""; }
  void WriteConsole(std::string_view, uint64_t) override {}
  std::string Close() override { return ""; }
};

// What every variant is set against: the robot without a further sink, and
// with one that takes everything and does nothing.
inline void TimeWithoutSink(benchmark::State& state) {
  TimeRuns(state, [](host::RunConfig&) { return true; });
}
inline void TimeWithNullSink(benchmark::State& state) {
  TimeRuns(state, [](host::RunConfig& config) {
    config.tap.more.push_back([] { return std::make_unique<NullSink>(); });
    return true;
  });
}

// Registers those two under the names given.
inline void RegisterBaselines(const char* withoutSink, const char* withNullSink) {
  benchmark::RegisterBenchmark(withoutSink, TimeWithoutSink)
      ->Unit(benchmark::kMillisecond)
      ->UseManualTime();
  benchmark::RegisterBenchmark(withNullSink, TimeWithNullSink)
      ->Unit(benchmark::kMillisecond)
      ->UseManualTime();
}

// The console report, and after it each variant's medians (its only run
// when not repeated) with the ratio to the base variant's.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  struct Label {
    const char* function;  // the benchmark's, with "/ARGS" if it has arguments
    const char* text;      // in the table
  };
  // labels[0] is the base.
  explicit RatioReporter(std::vector<Label> labels)
      : ConsoleReporter(OO_Tabular), labels_(std::move(labels)) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      const bool single = run.run_type == Run::RT_Iteration && run.repetitions <= 1;
      if (!median && !single) continue;
      const auto cpu = run.counters.find("cpu_us_per_record");
      if (cpu == run.counters.end()) continue;
      std::string name = run.run_name.function_name;
      if (!run.run_name.args.empty()) name += "/" + run.run_name.args;
      Figures& figures = figures_[name];
      figures.cpu = cpu->second.value;
      figures.wall = run.GetAdjustedRealTime();
    }
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    const auto base = figures_.find(labels_.front().function);
    if (base == figures_.end()) return;
    std::FILE* out = stdout;
    std::fprintf(out,
                 "\nPer variant (medians when repeated), ratio to %s:\n"
                 "%-44s %14s %6s %14s %6s\n",
                 labels_.front().text, "variant", "cpu us/record", "ratio", "wall ms", "ratio");
    for (const Label& label : labels_) {
      const auto found = figures_.find(label.function);
      if (found == figures_.end()) continue;
      const Figures& f = found->second;
      std::fprintf(out, "%-44s %14.2f %6.3f %14.2f %6.3f\n", label.text, f.cpu,
                   f.cpu / base->second.cpu, f.wall, f.wall / base->second.wall);
    }
  }

 private:
  struct Figures {
    double cpu = 0;
    double wall = 0;
  };
  std::vector<Label> labels_;
  std::map<std::string, Figures> figures_;
};

// The benchmarks' main with the ratio table over labels.
inline int RunBenchmarks(int argc, char** argv, std::vector<RatioReporter::Label> labels) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter(std::move(labels));
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}

}  // namespace bench

#endif  // BENCH_RECORD_CYCLE_RUN_H_
