/*
 * Keeps a region's reference count in step with the pointers that name it: construction and
 * assignment add a reference, Reset and destruction drop one, and the last one dropped ends the
 * region.
 */
#include "objectcomm/shm_ptr.h"

#include <cstring>

OShmPtrBase::OShmPtrBase(RCRegion* r) : region(r) {
  if (region != nullptr) region->AddReference();
}

OShmPtrBase::OShmPtrBase(const OShmPtrBase& other) : OShmPtrBase(other.region) {}

OShmPtrBase& OShmPtrBase::operator=(const OShmPtrBase& other) {
  if (region == other.region) return *this;
  RCRegion* taken = other.region;
  if (region != nullptr) region->RemoveReference();
  region = taken;
  if (region != nullptr) region->AddReference();
  return *this;
}

OShmPtrBase::~OShmPtrBase() {
  Reset();
}

void OShmPtrBase::Reset() {
  // The member is nulled before the reference is dropped, so it never names a destroyed region.
  RCRegion* dropped = region;
  region = nullptr;
  if (dropped != nullptr) dropped->RemoveReference();
}

uint32_t OShmPtrBase::CopyOut(void* destination, const OShmPtrBase& p, uint32_t n) {
  if (p.region == nullptr || p.region->Base() == nullptr || destination == nullptr) return 0;
  const uint32_t copied = n < p.region->Readable() ? n : p.region->Readable();
  if (copied != 0) std::memcpy(destination, p.region->Base(), copied);
  return copied;
}
