// The heap-growth glue of the memory allocator.
//
// On this host the process's own malloc stays the object's allocator: an image
// is a shared module, and replacing malloc inside it would replace it for the
// whole process, every other object included. The setting and the glue are
// kept so that an allocator of the object's own grows its heap by the rule.
#ifndef RUNTIME_HEAP_H_
#define RUNTIME_HEAP_H_

#include <cstdint>

#include "wire/types.h"

inline constexpr uint32_t kDefaultMinimumHeapExtension = 16384;

// At least this many bytes are asked of the kernel whenever the heap grows.
// The prologue sets it from word 0 of the start-up block.
extern uint32_t minimumHeapExtension;

// Asks the kernel for max(size, minimumHeapExtension) bytes. On success
// *address is the memory and *granted its size. Returns the kernel's status
// of the heap-growth call (0: success).
OStatus GrowHeap(uint32_t size, void** address, uint32_t* granted);

#endif  // RUNTIME_HEAP_H_
