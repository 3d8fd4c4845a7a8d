// "OPowerManager": takes the flag that an object sends at selector 7
// (SetPowerManagerFlag, record 1031) and answers its other 24 entries with
// {2, 0}.
#ifndef HOST_SERVICES_POWER_MANAGER_H_
#define HOST_SERVICES_POWER_MANAGER_H_

#include <cstdint>
#include <map>
#include <optional>

#include "host/kernel/native_object.h"
#include "wire/types.h"

namespace host {

// Status of the reply to a SetPowerManagerFlag request that is shorter than
// 8 bytes or has another record code; the flag is not taken.
inline constexpr OStatus kPowerManagerBadRecord = 3;

class PowerManager : public NativeObject {
 public:
  static constexpr Selector kFlagSelector = 7;
  PowerManager();

  // The flag the object sent last; nothing when it sent none.
  std::optional<uint8_t> FlagOf(OID oid) const;

 private:
  void OnFlag(const Delivery& delivery);
  void OnObjectGone(OID oid) override { flags_.erase(oid); }

  std::map<OID, uint8_t> flags_;
};

}  // namespace host

#endif  // HOST_SERVICES_POWER_MANAGER_H_
