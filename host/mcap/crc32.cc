#include "host/mcap/crc32.h"

#include <zlib.h>

namespace mcap {

uint32_t Crc32(std::span<const uint8_t> bytes, uint32_t crc) {
  // zlib's is MCAP's variant, and takes a record cycle's bytes at twice
  // the speed of a table-driven loop.
  return static_cast<uint32_t>(crc32_z(crc, bytes.data(), bytes.size()));
}

}  // namespace mcap
