// Chunk compression: none, a Zstandard frame or an LZ4 frame, as MCAP's
// Chunk.compression names them ("", "zstd", "lz4").
#ifndef HOST_MCAP_COMPRESSION_H_
#define HOST_MCAP_COMPRESSION_H_

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "host/mcap/format.h"

namespace mcap {

enum class Compression { kNone, kZstd, kLz4 };

// The name in a Chunk record: "", "zstd", "lz4".
std::string_view ChunkName(Compression compression);
std::optional<Compression> OfChunkName(std::string_view name);
// The name on the command line: "none", "zstd", "lz4".
std::string_view OptionName(Compression compression);
std::optional<Compression> OfOptionName(std::string_view name);

// Keeps a compression context from one chunk to the next.
class Compressor {
 public:
  explicit Compressor(Compression compression);
  ~Compressor();
  Compressor(const Compressor&) = delete;
  Compressor& operator=(const Compressor&) = delete;

  Compression Kind() const { return compression_; }
  // Appends the compressed form of in to out (a copy for kNone). Returns ""
  // or what went wrong (out then as it was).
  std::string Compress(std::span<const uint8_t> in, WriteBuffer& out);

 private:
  Compression compression_;
  void* zstd_ = nullptr;  // ZSTD_CCtx
};

// Sets out to the uncompressed form of in, which must be exactly size
// bytes; out grows with what the data really holds, never to a size only
// claimed. Returns "" or what is wrong, e.g.
//   "zstd: Unknown frame descriptor" | "lz4: ERROR_frameType_unknown" |
//   "the data ends inside a compressed frame" |
//   "decompresses to more than N bytes" | "decompresses to N bytes, not M"
std::string Decompress(Compression compression, std::span<const uint8_t> in, uint64_t size,
                       std::vector<uint8_t>& out);

}  // namespace mcap

#endif  // HOST_MCAP_COMPRESSION_H_
