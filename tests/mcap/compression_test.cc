// Chunk compression: each kind round-trips, and broken or lying data is
// refused without decoding more than the chunk claims.
#include "host/mcap/compression.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/mcap/mcap_test_support.h"

namespace {

using mcap::Compression;
using mcap_test::Bytes;

// A pattern that repeats every 13 bytes and shifts by one every 1000, so it compresses well but a
// misplaced block shows. Byte 1000 is 7000 % 13 + 1 = 7. Large indexes wrap in the cast to a byte.
Bytes Sample(std::size_t size) {
  Bytes bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 7 % 13 + i / 1000);
  return bytes;
}

// Returns only the compressed bytes, without the two placed in front to show that Compress
// appends.
Bytes Compressed(Compression kind, const Bytes& in) {
  mcap::Compressor compressor(kind);
  // Appended behind what the buffer holds, which stays.
  mcap::WriteBuffer out{7, 8};
  EXPECT_EQ(compressor.Compress(in, out), "");
  EXPECT_EQ(out[0], 7);
  EXPECT_EQ(out[1], 8);
  return Bytes(out.begin() + 2, out.end());
}

TEST(CompressionTest, EachKindRoundTripsAndWritesItsFrameMagic) {
  // Sizes around the decoder's first output buffer and its doublings.
  for (const Compression kind : {Compression::kNone, Compression::kZstd, Compression::kLz4}) {
    for (const std::size_t size : {1u, 100u, 65535u, 65536u, 65537u, 300000u}) {
      const Bytes in = Sample(size);
      const Bytes packed = Compressed(kind, in);
      // Decompress replaces what the buffer holds, unlike Compress: the three bytes must be gone
      // for `out` to equal `in`.
      Bytes out{1, 2, 3};
      EXPECT_EQ(mcap::Decompress(kind, packed, in.size(), out), "") << size;
      EXPECT_EQ(out, in) << size;
    }
  }
  // Both formats store their magic number little-endian: 0xFD2FB528 for zstd and 0x184D2204 for an
  // LZ4 frame.
  const Bytes zstd = Compressed(Compression::kZstd, Sample(10));
  EXPECT_EQ(Bytes(zstd.begin(), zstd.begin() + 4), mcap_test::Hex("28 b5 2f fd"));
  const Bytes lz4 = Compressed(Compression::kLz4, Sample(10));
  EXPECT_EQ(Bytes(lz4.begin(), lz4.begin() + 4), mcap_test::Hex("04 22 4d 18"));
}

TEST(CompressionTest, NamesOnTheCommandLineAndInChunks) {
  EXPECT_EQ(mcap::OfOptionName("none"), Compression::kNone);
  EXPECT_EQ(mcap::OfOptionName("zstd"), Compression::kZstd);
  EXPECT_EQ(mcap::OfOptionName("lz4"), Compression::kLz4);
  EXPECT_EQ(mcap::OfOptionName(""), std::nullopt);
  EXPECT_EQ(mcap::OfOptionName("bz2"), std::nullopt);
  EXPECT_EQ(mcap::OfChunkName(""), Compression::kNone);
  // "none" is a name for the command line only; in a chunk it is unknown.
  EXPECT_EQ(mcap::OfChunkName("none"), std::nullopt);
  EXPECT_EQ(mcap::ChunkName(Compression::kNone), "");
}

// One case: input data, the size claimed for it and the exact fault expected. `what` becomes part
// of the test's name, so it keeps to letters, digits and underscores.
struct Lie {
  const char* what;
  Compression kind;
  Bytes data;
  uint64_t size;
  const char* fault;
};

class DecompressFaultTest : public testing::TestWithParam<Lie> {};

TEST_P(DecompressFaultTest, RefusesInOneLine) {
  Bytes out;
  // A fault may leave decoded bytes in `out`, so the size is checked as well as the text.
  EXPECT_EQ(mcap::Decompress(GetParam().kind, GetParam().data, GetParam().size, out),
            GetParam().fault);
  // Never more than the chunk claims.
  EXPECT_LE(out.size(), GetParam().size);
}

// Intact frames of 5000 bytes, which the cases below cut, extend or pair with a wrong size.
const Bytes kZstd = Compressed(Compression::kZstd, Sample(5000));
const Bytes kLz4 = Compressed(Compression::kLz4, Sample(5000));

// Claims of 4999 and 5001 sit one byte either side of the truth. Cutting three bytes leaves a
// frame without its end, which is reported as such rather than as a wrong size. Bytes after a
// complete frame are taken as the start of another, so zstd_trailing gives the same fault as
// zstd_garbage.
INSTANTIATE_TEST_SUITE_P(
    Cases, DecompressFaultTest,
    testing::Values(
        Lie{"zstd_cut", Compression::kZstd, Bytes(kZstd.begin(), kZstd.end() - 3), 5000,
            "the data ends inside a compressed frame"},
        Lie{"zstd_more", Compression::kZstd, kZstd, 4999, "decompresses to more than 4999 bytes"},
        Lie{"zstd_less", Compression::kZstd, kZstd, 5001, "decompresses to 5000 bytes, not 5001"},
        Lie{"zstd_garbage", Compression::kZstd, mcap_test::Text("not zstd"), 8,
            "zstd: Unknown frame descriptor"},
        Lie{"zstd_trailing", Compression::kZstd, mcap_test::Cat({kZstd, mcap_test::Text("xxxx")}),
            5000, "zstd: Unknown frame descriptor"},
        Lie{"lz4_cut", Compression::kLz4, Bytes(kLz4.begin(), kLz4.end() - 3), 5000,
            "the data ends inside a compressed frame"},
        Lie{"lz4_more", Compression::kLz4, kLz4, 100, "decompresses to more than 100 bytes"},
        // A raw block (12 literals), not a frame: what a writer gets wrong.
        Lie{"lz4_block", Compression::kLz4,
            mcap_test::Cat({mcap_test::Hex("c0"), mcap_test::Text("hello world!")}), 12,
            "lz4: ERROR_frameType_unknown"},
        Lie{"none_size", Compression::kNone, mcap_test::Text("abc"), 4,
            "decompresses to 3 bytes, not 4"},
        Lie{"empty_claims", Compression::kZstd, {}, 10, "decompresses to 0 bytes, not 10"}),
    [](const testing::TestParamInfo<Lie>& info) { return std::string(info.param.what); });

TEST(CompressionTest, AHugeClaimAllocatesOnlyWhatTheDataHold) {
  Bytes out;
  // The claim is 2^40 bytes, while the data hold 5000. The capacity must stay under 1 MiB, so the
  // buffer has to grow with the decoded data and not be reserved from the claim.
  EXPECT_EQ(mcap::Decompress(Compression::kZstd, kZstd, uint64_t{1} << 40, out),
            "decompresses to 5000 bytes, not 1099511627776");
  EXPECT_LT(out.capacity(), 1u << 20);
}

}  // namespace
