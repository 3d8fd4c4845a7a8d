// A subject publishing to one observer of each form, in steady state: the
// application sets data, the period ends, a notify goes out through the
// kernel, the observer gives everything back with its next ready. Once warm,
// such a cycle makes no heap allocation on the subject's side.
#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "objectcomm/messages.h"
#include "objectcomm/rc_region.h"
#include "objectcomm/shm_unit_allocator.h"
#include "objectcomm/subject.h"
#include "tests/support/alloc_counter.h"
#include "tests/unit/objectcomm/subject_fixture.h"

namespace subjecttest {
namespace {

constexpr int kItemsPerPeriod = 3;
constexpr uint32_t kDataSize = 200;

class SteadyStateTest : public SubjectTest {
 protected:
  void SetUp() override {
    SubjectTest::SetUp();
    ASSERT_EQ(subject.SetNotifyUnitSize(kItemsPerPeriod), 0);
    Connect(kObserverA, 1, 1);
    ASSERT_EQ(Control(kControlConnectV10, kObserverB), 0);
    Kernel().Reset();
    ASSERT_EQ(Ready(kObserverA, kReadyCommandReady), 0);
    ASSERT_EQ(ReadyV10(kObserverB, kReadyCommandReady, {}), 0);

    // The observers keep what the kernel carries to them, in place.
    Kernel().OnSend([this](OID to, Selector, const void* message, uint32_t size) {
      if (to == kObserverA.oid && size <= sizeof notify) {
        std::memcpy(&notify, message, size);
        ++notifies;
      } else if (to == kObserverB.oid && size <= sizeof notifyV10) {
        std::memcpy(&notifyV10, message, size);
        ++notifiesV10;
      }
    });
  }

  void Cycle(uint8_t fill) {
    std::array<uint8_t, kDataSize> data;
    data.fill(fill);
    for (int i = 0; i < kItemsPerPeriod; ++i) {
      ASSERT_EQ(subject.SetData(data.data(), kDataSize), 0);
    }
    ASSERT_EQ(subject.NotifyObservers(), 0);

    // Observer A gives back every handle of its notify and asserts again.
    ready.command = kReadyCommandReady;
    ready.observer = kObserverA;
    ready.Clear();
    for (int i = 0; i < notify.ValidCount(); ++i) ready.AddHandle(notify.slots[i].handle);
    ASSERT_EQ(subject.ReadyHandler(ready), 0);

    // Observer B unlocks every region of its notify by ID and offset.
    readyV10.command = kReadyCommandReady;
    readyV10.observer = kObserverB;
    readyV10.Clear();
    for (uint32_t at = 0, next = 0; at < notifyV10.bytesUsed; at = next) {
      ONotifyEntry entry;
      ASSERT_EQ(notifyV10.ReadEntry(at, &entry, &next), 0);
      readyV10.AddPair(entry.memoryID, entry.offset);
    }
    // The ready entry sees either form as the bytes of a ReadyMessage.
    const void* received = &readyV10;
    ASSERT_EQ(subject.ReadyHandler(*static_cast<const ReadyMessage*>(received)), 0);
  }

  NotifyMessage notify;
  ONotifyMessage notifyV10;
  ReadyMessage ready;
  ReadyMessageV10 readyV10;
  int notifies = 0;
  int notifiesV10 = 0;
};

TEST_F(SteadyStateTest, APublishNotifyReadyCycleAllocatesNothingOnceWarm) {
  for (int i = 0; i < 3; ++i) {
    Cycle(1);
    if (HasFatalFailure()) return;
  }
  Kernel().SetRecording(false);

  uint64_t allocations = 0;
  constexpr int kCycles = 1000;
  {
    const testsupport::AllocationCounter counter;
    for (int i = 0; i < kCycles; ++i) {
      Cycle(static_cast<uint8_t>(i));
      if (HasFatalFailure()) return;
    }
    allocations = counter.Allocations();
  }

  EXPECT_EQ(allocations, 0u);
  EXPECT_EQ(notifies, kCycles + 3);
  EXPECT_EQ(notifiesV10, kCycles + 3);
  EXPECT_EQ(notify.count, kItemsPerPeriod);
  EXPECT_EQ(notify.units, 1);
  EXPECT_EQ(notifyV10.count, kItemsPerPeriod);
  // Everything came back: every pool slot is free, the units wait for reuse,
  // nothing is buffered or lent, and both observers are ready again.
  EXPECT_EQ(regionPool.FreeCount(), kRegionPoolSize);
  EXPECT_EQ(shmUnitAllocator.FreeUnits().size(), static_cast<size_t>(kItemsPerPeriod));
  EXPECT_EQ(shmUnitAllocator.FreeChunks().size(), 1u);
  EXPECT_EQ(subject.LentHandleCount(), 0u);
  EXPECT_TRUE(subject.LentRegions().empty());
  EXPECT_EQ(subject.AllReadyCount(), 2u);
  // The last data are what the observers see in shared memory.
  const auto* mapped =
      static_cast<const uint8_t*>(Kernel().ObjectAddress(notify.slots[0].memoryID));
  ASSERT_NE(mapped, nullptr);
  EXPECT_EQ(mapped[notify.slots[0].offset + kDataSize - 1], static_cast<uint8_t>(kCycles - 1));
  EXPECT_EQ(Kernel().ConsoleOutput(), "");
}

}  // namespace
}  // namespace subjecttest

namespace subjecttest {
namespace {

// A peer that connects and disconnects over and over must not make the
// subject grow: what a V1.0 observer's connection reserved serves the next.
TEST_F(SubjectTest, RepeatedV10ConnectsAndDisconnectsLeaveNothingBehind) {
  ASSERT_EQ(Control(kControlConnectV10, kObserverB), 0);
  ASSERT_EQ(Control(kControlDisconnectV10, kObserverB), 0);
  Kernel().SetRecording(false);

  uint64_t allocations = 0;
  uint64_t deallocations = 0;
  {
    const testsupport::AllocationCounter counter;
    for (int i = 0; i < 100; ++i) {
      ASSERT_EQ(Control(kControlConnectV10, kObserverB), 0);
      ASSERT_EQ(Control(kControlDisconnectV10, kObserverB), 0);
    }
    allocations = counter.Allocations();
    deallocations = counter.Deallocations();
  }
  EXPECT_EQ(allocations, deallocations);
  EXPECT_EQ(subject.NumberOfObservers(), 0u);
}

}  // namespace
}  // namespace subjecttest
