#include "host/mcap/compression.h"

#include <lz4frame.h>
#include <zstd.h>

#include <algorithm>

namespace mcap {
namespace {

// Level 1 keeps the writer thread well ahead of the fastest record cycle;
// higher levels shrink these frames little more.
constexpr int kZstdLevel = 1;
constexpr std::size_t kFirstOutput = 64 * 1024;

std::string SizeFault(uint64_t got, uint64_t size) {
  return "decompresses to " + std::to_string(got) + " bytes, not " + std::to_string(size);
}

std::string MoreFault(uint64_t size) {
  return "decompresses to more than " + std::to_string(size) + " bytes";
}

// Makes room for more output: double what is there, at most size.
bool Grow(std::vector<uint8_t>& out, std::size_t produced, uint64_t size) {
  if (produced >= size) return false;
  const uint64_t want = std::max<uint64_t>(kFirstOutput, uint64_t{out.size()} * 2);
  out.resize(static_cast<std::size_t>(std::min(want, size)));
  return true;
}

// The two decoders share one loop: feed input while there is some, grow the
// output up to size, and once it is full, probe with one byte of room so
// that data decoding to more than size is caught.
struct Step {
  std::size_t read = 0;     // input bytes taken
  std::size_t written = 0;  // output bytes made
  std::size_t pending = 0;  // 0 once the frame in hand is complete
  std::string fault;
};

template <typename Decode>
std::string DecodeAll(std::span<const uint8_t> in, uint64_t size, std::vector<uint8_t>& out,
                      Decode decode) {
  out.clear();
  // An empty payload is not decompressed at all.
  if (in.empty()) return size == 0 ? "" : SizeFault(0, size);
  std::size_t consumed = 0;
  std::size_t produced = 0;
  std::size_t pending = 1;
  for (;;) {
    const bool full = produced == out.size() && !Grow(out, produced, size);
    uint8_t probe = 0;
    uint8_t* into = full ? &probe : out.data() + produced;
    const std::size_t room = full ? 1 : out.size() - produced;
    Step step = decode(in.subspan(consumed), into, room);
    if (!step.fault.empty()) return step.fault;
    if (full && step.written > 0) return MoreFault(size);
    consumed += step.read;
    produced += step.written;
    const bool progressed = step.read > 0 || step.written > 0;
    // A decoder at rest between frames asks for the next frame's header:
    // that is not a frame left open.
    if (progressed) pending = step.pending;
    // With all input taken, a complete frame or room left over means the
    // decoder holds nothing more.
    if (consumed == in.size() && (pending == 0 || full || produced < out.size())) break;
    if (!progressed) return "the compressed data cannot be decoded";
  }
  if (pending != 0) return "the data ends inside a compressed frame";
  if (produced != size) return SizeFault(produced, size);
  out.resize(produced);
  return "";
}

std::string DecompressZstd(std::span<const uint8_t> in, uint64_t size, std::vector<uint8_t>& out) {
  ZSTD_DCtx* context = ZSTD_createDCtx();
  if (context == nullptr) return "zstd: out of memory";
  std::string fault = DecodeAll(
      // NOLINTNEXTLINE(readability-non-const-parameter): zstd writes the output through to
      in, size, out, [context](std::span<const uint8_t> from, uint8_t* to, std::size_t room) {
        ZSTD_inBuffer input{from.data(), from.size(), 0};
        ZSTD_outBuffer output{to, room, 0};
        Step step;
        const std::size_t r = ZSTD_decompressStream(context, &output, &input);
        if (ZSTD_isError(r)) {
          step.fault = std::string("zstd: ") + ZSTD_getErrorName(r);
          return step;
        }
        step.read = input.pos;
        step.written = output.pos;
        step.pending = r;
        return step;
      });
  ZSTD_freeDCtx(context);
  return fault;
}

std::string DecompressLz4(std::span<const uint8_t> in, uint64_t size, std::vector<uint8_t>& out) {
  LZ4F_dctx* context = nullptr;
  if (LZ4F_isError(LZ4F_createDecompressionContext(&context, LZ4F_VERSION))) {
    return "lz4: out of memory";
  }
  std::string fault = DecodeAll(
      in, size, out, [context](std::span<const uint8_t> from, uint8_t* to, std::size_t room) {
        std::size_t written = room;
        std::size_t read = from.size();
        Step step;
        const std::size_t r = LZ4F_decompress(context, to, &written, from.data(), &read, nullptr);
        if (LZ4F_isError(r)) {
          step.fault = std::string("lz4: ") + LZ4F_getErrorName(r);
          return step;
        }
        step.read = read;
        step.written = written;
        step.pending = r;
        return step;
      });
  LZ4F_freeDecompressionContext(context);
  return fault;
}

}  // namespace

std::string_view ChunkName(Compression compression) {
  switch (compression) {
    case Compression::kZstd:
      return "zstd";
    case Compression::kLz4:
      return "lz4";
    case Compression::kNone:
      break;
  }
  return "";
}

std::optional<Compression> OfChunkName(std::string_view name) {
  if (name.empty()) return Compression::kNone;
  if (name == "zstd") return Compression::kZstd;
  if (name == "lz4") return Compression::kLz4;
  return std::nullopt;
}

std::string_view OptionName(Compression compression) {
  return compression == Compression::kNone ? "none" : ChunkName(compression);
}

std::optional<Compression> OfOptionName(std::string_view name) {
  if (name == "none") return Compression::kNone;
  if (name.empty()) return std::nullopt;
  return OfChunkName(name);
}

Compressor::Compressor(Compression compression) : compression_(compression) {
  if (compression_ == Compression::kZstd) zstd_ = ZSTD_createCCtx();
}

Compressor::~Compressor() {
  ZSTD_freeCCtx(static_cast<ZSTD_CCtx*>(zstd_));
}

std::string Compressor::Compress(std::span<const uint8_t> in, WriteBuffer& out) {
  const std::size_t at = out.size();
  switch (compression_) {
    case Compression::kNone:
      out.insert(out.end(), in.begin(), in.end());
      return "";
    case Compression::kZstd: {
      if (zstd_ == nullptr) return "zstd: out of memory";
      out.resize(at + ZSTD_compressBound(in.size()));
      const std::size_t n = ZSTD_compressCCtx(static_cast<ZSTD_CCtx*>(zstd_), out.data() + at,
                                              out.size() - at, in.data(), in.size(), kZstdLevel);
      if (ZSTD_isError(n)) {
        out.resize(at);
        return std::string("zstd: ") + ZSTD_getErrorName(n);
      }
      out.resize(at + n);
      return "";
    }
    case Compression::kLz4: {
      LZ4F_preferences_t preferences{};
      preferences.frameInfo.contentSize = in.size();
      out.resize(at + LZ4F_compressFrameBound(in.size(), &preferences));
      const std::size_t n =
          LZ4F_compressFrame(out.data() + at, out.size() - at, in.data(), in.size(), &preferences);
      if (LZ4F_isError(n)) {
        out.resize(at);
        return std::string("lz4: ") + LZ4F_getErrorName(n);
      }
      out.resize(at + n);
      return "";
    }
  }
  return "unknown compression";
}

std::string Decompress(Compression compression, std::span<const uint8_t> in, uint64_t size,
                       std::vector<uint8_t>& out) {
  switch (compression) {
    case Compression::kNone:
      if (in.size() != size) return SizeFault(in.size(), size);
      out.assign(in.begin(), in.end());
      return "";
    case Compression::kZstd:
      return DecompressZstd(in, size, out);
    case Compression::kLz4:
      return DecompressLz4(in, size, out);
  }
  return "unknown compression";
}

}  // namespace mcap
