/*
 * Grows the heap through the kernel, by a settable minimum when less is asked for.
 */
#include "runtime/heap.h"

#include <algorithm>

#include "wire/kernel_calls.h"

uint32_t minimumHeapExtension = kDefaultMinimumHeapExtension;

OStatus GrowHeap(uint32_t size, void** address, uint32_t* granted) {
  const uint32_t request = std::max(size, minimumHeapExtension);
  void* memory = nullptr;
  const OStatus status = VIZEZ::HeapGrow(request, &memory);
  // A refused request leaves both outputs as the caller set them.
  if (status != 0) return status;
  if (address != nullptr) *address = memory;
  if (granted != nullptr) *granted = request;
  return 0;
}
