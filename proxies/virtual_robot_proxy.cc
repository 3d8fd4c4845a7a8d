/*
 * Turns calls on the virtual robot into fixed-size records, sent in two ways. Synchronous
 * operations use Call and return the status from the reply. Asynchronous ones go through
 * SendWithHandle, which takes a handle from the shared requestHandlePool, and the caller gives it
 * back with ReleaseHandle. Operations that talk to the robot resolve its OID before they check
 * arguments, so a failed look-up is reported first and leaves the caller's outputs untouched.
 */
#include "proxies/virtual_robot_proxy.h"

#include <algorithm>
#include <cstring>

#include "proxies/request_handle_pool.h"
#include "wire/kernel_calls.h"
#include "wire/status_reply.h"

namespace {

// Takes a handle, stores it in the record and sends it; a send that fails
// gives the handle back at once.
template <typename Record>
OStatus SendWithHandle(OID oid, Selector selector, Record& record, int32_t* handle) {
  const int32_t taken = requestHandlePool.Allocate();
  if (taken == kNoRequestHandle) {
    *handle = kNoRequestHandle;
    return kVirtualRobotNoFreeHandle;
  }
  // The handle must be in the record before the send, because the record is what carries it to the
  // virtual robot.
  record.handle = taken;
  if (VIZEZ::Send(oid, selector, &record, sizeof record) != 0) {
    // The caller never receives this handle and so could not release it. Without this line, 32
    // failed sends would use up the pool.
    requestHandlePool.Release(taken);
    *handle = 0;
    return kVirtualRobotCallFailed;
  }
  *handle = taken;
  return 0;
}

}  // namespace

OStatus OVirtualRobotProxy::LookupSystemObject() {
  // A look-up that succeeds but yields kNoOID also counts as not found, so oid_ alone tells
  // whether the proxy is resolved.
  if (VIZEZ::FindObject(kVirtualRobotName, &oid_) != 0 || oid_ == kNoOID) {
    oid_ = kNoOID;
    return kVirtualRobotNotFound;
  }
  return 0;
}

OStatus OVirtualRobotProxy::Resolve() {
  // Looks up only while unresolved. A failed Call or Send does not clear oid_, so later operations
  // keep using the same OID.
  return oid_ == kNoOID ? LookupSystemObject() : 0;
}

OStatus OVirtualRobotProxy::OpenPrimitive(const char* locator, int32_t* primitive) {
  if (const OStatus found = Resolve(); found != 0) return found;
  if (primitive == nullptr) return kVirtualRobotBadArgument;
  // A cut locator would open some other primitive.
  const size_t length = locator == nullptr ? kLocatorSize : strnlen(locator, kLocatorSize);
  // A null locator was given the length kLocatorSize above, so it is refused here together with
  // one that has no terminator within the field. The longest accepted locator has kLocatorSize - 1
  // characters.
  if (length == kLocatorSize) {
    *primitive = kNoPrimitive;
    return kVirtualRobotBadArgument;
  }
  // Zero-filled: the bytes after the terminator would otherwise carry this
  // object's stack contents to another object.
  OpenPrimitiveRequest request{};
  request.recordCode = kOpenPrimitiveCode;
  std::memcpy(request.locator, locator, length + 1);
  // The status is preset to a failure, so a peer that leaves the reply unwritten is not mistaken
  // for one that opened primitive 0.
  PrimitiveRecord reply{kPrimitiveRecordCode, kVirtualRobotPeerWroteNoStatus, 0};
  if (VIZEZ::Call(oid_, kOpenPrimitiveSelector, &request, sizeof request, &reply, sizeof reply) !=
      0) {
    *primitive = kNoPrimitive;
    return kVirtualRobotCallFailed;
  }
  if (reply.status != 0) {
    *primitive = kNoPrimitive;
    return reply.status;
  }
  *primitive = reply.primitive;
  return 0;
}

OStatus OVirtualRobotProxy::CallPrimitiveRecord(int32_t value) {
  if (const OStatus found = Resolve(); found != 0) return found;
  const PrimitiveRecord request{kPrimitiveRecordCode, 1, value};
  StatusReply reply;
  if (VIZEZ::Call(oid_, kCallPrimitiveRecordSelector, &request, sizeof request, &reply,
                  sizeof reply) != 0) {
    return kVirtualRobotCallFailed;
  }
  return reply.status;
}

// Shared body of the three public forms, which differ only in the selector. On success the handle
// stays in use until ReleaseHandle.
OStatus OVirtualRobotProxy::SendItemList(Selector selector, const VirtualRobotItem* items,
                                         uint32_t count, const ServiceEntry* entry,
                                         int32_t* handle) {
  if (const OStatus found = Resolve(); found != 0) return found;
  if (handle == nullptr) return kVirtualRobotBadArgument;
  // Cutting the list would drop requests the caller believes sent.
  if (count > kMaxItems || (items == nullptr && count != 0) || entry == nullptr) {
    *handle = kNoRequestHandle;
    return kVirtualRobotBadArgument;
  }
  ItemListRecord record{};
  record.recordCode = kItemListCode;
  record.entryOid = entry->oid;
  record.entrySelector = entry->selector;
  record.count = count;
  // The whole array is sent whatever count is, so each slot first gets a default item. With a
  // count of 3, items 0 to 2 are then overwritten and the rest keep 1, 0, 0, 0.
  for (VirtualRobotItem& item : record.items) item = {{1, 0, 0, 0}};
  // A null list is allowed when count is 0, and memcpy must not be given a null pointer even for
  // zero bytes.
  if (count != 0) std::memcpy(record.items, items, count * sizeof(VirtualRobotItem));
  return SendWithHandle(oid_, selector, record, handle);
}

OStatus OVirtualRobotProxy::SendItemList6(const VirtualRobotItem* items, uint32_t count,
                                          const ServiceEntry* entry, int32_t* handle) {
  return SendItemList(kSendItemList6Selector, items, count, entry, handle);
}
OStatus OVirtualRobotProxy::SendItemList7(const VirtualRobotItem* items, uint32_t count,
                                          const ServiceEntry* entry, int32_t* handle) {
  return SendItemList(kSendItemList7Selector, items, count, entry, handle);
}
OStatus OVirtualRobotProxy::SendItemList8(const VirtualRobotItem* items, uint32_t count,
                                          const ServiceEntry* entry, int32_t* handle) {
  return SendItemList(kSendItemList8Selector, items, count, entry, handle);
}

OStatus OVirtualRobotProxy::CallDataRecord(int32_t value, const void* data, uint32_t size,
                                           void* out, uint32_t outSize) {
  if (const OStatus found = Resolve(); found != 0) return found;
  // The size is checked before the copy because the record's data field is fixed. Null data is
  // accepted only with size 0.
  if (size > kMaxDataSize || (data == nullptr && size != 0)) return kVirtualRobotBadArgument;
  DataRecord request = EmptyDataRecord(1, value);
  request.size = size;
  if (size != 0) std::memcpy(request.data, data, size);
  DataRecord reply = EmptyDataRecord(kVirtualRobotPeerWroteNoStatus, -1);
  if (VIZEZ::Call(oid_, kCallDataRecordSelector, &request, sizeof request, &reply, sizeof reply) !=
      0) {
    return kVirtualRobotCallFailed;
  }
  // A larger out buffer gets the whole data field, and no more.
  if (out != nullptr && outSize != 0) {
    // The copy is made whatever status the peer returned, and its length comes from outSize, not
    // from the size in the reply. The caller should look at the returned status before using the
    // bytes.
    std::memcpy(out, reply.data, std::min(outSize, kMaxDataSize));
  }
  return reply.status;
}

OStatus OVirtualRobotProxy::SendDataRecord(int32_t value, const void* data, uint32_t size,
                                           const ServiceEntry* entry, int32_t* handle) {
  if (const OStatus found = Resolve(); found != 0) return found;
  if (handle == nullptr) return kVirtualRobotBadArgument;
  if (size > kMaxDataSize || (data == nullptr && size != 0) || entry == nullptr) {
    *handle = kNoRequestHandle;
    return kVirtualRobotBadArgument;
  }
  DataRecord record = EmptyDataRecord(1, value);
  record.entryOid = entry->oid;
  record.entrySelector = entry->selector;
  record.size = size;
  if (size != 0) std::memcpy(record.data, data, size);
  return SendWithHandle(oid_, kSendDataRecordSelector, record, handle);
}

OStatus OVirtualRobotProxy::ReleaseHandle(int32_t handle) {
  // Purely local: nothing is sent to the virtual robot. Releasing the same handle twice in a row
  // gives 4104 the second time, since it is no longer among those in use.
  return requestHandlePool.Release(handle);
}

namespace VIZEZ {

OVirtualRobotProxy& VirtualRobot() {
  // Built at the first use, not by static construction.
  static OVirtualRobotProxy proxy;
  return proxy;
}

OStatus OpenPrimitive(const char* locator, int32_t* primitive) {
  return VirtualRobot().OpenPrimitive(locator, primitive);
}

}  // namespace VIZEZ
