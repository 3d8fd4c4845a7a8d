// Writes a SensorRecord as OSensorFrameVectorData bytes, and reads them back.
#ifndef HOST_ROBOT_SENSOR_FRAME_CODEC_H_
#define HOST_ROBOT_SENSOR_FRAME_CODEC_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "host/robot/sensor_record.h"

namespace robot {

enum class EncodeStatus {
  kOk,
  kIdCountMismatch,  // not one primitive identifier per entry
  kTooManyEntries,   // more than kMaxEntries entries
  kNoRoom,           // the record does not fit the output
};

struct EncodeResult {
  EncodeStatus status = EncodeStatus::kOk;
  std::size_t size = 0;  // bytes written; 0 unless kOk
};

// Bytes that a record of this many entries takes.
std::size_t EncodedSize(std::size_t entryCount);

// Writes record into out, entry j tagged with primitiveIds[j], every byte of
// the record's size set (reserved ones to zero). On any status but kOk
// nothing is written.
EncodeResult EncodeSensorFrameVectorData(const SensorRecord& record,
                                         std::span<const int32_t> primitiveIds,
                                         std::span<std::byte> out);

struct DecodedEntry {
  int32_t primitiveID = 0;
  uint32_t frameNumber = 0;
  std::array<Frame, kFramesPerEntry> frames{};

  friend bool operator==(const DecodedEntry&, const DecodedEntry&) = default;
};

struct DecodedRecord {
  uint64_t record = 0;
  std::vector<DecodedEntry> entries;

  friend bool operator==(const DecodedRecord&, const DecodedRecord&) = default;
};

// Reads a record written by EncodeSensorFrameVectorData, checking every size
// and offset against bytes. Returns "" or what is wrong; out is filled only on
// success.
std::string DecodeSensorFrameVectorData(std::span<const std::byte> bytes, DecodedRecord& out);

}  // namespace robot

#endif  // HOST_ROBOT_SENSOR_FRAME_CODEC_H_
