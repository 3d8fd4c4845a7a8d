// Region handles: the 32-bit values by which this object names its RCRegion
// objects to other objects (the handles of NotifyMessage slots).
//
// An address does not fit into 32 bits on every host, and a value that comes
// back from another object must never be used unchecked, so a handle is an
// index into this table plus a generation: a stale or made-up value finds no
// region. A handle is never 0 and never 0xFFFFFFFF (both have other meanings
// on the wire).
#ifndef OBJECTCOMM_REGION_HANDLES_H_
#define OBJECTCOMM_REGION_HANDLES_H_

#include <cstddef>
#include <cstdint>
#include <vector>

class RCRegion;

class RegionHandleTable {
 public:
  // A fresh handle naming region; 0 when the table has no room (about a
  // million live regions).
  uint32_t Acquire(RCRegion* region);
  // Forgets a handle; 0 and values that name nothing are ignored.
  void Release(uint32_t handle);
  // The region a live handle names, or null.
  RCRegion* Find(uint32_t handle) const;
  // Handles currently out.
  size_t Live() const { return live_; }

 private:
  static constexpr uint32_t kIndexBits = 20;
  static constexpr uint32_t kIndexMask = (1u << kIndexBits) - 1;
  static constexpr uint32_t kGenerationMask = (1u << (31 - kIndexBits)) - 1;  // bit 31 stays 0
  static constexpr uint32_t kNoFree = 0xFFFFFFFFu;

  struct Entry {
    RCRegion* region = nullptr;
    uint32_t generation = 0;
    uint32_t nextFree = kNoFree;
  };

  std::vector<Entry> entries_;  // grows to the most regions ever alive at once
  uint32_t firstFree_ = kNoFree;
  size_t live_ = 0;
};

// The object's one table.
extern RegionHandleTable regionHandles;

#endif  // OBJECTCOMM_REGION_HANDLES_H_
