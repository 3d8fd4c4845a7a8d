/*
 * Checks how a subject's list of sent regions hands them back once nobody else holds them. Items
 * are kept most recent first, and a cursor set by ResetCursor walks them in one series of
 * TakeReleasable calls, each of which passes the list's reference to the caller. RemoveAll drops
 * one subject's items without kernel calls, while ClearAll and destruction also detach each item's
 * region. The tests count free slots in the shared region pool to see that every reference is
 * dropped, so a region leaked by one test would disturb the counts of others.
 */
#include "objectcomm/data_manager.h"

#include <gtest/gtest.h>

#include <vector>

#include "objectcomm/rc_region.h"
#include "testkit/fake_kernel.h"
#include "wire/kernel_calls.h"

namespace {

using fake::Kernel;

const ServiceEntry kSubjectA{0x00B00001, 5};
// Differs from the first subject only in the first field, so a comparison of the second field
// alone would mix up their items.
const ServiceEntry kSubjectB{0x00B00002, 5};

// An attached region as an observer makes one for a delivered data item.
RCRegion* Item(uint32_t offset, uint32_t id = 0x51) {
  // The new region starts with one reference, which passes to the list on Add. The null address is
  // enough because nothing here reads the data.
  return new RCRegion(id, offset, nullptr, 4);
}

std::vector<uint32_t> Handles(const SubjectDataManager& held) {
  std::vector<uint32_t> handles;
  for (const HeldRegion& item : held.Items()) handles.push_back(item.handle);
  return handles;
}

TEST(DataManager, TakeReleasableReturnsOneSubjectsItemsMostRecentFirst) {
  SubjectDataManager held;
  RCRegion* a1 = Item(0);
  RCRegion* a2 = Item(16);
  RCRegion* a3 = Item(32);
  held.Add(kSubjectA, a1, 1);
  held.Add(kSubjectB, Item(48), 9);
  held.Add(kSubjectA, a2, 2);
  held.Add(kSubjectA, a3, 3);

  // Starts a series at the most recent item. The takes below continue from wherever the previous
  // one stopped.
  held.ResetCursor();
  std::vector<uint32_t> taken;
  for (int i = 0; i < 3; ++i) {
    const HeldRegion item = held.TakeReleasable(kSubjectA);
    EXPECT_EQ(item.subject, kSubjectA);
    taken.push_back(item.handle);
    ASSERT_NE(item.region, nullptr);
    item.region->RemoveReference();  // the caller's reference now
  }
  EXPECT_EQ(taken, (std::vector<uint32_t>{3, 2, 1}));

  // With no item of the subject left, the answer is a preset item: invalid subject, null region
  // and handle 0. Callers can test the region for null.
  const HeldRegion none = held.TakeReleasable(kSubjectA);
  EXPECT_EQ(none.subject, (ServiceEntry{0xFFFFFFFF, -1}));
  EXPECT_EQ(none.region, nullptr);
  EXPECT_EQ(none.handle, 0u);
  EXPECT_EQ(Handles(held), (std::vector<uint32_t>{9}));
  // Only B's region is still out of the pool, so the three references taken over were the last
  // ones to A's regions.
  EXPECT_EQ(regionPool.FreeCount(), kRegionPoolSize - 1);
}

TEST(DataManager, AnItemTheApplicationStillHoldsWaitsForALaterSeries) {
  SubjectDataManager held;
  RCRegion* older = Item(0);
  RCRegion* newer = Item(16);
  held.Add(kSubjectA, older, 1);
  held.Add(kSubjectA, newer, 2);
  // With a second reference the newer item is not releasable, so the take below must step over it
  // and return handle 1.
  newer->AddReference();  // the application keeps the newer one

  held.ResetCursor();
  const HeldRegion first = held.TakeReleasable(kSubjectA);
  EXPECT_EQ(first.handle, 1u);
  first.region->RemoveReference();

  newer->RemoveReference();
  // The cursor went past the newer item: this series does not come back to it.
  EXPECT_EQ(held.TakeReleasable(kSubjectA).region, nullptr);

  held.ResetCursor();
  const HeldRegion second = held.TakeReleasable(kSubjectA);
  EXPECT_EQ(second.handle, 2u);
  EXPECT_EQ(second.region, newer);
  second.region->RemoveReference();
  EXPECT_TRUE(held.Items().empty());
}

TEST(DataManager, RemoveAllLeavesOtherSubjectsItemsInOrder) {
  SubjectDataManager held;
  held.Add(kSubjectB, Item(0), 21);
  held.Add(kSubjectA, Item(16), 1);
  held.Add(kSubjectB, Item(32), 22);
  held.Add(kSubjectA, Item(48), 2);
  held.Add(kSubjectB, Item(64), 23);
  held.ResetCursor();  // at an item of A, which goes
  // Empties the call log, so that the check below sees only what RemoveAll does.
  Kernel().Reset();

  held.RemoveAll(kSubjectA);

  EXPECT_EQ(Handles(held), (std::vector<uint32_t>{23, 22, 21}));
  EXPECT_EQ(regionPool.FreeCount(), kRegionPoolSize - 3);
  EXPECT_TRUE(Kernel().Calls().empty());  // nothing given back, nothing detached
  // The cursor is not reset after the removal, so RemoveAll itself must leave it on an item that
  // still exists.
  const HeldRegion next = held.TakeReleasable(kSubjectB);
  EXPECT_EQ(next.handle, 23u);
  next.region->RemoveReference();
}

TEST(DataManager, FindSubject) {
  SubjectDataManager held;
  RCRegion* a = Item(0);
  RCRegion* b = Item(16);
  held.Add(kSubjectA, a, 1);
  held.Add(kSubjectB, b, 2);
  EXPECT_EQ(held.FindSubject(a), kSubjectA);
  EXPECT_EQ(held.FindSubject(b), kSubjectB);
  // This region was never added, so the look-up must answer with the invalid subject.
  RCRegion other;
  EXPECT_EQ(held.FindSubject(&other), (ServiceEntry{0xFFFFFFFF, -1}));
}

TEST(DataManager, ClearAllDetachesOncePerItemAndDropsEveryReference) {
  const uint32_t id = Kernel().CreateForeignRegion(4096, 0x00B00001);
  void* base = nullptr;
  ASSERT_EQ(VIZEZ::AttachMemoryRegion(id, &base), 0);
  {
    SubjectDataManager held;
    held.Add(kSubjectA, Item(0, id), 1);
    held.Add(kSubjectA, Item(16, id), 2);
    held.Add(kSubjectB, Item(32, id), 3);
    // Forgets the attach above but keeps the region attached, so the counts below belong to
    // ClearAll alone.
    Kernel().Reset();

    held.ClearAll();

    EXPECT_EQ(Kernel().CountSlot(VIZEZ_SLOT_DETACH_MEMORY_REGION), 3);
    // One attach: the first detach undoes it and the later two fail.
    EXPECT_EQ(Kernel().ConsoleOutput(),
              "ERROR !! OSubject::DataManager::ClearAll()\n"
              "ERROR !! OSubject::DataManager::ClearAll()\n");
    EXPECT_TRUE(held.Items().empty());
    EXPECT_EQ(regionPool.FreeCount(), kRegionPoolSize);

    // One item is left in the list on purpose, for the destructor at the end of this block.
    held.Add(kSubjectA, Item(0, id), 4);
    Kernel().Reset();
  }
  // Destruction clears what is left.
  EXPECT_EQ(Kernel().CountSlot(VIZEZ_SLOT_DETACH_MEMORY_REGION), 1);
  EXPECT_EQ(regionPool.FreeCount(), kRegionPoolSize);
}

}  // namespace
