// Counting (and failing) the test binary's heap allocations.
//
// alloc_counter.cc replaces the global operator new and delete. It sits in
// the test support library, and a static library member is linked only when
// something refers to it: a test binary gets the replacement exactly when one
// of its tests uses AllocationCounter or AllocationFailure, and every other
// binary keeps the standard operators.
#ifndef TESTS_SUPPORT_ALLOC_COUNTER_H_
#define TESTS_SUPPORT_ALLOC_COUNTER_H_

#include <cstdint>

namespace testsupport {

// Counts the allocations and deallocations that the thread which made it
// makes while it is alive; other threads' are not counted.
class AllocationCounter {
 public:
  AllocationCounter();
  uint64_t Allocations() const;
  uint64_t Deallocations() const;

 private:
  uint64_t allocationsAtStart_;
  uint64_t deallocationsAtStart_;
};

// While alive, the next `count` allocations of the thread that made it fail (operator new throws
// std::bad_alloc, the nothrow forms return null); later ones succeed again,
// so that a diagnostic printed after the failure still finds memory.
class AllocationFailure {
 public:
  explicit AllocationFailure(int count = 1);
  ~AllocationFailure();
  AllocationFailure(const AllocationFailure&) = delete;
  AllocationFailure& operator=(const AllocationFailure&) = delete;

 private:
  int previous_;
};

}  // namespace testsupport

#endif  // TESTS_SUPPORT_ALLOC_COUNTER_H_
