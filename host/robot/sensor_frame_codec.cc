/*
 * Converts records to and from one contiguous block of bytes: a header, a descriptor for each
 * entry, and the frames that the descriptors point to. The encoder writes into a buffer supplied
 * by the caller, who can learn the size needed from EncodedSize. The decoder checks the sizes and
 * offsets it reads before following them. Both copy values in the machine's own byte order, so
 * writer and reader must agree on it.
 */
#include "host/robot/sensor_frame_codec.h"

#include <cstring>
#include <utility>

#include "wire/sensor_frame_vector_data.h"

namespace robot {
namespace {

// The loops over frames run to the first constant while the sizes in the block come from the
// second; if they differed, frames would overrun their place or leave part of it unfilled.
static_assert(kFramesPerEntry == kSensorFramesPerEntry);

// Copies with memcpy because the bytes at an offset need not be aligned for T. Put and Get check
// no bounds, so the caller must have done so. Callers name T, which fixes the width written
// whatever type the argument has.
template <typename T>
void Put(std::span<std::byte> out, std::size_t offset, T value) {
  std::memcpy(out.data() + offset, &value, sizeof value);
}

template <typename T>
T Get(std::span<const std::byte> bytes, std::size_t offset) {
  T value;
  std::memcpy(&value, bytes.data() + offset, sizeof value);
  return value;
}

}  // namespace

std::size_t EncodedSize(std::size_t entryCount) {
  return SensorFrameVectorDataSize(entryCount);
}

// Entry j is written with primitiveIds[j], hence the check that the counts agree. Every refusal
// comes before the first write and leaves the buffer as it was, with a size of 0 in the result.
EncodeResult EncodeSensorFrameVectorData(const SensorRecord& record,
                                         std::span<const int32_t> primitiveIds,
                                         std::span<std::byte> out) {
  const std::size_t count = record.entries.size();
  if (primitiveIds.size() != count) return {EncodeStatus::kIdCountMismatch, 0};
  if (count > kMaxEntries) return {EncodeStatus::kTooManyEntries, 0};
  const std::size_t size = SensorFrameVectorDataSize(count);
  if (out.size() < size) return {EncodeStatus::kNoRoom, 0};

  // Bytes that no field below covers go out as zero instead of what the buffer held before.
  // Anything beyond size is left alone.
  std::memset(out.data(), 0, size);
  Put<uint32_t>(out, kSensorFrameTypeTagOffset, kSensorFrameVectorDataTag);
  Put<uint32_t>(out, kSensorFrameLayoutVersionOffset, kSensorFrameVectorDataVersion);
  Put<uint32_t>(out, kSensorFrameTotalSizeOffset, static_cast<uint32_t>(size));
  Put<uint32_t>(out, kSensorFrameHeaderSizeOffset, kSensorFrameDescriptorsOffset);
  Put<uint64_t>(out, kSensorFrameRecordOffset, record.record);
  Put<uint32_t>(out, kSensorFrameFramesPerEntryOffset, kSensorFramesPerEntry);
  Put<uint32_t>(out, kSensorFrameFrameSizeOffset, kSensorFrameSize);
  Put<uint32_t>(out, kSensorFrameNumDataOffset, static_cast<uint32_t>(count));
  Put<uint32_t>(out, kSensorFrameDescriptorSizeOffset, kSensorFrameDescriptorSize);
  Put<uint32_t>(out, kSensorFrameDataStartOffset,
                static_cast<uint32_t>(SensorFrameDataStart(count)));

  for (std::size_t j = 0; j < count; ++j) {
    const Entry& entry = record.entries[j];
    const std::size_t descriptor = SensorFrameDescriptorOffset(j);
    const std::size_t data = SensorFrameEntryDataOffset(count, j);
    Put<int32_t>(out, descriptor + kDescriptorPrimitiveIDOffset, primitiveIds[j]);
    Put<uint32_t>(out, descriptor + kDescriptorFrameNumberOffset, entry.frameNumber);
    Put<uint32_t>(out, descriptor + kDescriptorNumFramesOffset, kSensorFramesPerEntry);
    // Counted from the start of the block, not from the descriptor. The decoder follows this
    // offset rather than computing the place itself.
    Put<uint32_t>(out, descriptor + kDescriptorDataOffsetOffset, static_cast<uint32_t>(data));
    Put<uint32_t>(out, descriptor + kDescriptorDataSizeOffset, kSensorFrameEntryDataSize);
    for (std::size_t k = 0; k < kFramesPerEntry; ++k) {
      const Frame& frame = entry.frames[k];
      const std::size_t at = data + kSensorFrameSize * k;
      Put<int32_t>(out, at + kFrameValueOffset, frame.value);
      Put<uint16_t>(out, at + kFrameSignalOffset, frame.signal);
      Put<int16_t>(out, at + kFramePwmOffset, frame.pwm);
      Put<int32_t>(out, at + kFrameRefValueOffset, frame.refValue);
      Put<uint16_t>(out, at + kFrameRefSignalOffset, frame.refSignal);
    }
  }
  return {EncodeStatus::kOk, size};
}

// Returns "" or what is wrong. Bytes after the total size stated in the header are ignored, so the
// span may be a larger buffer.
std::string DecodeSensorFrameVectorData(std::span<const std::byte> bytes, DecodedRecord& out) {
  if (bytes.size() < kSensorFrameDescriptorsOffset) return "shorter than the header";
  if (Get<uint32_t>(bytes, kSensorFrameTypeTagOffset) != kSensorFrameVectorDataTag) {
    return "wrong type tag";
  }
  if (Get<uint32_t>(bytes, kSensorFrameLayoutVersionOffset) != kSensorFrameVectorDataVersion) {
    return "unknown layout version";
  }
  if (Get<uint32_t>(bytes, kSensorFrameHeaderSizeOffset) != kSensorFrameDescriptorsOffset ||
      Get<uint32_t>(bytes, kSensorFrameFramesPerEntryOffset) != kSensorFramesPerEntry ||
      Get<uint32_t>(bytes, kSensorFrameFrameSizeOffset) != kSensorFrameSize ||
      Get<uint32_t>(bytes, kSensorFrameDescriptorSizeOffset) != kSensorFrameDescriptorSize) {
    return "unknown header, descriptor or frame size";
  }
  const std::size_t totalSize = Get<uint32_t>(bytes, kSensorFrameTotalSizeOffset);
  if (totalSize < kSensorFrameDescriptorsOffset || totalSize > bytes.size()) {
    return "total size outside the bytes";
  }
  const std::size_t count = Get<uint32_t>(bytes, kSensorFrameNumDataOffset);
  // Dividing avoids a product that could overflow with a huge count, and rounds down: room for two
  // and a half descriptors allows 2, so a count of 3 is refused. This also bounds the resize below
  // by the bytes really present.
  if (count > (totalSize - kSensorFrameDescriptorsOffset) / kSensorFrameDescriptorSize) {
    return "descriptors beyond the total size";
  }
  const std::size_t descriptorsEnd = SensorFrameDescriptorOffset(count);

  DecodedRecord record;
  record.record = Get<uint64_t>(bytes, kSensorFrameRecordOffset);
  record.entries.resize(count);
  for (std::size_t j = 0; j < count; ++j) {
    const std::size_t descriptor = SensorFrameDescriptorOffset(j);
    DecodedEntry& entry = record.entries[j];
    entry.primitiveID = Get<int32_t>(bytes, descriptor + kDescriptorPrimitiveIDOffset);
    entry.frameNumber = Get<uint32_t>(bytes, descriptor + kDescriptorFrameNumberOffset);
    const std::size_t data = Get<uint32_t>(bytes, descriptor + kDescriptorDataOffsetOffset);
    // Once both values equal the constants, the single range check below covers all the frames
    // read for this entry.
    if (Get<uint32_t>(bytes, descriptor + kDescriptorNumFramesOffset) != kSensorFramesPerEntry ||
        Get<uint32_t>(bytes, descriptor + kDescriptorDataSizeOffset) != kSensorFrameEntryDataSize) {
      return "entry " + std::to_string(j) + " does not have four frames";
    }
    // The middle test must come before the subtraction, which would wrap for an offset past the
    // end. With a total size of 1000, an offset of 1000 passes it but leaves 0 bytes and is
    // refused by the last test.
    if (data < descriptorsEnd || data > totalSize || totalSize - data < kSensorFrameEntryDataSize) {
      return "frames of entry " + std::to_string(j) + " outside the record";
    }
    for (std::size_t k = 0; k < kFramesPerEntry; ++k) {
      const std::size_t at = data + kSensorFrameSize * k;
      Frame& frame = entry.frames[k];
      frame.value = Get<int32_t>(bytes, at + kFrameValueOffset);
      frame.signal = Get<uint16_t>(bytes, at + kFrameSignalOffset);
      frame.pwm = Get<int16_t>(bytes, at + kFramePwmOffset);
      frame.refValue = Get<int32_t>(bytes, at + kFrameRefValueOffset);
      frame.refSignal = Get<uint16_t>(bytes, at + kFrameRefSignalOffset);
    }
  }
  // The only assignment to out, so after any fault the caller's record is unchanged.
  out = std::move(record);
  return "";
}

}  // namespace robot
