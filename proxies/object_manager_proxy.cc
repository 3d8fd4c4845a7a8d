/*
 * Looks the object manager up into a local, so that a failed look-up leaves no stale target.
 */
#include "proxies/object_manager_proxy.h"

#include "wire/kernel_calls.h"

OStatus OObjectManagerProxy::LookupSystemObject() {
  OID found = kNoOID;
  if (VIZEZ::FindObject(kObjectManagerName, &found) != 0 || found == kNoOID) {
    target_ = {kNoOID, kNoSelector};
    return kObjectManagerNotFound;
  }
  target_ = {found, kObjectManagerSelector};
  return 0;
}
