// RCRegion: a reference-counted descriptor of one piece of data in a
// shared-memory region, and the pool its objects come from.
#ifndef OBJECTCOMM_RC_REGION_H_
#define OBJECTCOMM_RC_REGION_H_

#include <cstddef>
#include <cstdint>

#include "objectcomm/stack_allocator.h"

struct UnitHeader;

class RCRegion {
 public:
  // Who owns the memory.
  static constexpr uint32_t kAllocated =
      0;  // a unit of the object's allocator, given back at the end
  static constexpr uint32_t kFromUnit = 1;  // an existing unit, not given back
  static constexpr uint32_t kAttached = 2;  // another object's region; nothing to give back
  static constexpr uint32_t kEmpty = 3;     // no memory: a free pool slot, or a failed allocation

  // refCount 0, kind 3, everything else 0.
  RCRegion();
  // A unit of size data bytes from the object's allocator; refCount 1, kind
  // 0. When the allocator has none, the region is kind 3 with no memory
  // (Base() null, size 0): the caller checks Kind() or Base().
  explicit RCRegion(uint32_t size);
  // An existing unit; refCount 1, kind 1; the size is the unit's size field.
  explicit RCRegion(UnitHeader* unit);
  // Data of another object's region mapped here; refCount 1, kind 2. size is
  // what the peer said of the data; readable the bytes at address that lie
  // inside the mapping (the same as size unless given).
  RCRegion(uint32_t memoryID, uint32_t offset, void* address, uint32_t size);
  RCRegion(uint32_t memoryID, uint32_t offset, void* address, uint32_t size, uint32_t readable);
  // Kind 0 gives its unit back to the allocator.
  ~RCRegion();
  RCRegion(const RCRegion&) = delete;
  RCRegion& operator=(const RCRegion&) = delete;

  void AddReference() { ++refCount; }
  // At 0 the region is destroyed and its storage goes back to the pool (or
  // the heap); the region must have been made with new. A count already at 0
  // is left alone.
  void RemoveReference();

  int32_t RefCount() const { return refCount; }
  void* Base() const { return base; }
  uint32_t Size() const { return size; }
  // The bytes at Base() that this object may read: the data's size, or for
  // attached data whose size the peer did not say, the rest of its region.
  uint32_t Readable() const { return readable; }
  void SetSize(uint32_t newSize) { size = newSize; }
  uint32_t MemoryID() const { return memoryID; }
  uint32_t Offset() const { return offset; }
  uint32_t Kind() const { return kind; }
  bool IsAllocated() const { return kind == kAllocated; }
  // The unit header in front of the data (Base() - 16); null without data.
  UnitHeader* Unit() const;

  // The handle by which other objects name this region (0 for an empty pool
  // slot), and the live region a handle names, or null for any other value.
  uint32_t Handle() const { return handle; }
  static RCRegion* FromHandle(uint32_t value);

  // Storage comes from the region pool while it has a free slot.
  static void* operator new(size_t bytes);
  static void operator delete(void* p, size_t bytes);

 private:
  int32_t refCount = 0;
  uint32_t kind = kEmpty;
  uint32_t memoryID = 0;
  uint32_t offset = 0;
  uint32_t size = 0;
  uint32_t readable = 0;
  void* base = nullptr;
  uint32_t handle = 0;
};

inline constexpr uint32_t kRegionPoolSize = 20;
using RegionPool = StackAllocator<RCRegion, kRegionPoolSize>;

// The object's one region pool, built after the allocator.
extern RegionPool regionPool;

#endif  // OBJECTCOMM_RC_REGION_H_
