// Proxy of the power manager. It keeps a target for each of the power
// manager's 25 entries; the object uses one of them, to send its flag at
// initialisation.
#ifndef PROXIES_POWER_MANAGER_PROXY_H_
#define PROXIES_POWER_MANAGER_PROXY_H_

#include <array>
#include <cstddef>
#include <cstdint>

#include "proxies/system_object_proxy.h"
#include "wire/power_manager_records.h"
#include "wire/types.h"

// Statuses, besides the peer's own, passed through.
inline constexpr OStatus kPowerManagerPeerWroteNoStatus = 1;
inline constexpr OStatus kPowerManagerCallFailed = 2;
inline constexpr OStatus kPowerManagerNotFound = 6;

class OPowerManagerProxy : public OSystemObjectProxy {
 public:
  // Makes no kernel call: every entry is {-1, -1} until the first use.
  OPowerManagerProxy();

  // 0: found, every entry is {its OID, the entry's selector}; 6: not found,
  // every entry is {-1, -1}.
  OStatus LookupSystemObject() override;

  // Looks the power manager up while it is unresolved. Returns 0 or the
  // peer's status; 1 when it wrote none; 2 when Call failed; 6 when not
  // found (nothing sent, the next call tries again).
  OStatus SetPowerManagerFlag(uint8_t flag);

  const std::array<ServiceEntry, kPowerManagerEntryCount>& Entries() const { return entries_; }

 private:
  std::array<ServiceEntry, kPowerManagerEntryCount> entries_;
};

namespace VIZEZ {

// The object's one power manager proxy, built at the first call.
OPowerManagerProxy& PowerManager();

// PowerManager().SetPowerManagerFlag(flag).
OStatus SetPowerManagerFlag(uint8_t flag);

}  // namespace VIZEZ

#endif  // PROXIES_POWER_MANAGER_PROXY_H_
