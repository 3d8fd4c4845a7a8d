/*
 * Ties the life of a region descriptor to its handle and its memory. The constructors that take
 * arguments start with one reference and enter the object in regionHandles, where FromHandle finds
 * it until the destructor releases the handle. The last RemoveReference deletes the object, which
 * returns an allocated unit to shmUnitAllocator and the descriptor's own storage to regionPool.
 */
#include "objectcomm/rc_region.h"

#include "objectcomm/region_handles.h"
#include "objectcomm/shm_unit_allocator.h"
#include "platform/init_order.h"

RegionPool regionPool VIZEZ_INIT(VIZEZ_INIT_COMM_REGION_POOL);

namespace {

uint8_t* DataOf(UnitHeader* unit) {
  return reinterpret_cast<uint8_t*>(unit) + ShmUnitAllocator::kHeaderSize;
}

}  // namespace

RCRegion::RCRegion() = default;

// When Allocate returns null, kind keeps its default kEmpty, so the destructor frees no unit. The
// region still has its reference and must be dropped like any other.
RCRegion::RCRegion(uint32_t dataSize) : refCount(1) {
  UnitHeader* unit = shmUnitAllocator.Allocate(dataSize);
  if (unit != nullptr) {
    kind = kAllocated;
    memoryID = unit->memoryID;
    offset = unit->offset + ShmUnitAllocator::kHeaderSize;
    size = dataSize;
    readable = dataSize;
    base = DataOf(unit);
  }
  handle = regionHandles.Acquire(this);
}

RCRegion::RCRegion(UnitHeader* unit) : refCount(1), kind(kFromUnit) {
  if (unit != nullptr) {
    memoryID = unit->memoryID;
    offset = unit->offset + ShmUnitAllocator::kHeaderSize;
    size = unit->size;
    readable = unit->size;
    base = DataOf(unit);
  }
  handle = regionHandles.Acquire(this);
}

RCRegion::RCRegion(uint32_t id, uint32_t dataOffset, void* address, uint32_t dataSize)
    : RCRegion(id, dataOffset, address, dataSize, dataSize) {}

RCRegion::RCRegion(uint32_t id, uint32_t dataOffset, void* address, uint32_t dataSize,
                   uint32_t readableSize)
    : refCount(1),
      kind(kAttached),
      memoryID(id),
      offset(dataOffset),
      size(dataSize),
      readable(readableSize),
      base(address) {
  handle = regionHandles.Acquire(this);
}

RCRegion::~RCRegion() {
  // The handle goes first, so FromHandle cannot find a region whose unit is already freed.
  regionHandles.Release(handle);
  if (kind == kAllocated) shmUnitAllocator.Free(Unit());
}

void RCRegion::RemoveReference() {
  if (refCount <= 0) return;
  if (--refCount == 0) delete this;
}

UnitHeader* RCRegion::Unit() const {
  if (base == nullptr) return nullptr;
  return reinterpret_cast<UnitHeader*>(static_cast<uint8_t*>(base) - ShmUnitAllocator::kHeaderSize);
}

RCRegion* RCRegion::FromHandle(uint32_t value) {
  return regionHandles.Find(value);
}

void* RCRegion::operator new(size_t bytes) {
  return regionPool.Allocate(bytes);
}

void RCRegion::operator delete(void* p, size_t bytes) {
  regionPool.Release(p, bytes);
}
