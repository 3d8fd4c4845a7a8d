#include "host/mcap/crc32.h"

#include <isa-l/crc.h>

namespace mcap {

uint32_t Crc32(std::span<const uint8_t> bytes, uint32_t crc) {
  // ISA-L's reflected IEEE CRC is MCAP's variant (zlib's crc32); it folds
  // with carry-less multiplies, about four times the speed of zlib's, and
  // the writer thread runs it over every byte it writes.
  return crc32_gzip_refl(crc, bytes.data(), bytes.size());
}

}  // namespace mcap
