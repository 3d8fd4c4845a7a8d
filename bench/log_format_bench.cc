// The logger's formatter beside vsnprintf, over the fragments of one record's
// report (the rows of one joint sensor and a separator), into the
// LogMessage's 244-byte text field:
//
//   build/bench/log_format_bench
#include <benchmark/benchmark.h>

#include <climits>
#include <cstdarg>
#include <cstdio>

#include "proxies/log_format.h"

namespace {

using Formatter = int (*)(char*, size_t, const char*, va_list);

// Gives the library call the Formatter signature, so that both formatters can be template
// arguments of the same benchmark body.
int Vsnprintf(char* out, size_t size, const char* format, va_list args) {
  return std::vsnprintf(out, size, format, args);
}

// Shared by all calls: each Print starts again at the front. The terminating null takes one byte,
// which leaves 243 characters of text.
char gText[244];

template <Formatter F>
__attribute__((format(printf, 1, 2))) int Print(const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int n = F(gText, sizeof gText, format, args);
  va_end(args);
  // Makes the text count as used, so that the stores into it cannot be dropped as dead.
  benchmark::DoNotOptimize(gText);
  return n;
}

template <Formatter F>
void BM_Fragments(benchmark::State& state) {
  int value = -16997;
  for (auto _ : state) {
    Print<F>("ZOD-5 numData %d frameNumber %d\n", 34, 1234567);
    Print<F>("%s", "-----------+");
    Print<F>("%s", "HEAD TILT  | ");
    Print<F>("[%2d] val    %d %d %d %d\n", 12, value, 341082, -23, INT_MIN);
    Print<F>("%s", "           | ");
    Print<F>("     sig    %d %d %d %d\n", 0, 0, 0, 0);
    Print<F>("     pwm    %d %d %d %d\n", 0, 99, 199, 200);
    Print<F>("     refval %d %d %d %d\n", 0, 24721, 49923, value);
    Print<F>("%s", "---------------------------------------------------------\n");
    Print<F>("[oid:%08x,prio:%d] %s\n", 0x10008u, 3, "text");
    benchmark::DoNotOptimize(value);
  }
  // Ten Print calls per pass, so the items are fragments; keep the factor equal to the number of
  // calls.
  state.SetItemsProcessed(state.iterations() * 10);
}
BENCHMARK(BM_Fragments<&FormatLogText>)->Name("BM_LogFormat_Fragments");
BENCHMARK(BM_Fragments<&Vsnprintf>)->Name("BM_Vsnprintf_Fragments");

}  // namespace

BENCHMARK_MAIN();
