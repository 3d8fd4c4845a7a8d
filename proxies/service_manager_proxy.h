// Proxy of the service manager, with which the object registers the names of
// its communication services and which drops them again at destruction.
#ifndef PROXIES_SERVICE_MANAGER_PROXY_H_
#define PROXIES_SERVICE_MANAGER_PROXY_H_

#include <cstddef>
#include <cstdint>

#include "proxies/system_object_proxy.h"
#include "wire/service_manager_records.h"
#include "wire/types.h"

// Statuses of the operations, besides the peer's own, passed through.
inline constexpr OStatus kServicePeerWroteNoStatus = 1;
inline constexpr OStatus kServiceCallFailed = 2;
inline constexpr OStatus kServiceManagerNotFound = 29;
// The name is null or does not fit the request with its terminator; nothing
// was sent. A cut name would register a service nobody asked for.
inline constexpr OStatus kServiceNameTooLong = 3;

class OServiceManagerProxy : public OSystemObjectProxy {
 public:
  // Makes no kernel call: the service manager is looked up on first use.
  OServiceManagerProxy() = default;

  // 0: found; 29: not found, the proxy stays unresolved (OID -1).
  OStatus LookupSystemObject() override;

  // Each operation looks the service manager up while it is unresolved and
  // returns:
  //   0   the peer reported success
  //   1   the peer replied without writing a status
  //   2   Call failed; logged at priority 1 with the system logger
  //   29  no "OServiceManager"; nothing was sent
  //   any other value: the peer's own status.
  // RegisterServiceEntry also returns 3 for a null name or one of 128 or more
  // characters, without looking up or sending anything.
  OStatus RegisterServiceEntry(const ServiceEntry& entry, const char* name);
  OStatus CleanUpServiceEntriesOf(OID oid);
  OStatus Connect();
  OStatus Disconnect();

  OID Oid() const { return oid_; }

 private:
  OStatus Transact(const char* operation, Selector selector, const void* request,
                   uint32_t requestSize);

  OID oid_ = kNoOID;
};

#endif  // PROXIES_SERVICE_MANAGER_PROXY_H_
