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
#include <sys/resource.h>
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
// figure is the record cycle without boot and shutdown. It comes first of
// the sinks a benchmark adds, after the run's own (the recordings), and
// costs a clock read per record.
class CycleTimer : public host::RecordSink {
 public:
  static constexpr uint64_t kFirstTimed = 100;
  static constexpr uint64_t kLastTimed = kRecords - 100;
  static constexpr uint64_t kTimed = kLastTimed - kFirstTimed;

  std::string WriteRecord(const robot::SensorRecord&, uint64_t) override {
    if (seen_ == kFirstTimed) {
      start_ = std::chrono::steady_clock::now();
      cpuStart_ = ThreadCpuSeconds();
      getrusage(RUSAGE_THREAD, &usageStart_);
    }
    if (seen_ == kLastTimed) {
      end_ = std::chrono::steady_clock::now();
      cpuEnd_ = ThreadCpuSeconds();
      getrusage(RUSAGE_THREAD, &usageEnd_);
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
  // The kernel thread's switches in that span: it waited (for a sink's
  // hand-over, say), or was preempted (by another thread or program).
  double Waits() const { return static_cast<double>(usageEnd_.ru_nvcsw - usageStart_.ru_nvcsw); }
  double Preemptions() const {
    return static_cast<double>(usageEnd_.ru_nivcsw - usageStart_.ru_nivcsw);
  }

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
  rusage usageStart_{};
  rusage usageEnd_{};
};

// What the timed spans of the runs add up to, per timed record.
struct CycleTotals {
  double cpuMicros = 0;
  double waits = 0;
  double preemptions = 0;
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

// Runs the robot as configured, with the timer on the tap; the
// iteration's time is what the timed records took. Adds the kernel thread's
// CPU time (µs) and switches per timed record to totals.
inline void RunTimed(benchmark::State& state, host::RunConfig config, CycleTotals& totals) {
  auto timer = std::make_shared<CycleTimer>();
  config.tap.more.insert(config.tap.more.begin(), testsupport::SharedSink::Of(timer));
  if (host::RunSystem(config) != host::RunStatus::kOrderly || timer->Span() == 0) {
    state.SkipWithError("the run failed");
    return;
  }
  state.SetIterationTime(timer->Span());
  totals.cpuMicros += timer->CpuSpan() * 1e6 / CycleTimer::kTimed;
  totals.waits += timer->Waits() / CycleTimer::kTimed;
  totals.preemptions += timer->Preemptions() / CycleTimer::kTimed;
}

// RunTimed with one more sink (none if null).
inline void RunTimed(benchmark::State& state, std::shared_ptr<host::RecordSink> sink,
                     CycleTotals& totals) {
  host::RunConfig config = TimedRunConfig();
  if (sink) config.tap.more.push_back(testsupport::SharedSink::Of(std::move(sink)));
  RunTimed(state, std::move(config), totals);
}

// The kernel thread's CPU time per record, and its switches per 1,000
// records: waits_per_krecord says whether a sink made it wait.
inline void ReportCpu(benchmark::State& state, const CycleTotals& totals) {
  const auto runs = static_cast<double>(state.iterations());
  state.counters["cpu_us_per_record"] = totals.cpuMicros / runs;
  state.counters["waits_per_krecord"] = totals.waits * 1000 / runs;
  state.counters["preempted_per_krecord"] = totals.preemptions * 1000 / runs;
}

// A timed run per iteration, configured by configure(config) on
// TimedRunConfig() (false: no run, the benchmark has failed), and the
// kernel thread's CPU time per record reported.
template <typename Configure>
void TimeRuns(benchmark::State& state, Configure&& configure) {
  CycleTotals totals;
  for (auto _ : state) {
    host::RunConfig config = TimedRunConfig();
    if (!configure(config)) break;
    RunTimed(state, std::move(config), totals);
  }
  ReportCpu(state, totals);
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
      figures.waits = Counter(run, "waits_per_krecord");
      figures.preemptions = Counter(run, "preempted_per_krecord");
    }
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    const auto base = figures_.find(labels_.front().function);
    if (base == figures_.end()) return;
    std::FILE* out = stdout;
    std::fprintf(out,
                 "\nPer variant (medians when repeated), ratio to %s:\n"
                 "%-44s %14s %6s %14s %6s %9s %11s\n",
                 labels_.front().text, "variant", "cpu us/record", "ratio", "wall ms", "ratio",
                 "waits/1k", "preempts/1k");
    for (const Label& label : labels_) {
      const auto found = figures_.find(label.function);
      if (found == figures_.end()) continue;
      const Figures& f = found->second;
      std::fprintf(out, "%-44s %14.2f %6.3f %14.2f %6.3f %9.1f %11.1f\n", label.text, f.cpu,
                   f.cpu / base->second.cpu, f.wall, f.wall / base->second.wall, f.waits,
                   f.preemptions);
    }
  }

 private:
  struct Figures {
    double cpu = 0;
    double wall = 0;
    double waits = 0;
    double preemptions = 0;
  };
  static double Counter(const Run& run, const char* name) {
    const auto found = run.counters.find(name);
    return found == run.counters.end() ? 0 : found->second.value;
  }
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
