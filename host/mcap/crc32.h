// CRC-32 as MCAP files carry it (the zlib variant: reflected 0xEDB88320,
// initial and final value 0xFFFFFFFF). A running CRC is continued by
// passing the value so far back in.
#ifndef HOST_MCAP_CRC32_H_
#define HOST_MCAP_CRC32_H_

#include <cstdint>
#include <span>

namespace mcap {

uint32_t Crc32(std::span<const uint8_t> bytes, uint32_t crc = 0);

}  // namespace mcap

#endif  // HOST_MCAP_CRC32_H_
