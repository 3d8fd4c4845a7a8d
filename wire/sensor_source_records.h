// The two exchanges by which the sensor publisher gets its readings from the
// virtual robot ("OVirtualRobot"), which plays the robot's hardware: it owns
// the robot model and the record source (synthetic robot, CSV replay, CSV
// recording). Both are Calls of the publisher to entries of the PC host's
// virtual robot; the robot's own virtual robot has no such entries.
//
// ListPrimitives (selector 11): the locators of every primitive that the
// source's records carry, in the source's order, at most 16 per reply. The
// publisher asks from index 0 on until it has `total` of them, and opens each
// one with the open request (selector 4) before it reads the first record.
//
// ReadSensorRecord (selector 12): the source's next record as the complete
// bytes of an OSensorFrameVectorData (wire/sensor_frame_vector_data.h), its
// entries tagged with the primitive identifiers that the virtual robot handed
// to the caller. An observer matches those identifiers with the ones it gets
// when it opens the same locators, so a locator's identifier must be the same
// for every object that opens it. A reply carries at most kMaxSensorRecordChunk bytes of the
// record; a larger record comes in chunks:
//   - offset 0: the virtual robot takes the next record from its source, gives
//     it the next sequence number for this caller (the first record is 1) and
//     answers with its first bytes; the request's sequence is not read;
//   - offset > 0: the following bytes of the record last handed to this
//     caller; the request names that record's sequence number, and the offset
//     lies inside the record.
// The caller's capacity is the largest record it takes; a larger record is
// taken from the source all the same and answered with kSensorRecordTooLarge.
//
// Every record is little-endian and starts with its record code. A reply is
// sent with the size given for it. The caller presets its reply buffer as
// each reply says (not the structs' defaults, which are the sender's), so
// that a reply too short to write a field leaves the preset, which the
// caller refuses.
#ifndef WIRE_SENSOR_SOURCE_RECORDS_H_
#define WIRE_SENSOR_SOURCE_RECORDS_H_

#include <bit>
#include <cstddef>
#include <cstdint>

#include "wire/kernel_gate.h"
#include "wire/sensor_frame_vector_data.h"
#include "wire/types.h"

static_assert(std::endian::native == std::endian::little);

// The publisher's object name: the one client of the two entries below.
inline constexpr const char* kSensorPublisherName = "SensorPublisher";

inline constexpr Selector kListPrimitivesSelector = 11;
inline constexpr Selector kReadSensorRecordSelector = 12;
// The publisher's timer entry. When the host ends the records it sends an
// empty message there, so that the publisher hears of the end from its next
// read before it answers the ready messages already on their way.
inline constexpr Selector kPublisherTimerSelector = 8;

inline constexpr uint32_t kListPrimitivesRequestCode = 0x5301;
inline constexpr uint32_t kListPrimitivesReplyCode = 0x5302;
inline constexpr uint32_t kReadSensorRecordRequestCode = 0x5303;
inline constexpr uint32_t kReadSensorRecordReplyCode = 0x5304;

// Statuses of both replies.
inline constexpr OStatus kSensorSourceOk = 0;
inline constexpr OStatus kSensorSourceNoStatus = 1;     // the preset: the reply wrote no status
inline constexpr OStatus kSensorSourceEnded = 3;        // the source has no more records
inline constexpr OStatus kSensorSourceBadRequest = 4;   // wrong code, index, offset or sequence
inline constexpr OStatus kSensorRecordTooLarge = 5;     // the record exceeds the caller's capacity
inline constexpr OStatus kSensorSourceUnavailable = 6;  // no source, or it failed
// Nothing new since the last record: a live source asked in real time. The
// publisher publishes nothing that period and says nothing.
inline constexpr OStatus kSensorSourceNoRecord = 16;

// A locator field: at most 127 characters and the NUL; the bytes after the NUL
// are zero.
inline constexpr uint32_t kSensorLocatorSize = 128;
inline constexpr uint32_t kMaxLocatorsPerReply = 16;
// The most primitives a source may have, and so the most entries of a record
// (the robot model's kMaxEntries).
inline constexpr uint32_t kMaxSensorPrimitives = 256;
// The largest record: kMaxSensorPrimitives entries.
inline constexpr uint32_t kMaxSensorRecordSize =
    static_cast<uint32_t>(SensorFrameVectorDataSize(kMaxSensorPrimitives));
static_assert(kMaxSensorRecordSize == 24784);
// The most record bytes in one reply, so that a whole reply fits the
// kernel's largest message (vizez::kMaxMessageSize); a record of the 34 primitives (3472
// bytes) comes in one.
inline constexpr uint32_t kMaxSensorRecordChunk = 4072;

// Publisher -> virtual robot, selector 11. 8 bytes.
struct ListPrimitivesRequest {
  uint32_t recordCode = kListPrimitivesRequestCode;
  uint32_t firstIndex = 0;  // of the first locator wanted
};
static_assert(sizeof(ListPrimitivesRequest) == 8);
static_assert(offsetof(ListPrimitivesRequest, recordCode) == 0);
static_assert(offsetof(ListPrimitivesRequest, firstIndex) == 4);

// Virtual robot -> publisher, the reply to ListPrimitivesRequest. Sent with
// 16 + 128 * count bytes. With status 0: total is the number of primitives
// (at most 256), count = min(16, total - firstIndex), and the locators are
// those of indices firstIndex to firstIndex + count - 1. firstIndex above
// total, or a wrong request code: kSensorSourceBadRequest with count 0.
// The caller presets {0, 1, 0, 0}.
struct ListPrimitivesReply {
  uint32_t recordCode = kListPrimitivesReplyCode;
  OStatus status = kSensorSourceOk;
  uint32_t total = 0;
  uint32_t count = 0;
  char locators[kMaxLocatorsPerReply][kSensorLocatorSize] = {};
};
inline constexpr uint32_t kListPrimitivesReplyHeaderSize = 16;
static_assert(sizeof(ListPrimitivesReply) == 2064);
static_assert(offsetof(ListPrimitivesReply, recordCode) == 0);
static_assert(offsetof(ListPrimitivesReply, status) == 4);
static_assert(offsetof(ListPrimitivesReply, total) == 8);
static_assert(offsetof(ListPrimitivesReply, count) == 12);
static_assert(offsetof(ListPrimitivesReply, locators) == kListPrimitivesReplyHeaderSize);

// Publisher -> virtual robot, selector 12. 16 bytes.
struct ReadSensorRecordRequest {
  uint32_t recordCode = kReadSensorRecordRequestCode;
  uint32_t capacity = kMaxSensorRecordSize;  // the largest record the caller takes
  uint32_t offset = 0;                       // 0: the next record; else a chunk of the current one
  uint32_t sequence = 0;                     // with offset > 0: the current record's number
};
static_assert(sizeof(ReadSensorRecordRequest) == 16);
static_assert(offsetof(ReadSensorRecordRequest, recordCode) == 0);
static_assert(offsetof(ReadSensorRecordRequest, capacity) == 4);
static_assert(offsetof(ReadSensorRecordRequest, offset) == 8);
static_assert(offsetof(ReadSensorRecordRequest, sequence) == 12);

// Virtual robot -> publisher, the reply to ReadSensorRecordRequest. Sent with
// 24 + length bytes. With status 0: size is the whole record's size (at least
// the 0xC4-byte header), offset the request's, length = min(size - offset,
// 4072) bytes of the record from offset on in data, sequence the record's
// number. With another status, size, length and sequence are 0. The caller
// presets {0, 1, 0, 0xFFFFFFFF, 0, 0}.
struct ReadSensorRecordReply {
  uint32_t recordCode = kReadSensorRecordReplyCode;
  OStatus status = kSensorSourceOk;
  uint32_t size = 0;
  uint32_t offset = 0;
  uint32_t length = 0;
  uint32_t sequence = 0;
  uint8_t data[kMaxSensorRecordChunk];  // not preset: only length bytes are read
};
inline constexpr uint32_t kReadSensorRecordReplyHeaderSize = 24;
static_assert(sizeof(ReadSensorRecordReply) == vizez::kMaxMessageSize);
static_assert(offsetof(ReadSensorRecordReply, recordCode) == 0);
static_assert(offsetof(ReadSensorRecordReply, status) == 4);
static_assert(offsetof(ReadSensorRecordReply, size) == 8);
static_assert(offsetof(ReadSensorRecordReply, offset) == 12);
static_assert(offsetof(ReadSensorRecordReply, length) == 16);
static_assert(offsetof(ReadSensorRecordReply, sequence) == 20);
static_assert(offsetof(ReadSensorRecordReply, data) == kReadSensorRecordReplyHeaderSize);

#endif  // WIRE_SENSOR_SOURCE_RECORDS_H_
