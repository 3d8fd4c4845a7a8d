#include "tests/support/alloc_counter.h"

#include <cstdlib>
#include <new>

namespace {

// Per thread: a window that must not allocate is the test's own thread's,
// and a server or encoder thread's allocations at the same time are not in
// it (nor do they take the failures the test asked for).
thread_local uint64_t allocations = 0;
thread_local uint64_t deallocations = 0;
thread_local int failuresLeft = 0;

void* Take(std::size_t size) {
  if (failuresLeft > 0) {
    --failuresLeft;
    return nullptr;
  }
  // malloc(0) may return null, which operator new would take for a failure.
  void* p = std::malloc(size == 0 ? 1 : size);
  if (p != nullptr) ++allocations;
  return p;
}

void Give(void* p) {
  // Deleting null is legal and is not counted, since no allocation stands behind it.
  if (p == nullptr) return;
  ++deallocations;
  std::free(p);
}

}  // namespace

namespace testsupport {

AllocationCounter::AllocationCounter()
    : allocationsAtStart_(allocations), deallocationsAtStart_(deallocations) {}

uint64_t AllocationCounter::Allocations() const {
  return allocations - allocationsAtStart_;
}

uint64_t AllocationCounter::Deallocations() const {
  return deallocations - deallocationsAtStart_;
}

AllocationFailure::AllocationFailure(int count) : previous_(failuresLeft) {
  failuresLeft = count;
}

AllocationFailure::~AllocationFailure() {
  failuresLeft = previous_;
}

}  // namespace testsupport

void* operator new(std::size_t size) {
  if (void* p = Take(size)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
  if (void* p = Take(size)) return p;
  throw std::bad_alloc();
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
  return Take(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
  return Take(size);
}
void operator delete(void* p) noexcept {
  Give(p);
}
void operator delete[](void* p) noexcept {
  Give(p);
}
void operator delete(void* p, std::size_t) noexcept {
  Give(p);
}
void operator delete[](void* p, std::size_t) noexcept {
  Give(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept {
  Give(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept {
  Give(p);
}
