// Proxy of the object manager. The object keeps one instance, as every object
// does; nothing in it calls the object manager.
#ifndef PROXIES_OBJECT_MANAGER_PROXY_H_
#define PROXIES_OBJECT_MANAGER_PROXY_H_

#include "proxies/system_object_proxy.h"
#include "wire/object_manager_records.h"
#include "wire/types.h"

inline constexpr OStatus kObjectManagerNotFound = 29;

class OObjectManagerProxy : public OSystemObjectProxy {
 public:
  // Makes no kernel call: the object manager is looked up on first use.
  OObjectManagerProxy() = default;

  // 0: found, the target is {its OID, 4}; 29: not found, the target is
  // {-1, -1}.
  OStatus LookupSystemObject() override;

  const ServiceEntry& Target() const { return target_; }

 private:
  ServiceEntry target_{kNoOID, kNoSelector};
};

#endif  // PROXIES_OBJECT_MANAGER_PROXY_H_
