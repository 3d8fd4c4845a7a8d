// Runs the fuzz target without libFuzzer: on the files named on the command
// line, then on a fixed series of pseudo-random inputs (so that a build
// without clang exercises the target too).
//   kernel_gate_fuzz_driver [--random N] [files...]
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

int main(int argc, char** argv) {
  int randomInputs = 2000;
  int files = 0;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--random") == 0 && i + 1 < argc) {
      randomInputs = std::atoi(argv[++i]);
      continue;
    }
    std::ifstream in(argv[i], std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)),
                                  std::istreambuf_iterator<char>());
    LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
    ++files;
  }
  uint64_t state = 0x9E3779B97F4A7C15u;
  std::vector<uint8_t> input;
  for (int n = 0; n < randomInputs; ++n) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    input.resize(state % 1024);
    for (uint8_t& byte : input) {
      state ^= state << 13;
      state ^= state >> 7;
      state ^= state << 17;
      byte = static_cast<uint8_t>(state);
    }
    LLVMFuzzerTestOneInput(input.data(), input.size());
  }
  std::printf("ran %d files and %d random inputs\n", files, randomInputs);
  return 0;
}
