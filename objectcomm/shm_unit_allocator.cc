/*
 * Cuts shared-memory regions into units and recycles units of equal rounded size. Allocate tries
 * freeUnits, then the chunks, then a NewRegion; Free puts a unit back whole and never joins it to
 * a chunk. The chunk of a region is its uncut tail, whose header moves up with each cut, so
 * freeChunks doubles as the list of regions that the destructor deletes.
 */
#include "objectcomm/shm_unit_allocator.h"

#include <algorithm>
#include <ostream>

#include "platform/init_order.h"
#include "platform/std_streams.h"
#include "wire/kernel_calls.h"

ShmUnitAllocator shmUnitAllocator VIZEZ_INIT(VIZEZ_INIT_COMM_ALLOCATOR);

uint64_t ShmUnitAllocator::RoundedSize(uint64_t s) {
  uint64_t r = (s + 7) & ~uint64_t{7};
  // s = 1030 becomes 1032, then 2048; s = 1020 becomes 1024 and stays there.
  if (r > kGranule) r = (r + kGranule - 1) & ~uint64_t{kGranule - 1};
  return r;
}

ShmUnitAllocator::~ShmUnitAllocator() {
  while (!freeChunks.empty()) {
    const int32_t e = VIZEZ::DeleteSharedMemoryRegion(freeChunks.front()->memoryID);
    if (e != 0) {
      VIZEZ::StdOut() << "ShmUnitAllocator"
                      << "::DeleteSharedMemoryRegion() failed[" << e << "]" << std::endl;
    }
    freeChunks.pop_front();
  }
  // The units of freeUnits lay in the regions just deleted: nothing to do.
}

UnitHeader* ShmUnitAllocator::Allocate(uint32_t n) {
  const uint64_t sizeField = uint64_t{n} + kHeaderSize;
  const uint64_t r = RoundedSize(sizeField);
  // The extra header is for the chunk that must remain after the cut.
  if (r + kHeaderSize > UINT32_MAX) return nullptr;

  for (auto it = freeUnits.begin(); it != freeUnits.end(); ++it) {
    UnitHeader* unit = *it;
    if (RoundedSize(unit->size) != r) continue;
    spareNodes.splice(spareNodes.begin(), freeUnits, it);
    unit->size = static_cast<uint32_t>(sizeField);
    return unit;
  }

  auto chunk = std::find_if(freeChunks.begin(), freeChunks.end(),
                            [r](const UnitHeader* c) { return c->size >= r + kHeaderSize; });
  if (chunk == freeChunks.end()) {
    const auto size = static_cast<uint32_t>(std::max<uint64_t>(r + kHeaderSize, kMinimumRegion));
    UnitHeader* fresh = NewRegion(size);
    if (fresh == nullptr) return nullptr;
    chunk = freeChunks.insert(freeChunks.end(), fresh);
  }

  UnitHeader* unit = *chunk;
  // For 100 data bytes in a fresh 4096-byte region, r is 120: the unit keeps offset 0 and the rest
  // starts at 120 with size 3976.
  auto* rest = reinterpret_cast<UnitHeader*>(reinterpret_cast<uint8_t*>(unit) + r);
  *rest = UnitHeader{unit->memoryID, unit->reserved, unit->offset + static_cast<uint32_t>(r),
                     unit->size - static_cast<uint32_t>(r)};
  *chunk = rest;
  // The chunk just cut goes last, so the next search tries the others first.
  freeChunks.splice(freeChunks.end(), freeChunks, chunk);

  // Set after the rest's header, which is computed from the chunk's old size.
  unit->size = static_cast<uint32_t>(sizeField);
  return unit;
}

void ShmUnitAllocator::Free(UnitHeader* unit) {
  if (unit == nullptr) return;
  if (spareNodes.empty()) {
    freeUnits.push_front(unit);
    return;
  }
  freeUnits.splice(freeUnits.begin(), spareNodes, spareNodes.begin());
  freeUnits.front() = unit;
}

UnitHeader* ShmUnitAllocator::NewRegion(uint32_t size) {
  if (size < kHeaderSize) return nullptr;
  uint32_t memoryID = 0;
  void* address = nullptr;
  int32_t e = VIZEZ::NewSharedMemoryRegion(size, &memoryID, &address);
  if (e != 0) {
    VIZEZ::StdOut() << "ShmUnitAllocator"
                    << "::NewSharedMemoryRegion() fail[" << e << "]" << std::endl;
    return nullptr;
  }
  agent.Register(memoryID, address);
  e = VIZEZ::AllowToAttachMemoryRegion(memoryID, VIZEZ::kAttachModeObjectComm);
  if (e != 0) {
    VIZEZ::StdOut() << "ShmUnitAllocator"
                    << "::AllowToAttachMemoryRegion() failed[" << e << "]" << std::endl;
  }
  auto* chunk = static_cast<UnitHeader*>(address);
  *chunk = UnitHeader{memoryID, 0, 0, size};
  return chunk;
}
