/*
 * Registers and drops service names by sending fixed-size records to the service manager. Each
 * operation builds its request and hands it to Transact, which resolves the OID if needed, makes
 * the call and returns the peer's status. An OID once found is kept, even after a call fails.
 */
#include "proxies/service_manager_proxy.h"

#include <cstring>

#include "proxies/logger.h"
#include "wire/kernel_calls.h"
#include "wire/status_reply.h"

OStatus OServiceManagerProxy::LookupSystemObject() {
  // FindObject writes straight into the member, so a failure has to reset it; otherwise Transact
  // could take a leftover value for a resolved OID.
  if (VIZEZ::FindObject(kServiceManagerName, &oid_) != 0) {
    oid_ = kNoOID;
    return kServiceManagerNotFound;
  }
  return 0;
}

OStatus OServiceManagerProxy::Transact(const char* operation, Selector selector,
                                       const void* request, uint32_t requestSize) {
  if (oid_ == kNoOID) {
    const OStatus found = LookupSystemObject();
    if (found != 0) return found;
  }
  StatusReply reply;
  const int32_t called = VIZEZ::Call(oid_, selector, request, requestSize, &reply, sizeof reply);
  if (called != 0) {
    // The logger's own status is dropped: the caller gets the call failure whether or not the
    // message was delivered.
    LoggerLog(1, "%s : %s %d", operation, "Call() error", called);
    return kServiceCallFailed;
  }
  return reply.status;
}

OStatus OServiceManagerProxy::RegisterServiceEntry(const ServiceEntry& entry, const char* name) {
  if (name == nullptr) return kServiceNameTooLong;
  const size_t length = strnlen(name, kServiceNameSize);
  // strnlen gives the full field size when it meets no terminator in that range. With a 128-byte
  // field, 127 characters pass and the copy below fills all 128 bytes, terminator included.
  if (length == kServiceNameSize) return kServiceNameTooLong;
  // Zero-filled: the bytes after the terminator would otherwise carry this
  // object's stack contents to another object.
  RegisterServiceEntryRequest request{};
  request.recordCode = kRegisterServiceEntryCode;
  request.oid = entry.oid;
  request.selector = entry.selector;
  std::memcpy(request.name, name, length + 1);
  return Transact("OServiceManagerProxy::RegisterServiceEntry()", kRegisterServiceEntrySelector,
                  &request, sizeof request);
}

OStatus OServiceManagerProxy::CleanUpServiceEntriesOf(OID oid) {
  const CleanUpServiceEntriesRequest request{kCleanUpServiceEntriesCode, oid};
  return Transact("OServiceManagerProxy::CleanUpServiceEntriesOf()", kCleanUpServiceEntriesSelector,
                  &request, sizeof request);
}

OStatus OServiceManagerProxy::Connect() {
  const ServiceManagerBareRequest request{kConnectCode};
  return Transact("OServiceManagerProxy::Connect()", kConnectSelector, &request, sizeof request);
}

OStatus OServiceManagerProxy::Disconnect() {
  const ServiceManagerBareRequest request{kConnectCode};
  return Transact("OServiceManagerProxy::Disconnect()", kDisconnectSelector, &request,
                  sizeof request);
}
