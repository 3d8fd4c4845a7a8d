/*
 * Keeps one flag byte per sending object: OnFlag stores it, FlagOf looks it up, and the other
 * selectors just get a zero status.
 */
#include "host/services/power_manager.h"

#include "wire/power_manager_records.h"
#include "wire/status_reply.h"

namespace host {

PowerManager::PowerManager() : NativeObject(kPowerManagerName) {
  for (const Selector s : kPowerManagerSelectors) {
    if (s == kFlagSelector) {
      AddNonBlockingEntry(s, [this](const Delivery& d) { OnFlag(d); });
    } else {
      AddNonBlockingEntry(s, [this](const Delivery&) {
        const StatusReply reply{kStatusReplyCode, 0};
        Reply(&reply, sizeof reply);
      });
    }
  }
}

std::optional<uint8_t> PowerManager::FlagOf(OID oid) const {
  const auto it = flags_.find(oid);
  // An absent entry stays distinct from a stored flag of 0.
  if (it == flags_.end()) return std::nullopt;
  return it->second;
}

void PowerManager::OnFlag(const Delivery& d) {
  StatusReply reply{kStatusReplyCode, 0};
  SetPowerManagerFlagRequest request{};
  if (!d.Read(&request) || request.recordCode != kSetPowerManagerFlagCode) {
    reply.status = kPowerManagerBadRecord;
  } else {
    // Keyed by sender, so a repeated request overwrites that object's earlier flag.
    flags_[d.sender] = request.flag;
  }
  // Refused requests are answered too, with status 3, and leave any earlier flag unchanged.
  Reply(&reply, sizeof reply);
}

}  // namespace host
