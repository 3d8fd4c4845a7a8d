// A pool of N preallocated objects of one class, handed out by a stack.
#ifndef OBJECTCOMM_STACK_ALLOCATOR_H_
#define OBJECTCOMM_STACK_ALLOCATOR_H_

#include <cstddef>
#include <cstdint>
#include <new>

#include "objectcomm/array_stack.h"

// The class-specific allocation of T goes through Allocate and Release: a
// request of exactly sizeof(T) takes a free slot while there is one, every
// other request (and an empty pool) the general heap. The slot handed out
// first is the last one pushed, so a released slot is the next one reused.
template <typename T, uint32_t N>
class StackAllocator {
 public:
  StackAllocator() : freeSlots(static_cast<int>(N)) {
    for (uint32_t i = 0; i < N; ++i) freeSlots.Push(::new (SlotAddress(i)) T());
  }
  // Only the storage goes: a used and released slot was destroyed by its
  // delete-expression already, and live objects are not torn down here (what
  // they own goes with the shared memory that is deleted after the pool).
  virtual ~StackAllocator() = default;
  StackAllocator(const StackAllocator&) = delete;
  StackAllocator& operator=(const StackAllocator&) = delete;

  void* Allocate(size_t size) {
    if (size == sizeof(T) && freeSlots.Count() != 0) return freeSlots.Pop();
    return ::operator new(size);
  }

  void Release(void* p, size_t size) {
    if (p == nullptr) return;
    if (size == sizeof(T) && Owns(p)) {
      freeSlots.Push(static_cast<T*>(p));
      return;
    }
    ::operator delete(p);
  }

  // Whether p lies within the slot array, from the first slot to the end of
  // the last.
  bool Owns(const void* p) const {
    const auto address = reinterpret_cast<uintptr_t>(p);
    const auto first = reinterpret_cast<uintptr_t>(storage);
    return address >= first && address < first + sizeof storage;
  }
  uint32_t FreeCount() const { return freeSlots.Count(); }
  const T* Slot(uint32_t i) const {
    return std::launder(reinterpret_cast<const T*>(storage + i * sizeof(T)));
  }

 private:
  void* SlotAddress(uint32_t i) { return storage + i * sizeof(T); }

  ArrayStack<T*> freeSlots;
  alignas(T) unsigned char storage[N * sizeof(T)];
};

#endif  // OBJECTCOMM_STACK_ALLOCATOR_H_
