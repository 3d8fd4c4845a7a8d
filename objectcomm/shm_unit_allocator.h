// The object's shared-memory allocator: kernel regions of at least 4 KB cut
// into units, one unit per published data item.
#ifndef OBJECTCOMM_SHM_UNIT_ALLOCATOR_H_
#define OBJECTCOMM_SHM_UNIT_ALLOCATOR_H_

#include <cstddef>
#include <cstdint>
#include <list>

#include "objectcomm/memory_map_agent.h"

// At the start of every unit and every free chunk, inside the region itself.
struct UnitHeader {
  uint32_t memoryID;  // the region that holds this unit or chunk
  uint32_t reserved;  // 0
  uint32_t offset;    // of this header from the start of the region
  // Free chunk: bytes from this header to the end of the region. Unit handed
  // out or given back: the requested data size + 16.
  uint32_t size;
};
static_assert(sizeof(UnitHeader) == 16);
static_assert(offsetof(UnitHeader, memoryID) == 0);
static_assert(offsetof(UnitHeader, reserved) == 4);
static_assert(offsetof(UnitHeader, offset) == 8);
static_assert(offsetof(UnitHeader, size) == 12);

class ShmUnitAllocator {
 public:
  static constexpr uint32_t kGranule = 0x400;
  static constexpr uint32_t kMinimumRegion = 0x1000;
  static constexpr uint32_t kHeaderSize = sizeof(UnitHeader);

  // The rounded size of a unit whose size field is s (n data bytes: s = n +
  // 16): s up to a multiple of 8, and above 1024 up to a multiple of 1024.
  static uint64_t RoundedSize(uint64_t s);

  ShmUnitAllocator() = default;
  // Deletes every region once (each keeps exactly one chunk).
  ~ShmUnitAllocator();
  ShmUnitAllocator(const ShmUnitAllocator&) = delete;
  ShmUnitAllocator& operator=(const ShmUnitAllocator&) = delete;

  // A unit with room for n data bytes: a given-back unit of the same rounded
  // size, else one cut from the first chunk that leaves room for a header,
  // else one cut from a new region. Null when no region could be created
  // (both lists unchanged) or n is too large for a region.
  UnitHeader* Allocate(uint32_t n);
  // Keeps the unit for reuse, most recently given back first; its header is
  // not changed. Null is ignored.
  void Free(UnitHeader* unit);
  // Creates, registers and allows others to attach one region of size bytes
  // and returns its single chunk; null on failure (diagnostic printed) or
  // for a size that cannot hold a header.
  UnitHeader* NewRegion(uint32_t size);

  const std::list<UnitHeader*>& FreeUnits() const { return freeUnits; }
  const std::list<UnitHeader*>& FreeChunks() const { return freeChunks; }

 private:
  std::list<UnitHeader*> freeUnits;
  std::list<UnitHeader*> freeChunks;
  MemoryMapAgent agent;
  // Nodes of freeUnits that are not in use: giving a unit back and taking it
  // again moves a node between the lists, so the steady state allocates
  // nothing.
  std::list<UnitHeader*> spareNodes;
};

// The object's one allocator, built before the region pool.
extern ShmUnitAllocator shmUnitAllocator;

#endif  // OBJECTCOMM_SHM_UNIT_ALLOCATOR_H_
