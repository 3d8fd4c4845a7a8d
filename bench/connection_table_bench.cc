// Reading a connection table of N distinct pairs (each subject with several
// observers, as a large robot has), then the same lines again: the time per
// line should not grow with N.
//   build/bench/connection_table_bench
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "host/services/connection_table.h"

namespace {

std::string Table(int64_t lines) {
  std::string text;
  for (int64_t i = 0; i < lines; ++i) {
    text += "Subject" + std::to_string(i % 1000) + ".S Observer" + std::to_string(i) + ".O\n";
  }
  return text + text;
}

void BM_ParseConnectionTable(benchmark::State& state) {
  const std::string text = Table(state.range(0));
  for (auto _ : state) {
    std::vector<host::ServicePair> pairs;
    std::string error;
    if (!host::ParseConnectionTable(text, "table.txt", &pairs, error)) {
      state.SkipWithError(error.c_str());
    }
    benchmark::DoNotOptimize(pairs.data());
  }
  state.SetComplexityN(state.range(0));
  state.SetItemsProcessed(state.iterations() * state.range(0) * 2);
}
BENCHMARK(BM_ParseConnectionTable)
    ->RangeMultiplier(10)
    ->Range(1000, 100000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();

}  // namespace

BENCHMARK_MAIN();
