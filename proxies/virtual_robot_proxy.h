// Proxy of the virtual robot, which hands out the identifiers of the robot's
// sensor and joint primitives by locator ("PRM:/r1/c1-Joint2:11").
#ifndef PROXIES_VIRTUAL_ROBOT_PROXY_H_
#define PROXIES_VIRTUAL_ROBOT_PROXY_H_

#include <cstddef>
#include <cstdint>

#include "platform/types.h"
#include "proxies/system_object_proxy.h"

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

class OVirtualRobotProxy : public OSystemObjectProxy {
 public:
  // Makes no kernel call: the virtual robot is looked up on first use.
  OVirtualRobotProxy() = default;

  // 0: found; 6: not found, the proxy stays unresolved (OID -1).
  OStatus LookupSystemObject() override;

  // Every operation but ReleaseHandle looks the virtual robot up while it is
  // unresolved; when that fails it returns 6, sends nothing and writes no
  // output. Arguments are checked after the look-up.

  // Sets *primitive to the identifier the virtual robot hands out for
  // locator. Returns 0; 1 (the peer wrote no status), 2 (Call failed), 4 (a
  // null locator or one of 128 or more characters, nothing sent) or the
  // peer's nonzero status, each with *primitive = -1; 4 without writing when
  // primitive is null; 6.
  OStatus OpenPrimitive(const char* locator, int32_t* primitive);

  // Returns the peer's status, 1 when it wrote none, 2 when Call failed, 6.
  OStatus CallPrimitiveRecord(int32_t value);

  // Send count items (at most 8) with a request handle, which the caller
  // gives back with ReleaseHandle once answered. Return 0 with *handle set;
  // 2 when Send failed (*handle = 0, the handle is free again); 10 when all
  // handles are in use (*handle = -1); 4 for more than 8 items, null items
  // with a nonzero count or a null entry (*handle = -1, nothing sent) or a
  // null handle (nothing written); 6.
  OStatus SendItemList6(const VirtualRobotItem* items, uint32_t count, const ServiceEntry* entry,
                        int32_t* handle);
  OStatus SendItemList7(const VirtualRobotItem* items, uint32_t count, const ServiceEntry* entry,
                        int32_t* handle);
  OStatus SendItemList8(const VirtualRobotItem* items, uint32_t count, const ServiceEntry* entry,
                        int32_t* handle);

  // Calls with size bytes of data (at most 192) and copies outSize bytes of
  // the reply's data to out, whatever its status; nothing with a null out or
  // outSize 0, and at most the 192 bytes the reply holds. Returns the peer's
  // status, 1 when it wrote none, 2 when Call failed (nothing copied), 4 for
  // more than 192 data bytes or null data with a nonzero size (nothing
  // sent), 6.
  OStatus CallDataRecord(int32_t value, const void* data, uint32_t size, void* out,
                         uint32_t outSize);

  // Sends size bytes of data (at most 192) with a request handle; statuses
  // and *handle as the item-list sends.
  OStatus SendDataRecord(int32_t value, const void* data, uint32_t size, const ServiceEntry* entry,
                         int32_t* handle);

  // Gives a handle back to the pool: 0, or 4104 when it is not in use. No
  // kernel call.
  OStatus ReleaseHandle(int32_t handle);

  OID Oid() const { return oid_; }

 private:
  OStatus Resolve();
  OStatus SendItemList(Selector selector, const VirtualRobotItem* items, uint32_t count,
                       const ServiceEntry* entry, int32_t* handle);

  OID oid_ = kNoOID;
};

namespace VIZEZ {

// The object's one virtual robot proxy, built at the first call.
OVirtualRobotProxy& VirtualRobot();

// VirtualRobot().OpenPrimitive(locator, primitive).
OStatus OpenPrimitive(const char* locator, int32_t* primitive);

}  // namespace VIZEZ

#endif  // PROXIES_VIRTUAL_ROBOT_PROXY_H_
