/*
 * Pins the byte layout of an encoded sensor record by holding the encoder and the decoder against
 * one buffer written out by hand. SmallRecord and SmallRecordBytes are two forms of the same
 * record, joined by the identifiers in kSmallIds, so a change to one needs the matching change in
 * the others. The encoder must turn the first into the second and the decoder must turn it back.
 * The refusal tests spoil the input and check that the output stays as it was. The last test
 * encodes a full record of the synthetic robot and reads single words back.
 */
#include "host/robot/sensor_frame_codec.h"

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <vector>

#include "host/robot/robot_model.h"
#include "host/robot/synthetic_robot.h"

namespace {

using robot::EncodeStatus;
using Bytes = std::vector<std::byte>;

// Values are cut to their low eight bits, so a wider number must be passed as separate bytes,
// lowest first. The buffer does not grow: at() throws if a write would leave it.
void Put(Bytes& bytes, std::size_t offset, std::initializer_list<int> values) {
  for (const int value : values) bytes.at(offset++) = static_cast<std::byte>(value);
}

// Copying the bytes avoids an unaligned read. The word comes out in the host's byte order, so the
// comparisons below need a little-endian host. Nothing checks the range: offset + 4 must not
// exceed the buffer's size.
uint32_t WordAt(const Bytes& bytes, std::size_t offset) {
  uint32_t word;
  std::memcpy(&word, bytes.data() + offset, sizeof word);
  return word;
}

// Two entries; the record number uses its high word.
robot::SensorRecord SmallRecord() {
  robot::SensorRecord record;
  record.record = 0x0000000100000007u;
  record.entries.resize(2);
  record.entries[0].locator = "PRM:/a2-Sensor:a2";
  record.entries[0].frameNumber = 5120;
  record.entries[0].frames[0] = {-120, 0xFFFF, -3, 1200, 7};
  record.entries[0].frames[3].value = 0x11223344;
  record.entries[1].locator = "PRM:/r6/c2-Joint2:62";
  record.entries[1].frameNumber = 5120;
  record.entries[1].frames[1].value = 1;
  return record;
}

// The same record written out by hand.
Bytes SmallRecordBytes() {
  // Starts as zeros, so the reserved and padding bytes that no Put touches must be zero in the
  // encoder's output too. The size is 0x110 bytes before the frames plus two entries of four
  // 16-byte frames: 272 + 128 = 400.
  Bytes bytes(0x190);
  Put(bytes, 0x00, {'S', 'F', 'V', 'D'});
  Put(bytes, 0x04, {1, 0, 0, 0});
  Put(bytes, 0x08, {0x90, 0x01, 0, 0});  // total size 400
  Put(bytes, 0x0C, {0xC4, 0, 0, 0});
  Put(bytes, 0x10, {7, 0, 0, 0, 1, 0, 0, 0});
  Put(bytes, 0x18, {4, 0, 0, 0});
  Put(bytes, 0x1C, {16, 0, 0, 0});
  Put(bytes, 0x20, {2, 0, 0, 0});  // numData
  Put(bytes, 0x24, {32, 0, 0, 0});
  Put(bytes, 0x28, {0x10, 0x01, 0, 0});  // frames from 0x110, after the 0x104 of descriptors
  // Descriptor 0: primitiveID, frameNumber, numFrames, -, dataOffset, dataSize.
  Put(bytes, 0xC4, {0x01, 0x10, 0, 0, 0x00, 0x14, 0, 0, 4, 0, 0, 0});
  Put(bytes, 0xD4, {0x10, 0x01, 0, 0, 64, 0, 0, 0});
  // Descriptor 1, 32 bytes on.
  Put(bytes, 0xE4, {0xFE, 0xFF, 0xFF, 0xFF, 0x00, 0x14, 0, 0, 4, 0, 0, 0});
  Put(bytes, 0xF4, {0x50, 0x01, 0, 0, 64, 0, 0, 0});
  // Entry 0, frame 0: value, signal, pwm, refValue, refSignal.
  Put(bytes, 0x110, {0x88, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFD, 0xFF, 0xB0, 0x04, 0, 0, 7, 0});
  // Frames are 16 bytes apart, so frame 3 starts at 0x110 + 48 = 0x140. Entry 1 begins 64 bytes
  // after entry 0, at 0x150, which puts its frame 1 at 0x160.
  Put(bytes, 0x140, {0x44, 0x33, 0x22, 0x11});  // entry 0, frame 3
  Put(bytes, 0x160, {1, 0, 0, 0});              // entry 1, frame 1
  return bytes;
}

// Matched to the entries by position. The negative one shows that identifiers are signed words: -2
// is stored as FE FF FF FF.
const int32_t kSmallIds[] = {0x1001, -2};

TEST(SensorFrameCodec, WritesTheRecordsBytesAndNothingBeyond) {
  // The filler is not zero, so a padding byte that the encoder skipped shows up as clearly as a
  // write past the end of the record.
  Bytes out(0x200, std::byte{0xAA});

  const robot::EncodeResult result =
      robot::EncodeSensorFrameVectorData(SmallRecord(), kSmallIds, out);

  ASSERT_EQ(result.status, EncodeStatus::kOk);
  ASSERT_EQ(result.size, 0x190u);
  EXPECT_EQ(robot::EncodedSize(2), 0x190u);
  EXPECT_EQ(Bytes(out.begin(), out.begin() + 0x190), SmallRecordBytes());
  EXPECT_EQ(Bytes(out.begin() + 0x190, out.end()), Bytes(0x70, std::byte{0xAA}));
}

TEST(SensorFrameCodec, RefusesWhatItCannotWriteAndWritesNothing) {
  robot::SensorRecord tooMany;
  tooMany.entries.resize(robot::kMaxEntries + 1);
  // As many identifiers as entries, so a count mismatch cannot be the reason for refusing this
  // case.
  const std::vector<int32_t> manyIds(robot::kMaxEntries + 1);
  struct Case {
    const char* what;
    robot::SensorRecord record;
    std::vector<int32_t> ids;
    std::size_t capacity;
    EncodeStatus status;
  };
  const Case cases[] = {
      {"one byte short", SmallRecord(), {0x1001, -2}, 0x18F, EncodeStatus::kNoRoom},
      {"no room at all", SmallRecord(), {0x1001, -2}, 0, EncodeStatus::kNoRoom},
      {"an identifier missing", SmallRecord(), {0x1001}, 0x200, EncodeStatus::kIdCountMismatch},
      {"too many entries", tooMany, manyIds, 1 << 16, EncodeStatus::kTooManyEntries},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes out(c.capacity, std::byte{0xAA});
    const robot::EncodeResult result = robot::EncodeSensorFrameVectorData(c.record, c.ids, out);
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.size, 0u);
    // Comparing the whole buffer catches an encoder that writes the header first and notices the
    // problem afterwards.
    EXPECT_EQ(out, Bytes(c.capacity, std::byte{0xAA}));
  }
}

TEST(SensorFrameCodec, DecodesWhatItWrote) {
  robot::DecodedRecord decoded;
  // The input is the handwritten buffer and not the encoder's output, so a mistake made in both
  // directions cannot cancel out. An empty string means success.
  ASSERT_EQ(robot::DecodeSensorFrameVectorData(SmallRecordBytes(), decoded), "");

  const robot::SensorRecord record = SmallRecord();
  EXPECT_EQ(decoded.record, record.record);
  ASSERT_EQ(decoded.entries.size(), 2u);
  for (std::size_t j = 0; j < 2; ++j) {
    EXPECT_EQ(decoded.entries[j].primitiveID, kSmallIds[j]);
    EXPECT_EQ(decoded.entries[j].frameNumber, record.entries[j].frameNumber);
    EXPECT_EQ(decoded.entries[j].frames, record.entries[j].frames);
  }
}

TEST(SensorFrameCodec, DecodingRefusesARecordThatDoesNotFitItsBytes) {
  struct Case {
    const char* what;
    std::size_t offset;  // a word to overwrite; ~0 for none
    uint32_t word;
    std::size_t length;  // bytes handed to the decoder
    const char* error;
  };
  // Offsets refer to SmallRecordBytes. A data offset of 0x151 ends at 337 + 64 = 401, one byte
  // past the record. In 32-bit arithmetic 0xFFFFFFF0 + 64 would wrap to 0x30, and 0x40000000
  // descriptors of 32 bytes would wrap to 0, so both would slip under an upper limit. Offset 0x100
  // lies below the end of the descriptors at 0x104.
  const Case cases[] = {
      {"truncated header", ~std::size_t{0}, 0, 0xC3, "shorter than the header"},
      {"truncated frames", ~std::size_t{0}, 0, 0x18F, "total size outside the bytes"},
      {"total size below the header", 0x08, 0x10, 0x190, "total size outside the bytes"},
      {"wrong tag", 0x00, 0x44564654, 0x190, "wrong type tag"},
      {"another version", 0x04, 2, 0x190, "unknown layout version"},
      {"frames of 12 bytes", 0x1C, 12, 0x190, "unknown header, descriptor or frame size"},
      {"numData too large", 0x20, 0x40000000, 0x190, "descriptors beyond the total size"},
      {"frames past the end", 0xF4, 0x151, 0x190, "frames of entry 1 outside the record"},
      {"frames far past the end", 0xF4, 0xFFFFFFF0, 0x190, "frames of entry 1 outside the record"},
      {"frames over the descriptors", 0xD4, 0x100, 0x190, "frames of entry 0 outside the record"},
      {"five frames", 0xCC, 5, 0x190, "entry 0 does not have four frames"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes bytes = SmallRecordBytes();
    // The word is patched into the full 400 bytes before they are cut, so its offset is valid
    // whatever length the case asks for.
    if (c.offset != ~std::size_t{0}) std::memcpy(bytes.data() + c.offset, &c.word, 4);
    bytes.resize(c.length);
    robot::DecodedRecord decoded;
    // A number the encoded record does not hold, so a decoder that stores its result before it has
    // finished checking is caught.
    decoded.record = 99;
    EXPECT_EQ(robot::DecodeSensorFrameVectorData(bytes, decoded), c.error);
    EXPECT_EQ(decoded.record, 99u);
  }
}

TEST(SensorFrameCodec, TheRobotsRecordHasAccXAtEntry1AndTailPanAt33) {
  robot::SyntheticRobot source(1);
  robot::SensorRecord record;
  ASSERT_TRUE(source.Next(record));
  // Identifiers that are neither positions nor rows.
  std::vector<int32_t> ids;
  for (const robot::Entry& entry : record.entries) {
    // Built from locatorIndex, while idOfRow below uses the row, so the two checks also require
    // both to agree: row 1 gives 0x5007 and row 33 gives 0x50E7.
    ids.push_back(static_cast<int32_t>(0x5000 + 7 * entry.locatorIndex));
  }
  Bytes out(robot::EncodedSize(robot::kPrimitiveCount));

  ASSERT_EQ(robot::EncodeSensorFrameVectorData(record, ids, out).status, EncodeStatus::kOk);

  EXPECT_EQ(WordAt(out, 0x20), 34u);
  const auto idOfRow = [](std::size_t row) { return static_cast<uint32_t>(0x5000 + 7 * row); };
  EXPECT_EQ(record.entries[1].locator, "PRM:/a2-Sensor:a2");
  EXPECT_EQ(WordAt(out, 0xC4 + 32 * 1), idOfRow(1));
  EXPECT_EQ(record.entries[33].locator, "PRM:/r6/c2-Joint2:62");
  EXPECT_EQ(WordAt(out, 0xC4 + 32 * 33), idOfRow(33));
  // Entry 33's frames are the last 64 bytes, its frame 0 value first.
  EXPECT_EQ(WordAt(out, 0xC4 + 32 * 33 + 0x10), out.size() - 64);
  EXPECT_EQ(static_cast<int32_t>(WordAt(out, out.size() - 64)), record.entries[33].frames[0].value);
}

}  // namespace
