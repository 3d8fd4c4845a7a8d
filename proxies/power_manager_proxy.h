// Proxy of the power manager. It keeps a target for each of the power
// manager's 25 entries; the object uses one of them, to send its flag at
// initialisation.
#ifndef PROXIES_POWER_MANAGER_PROXY_H_
#define PROXIES_POWER_MANAGER_PROXY_H_

#include <array>
#include <cstddef>
#include <cstdint>

#include "proxies/system_object_proxy.h"
#include "wire/types.h"

inline constexpr const char* kPowerManagerName = "OPowerManager";

inline constexpr size_t kPowerManagerEntryCount = 25;
// The selector of each entry, by entry index.
inline constexpr std::array<Selector, kPowerManagerEntryCount> kPowerManagerSelectors = {
    4, 5, 6, 7, 8, 9, 30, 10, 11, 12, 13, 14, 31, 15, 20, 21, 16, 17, 22, 23, 18, 19, 24, 25, 34};
// The entry that takes the flag (selector 7).
inline constexpr size_t kSetPowerManagerFlagEntry = 3;

inline constexpr int32_t kSetPowerManagerFlagCode = 1031;

// Statuses, besides the peer's own, passed through.
inline constexpr OStatus kPowerManagerPeerWroteNoStatus = 1;
inline constexpr OStatus kPowerManagerCallFailed = 2;
inline constexpr OStatus kPowerManagerNotFound = 6;

struct SetPowerManagerFlagRequest {
  int32_t recordCode;
  uint8_t flag;
  uint8_t reserved[3];
};
static_assert(sizeof(SetPowerManagerFlagRequest) == 8);
static_assert(offsetof(SetPowerManagerFlagRequest, recordCode) == 0);
static_assert(offsetof(SetPowerManagerFlagRequest, flag) == 4);
static_assert(offsetof(SetPowerManagerFlagRequest, reserved) == 5);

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
