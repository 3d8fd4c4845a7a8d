// Building and reading the services' records in tests.
#ifndef TESTS_HOST_SERVICES_SERVICES_SUPPORT_H_
#define TESTS_HOST_SERVICES_SERVICES_SUPPORT_H_

#include <cstdint>
#include <cstring>
#include <string_view>

#include "tests/host/host_test_support.h"

namespace hosttest {

// words, then text from byte offset `at` on (with its terminator unless
// terminate is false), in a record of `size` bytes (zero-filled).
inline Bytes Record(std::initializer_list<uint32_t> words, size_t size, size_t at = 0,
                    std::string_view text = {}, bool terminate = true) {
  Bytes bytes = Words(words);
  bytes.resize(std::max(size, bytes.size()), 0);
  if (!text.empty() || terminate) {
    const size_t end = at + text.size() + (terminate ? 1 : 0);
    if (bytes.size() < end) bytes.resize(end, 0);
    std::memcpy(bytes.data() + at, text.data(), text.size());
  }
  return bytes;
}

inline Bytes Prefix(const Bytes& bytes, size_t n) {
  return Bytes(bytes.begin(), bytes.begin() + n);
}

}  // namespace hosttest

#endif  // TESTS_HOST_SERVICES_SERVICES_SUPPORT_H_
