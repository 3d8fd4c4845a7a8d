/*
 * Copies words and frames out of one delivered record with memcpy, so no offset in it has to be
 * aligned. Callers match primitive IDs below ScannableEntries, keep the entry number, and later
 * pass it to ReadFrames, which checks it afresh against the record at hand.
 */
#include "app/sensor_frame_record.h"

#include <algorithm>
#include <cassert>
#include <cstring>

uint32_t SensorFrameRecord::Word(size_t offset) const {
  assert(Holds(offset, 4));
  uint32_t word;
  std::memcpy(&word, data_ + offset, sizeof word);
  return word;
}

uint32_t SensorFrameRecord::FrameNumber() const {
  return Word(SensorFrameDescriptorOffset(0) + kDescriptorFrameNumberOffset);
}

uint32_t SensorFrameRecord::ScannableEntries() const {
  if (!HasHeader()) return 0;
  const size_t first = SensorFrameDescriptorOffset(0) + kDescriptorPrimitiveIDOffset;
  // Descriptor j's primitiveID ends at first + 32 j + 4.
  const uint64_t inside = (size_ - first - 4) / kSensorFrameDescriptorSize + 1;
  // With 70 bytes from first on, (70 - 4) / 32 + 1 = 3: the IDs end at 4, 36 and 68, a fourth at
  // 100.
  return static_cast<uint32_t>(std::min<uint64_t>(NumData(), inside));
}

int32_t SensorFrameRecord::PrimitiveID(uint32_t j) const {
  assert(j < ScannableEntries());
  return static_cast<int32_t>(Word(SensorFrameDescriptorOffset(j) + kDescriptorPrimitiveIDOffset));
}

bool SensorFrameRecord::ReadFrames(int32_t k, OSensorFrame (&frames)[kSensorFramesPerEntry]) const {
  if (k < 0 || !HasHeader() || static_cast<uint32_t>(k) >= NumData()) return false;
  const uint64_t field =
      SensorFrameDescriptorOffset(static_cast<size_t>(k)) + kDescriptorDataOffsetOffset;
  if (!Holds(field, 4)) return false;
  const uint32_t dataOffset = Word(field);
  // The offset counts from the start of the record, not from the descriptor.
  if (!Holds(dataOffset, kSensorFrameEntryDataSize)) return false;
  // The frames' wire layout is OSensorFrame's, and the host is little-endian.
  static_assert(sizeof frames == kSensorFrameEntryDataSize);
  std::memcpy(frames, data_ + dataOffset, kSensorFrameEntryDataSize);
  return true;
}
