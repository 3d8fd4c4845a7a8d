// The OSensorFrameVectorData record: one sensor-frame record as the sensor
// publisher writes it into shared memory and the observer reads it in place.
// Little-endian; every field is read and written with memcpy at the offsets
// below, since the record may sit at any address inside its region.
//
//   0x000  header (OSensorFrameVectorData), 0xC4 bytes
//   0x0C4  numData descriptors (OSensorFrameDescriptor), 32 bytes each
//   ...    zero padding up to dataStart, a multiple of 16
//   dataStart + 64*j  entry j's four frames (OSensorFrame), 16 bytes each
//
// The observer reads only numData, each descriptor's primitiveID, frameNumber
// and dataOffset, and the frames; the other fields let a reader check a record
// against the region it was found in. Reserved bytes are written as zero.
#ifndef WIRE_SENSOR_FRAME_VECTOR_DATA_H_
#define WIRE_SENSOR_FRAME_VECTOR_DATA_H_

#include <cstddef>
#include <cstdint>

// Header. The fields up to 0x2C are this publisher's own; the observer reads
// only numData.
struct OSensorFrameVectorData {
  uint32_t typeTag;         // kSensorFrameVectorDataTag
  uint32_t layoutVersion;   // kSensorFrameVectorDataVersion
  uint32_t totalSize;       // bytes from the header to the end of the last frame
  uint32_t headerSize;      // offset of descriptor 0: kSensorFrameDescriptorsOffset
  uint32_t recordLow;       // record sequence number, low and high 32 bits; it
  uint32_t recordHigh;      // increases by at least 1 from one record to the next
  uint32_t framesPerEntry;  // kSensorFramesPerEntry
  uint32_t frameSize;       // kSensorFrameSize
  uint32_t numData;         // number of data entries (descriptors)
  uint32_t descriptorSize;  // kSensorFrameDescriptorSize
  uint32_t dataStart;       // offset of entry 0's frames
  uint32_t reserved[38];
};

// One data entry's descriptor, at kSensorFrameDescriptorsOffset + 32*j.
struct OSensorFrameDescriptor {
  int32_t primitiveID;   // identifier handed out by the virtual robot
  uint32_t frameNumber;  // number of the entry's frame 0; frame k is frameNumber + k
  uint32_t numFrames;    // kSensorFramesPerEntry
  uint32_t reserved0;
  uint32_t dataOffset;  // offset of the entry's frames from the start of the record
  uint32_t dataSize;    // numFrames * kSensorFrameSize
  uint32_t reserved1[2];
};

// One 8 ms frame of readings.
struct OSensorFrame {
  int32_t value;       // the reading (sensors, switches) or joint angle
  uint16_t signal;     // status bits of the reading
  int16_t pwm;         // joints: PWM duty
  int32_t refValue;    // joints: reference value
  uint16_t refSignal;  // joints: status bits of the reference
  uint16_t reserved;
};

// "SFVD" in memory order.
inline constexpr uint32_t kSensorFrameVectorDataTag = 0x44564653u;
inline constexpr uint32_t kSensorFrameVectorDataVersion = 1;

inline constexpr std::size_t kSensorFrameTypeTagOffset = 0x00;
inline constexpr std::size_t kSensorFrameLayoutVersionOffset = 0x04;
inline constexpr std::size_t kSensorFrameTotalSizeOffset = 0x08;
inline constexpr std::size_t kSensorFrameHeaderSizeOffset = 0x0C;
inline constexpr std::size_t kSensorFrameRecordOffset = 0x10;  // 8 bytes
inline constexpr std::size_t kSensorFrameFramesPerEntryOffset = 0x18;
inline constexpr std::size_t kSensorFrameFrameSizeOffset = 0x1C;
inline constexpr std::size_t kSensorFrameNumDataOffset = 0x20;
inline constexpr std::size_t kSensorFrameDescriptorSizeOffset = 0x24;
inline constexpr std::size_t kSensorFrameDataStartOffset = 0x28;

inline constexpr std::size_t kSensorFrameDescriptorsOffset = 0xC4;
inline constexpr std::size_t kSensorFrameDescriptorSize = 32;
inline constexpr std::size_t kDescriptorPrimitiveIDOffset = 0x00;
inline constexpr std::size_t kDescriptorFrameNumberOffset = 0x04;
inline constexpr std::size_t kDescriptorNumFramesOffset = 0x08;
inline constexpr std::size_t kDescriptorDataOffsetOffset = 0x10;
inline constexpr std::size_t kDescriptorDataSizeOffset = 0x14;

inline constexpr std::size_t kSensorFramesPerEntry = 4;
inline constexpr std::size_t kSensorFrameSize = 16;
inline constexpr std::size_t kFrameValueOffset = 0;
inline constexpr std::size_t kFrameSignalOffset = 4;
inline constexpr std::size_t kFramePwmOffset = 6;
inline constexpr std::size_t kFrameRefValueOffset = 8;
inline constexpr std::size_t kFrameRefSignalOffset = 12;

inline constexpr std::size_t kSensorFrameEntryDataSize = kSensorFramesPerEntry * kSensorFrameSize;

// Offset of descriptor j from the start of the record.
constexpr std::size_t SensorFrameDescriptorOffset(std::size_t j) {
  return kSensorFrameDescriptorsOffset + kSensorFrameDescriptorSize * j;
}

// Where the frames begin in a record of numData entries: after the last
// descriptor, rounded up to 16 bytes.
constexpr std::size_t SensorFrameDataStart(std::size_t numData) {
  return (SensorFrameDescriptorOffset(numData) + 15) / 16 * 16;
}

// Offset of entry j's frames in a record of numData entries.
constexpr std::size_t SensorFrameEntryDataOffset(std::size_t numData, std::size_t j) {
  return SensorFrameDataStart(numData) + kSensorFrameEntryDataSize * j;
}

// Total size of a record of numData entries.
constexpr std::size_t SensorFrameVectorDataSize(std::size_t numData) {
  return SensorFrameEntryDataOffset(numData, numData);
}

static_assert(sizeof(OSensorFrameVectorData) == kSensorFrameDescriptorsOffset);
static_assert(offsetof(OSensorFrameVectorData, typeTag) == kSensorFrameTypeTagOffset);
static_assert(offsetof(OSensorFrameVectorData, layoutVersion) == kSensorFrameLayoutVersionOffset);
static_assert(offsetof(OSensorFrameVectorData, totalSize) == kSensorFrameTotalSizeOffset);
static_assert(offsetof(OSensorFrameVectorData, headerSize) == kSensorFrameHeaderSizeOffset);
static_assert(offsetof(OSensorFrameVectorData, recordLow) == kSensorFrameRecordOffset);
static_assert(offsetof(OSensorFrameVectorData, recordHigh) == kSensorFrameRecordOffset + 4);
static_assert(offsetof(OSensorFrameVectorData, framesPerEntry) == kSensorFrameFramesPerEntryOffset);
static_assert(offsetof(OSensorFrameVectorData, frameSize) == kSensorFrameFrameSizeOffset);
static_assert(offsetof(OSensorFrameVectorData, numData) == kSensorFrameNumDataOffset);
static_assert(offsetof(OSensorFrameVectorData, descriptorSize) == kSensorFrameDescriptorSizeOffset);
static_assert(offsetof(OSensorFrameVectorData, dataStart) == kSensorFrameDataStartOffset);

static_assert(sizeof(OSensorFrameDescriptor) == kSensorFrameDescriptorSize);
static_assert(offsetof(OSensorFrameDescriptor, primitiveID) == kDescriptorPrimitiveIDOffset);
static_assert(offsetof(OSensorFrameDescriptor, frameNumber) == kDescriptorFrameNumberOffset);
static_assert(offsetof(OSensorFrameDescriptor, numFrames) == kDescriptorNumFramesOffset);
static_assert(offsetof(OSensorFrameDescriptor, dataOffset) == kDescriptorDataOffsetOffset);
static_assert(offsetof(OSensorFrameDescriptor, dataSize) == kDescriptorDataSizeOffset);

static_assert(sizeof(OSensorFrame) == kSensorFrameSize);
static_assert(offsetof(OSensorFrame, value) == kFrameValueOffset);
static_assert(offsetof(OSensorFrame, signal) == kFrameSignalOffset);
static_assert(offsetof(OSensorFrame, pwm) == kFramePwmOffset);
static_assert(offsetof(OSensorFrame, refValue) == kFrameRefValueOffset);
static_assert(offsetof(OSensorFrame, refSignal) == kFrameRefSignalOffset);

// A record of the 34 primitives: descriptors end at 0x504, frames start at 0x510.
static_assert(SensorFrameDataStart(34) == 0x510);
static_assert(SensorFrameVectorDataSize(34) == 0x510 + 34 * 64);

#endif  // WIRE_SENSOR_FRAME_VECTOR_DATA_H_
