// What recording to MCAP adds to the robot's record cycle: a replayed --loop
// run under the virtual clock, measured side by side
//   - BM_RecordCycle_NoRecording: without a recording;
//   - BM_RecordCycle_NullSink: with a sink that does nothing, which is what
//     any sink on the record tap costs;
//   - BM_RecordCycle_Mcap/N: recording MCAP with --mcap-compression zstd
//     (N = 0), lz4 (1) or none (2);
//   - BM_RecordCycle_McapOwnChannels: zstd with --standard-channels off,
//     what the standard channels cost set against BM_RecordCycle_Mcap/0;
//   - BM_RecordCycle_Csv: recording CSV, for scale.
//
//   build/bench/mcap_record_bench --benchmark_repetitions=41
//       --benchmark_min_time=0.2 --benchmark_enable_random_interleaving=true
//       --benchmark_report_aggregates_only=true
//
// (many short repetitions of the variants interleaved in random order, so
// that each variant sees the same machine); it ends with a table of each
// variant's medians and their ratios to the run without a recording.
//
// The time is what 1800 records take, timed on the record tap in the middle
// of the run (boot and shutdown left out); cpu_us_per_record is the kernel
// thread's own CPU time per record in that span. The recordings go to a
// temporary folder (TMPDIR, else /tmp) and are removed after each run.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/record_cycle_run.h"
#include "host/mcap/compression.h"

namespace {

// A file name of this process's in the temporary folder.
std::string TempPath(const char* extension) {
  const char* dir = std::getenv("TMPDIR");
  return std::string(dir != nullptr && *dir != '\0' ? dir : "/tmp") + "/mcap_record_bench." +
         std::to_string(getpid()) + extension;
}

constexpr mcap::Compression kCompressions[] = {mcap::Compression::kZstd, mcap::Compression::kLz4,
                                               mcap::Compression::kNone};

// Each run truncates the file the last one wrote.
void BM_RecordCycle_Mcap(benchmark::State& state) {
  const std::string path = TempPath(".mcap");
  const mcap::Compression compression = kCompressions[state.range(0)];
  bench::TimeRuns(state, [&](host::RunConfig& config) {
    config.tap.mcap = path;
    config.tap.mcapCompression = compression;
    return true;
  });
  std::remove(path.c_str());
  state.SetLabel(std::string(mcap::OptionName(compression)));
}

void BM_RecordCycle_McapOwnChannels(benchmark::State& state) {
  const std::string path = TempPath(".mcap");
  bench::TimeRuns(state, [&](host::RunConfig& config) {
    config.tap.mcap = path;
    config.tap.standardChannels = false;
    return true;
  });
  std::remove(path.c_str());
}

void BM_RecordCycle_Csv(benchmark::State& state) {
  const std::string path = TempPath(".csv");
  bench::TimeRuns(state, [&](host::RunConfig& config) {
    config.tap.csv = path;
    return true;
  });
  std::remove(path.c_str());
}

}  // namespace

BENCHMARK(BM_RecordCycle_Mcap)->DenseRange(0, 2)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_RecordCycle_McapOwnChannels)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_RecordCycle_Csv)->Unit(benchmark::kMillisecond)->UseManualTime();

int main(int argc, char** argv) {
  bench::RegisterBaselines("BM_RecordCycle_NoRecording", "BM_RecordCycle_NullSink");
  return bench::RunBenchmarks(argc, argv,
                              {{"BM_RecordCycle_NoRecording", "no recording"},
                               {"BM_RecordCycle_NullSink", "a sink that does nothing"},
                               {"BM_RecordCycle_Mcap/0", "MCAP, zstd"},
                               {"BM_RecordCycle_Mcap/1", "MCAP, lz4"},
                               {"BM_RecordCycle_Mcap/2", "MCAP, uncompressed"},
                               {"BM_RecordCycle_McapOwnChannels", "MCAP, zstd, own channels only"},
                               {"BM_RecordCycle_Csv", "CSV"}});
}
