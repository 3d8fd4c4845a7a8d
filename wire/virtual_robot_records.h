// The virtual robot's entries that objects Call ("OVirtualRobot"): its name,
// selectors, record codes, statuses and the records, all little-endian.
#ifndef WIRE_VIRTUAL_ROBOT_RECORDS_H_
#define WIRE_VIRTUAL_ROBOT_RECORDS_H_

#include <cstddef>
#include <cstdint>

#include "wire/types.h"

inline constexpr const char* kVirtualRobotName = "OVirtualRobot";

// Selectors of the virtual robot's entries.
inline constexpr Selector kOpenPrimitiveSelector = 4;
inline constexpr Selector kCallPrimitiveRecordSelector = 5;
inline constexpr Selector kSendItemList6Selector = 6;
inline constexpr Selector kSendItemList7Selector = 7;
inline constexpr Selector kSendItemList8Selector = 8;
inline constexpr Selector kCallDataRecordSelector = 9;
inline constexpr Selector kSendDataRecordSelector = 10;

// Record codes.
inline constexpr int32_t kOpenPrimitiveCode = 1024;
inline constexpr int32_t kPrimitiveRecordCode = 1025;
inline constexpr int32_t kItemListCode = 1026;
inline constexpr int32_t kDataRecordCode = 1027;

inline constexpr int32_t kNoPrimitive = -1;

inline constexpr size_t kLocatorSize = 128;  // 127 characters and the terminator
inline constexpr uint32_t kMaxItems = 8;
inline constexpr uint32_t kMaxDataSize = 192;

// Statuses of the operations, besides the peer's own, passed through.
inline constexpr OStatus kVirtualRobotPeerWroteNoStatus = 1;
inline constexpr OStatus kVirtualRobotCallFailed = 2;
// An argument that is null or does not fit its record; nothing was sent.
inline constexpr OStatus kVirtualRobotBadArgument = 4;
inline constexpr OStatus kVirtualRobotNotFound = 6;
inline constexpr OStatus kVirtualRobotNoFreeHandle = 10;

// Open request: the reply is a PrimitiveRecord.
struct OpenPrimitiveRequest {
  int32_t recordCode;
  char locator[kLocatorSize];
};
static_assert(sizeof(OpenPrimitiveRequest) == 132);
static_assert(offsetof(OpenPrimitiveRequest, recordCode) == 0);
static_assert(offsetof(OpenPrimitiveRequest, locator) == 4);

// The reply to an open request and the request of CallPrimitiveRecord.
struct PrimitiveRecord {
  int32_t recordCode;
  OStatus status;
  int32_t primitive;
};
static_assert(sizeof(PrimitiveRecord) == 12);
static_assert(offsetof(PrimitiveRecord, recordCode) == 0);
static_assert(offsetof(PrimitiveRecord, status) == 4);
static_assert(offsetof(PrimitiveRecord, primitive) == 8);

// Four words, carried without interpretation.
struct VirtualRobotItem {
  uint32_t word[4];
};
static_assert(sizeof(VirtualRobotItem) == 16);

struct ItemListRecord {
  int32_t recordCode;
  OID entryOid;
  Selector entrySelector;
  int32_t handle;
  uint32_t count;
  VirtualRobotItem items[kMaxItems];  // past count: {1, 0, 0, 0}
};
static_assert(sizeof(ItemListRecord) == 148);
static_assert(offsetof(ItemListRecord, recordCode) == 0);
static_assert(offsetof(ItemListRecord, entryOid) == 4);
static_assert(offsetof(ItemListRecord, entrySelector) == 8);
static_assert(offsetof(ItemListRecord, handle) == 12);
static_assert(offsetof(ItemListRecord, count) == 16);
static_assert(offsetof(ItemListRecord, items) == 20);

// The request of CallDataRecord and SendDataRecord and the reply of
// CallDataRecord.
struct DataRecord {
  int32_t recordCode;
  OStatus status;
  int32_t value;
  OID entryOid;
  Selector entrySelector;
  int32_t handle;
  uint32_t size;
  uint32_t reserved;
  uint8_t data[kMaxDataSize];
};
static_assert(sizeof(DataRecord) == 224);
static_assert(offsetof(DataRecord, recordCode) == 0);
static_assert(offsetof(DataRecord, status) == 4);
static_assert(offsetof(DataRecord, value) == 8);
static_assert(offsetof(DataRecord, entryOid) == 12);
static_assert(offsetof(DataRecord, entrySelector) == 16);
static_assert(offsetof(DataRecord, handle) == 20);
static_assert(offsetof(DataRecord, size) == 24);
static_assert(offsetof(DataRecord, reserved) == 28);
static_assert(offsetof(DataRecord, data) == 32);

// A DataRecord naming no entry and carrying no data: a request's start
// (status 1 and its value) and a reply's fill before the peer writes it
// (the status it then reports and value -1), on either side.
constexpr DataRecord EmptyDataRecord(OStatus status, int32_t value) {
  DataRecord record{};
  record.recordCode = kDataRecordCode;
  record.status = status;
  record.value = value;
  record.entryOid = kNoOID;
  record.entrySelector = kNoSelector;
  return record;
}

#endif  // WIRE_VIRTUAL_ROBOT_RECORDS_H_
