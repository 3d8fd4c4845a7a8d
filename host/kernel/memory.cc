// Memory for the running object: shared regions, heap blocks, the page size.
#include <sys/mman.h>
#include <unistd.h>

#include "host/kernel/kernel.h"

namespace host {
namespace {

// The static is set on the first call, so sysconf is asked once and later calls reuse its answer.
size_t SystemPageSize() {
  static const size_t size = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  return size;
}

// Rounds up to a whole number of pages. With 4096-byte pages, 1 gives 4096, 4096 stays 4096 and
// 4097 gives 8192; 0 stays 0.
size_t RoundToPages(size_t size) {
  const size_t page = SystemPageSize();
  return (size + page - 1) / page * page;
}

}  // namespace

int32_t Kernel::NewSharedMemoryRegion(uint32_t size, uint32_t constant, uint32_t* region,
                                      void** address) {
  KernelObject* self;
  // Each gate method here starts this way: Caller finds the object that is running, and a nonzero
  // status goes straight back before any argument is looked at.
  if (int32_t s = Caller(&self)) return s;
  if (constant != 2 || region == nullptr || address == nullptr) return kErrBadArgument;
  return regions_.Create(self->oid, size, region, address);
}

int32_t Kernel::AllowToAttachMemoryRegion(uint32_t region, uint32_t mode) {
  KernelObject* self;
  if (int32_t s = Caller(&self)) return s;
  return regions_.Allow(self->oid, region, mode);
}

int32_t Kernel::AttachMemoryRegion(uint32_t region, uint32_t constant, void** address,
                                   size_t* size) {
  KernelObject* self;
  if (int32_t s = Caller(&self)) return s;
  if (constant != 1 || address == nullptr) return kErrBadArgument;
  return regions_.Attach(self->oid, RightOf(self), region, address, size);
}

int32_t Kernel::DetachMemoryRegion(uint32_t region) {
  KernelObject* self;
  if (int32_t s = Caller(&self)) return s;
  return regions_.Detach(self->oid, region);
}

int32_t Kernel::DeleteSharedMemoryRegion(uint32_t region) {
  KernelObject* self;
  if (int32_t s = Caller(&self)) return s;
  return regions_.Delete(self->oid, region);
}

int32_t Kernel::HeapGrow(uint32_t size, void** address) {
  KernelObject* self;
  if (int32_t s = Caller(&self)) return s;
  if (size == 0 || size > kMaxHeapGrow || address == nullptr) return kErrBadArgument;
  const size_t length = RoundToPages(size);
  void* map = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (map == MAP_FAILED) return kErrNoMemory;
  // The rounded length is kept, not the size asked for: HeapRelease compares against it, and
  // UnloadImage unmaps whatever is still listed.
  self->heap.emplace_back(map, length);
  *address = map;
  return kOk;
}

// Gives back one whole block, named by the exact address HeapGrow returned. With 4096-byte pages,
// a block grown with 5000 is 8192 long, so any length from 4097 to 8192 releases it, while 4096 is
// refused, as is an address inside the block.
int32_t Kernel::HeapRelease(void* address, uint32_t length) {
  KernelObject* self;
  if (int32_t s = Caller(&self)) return s;
  if (address == nullptr || length == 0) return kErrBadArgument;
  for (auto it = self->heap.begin(); it != self->heap.end(); ++it) {
    if (it->first != address) continue;
    if (RoundToPages(length) != it->second) return kErrBadArgument;
    munmap(it->first, it->second);
    self->heap.erase(it);
    return kOk;
  }
  return kErrBadArgument;
}

int32_t Kernel::PageSize(uint32_t* size) {
  KernelObject* self;
  if (int32_t s = Caller(&self)) return s;
  if (size == nullptr) return kErrBadArgument;
  *size = static_cast<uint32_t>(SystemPageSize());
  return kOk;
}

}  // namespace host
