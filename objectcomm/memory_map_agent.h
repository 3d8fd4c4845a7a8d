// The object-wide table of shared-memory regions known to this object.
//
// Memory region ID -> base address in this object (null: known, not
// attached). Observers attach other objects' regions through it on first use;
// the shared-memory allocator records the regions the object creates itself.
// MemoryMapAgent objects are handles to the one table: they count
// themselves, and when the last one goes every region in the table is
// detached.
#ifndef OBJECTCOMM_MEMORY_MAP_AGENT_H_
#define OBJECTCOMM_MEMORY_MAP_AGENT_H_

#include <cstdint>
#include <map>

#include "wire/types.h"

class MemoryMapAgent {
 public:
  using RegionTable = std::map<uint32_t, void*>;

  MemoryMapAgent();
  // The last holder to go detaches every region (ClearMemoryID).
  ~MemoryMapAgent();
  MemoryMapAgent(const MemoryMapAgent&) = delete;
  MemoryMapAgent& operator=(const MemoryMapAgent&) = delete;

  // The base address of region id in this object, attaching the region the
  // first time. Returns 0 with *base written, or 2 when the attach failed
  // (diagnostic printed; *base untouched; the next call tries again).
  OStatus GetBaseAddress(uint32_t id, void** base);
  // Records a region this object created, mapped at base. Returns 0 (also
  // when it is already known at that address), or 4 when the ID is known
  // with another address (diagnostic printed; the table keeps the old one).
  OStatus Register(uint32_t id, void* base);
  // Detaches every region of the table in ascending order of ID and empties
  // it; a failed detach is printed and its entry removed all the same.
  // Always 0.
  OStatus ClearMemoryID();

  static const RegionTable& Table();
  static int32_t HolderCount();
};

#endif  // OBJECTCOMM_MEMORY_MAP_AGENT_H_
