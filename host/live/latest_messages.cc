/*
 * Keep sizes a channel's ring up front, and Add then overwrites its slots in place, ignoring
 * channels without one.
 */
#include "host/live/latest_messages.h"

#include <algorithm>

namespace live {

void LatestMessages::Keep(uint32_t channelId, std::size_t count) {
  if (count == 0) {
    // No ring ever has zero slots, so the remainder in Add is defined.
    rings_.erase(channelId);
    return;
  }
  Ring& ring = rings_[channelId];
  ring = Ring();
  ring.slots.resize(count);
}

void LatestMessages::Add(uint32_t channelId, uint64_t logTimeNanos, std::string_view payload,
                         const std::shared_ptr<const std::string>& shared) {
  const auto it = rings_.find(channelId);
  if (it == rings_.end()) return;
  Ring& ring = it->second;
  Message& slot = ring.slots[ring.next];
  slot.logTimeNanos = logTimeNanos;
  // Null also releases the slot's old large payload, which Payload() would otherwise prefer to
  // bytes.
  slot.shared = shared;
  if (shared) {
    slot.bytes.clear();
  } else {
    slot.bytes.assign(payload);
  }
  // With 3 slots, the fourth message overwrites slot 0 and size stays 3.
  ring.next = (ring.next + 1) % ring.slots.size();
  ring.size = std::min(ring.size + 1, ring.slots.size());
}

}  // namespace live
