/*
 * Follows reference-counted regions from construction through handles, the region pool and OShmPtr
 * copies to the point where the last reference goes and the memory is given back. The pool, the
 * unit allocator and the fake kernel are global state; several expectations count from a full pool
 * and an empty list of free units, so those tests must start with both. Regions made with new
 * start at one reference and end through RemoveReference, not delete.
 */
#include "objectcomm/rc_region.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "objectcomm/shm_ptr.h"
#include "objectcomm/shm_unit_allocator.h"
#include "testkit/fake_kernel.h"

namespace {

using fake::Kernel;

TEST(RCRegion, EachConstructorMakesItsKind) {
  const RCRegion empty;
  EXPECT_EQ(empty.RefCount(), 0);
  EXPECT_EQ(empty.Kind(), RCRegion::kEmpty);
  EXPECT_EQ(empty.MemoryID(), 0u);
  EXPECT_EQ(empty.Offset(), 0u);
  EXPECT_EQ(empty.Size(), 0u);
  EXPECT_EQ(empty.Base(), nullptr);
  EXPECT_EQ(empty.Handle(), 0u);

  RCRegion* allocated = new RCRegion(100u);
  UnitHeader* unit = allocated->Unit();
  ASSERT_NE(unit, nullptr);
  const uint32_t id = unit->memoryID;
  EXPECT_EQ(allocated->RefCount(), 1);
  EXPECT_TRUE(allocated->IsAllocated());
  EXPECT_EQ(allocated->MemoryID(), id);
  // The unit header takes the first 16 bytes, so the data starts at offset 16 and a request for
  // 100 bytes makes a unit of 116, while Size() reports the 100.
  EXPECT_EQ(allocated->Offset(), 16u);
  EXPECT_EQ(allocated->Size(), 100u);
  EXPECT_EQ(allocated->Base(), static_cast<uint8_t*>(Kernel().ObjectAddress(id)) + 16);
  EXPECT_EQ(unit->size, 116u);

  UnitHeader* second = shmUnitAllocator.Allocate(40);
  RCRegion* fromUnit = new RCRegion(second);
  EXPECT_EQ(fromUnit->Kind(), RCRegion::kFromUnit);
  EXPECT_EQ(fromUnit->MemoryID(), id);
  // The second unit lies behind the first in the same shared memory. The first one's 116 bytes are
  // rounded up to 120, so this data starts at 136.
  EXPECT_EQ(fromUnit->Offset(), 120u + 16);
  EXPECT_EQ(fromUnit->Size(), 56u);  // the unit's size field as it is
  EXPECT_EQ(fromUnit->Base(), reinterpret_cast<uint8_t*>(second) + 16);

  uint8_t mapped[32] = {};
  RCRegion* attached = new RCRegion(0x77, 8, mapped + 8, 24);
  EXPECT_EQ(attached->Kind(), RCRegion::kAttached);
  EXPECT_EQ(attached->MemoryID(), 0x77u);
  EXPECT_EQ(attached->Offset(), 8u);
  EXPECT_EQ(attached->Base(), mapped + 8);
  EXPECT_EQ(attached->Size(), 24u);

  // Only the allocated region gives its unit back.
  attached->RemoveReference();
  fromUnit->RemoveReference();
  EXPECT_TRUE(shmUnitAllocator.FreeUnits().empty());
  allocated->RemoveReference();
  ASSERT_EQ(shmUnitAllocator.FreeUnits().size(), 1u);
  EXPECT_EQ(shmUnitAllocator.FreeUnits().front(), unit);
}

TEST(RCRegion, WithoutAUnitTheRegionHasNoMemory) {
  Kernel().FailNextNewRegion(-7);
  RCRegion* region = new RCRegion(100u);
  EXPECT_EQ(region->Kind(), RCRegion::kEmpty);
  EXPECT_EQ(region->Base(), nullptr);
  EXPECT_EQ(region->Size(), 0u);
  // A failed allocation does not change ownership: the region exists without memory, has its first
  // reference and must still be released.
  EXPECT_EQ(region->RefCount(), 1);
  region->RemoveReference();
  EXPECT_TRUE(shmUnitAllocator.FreeUnits().empty());

  // The failure set above was used up by one allocation, so it is set again for the pointer.
  Kernel().FailNextNewRegion(-7);
  OShmPtr<char> p;
  EXPECT_EQ(p.Allocate(100), kShmNoMemory);
  EXPECT_FALSE(p);
  EXPECT_EQ(p.Data(), nullptr);
  EXPECT_EQ(regionPool.FreeCount(), kRegionPoolSize);
  EXPECT_EQ(Kernel().ConsoleOutput(),
            "ShmUnitAllocator::NewSharedMemoryRegion() fail[-7]\n"
            "ShmUnitAllocator::NewSharedMemoryRegion() fail[-7]\n");
}

TEST(RCRegion, HandlesNameLiveRegionsOnly) {
  RCRegion* a = new RCRegion(0x51, 0, nullptr, 0);
  RCRegion* b = new RCRegion(0x51, 16, nullptr, 0);
  // Kept in a variable because a no longer exists when its stale handle is looked up below.
  const uint32_t handleA = a->Handle();
  EXPECT_NE(handleA, 0u);
  EXPECT_NE(handleA, 0xFFFFFFFFu);
  EXPECT_NE(handleA, b->Handle());
  EXPECT_EQ(RCRegion::FromHandle(handleA), a);
  EXPECT_EQ(RCRegion::FromHandle(b->Handle()), b);

  a->RemoveReference();
  EXPECT_EQ(RCRegion::FromHandle(handleA), nullptr);
  // The next region may reuse a's pool slot and table index, never its handle.
  RCRegion* c = new RCRegion(0x51, 32, nullptr, 0);
  // The pool hands out the slot released last, so c sits exactly where a was. A lookup that went
  // by the slot alone would take the old handle for c.
  EXPECT_EQ(static_cast<void*>(c), static_cast<void*>(a));
  EXPECT_NE(c->Handle(), handleA);
  EXPECT_EQ(RCRegion::FromHandle(handleA), nullptr);
  EXPECT_EQ(RCRegion::FromHandle(c->Handle()), c);

  for (uint32_t forged :
       {0u, 0xFFFFFFFFu, 0x80000001u, c->Handle() + 1000, c->Handle() ^ 0x100000u}) {
    SCOPED_TRACE(forged);
    EXPECT_EQ(RCRegion::FromHandle(forged), nullptr);
  }
  b->RemoveReference();
  c->RemoveReference();
}

TEST(RegionPool, TheTwentyFirstLiveRegionComesFromTheHeap) {
  std::vector<RCRegion*> live;
  for (uint32_t i = 0; i < kRegionPoolSize; ++i) live.push_back(new RCRegion(0x51, i, nullptr, 0));
  // A full pool hands out its highest slot first.
  EXPECT_EQ(static_cast<const void*>(live.front()), regionPool.Slot(kRegionPoolSize - 1));
  for (RCRegion* r : live) EXPECT_TRUE(regionPool.Owns(r));
  EXPECT_EQ(regionPool.FreeCount(), 0u);

  RCRegion* extra = new RCRegion(0x51, 99, nullptr, 0);
  EXPECT_FALSE(regionPool.Owns(extra));
  extra->RemoveReference();
  EXPECT_EQ(regionPool.FreeCount(), 0u);  // went back to the heap

  for (RCRegion* r : live) r->RemoveReference();
  EXPECT_EQ(regionPool.FreeCount(), kRegionPoolSize);
  // Released in allocation order: the slot released last comes first.
  RCRegion* next = new RCRegion(0x51, 0, nullptr, 0);
  EXPECT_EQ(next, live.back());
  next->RemoveReference();
}

TEST(RegionPool, UnusedSlotsStayEmpty) {
  RCRegion* used = new RCRegion(0x51, 0, nullptr, 0);
  // The one live region occupies the last slot, so the loop stops just before it.
  for (uint32_t i = 0; i + 1 < kRegionPoolSize; ++i) {
    EXPECT_EQ(regionPool.Slot(i)->Kind(), RCRegion::kEmpty);
    EXPECT_EQ(regionPool.Slot(i)->RefCount(), 0);
  }
  used->RemoveReference();
}

TEST(OShmPtr, CopiesShareOneRegionThatTheLastOneFrees) {
  OShmPtr<char>* first = new OShmPtr<char>;
  ASSERT_EQ(first->Allocate(100), 0);
  RCRegion* region = first->Region();
  UnitHeader* unit = region->Unit();
  std::memcpy(first->Data(), "abc", 4);
  EXPECT_EQ(regionPool.FreeCount(), kRegionPoolSize - 1);

  OShmPtr<char>* second = new OShmPtr<char>(*first);
  EXPECT_EQ(region->RefCount(), 2);
  // Deleting the first pointer lowers the count from 2 to 1, so region can still be read on the
  // next line.
  delete first;
  EXPECT_EQ(region->RefCount(), 1);
  EXPECT_STREQ(second->Data(), "abc");
  EXPECT_TRUE(shmUnitAllocator.FreeUnits().empty());

  delete second;
  EXPECT_EQ(regionPool.FreeCount(), kRegionPoolSize);
  ASSERT_EQ(shmUnitAllocator.FreeUnits().size(), 1u);
  EXPECT_EQ(shmUnitAllocator.FreeUnits().front(), unit);
}

TEST(OShmPtr, AssignmentCountsOnlyWhenTheRegionChanges) {
  OShmPtr<char> a;
  ASSERT_EQ(a.Allocate(10), 0);
  OShmPtr<char> b(a);
  RCRegion* shared = a.Region();
  ASSERT_EQ(shared->RefCount(), 2);

  OShmPtr<char>& self = a;
  a = self;
  EXPECT_EQ(shared->RefCount(), 2);
  a = b;
  b = a;
  // Both pointers already share the region, so assigning either way leaves the count at 2.
  EXPECT_EQ(shared->RefCount(), 2);
  OShmPtr<char> null1;
  OShmPtr<char> null2;
  null1 = null2;
  EXPECT_EQ(null1.Region(), nullptr);

  OShmPtr<char> other;
  ASSERT_EQ(other.Allocate(10), 0);
  RCRegion* otherRegion = other.Region();
  // The count of shared falls from 2 to 1, held by b alone, and that of otherRegion rises from 1
  // to 2.
  a = other;  // a lets go of shared and takes other's region
  EXPECT_EQ(shared->RefCount(), 1);
  EXPECT_EQ(otherRegion->RefCount(), 2);
  b = null1;  // the last reference of shared goes
  EXPECT_EQ(b.Region(), nullptr);
  EXPECT_EQ(shmUnitAllocator.FreeUnits().size(), 1u);

  a.Reset();
  EXPECT_EQ(a.Region(), nullptr);
  EXPECT_EQ(otherRegion->RefCount(), 1);
}

TEST(OShmPtr, AllocateDropsTheOldRegionAndCopyOutStaysInTheRegion) {
  OShmPtr<char> p;
  ASSERT_EQ(p.Allocate(8), 0);
  RCRegion* old = p.Region();
  std::memcpy(p.Data(), "12345678", 8);
  // This copy keeps the old region alive through the next Allocate. Without it the old slot could
  // be reused and the two addresses could be equal.
  OShmPtr<char> keep(p);
  ASSERT_EQ(p.Allocate(8), 0);
  EXPECT_NE(p.Region(), old);
  EXPECT_EQ(old->RefCount(), 1);

  char out[16];
  std::memset(out, '-', sizeof out);
  // The length is cut to the region's size: 16 asked for, 8 copied, and the other 8 bytes of out
  // keep their dashes. A pointer without a region copies nothing.
  EXPECT_EQ(OShmPtrBase::CopyOut(out, keep, 16), 8u);
  EXPECT_EQ(std::string(out, 16), "12345678--------");
  EXPECT_EQ(OShmPtrBase::CopyOut(out, keep, 3), 3u);
  EXPECT_EQ(OShmPtrBase::CopyOut(out, OShmPtrBase(), 3), 0u);
}

}  // namespace
