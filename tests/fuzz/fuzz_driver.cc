// Runs a fuzz target without libFuzzer: every file of the seed corpus folder
// given on the command line, then a fixed series of generated inputs (a
// deterministic generator, so a failure reproduces). A crash or a sanitizer
// report fails the test.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

constexpr int kGeneratedInputs = 4000;
constexpr size_t kMaxGeneratedSize = 1024;

uint64_t Next(uint64_t& state) {
  state += 0x9E3779B97F4A7C15ull;
  uint64_t z = state;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 0;
  std::vector<std::vector<uint8_t>> seeds;
  if (argc > 1 && std::filesystem::is_directory(argv[1])) {
    for (const auto& entry : std::filesystem::directory_iterator(argv[1])) {
      if (!entry.is_regular_file()) continue;
      std::ifstream in(entry.path(), std::ios::binary);
      seeds.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
  }
  for (const auto& seed : seeds) {
    LLVMFuzzerTestOneInput(seed.data(), seed.size());
    ++runs;
  }
  // Generated inputs: random bytes, and seeds with random bytes flipped, so a
  // run reaches past the first checks of a record.
  uint64_t state = 0x5EED;
  std::vector<uint8_t> input;
  for (int i = 0; i < kGeneratedInputs; ++i) {
    if (!seeds.empty() && (i % 2 == 0)) {
      input = seeds[Next(state) % seeds.size()];
      const int flips = 1 + static_cast<int>(Next(state) % 8);
      for (int f = 0; f < flips && !input.empty(); ++f) {
        input[Next(state) % input.size()] = static_cast<uint8_t>(Next(state));
      }
    } else {
      input.resize(Next(state) % kMaxGeneratedSize);
      for (auto& byte : input) byte = static_cast<uint8_t>(Next(state));
    }
    LLVMFuzzerTestOneInput(input.data(), input.size());
    ++runs;
  }
  std::printf("%d inputs run\n", runs);
  return 0;
}
