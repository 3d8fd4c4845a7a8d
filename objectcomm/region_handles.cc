/*
 * Hands out slots of entries_ and chains released ones through nextFree, so the slot freed last is
 * reused first. Release raises the slot's generation, which makes Find reject an old handle to a
 * reused slot until the 11-bit count wraps.
 */
#include "objectcomm/region_handles.h"

#include "platform/init_order.h"

RegionHandleTable regionHandles VIZEZ_INIT(VIZEZ_INIT_COMM_STATICS);

uint32_t RegionHandleTable::Acquire(RCRegion* region) {
  uint32_t index;
  if (firstFree_ != kNoFree) {
    index = firstFree_;
    firstFree_ = entries_[index].nextFree;
  } else {
    // Index + 1 must fit the index bits, so that no handle is 0.
    if (entries_.size() >= kIndexMask) return 0;
    index = static_cast<uint32_t>(entries_.size());
    entries_.emplace_back();
  }
  Entry& entry = entries_[index];
  entry.region = region;
  entry.nextFree = kNoFree;
  ++live_;
  // Index 4 in generation 3 gives 0x300005.
  return (entry.generation << kIndexBits) | (index + 1);
}

void RegionHandleTable::Release(uint32_t handle) {
  // A second Release of one handle stops here; otherwise its slot would enter the free list twice.
  if (Find(handle) == nullptr) return;
  const uint32_t index = (handle & kIndexMask) - 1;
  Entry& entry = entries_[index];
  entry.region = nullptr;
  entry.generation = (entry.generation + 1) & kGenerationMask;
  entry.nextFree = firstFree_;
  firstFree_ = index;
  --live_;
}

RCRegion* RegionHandleTable::Find(uint32_t handle) const {
  const uint32_t slot = handle & kIndexMask;
  if (slot == 0 || (handle >> 31) != 0) return nullptr;
  const uint32_t index = slot - 1;
  if (index >= entries_.size()) return nullptr;
  const Entry& entry = entries_[index];
  if (entry.region == nullptr || entry.generation != (handle >> kIndexBits)) return nullptr;
  return entry.region;
}
