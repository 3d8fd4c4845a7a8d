/*
 * Looks the power manager up by name when a flag is first sent, then delivers the flag with a
 * synchronous call. One look-up fills every entry with the same OID, or clears them all, so
 * testing a single entry tells whether the proxy is resolved.
 */
#include "proxies/power_manager_proxy.h"

#include "wire/kernel_calls.h"
#include "wire/status_reply.h"

OPowerManagerProxy::OPowerManagerProxy() {
  entries_.fill({kNoOID, kNoSelector});
}

OStatus OPowerManagerProxy::LookupSystemObject() {
  OID found = kNoOID;
  if (VIZEZ::FindObject(kPowerManagerName, &found) != 0 || found == kNoOID) {
    entries_.fill({kNoOID, kNoSelector});
    return kPowerManagerNotFound;
  }
  for (size_t i = 0; i < kPowerManagerEntryCount; ++i) {
    entries_[i] = {found, kPowerManagerSelectors[i]};
  }
  return 0;
}

OStatus OPowerManagerProxy::SetPowerManagerFlag(uint8_t flag) {
  // A reference, not a copy: LookupSystemObject rewrites entries_ in place, and the Call below
  // must see the new OID and selector.
  const ServiceEntry& target = entries_[kSetPowerManagerFlagEntry];
  if (target.oid == kNoOID) {
    if (const OStatus found = LookupSystemObject(); found != 0) return found;
  }
  const SetPowerManagerFlagRequest request{kSetPowerManagerFlagCode, flag, {}};
  StatusReply reply;
  if (VIZEZ::Call(target.oid, target.selector, &request, sizeof request, &reply, sizeof reply) !=
      0) {
    return kPowerManagerCallFailed;
  }
  return reply.status;
}

namespace VIZEZ {

OPowerManagerProxy& PowerManager() {
  // Built at the first use, not by static construction.
  static OPowerManagerProxy proxy;
  return proxy;
}

OStatus SetPowerManagerFlag(uint8_t flag) {
  return PowerManager().SetPowerManagerFlag(flag);
}

}  // namespace VIZEZ
