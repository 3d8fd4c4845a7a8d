// Smart pointers to RCRegion: each one that names a region holds one
// reference of it.
#ifndef OBJECTCOMM_SHM_PTR_H_
#define OBJECTCOMM_SHM_PTR_H_

#include <cstdint>

#include "objectcomm/rc_region.h"
#include "wire/types.h"

class OShmPtrBase {
 public:
  OShmPtrBase() = default;
  // Adds one reference of r (when not null).
  explicit OShmPtrBase(RCRegion* r);
  OShmPtrBase(const OShmPtrBase& other);
  // Naming the same region (or both null) changes nothing; otherwise the
  // current reference is dropped and the other's region referenced.
  OShmPtrBase& operator=(const OShmPtrBase& other);
  virtual ~OShmPtrBase();

  // Drops the reference, if any; the pointer is null afterwards.
  void Reset();
  RCRegion* Region() const { return region; }

  // Copies n bytes of p's data to destination, but never more than may be
  // read of the region (its data's size; for V1.0 shared data, whose size is
  // not carried, the rest of its region); returns the number of bytes copied
  // (0 for a null p).
  static uint32_t CopyOut(void* destination, const OShmPtrBase& p, uint32_t n);

 protected:
  RCRegion* region = nullptr;
};

// Status of Allocate when the allocator could give no memory.
inline constexpr OStatus kShmNoMemory = 6;

template <typename T>
class OShmPtr : public OShmPtrBase {
 public:
  using OShmPtrBase::OShmPtrBase;
  ~OShmPtr() override = default;

  // Drops the current reference and takes a new region of size bytes, held
  // by this pointer alone. Returns 0, or kShmNoMemory when the allocator had
  // no unit: the pointer is then null.
  OStatus Allocate(uint32_t size) {
    Reset();
    auto* fresh = new RCRegion(size);
    if (fresh->Kind() != RCRegion::kAllocated) {
      fresh->RemoveReference();
      return kShmNoMemory;
    }
    region = fresh;
    return 0;
  }

  // The data, or null when the pointer names no region.
  T* Data() const { return region == nullptr ? nullptr : static_cast<T*>(region->Base()); }
  T* operator->() const { return Data(); }
  T& operator*() const { return *Data(); }
  explicit operator bool() const { return region != nullptr; }
};

#endif  // OBJECTCOMM_SHM_PTR_H_
