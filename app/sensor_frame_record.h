// Reading an OSensorFrameVectorData record in place, inside the bytes that
// were delivered for it.
//
// The record lies in another object's shared region, and its numData,
// descriptors and data offsets are that object's word: nothing here reads a
// byte outside the delivered item, whatever they say.
#ifndef APP_SENSOR_FRAME_RECORD_H_
#define APP_SENSOR_FRAME_RECORD_H_

#include <bit>
#include <cstddef>
#include <cstdint>

#include "wire/sensor_frame_vector_data.h"

static_assert(std::endian::native == std::endian::little, "the record is read in place");

class SensorFrameRecord {
 public:
  // The header line reads numData and entry 0's frameNumber, so a record
  // shorter than that has nothing to report.
  static constexpr size_t kMinimumSize =
      SensorFrameDescriptorOffset(0) + kDescriptorFrameNumberOffset + 4;

  // The size bytes at data (null with size 0 for no record).
  SensorFrameRecord(const void* data, uint32_t size)
      : data_(static_cast<const uint8_t*>(data)), size_(data != nullptr ? size : 0) {}

  // The record holds numData and entry 0's frameNumber.
  bool HasHeader() const { return size_ >= kMinimumSize; }

  // These two need HasHeader().
  uint32_t NumData() const { return Word(kSensorFrameNumDataOffset); }
  // Entry 0's frame number, printed as the record's.
  uint32_t FrameNumber() const;

  // The entries whose primitiveID lies inside the record, at most numData.
  uint32_t ScannableEntries() const;
  // Needs j < ScannableEntries().
  int32_t PrimitiveID(uint32_t j) const;

  // Frames 0 to 3 of entry k into frames, when k is an entry of this record
  // (0 <= k < numData) whose descriptor and four frames lie inside it;
  // otherwise false and frames is not written.
  bool ReadFrames(int32_t k, OSensorFrame (&frames)[kSensorFramesPerEntry]) const;

 private:
  // Reads the 32-bit word at offset; the caller has checked offset + 4 <= size.
  uint32_t Word(size_t offset) const;
  bool Holds(uint64_t offset, uint64_t length) const {
    return offset <= size_ && length <= size_ - offset;
  }

  const uint8_t* data_;
  uint32_t size_;
};

#endif  // APP_SENSOR_FRAME_RECORD_H_
