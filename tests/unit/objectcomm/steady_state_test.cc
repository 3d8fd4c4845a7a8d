// A subject and an observer of one object passing data of one size back and
// forth through the library's pieces, as the subject side and the observer
// side use them: once warm, a cycle allocates nothing and makes no kernel call.
#include <gtest/gtest.h>

#include <cstring>

#include "objectcomm/data_manager.h"
#include "objectcomm/memory_map_agent.h"
#include "objectcomm/messages.h"
#include "objectcomm/rc_region.h"
#include "objectcomm/shm_ptr.h"
#include "objectcomm/shm_unit_allocator.h"
#include "testkit/fake_kernel.h"
#include "tests/support/alloc_counter.h"

namespace {

using fake::Kernel;

constexpr int kItemsPerNotify = 3;
constexpr uint32_t kDataSize = 200;

struct Loop {
  const ServiceEntry subject{Kernel().SelfOID(), 5};
  MemoryMapAgent observerAgent;
  SubjectDataManager held;
  NotifyMessage notify;
  ONotifyMessage notifyV10;
  ReadyMessage ready;
  ReadyMessageV10 readyV10;
  uint32_t checksum = 0;

  void Cycle(uint8_t fill) {
    // Subject: the application sets data, the buffer keeps a reference, the
    // notify lends it.
    notify.Clear();
    notifyV10.Clear();
    for (int i = 0; i < kItemsPerNotify; ++i) {
      OShmPtr<uint8_t> data;
      ASSERT_EQ(data.Allocate(kDataSize), 0);
      std::memset(data.Data(), fill, kDataSize);
      data.Region()->AddReference();
      ASSERT_EQ(notify.AddSlot(*data.Region()), 0);
      ASSERT_EQ(notifyV10.SetData(data.Region()->MemoryID(), data.Region()->Offset()), 0);
    }

    // Observer: each slot becomes a held region over the mapped data.
    for (int i = 0; i < notify.ValidCount(); ++i) {
      const NotifySlot& slot = notify.slots[i];
      void* base = nullptr;
      ASSERT_EQ(observerAgent.GetBaseAddress(slot.memoryID, &base), 0);
      auto* item = new RCRegion(slot.memoryID, slot.offset,
                                static_cast<uint8_t*>(base) + slot.offset, slot.size);
      held.Add(subject, item, slot.handle);
      checksum += static_cast<const uint8_t*>(item->Base())[kDataSize - 1];
    }

    // Observer gives everything back; subject drops its buffer references.
    ready.Clear();
    readyV10.Clear();
    held.ResetCursor();
    for (HeldRegion item = held.TakeReleasable(subject); item.region != nullptr;
         item = held.TakeReleasable(subject)) {
      ASSERT_EQ(ready.AddHandle(item.handle), 0);
      ASSERT_EQ(readyV10.AddPair(item.region->MemoryID(), item.region->Offset()), 0);
      item.region->RemoveReference();
    }
    for (int i = 0; i < ready.ValidCount(); ++i) {
      RCRegion* lent = RCRegion::FromHandle(ready.handles[i]);
      ASSERT_NE(lent, nullptr);
      lent->RemoveReference();
    }
  }
};

TEST(SteadyState, PublishingDataOfOneSizeAllocatesNothingOnceWarm) {
  Loop loop;
  for (int i = 0; i < 3; ++i) loop.Cycle(1);
  ASSERT_FALSE(HasFatalFailure());
  Kernel().Reset();

  uint64_t allocations = 0;
  {
    const testsupport::AllocationCounter counter;
    for (int i = 0; i < 1000; ++i) {
      loop.Cycle(static_cast<uint8_t>(i));
      if (HasFatalFailure()) return;
    }
    allocations = counter.Allocations();
  }

  EXPECT_EQ(allocations, 0u);
  EXPECT_TRUE(Kernel().Calls().empty());
  // A fixed set: one region, three units waiting for reuse, every pool slot back.
  EXPECT_EQ(shmUnitAllocator.FreeChunks().size(), 1u);
  EXPECT_EQ(shmUnitAllocator.FreeUnits().size(), static_cast<size_t>(kItemsPerNotify));
  EXPECT_EQ(regionPool.FreeCount(), kRegionPoolSize);
  EXPECT_TRUE(loop.held.Items().empty());
  EXPECT_EQ(loop.ready.count, kItemsPerNotify);
  EXPECT_EQ(loop.readyV10.count, kItemsPerNotify);
  EXPECT_EQ(loop.notify.Size(), 16u + 16 * kItemsPerNotify);
  EXPECT_NE(loop.checksum, 0u);
}

}  // namespace
