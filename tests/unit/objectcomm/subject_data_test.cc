// The subject's data path: storing and dropping in an observer's buffer,
// closing units, the send decision and both notify forms.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <list>
#include <sstream>
#include <string>
#include <vector>

#include "objectcomm/rc_region.h"
#include "objectcomm/shm_ptr.h"
#include "objectcomm/shm_unit_allocator.h"
#include "objectcomm/subject.h"
#include "tests/unit/objectcomm/subject_fixture.h"
#include "wire/kernel_gate.h"

namespace subjecttest {
namespace {

using DataTest = SubjectTest;
// Ends a unit in an observer's buffer. It takes a slot like a region does, so a unit of n regions
// fills n + 1 slots.
constexpr uint32_t kEnd = ObserverInfo::UnitEnd;

void Append(Bytes& to, const Bytes& more) {
  to.insert(to.end(), more.begin(), more.end());
}

// Builds the 16 bytes in front of the slots of a notify. The last word holds the regions in its
// low half and the units in its high half: 10 regions in 2 units give 0x2000A.
Bytes NotifyHeader(ServiceEntry subject, uint32_t count, uint32_t units) {
  return Words({kNotifyMessageCode, subject.oid, static_cast<uint32_t>(subject.selector),
                count | (units << 16)});
}

// A script of application calls against one observer of the current form: 'S'
// sets a new region, 'N' ends the period. Regions are numbered in the order
// they are set; the expected buffer lists them by number, -1 for UnitEnd.
TEST_F(DataTest, StoringDropsTheOldestDataWhenTheBufferIsFull) {
  struct Case {
    const char* name;
    uint32_t minSize;
    uint32_t maxSize;
    uint32_t bufferSize;
    const char* script;
    OStatus lastStatus;
    std::string console;
    std::vector<int> buffer;
  };
  const std::string minDrop =
      "Fatal Error: Data thrown away before reaching minimum size.\n"
      "\tSetData(" +
      kFormA + ")\n";
  const std::string maxDrop =
      "Error: Data is thrown away before reaching maximum size.\n"
      "\tSetData(" +
      kFormA + ")\n";
  // Before a region is stored, there must be room for it and for the mark that ends its unit. Full
  // means that fewer than two slots are free, not that none is. The status tells what was lost: 28
  // when fewer complete units than minSize were there, 25 when the minimum was reached but not
  // maxSize, and 0 when a full set was there.
  const Case cases[] = {
      // Never ready: only the newest complete unit stays, without a word.
      {"maxSize 1", 1, 1, 0, "SNSNSNSN", 0, "", {3, -1}},
      // 7 regions (8 slots), then 5 more fill 13 of 14 slots: the next drops
      // the first unit before two units were complete.
      {"minimum size", 2, 2, 0, "SSSSSSSNSSSSSS", 28, minDrop, {7, 8, 9, 10, 11, 12}},
      {"maximum size", 1, 3, 6, "SSNSSS", 25, maxDrop, {2, 3, 4}},
      // Only an open unit: its first region goes.
      {"open unit", 1, 3, 4, "SSSS", 28, minDrop, {1, 2, 3}},
      // Units beyond maxSize are dropped as a full set: no diagnostic.
      {"full set", 1, 2, 0, "SNSNSSN", 0, "", {1, -1, 2, 3, -1}},
      // A maximum size of 0 keeps no complete unit and one region at most.
      {"maxSize 0", 0, 0, 0, "SSNS", 0, "", {2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OSubject fresh;
    gSubject = &fresh;
    ASSERT_EQ(fresh.SetReadyEntry(self), 0);
    ASSERT_EQ(fresh.SetBufferSize(c.bufferSize), 0);
    ASSERT_EQ(Control(kControlConnect, kObserverA, 0, c.minSize, c.maxSize), 0);
    // Connecting leaves calls and messages behind; the script must start with an empty log and
    // console.
    Kernel().Reset();

    std::vector<OShmPtr<char>> data;
    OStatus status = -1;
    for (const char* op = c.script; *op != '\0'; ++op) {
      if (*op == 'S') {
        data.push_back(NewData());
        // Keeps the result of the last store alone, the one that lastStatus describes.
        status = fresh.SetData(data.back());
      } else {
        ASSERT_EQ(fresh.NotifyObservers(), 0);
      }
    }
    EXPECT_EQ(status, c.lastStatus);
    EXPECT_EQ(Kernel().ConsoleOutput(), c.console);

    std::vector<uint32_t> expected;
    // Region numbers count from 0 and index data, which holds the regions in the order they were
    // set.
    for (int i : c.buffer) expected.push_back(i < 0 ? kEnd : HandleOf(data[i]));
    const ObserverInfo& r = *fresh.Observers().front();
    // Compares the used part of the array; slots beyond numSlots have no meaning.
    EXPECT_EQ(std::vector<uint32_t>(r.slots.get(), r.slots.get() + r.numSlots), expected);
    EXPECT_EQ(r.numUnits, static_cast<uint32_t>(std::count(c.buffer.begin(), c.buffer.end(), -1)));
    // Each buffered handle holds one reference; a dropped one holds none.
    for (size_t i = 0; i < data.size(); ++i) {
      const bool buffered = std::count(c.buffer.begin(), c.buffer.end(), static_cast<int>(i)) != 0;
      // The vector's own pointer accounts for one reference, the buffer for the second.
      EXPECT_EQ(Refs(data[i]), buffered ? 2 : 1) << "region " << i;
    }
    EXPECT_TRUE(Kernel().Messages().empty());  // never ready: nothing sent
  }
  gSubject = &subject;
}

// The buffer is filled to the last slot: 3 units of 5 regions and an end mark make 18. A notify
// takes whole units from the oldest on while their regions add up to 13 at most, so 5 + 5 = 10 go
// out, and the third unit, which would make 15, waits.
TEST_F(DataTest, AReadyObserverGetsTheUnitsThatFitThirteenRegions) {
  ASSERT_EQ(subject.SetNotifyUnitSize(5), 0);
  Connect(kObserverA, 1, 3);
  ASSERT_EQ(Record(kObserverA)->capacity, 18u);
  std::vector<OShmPtr<char>> data;
  for (int unit = 0; unit < 3; ++unit) {
    for (int i = 0; i < 5; ++i) {
      data.push_back(NewData());
      ASSERT_EQ(subject.SetData(data.back()), 0);
    }
    ASSERT_EQ(subject.NotifyObservers(), 0);
  }
  ASSERT_EQ(Record(kObserverA)->numSlots, 18u);
  EXPECT_TRUE(Kernel().Messages().empty());

  // Readiness alone triggers the send here, as complete units are already waiting; no further
  // NotifyObservers is needed.
  EXPECT_EQ(Ready(kObserverA, kReadyCommandReady), 0);

  ASSERT_EQ(Notifies(kObserverA).size(), 1u);
  const fake::Message first = Notifies(kObserverA)[0];
  EXPECT_EQ(first.transfer, fake::Transfer::kSend);
  Bytes expected = NotifyHeader(self, 10, 2);
  for (int i = 0; i < 10; ++i) Append(expected, SlotBytes(data[i]));
  EXPECT_EQ(first.bytes, expected);  // 16 + 16 * 10 bytes
  std::vector<uint32_t> third;
  for (int i = 10; i < 15; ++i) third.push_back(HandleOf(data[i]));
  third.push_back(kEnd);
  EXPECT_EQ(Slots(kObserverA), third);
  // Sending uses up the readiness, so the observer must assert it again before it gets the third
  // unit.
  EXPECT_EQ(subject.GetReadyState(kObserverA), 0);
  EXPECT_EQ(Refs(data[0]), 2);  // the lent reference travels with the notify
  EXPECT_EQ(subject.LentHandleCount(), 10u);

  // Giving the ten back while asserting readiness sends the third unit at
  // once and drops the lent references.
  std::vector<uint32_t> back;
  back.reserve(10);
  for (int i = 0; i < 10; ++i) back.push_back(HandleOf(data[i]));
  EXPECT_EQ(Ready(kObserverA, kReadyCommandReady, back), 0);
  // The handles are released and the waiting unit is sent in the same call, so the lent references
  // move from the first ten regions to the last five.
  ASSERT_EQ(Notifies(kObserverA).size(), 2u);
  expected = NotifyHeader(self, 5, 1);
  for (int i = 10; i < 15; ++i) Append(expected, SlotBytes(data[i]));
  EXPECT_EQ(Notifies(kObserverA)[1].bytes, expected);
  EXPECT_TRUE(Slots(kObserverA).empty());
  for (int i = 0; i < 10; ++i) EXPECT_EQ(Refs(data[i]), 1);
  for (int i = 10; i < 15; ++i) EXPECT_EQ(Refs(data[i]), 2);
  EXPECT_EQ(Kernel().ConsoleOutput(), "");
}

// Units are not split. One with more than 13 regions blocks the buffer while the observer stays
// ready, state 1. The buffer size of 20 leaves room for its 14 regions and end mark.
TEST_F(DataTest, AUnitOfFourteenRegionsIsNeverSent) {
  ASSERT_EQ(subject.SetBufferSize(20), 0);
  Connect(kObserverA, 1, 1);
  std::vector<OShmPtr<char>> data;
  for (int i = 0; i < 14; ++i) {
    data.push_back(NewData());
    ASSERT_EQ(subject.SetData(data.back()), 0);
  }
  ASSERT_EQ(subject.NotifyObservers(), 0);

  EXPECT_EQ(Ready(kObserverA, kReadyCommandReady), 0);
  EXPECT_TRUE(Kernel().Messages().empty());
  EXPECT_EQ(subject.GetReadyState(kObserverA), 1);
  EXPECT_EQ(Slots(kObserverA).size(), 15u);

  // It leaves only when storing drops it; the next unit then goes out at once.
  OShmPtr<char> next = NewData();
  // With a maxSize of 1 the complete unit is a full set, so this store drops it with status 0 and
  // releases its 14 regions.
  ASSERT_EQ(subject.SetData(next), 0);
  for (const auto& p : data) EXPECT_EQ(Refs(p), 1);
  ASSERT_EQ(subject.NotifyObservers(), 0);
  ASSERT_EQ(Notifies(kObserverA).size(), 1u);
  Bytes expected = NotifyHeader(self, 1, 1);
  Append(expected, SlotBytes(next));
  EXPECT_EQ(Notifies(kObserverA)[0].bytes, expected);
}

// Readiness is remembered until there is a unit to send. The first period that closes with data
// sends it, and this one send uses the readiness up.
TEST_F(DataTest, ReadinessWithAnEmptyBufferSendsAtTheNextPeriodWithData) {
  Connect(kObserverA, 1, 1);
  EXPECT_EQ(Ready(kObserverA, kReadyCommandReady), 0);
  EXPECT_TRUE(Kernel().Messages().empty());
  EXPECT_TRUE(subject.IsReady(kObserverA));

  // A period without data closes no unit, however often it ends.
  EXPECT_EQ(subject.NotifyObservers(), 0);
  EXPECT_EQ(subject.NotifyObservers(), 0);
  EXPECT_TRUE(Slots(kObserverA).empty());
  EXPECT_TRUE(Kernel().Messages().empty());

  OShmPtr<char> p = NewData();
  ASSERT_EQ(subject.SetData(p), 0);
  ASSERT_EQ(subject.NotifyObservers(), 0);
  ASSERT_EQ(Notifies(kObserverA).size(), 1u);
  EXPECT_FALSE(subject.IsReady(kObserverA));
  EXPECT_EQ(subject.GetReadyState(kObserverA), 0);

  // A second close without new data adds no empty unit and sends nothing.
  EXPECT_EQ(subject.NotifyObservers(), 0);
  EXPECT_TRUE(Slots(kObserverA).empty());
  EXPECT_EQ(Notifies(kObserverA).size(), 1u);
}

// The units leave the buffer, and their references count as lent, before the outcome matters.
// After a failure the observer is in the same state as after a delivery: nothing is sent again,
// and it must assert readiness anew.
TEST_F(DataTest, AFailedSendLosesTheUnitsAndLeavesTheObserverWaiting) {
  Connect(kObserverA, 1, 3);
  ASSERT_EQ(Ready(kObserverA, kReadyCommandReady), 0);
  Kernel().FailSend(-5);
  OShmPtr<char> p = NewData();
  ASSERT_EQ(subject.SetData(p), 0);

  EXPECT_EQ(subject.NotifyObservers(), 2);
  EXPECT_EQ(Kernel().ConsoleOutput(), "Error ! OSubject" + kFormS +
                                          "::SendNotify()\n"
                                          "\tSend() failed.[-5]\n");
  EXPECT_TRUE(Slots(kObserverA).empty());
  EXPECT_EQ(Record(kObserverA)->numUnits, 0u);
  EXPECT_EQ(subject.GetReadyState(kObserverA), 0);
  EXPECT_EQ(Refs(p), 2);  // treated as delivered
  // The fake kernel also records the message whose send it refused.
  EXPECT_EQ(Notifies(kObserverA).size(), 1u);
}

TEST_F(DataTest, DeassertingReleasesTheBufferAndStopsStoring) {
  Connect(kObserverA, 1, 3);
  OShmPtr<char> p = NewData();
  OShmPtr<char> q = NewData();
  // Puts p in a closed unit and leaves q in the open one, so that the release is seen for both.
  ASSERT_EQ(subject.SetData(p), 0);
  ASSERT_EQ(subject.NotifyObservers(), 0);
  ASSERT_EQ(subject.SetData(q), 0);
  ASSERT_EQ(Refs(p), 2);

  EXPECT_EQ(Ready(kObserverA, kReadyCommandNotReady), 0);
  EXPECT_EQ(subject.GetReadyState(kObserverA), -1);
  EXPECT_TRUE(Slots(kObserverA).empty());
  EXPECT_EQ(Refs(p), 1);
  EXPECT_EQ(Refs(q), 1);

  // Storing for an observer in state -1 is no failure: the call returns 0 and takes no reference.
  EXPECT_EQ(subject.SetData(p), 0);
  EXPECT_EQ(subject.NotifyObservers(), 0);
  EXPECT_EQ(Refs(p), 1);
  EXPECT_TRUE(Slots(kObserverA).empty());

  // The buffer starts empty again. Nothing set before or during the pause is sent, and the next
  // unit holds q alone.
  EXPECT_EQ(Ready(kObserverA, kReadyCommandReady), 0);
  EXPECT_TRUE(Kernel().Messages().empty());
  ASSERT_EQ(subject.SetData(q), 0);
  ASSERT_EQ(subject.NotifyObservers(), 0);
  EXPECT_EQ(Notifies(kObserverA).size(), 1u);
}

// skipCount rises with each ended period, and regions are stored only while it equals skip. It
// runs 0, 1, 2 and then returns to 0, so the third and sixth periods are kept. The seventh end
// leaves it at 1.
TEST_F(DataTest, AnObserverWithSkipTwoTakesEveryThirdPeriod) {
  Connect(kObserverA, 1, 3, /*skip=*/2);
  std::vector<OShmPtr<char>> data;
  for (int period = 1; period <= 7; ++period) {
    data.push_back(NewData());
    ASSERT_EQ(subject.SetData(data.back()), 0);
    ASSERT_EQ(subject.NotifyObservers(), 0);
  }
  // Periods 3 and 6: the data set between the 2nd and 3rd, and the 5th and
  // 6th calls.
  EXPECT_EQ(Slots(kObserverA),
            (std::vector<uint32_t>{HandleOf(data[2]), kEnd, HandleOf(data[5]), kEnd}));
  EXPECT_EQ(Record(kObserverA)->skipCount, 1u);
}

TEST_F(DataTest, OneRegionServesEveryObserver) {
  Connect(kObserverA, 1, 1);
  Connect(kObserverB, 1, 1);
  ASSERT_EQ(Ready(kObserverA, kReadyCommandReady), 0);
  ASSERT_EQ(Ready(kObserverB, kReadyCommandReady), 0);
  OShmPtr<char> p = NewData(100);

  ASSERT_EQ(subject.SetData(p), 0);
  // The test holds one reference and each of the two buffers holds another; the data is not copied
  // per observer.
  EXPECT_EQ(Refs(p), 3);
  ASSERT_EQ(subject.NotifyObservers(), 0);

  Bytes expected = NotifyHeader(self, 1, 1);
  Append(expected, SlotBytes(p));
  ASSERT_EQ(Notifies(kObserverA).size(), 1u);
  ASSERT_EQ(Notifies(kObserverB).size(), 1u);
  EXPECT_EQ(Notifies(kObserverA)[0].bytes, expected);
  EXPECT_EQ(Notifies(kObserverB)[0].bytes, expected);
  // Sending moves each buffer's reference to its lent handles, so the count does not change.
  EXPECT_EQ(Refs(p), 3);

  // Each gives back its own reference.
  EXPECT_EQ(Ready(kObserverB, kReadyCommandReady, {HandleOf(p)}), 0);
  EXPECT_EQ(Refs(p), 2);
  EXPECT_EQ(Ready(kObserverA, kReadyCommandReady, {HandleOf(p)}), 0);
  EXPECT_EQ(Refs(p), 1);
  EXPECT_EQ(Kernel().ConsoleOutput(), "");
}

// The subject makes the region itself and the test has no pointer to it, so everything is read
// back from the notify. After the 16-byte header, the slot holds handle, memory ID, offset and
// size in words 16, 20, 24 and 28.
TEST_F(DataTest, SetDataFromBytesCopiesOnceIntoANewRegion) {
  Connect(kObserverA, 1, 1);
  ASSERT_EQ(Ready(kObserverA, kReadyCommandReady), 0);
  const char text[] = "sensor frame";
  ASSERT_EQ(subject.SetData(text, sizeof text), 0);
  ASSERT_EQ(subject.NotifyObservers(), 0);

  ASSERT_EQ(Notifies(kObserverA).size(), 1u);
  const Bytes notify = Notifies(kObserverA)[0].bytes;
  ASSERT_EQ(notify.size(), 32u);
  EXPECT_EQ(fake::WordAt(notify, 12), 1u | (1u << 16));
  const uint32_t id = fake::WordAt(notify, 20);
  const uint32_t offset = fake::WordAt(notify, 24);
  // The size includes the terminating zero, 12 + 1 = 13, which the string comparison below relies
  // on.
  EXPECT_EQ(fake::WordAt(notify, 28), sizeof text);
  const auto* mapped = static_cast<const char*>(Kernel().ObjectAddress(id));
  ASSERT_NE(mapped, nullptr);
  EXPECT_STREQ(mapped + offset, text);

  // The observer's reference is the only one: giving it back frees the region.
  const uint32_t freeBefore = regionPool.FreeCount();
  EXPECT_EQ(Ready(kObserverA, kReadyCommandReady, {fake::WordAt(notify, 16)}), 0);
  EXPECT_EQ(regionPool.FreeCount(), freeBefore + 1);
}

// Both calls make a region before it turns out that no one stores it. With no reference taken, the
// region object returns to the pool and its unit to the allocator, where the second call finds it
// again.
TEST_F(DataTest, SetDataFromBytesThatNobodyStoresFreesTheRegionAtOnce) {
  ASSERT_EQ(subject.SetData("abc", 3), 0);  // no observer
  Connect(kObserverA, 1, 1);
  ASSERT_EQ(Ready(kObserverA, kReadyCommandNotReady), 0);
  ASSERT_EQ(subject.SetData("abc", 3), 0);  // an observer that is not ready
  EXPECT_EQ(regionPool.FreeCount(), kRegionPoolSize);
  EXPECT_EQ(shmUnitAllocator.FreeUnits().size(), 1u);  // the one unit, reused
}

TEST_F(DataTest, SetDataWithoutARegionStoresNothing) {
  Connect(kObserverA, 1, 1);
  Kernel().FailNextNewRegion(-9);
  EXPECT_EQ(subject.SetData("abc", 3), kSubjectNoRegion);
  EXPECT_EQ(Kernel().ConsoleOutput(), "ShmUnitAllocator::NewSharedMemoryRegion() fail[-9]\n");
  // The first call used up the armed failure, so the named form needs it armed again.
  Kernel().FailNextNewRegion(-9);
  EXPECT_EQ(subject.SetData(kObserverA, "abc", 3), kSubjectNoRegion);
  EXPECT_EQ(subject.SetData(OShmPtr<char>()), kSubjectNoRegion);
  EXPECT_EQ(subject.SetData(kObserverA, OShmPtr<char>()), kSubjectNoRegion);
  // No bytes to copy from: refused before any region is made.
  EXPECT_EQ(subject.SetData(nullptr, 3), kSubjectNoRegion);
  EXPECT_EQ(subject.SetData(kObserverA, nullptr, 3), kSubjectNoRegion);
  EXPECT_TRUE(Slots(kObserverA).empty());
  // A failed attempt must not keep a region object out of the pool.
  EXPECT_EQ(regionPool.FreeCount(), kRegionPoolSize);
}

TEST_F(DataTest, NamedOperationsTouchOnlyThatObserver) {
  Connect(kObserverA, 1, 3);
  Connect(kObserverB, 1, 3);
  OShmPtr<char> p = NewData();
  EXPECT_EQ(subject.SetData(kObserverB, p), 0);
  EXPECT_EQ(subject.SetData(kObserverB, "xy", 2), 0);
  EXPECT_TRUE(Slots(kObserverA).empty());
  // Both regions are in one open unit without an end mark, hence 2 slots.
  EXPECT_EQ(Slots(kObserverB).size(), 2u);

  EXPECT_EQ(subject.SetData(kObserverA, p), 0);
  EXPECT_EQ(subject.NotifyObserver(kObserverA), 0);
  EXPECT_EQ(Slots(kObserverA), (std::vector<uint32_t>{HandleOf(p), kEnd}));
  EXPECT_EQ(Slots(kObserverB).size(), 2u);  // B's unit stays open
  EXPECT_EQ(Record(kObserverB)->skipCount, 0u);

  EXPECT_EQ(subject.ClearBuffer(kObserverB), 0);
  EXPECT_TRUE(Slots(kObserverB).empty());
  EXPECT_EQ(Slots(kObserverA).size(), 2u);
  // B's reference to p is gone with its buffer; the test's own and the one in A's closed unit
  // remain.
  EXPECT_EQ(Refs(p), 2);
  EXPECT_EQ(Kernel().ConsoleOutput(), "");
}

TEST_F(DataTest, NamedOperationsOnAnUnknownObserverReturn4) {
  Connect(kObserverA, 1, 1);
  OShmPtr<char> p = NewData();
  Kernel().Reset();
  // Taken after NewData, which may itself have created a region, so that only the calls below
  // count.
  const int newRegions = Kernel().CountSlot(VIZEZ_SLOT_NEW_SHARED_MEMORY_REGION);
  const uint32_t freeBefore = regionPool.FreeCount();

  EXPECT_EQ(subject.SetData(kObserverB, p), 4);
  // The observer is looked up before the bytes are copied. In the other order each call with a
  // wrong entry would make a region for nothing.
  EXPECT_EQ(subject.SetData(kObserverB, "abc", 3), 4);
  EXPECT_EQ(subject.NotifyObserver(kObserverB), 4);
  EXPECT_EQ(subject.ClearBuffer(kObserverB), 4);

  EXPECT_EQ(regionPool.FreeCount(), freeBefore);  // no region was made
  EXPECT_EQ(Kernel().CountSlot(VIZEZ_SLOT_NEW_SHARED_MEMORY_REGION), newRegions);
  std::string lookup = "OSubject" + kFormS +
                       "::findObserver()\n"
                       "\tNo such observer registered: " +
                       kFormB + "\n";
  EXPECT_EQ(Kernel().ConsoleOutput(), lookup + lookup + lookup + lookup);
  EXPECT_EQ(Refs(p), 1);
}

// Clearing empties the buffer but touches neither the place in the skip cycle nor the readiness,
// so the observer goes on as if it had simply no data yet.
TEST_F(DataTest, ClearBufferReleasesEveryRegionAndKeepsTheState) {
  Connect(kObserverA, 1, 3, /*skip=*/1);
  Connect(kObserverB, 1, 3);
  ASSERT_EQ(Ready(kObserverB, kReadyCommandReady), 0);
  ASSERT_EQ(subject.NotifyObservers(), 0);  // A is in phase from now on
  OShmPtr<char> p = NewData();
  ASSERT_EQ(subject.SetData(p), 0);
  ASSERT_EQ(subject.SetData(p), 0);
  // Each of the two calls stores p with both observers: 1 + 2 * 2 = 5. The same region may fill
  // several slots, each with its own reference.
  ASSERT_EQ(Refs(p), 5);

  EXPECT_EQ(subject.ClearBuffer(), 0);
  EXPECT_EQ(Refs(p), 1);
  EXPECT_TRUE(Slots(kObserverA).empty());
  EXPECT_TRUE(Slots(kObserverB).empty());
  EXPECT_EQ(Record(kObserverA)->numUnits, 0u);
  EXPECT_EQ(Record(kObserverA)->skipCount, 1u);
  EXPECT_EQ(subject.GetReadyState(kObserverB), 1);
}

// New records go to the front, so the list is B, A, z, the reverse of the connects. Each observer
// is served even if an earlier one fails, and a later 0 does not wipe out a failure already seen.
TEST_F(DataTest, TheAllObserverFormsReturnTheLastFailureInListOrder) {
  ASSERT_EQ(subject.SetBufferSize(4), 0);
  const ServiceEntry z{0x00B00003, 7};
  Connect(z, 1, 1);           // last in the list: a full set, status 0
  Connect(kObserverA, 2, 2);  // drops before its minimum: 28
  Connect(kObserverB, 1, 3);  // first in the list: drops before its maximum: 25
  OShmPtr<char> p = NewData();
  ASSERT_EQ(subject.SetData(p), 0);
  ASSERT_EQ(subject.NotifyObservers(), 0);
  // z drops its full set here. A and B have room, as 2 used slots plus the region and its end mark
  // make exactly 4.
  ASSERT_EQ(subject.SetData(p), 0);
  // A and B now hold 3 of 4 slots and must each drop their one complete unit. B reports 25, A 28
  // and z 0, so 28 is returned.
  EXPECT_EQ(subject.SetData(p), 28);

  // z has regions but no closed unit, so readiness sends nothing yet and the armed failure meets
  // the send of the next call.
  ASSERT_EQ(Ready(z, kReadyCommandReady), 0);
  Kernel().FailSend(-1);
  EXPECT_EQ(subject.NotifyObservers(), 2);  // z's send failed; the others send nothing
  EXPECT_EQ(Kernel().Messages().size(), 1u);
}

TEST_F(DataTest, V10ObserversGetSharedMemoryEntriesAndUnlockByRegion) {
  ASSERT_EQ(Control(kControlConnectV10, kObserverA, 0, 4, 9), 0);
  Kernel().Reset();
  ASSERT_EQ(ReadyV10(kObserverA, kReadyCommandReady, {}), 0);
  OShmPtr<char> p = NewData();
  OShmPtr<char> q = NewData();
  ASSERT_EQ(subject.SetData(p), 0);
  ASSERT_EQ(subject.SetData(q), 0);
  ASSERT_EQ(subject.NotifyObservers(), 0);

  ASSERT_EQ(Notifies(kObserverA).size(), 1u);
  const RCRegion& rp = *p.Region();
  const RCRegion& rq = *q.Region();
  EXPECT_EQ(Notifies(kObserverA)[0].bytes, Words({15, self.oid, 5, 2, 24, 2, rp.MemoryID(),
                                                  rp.Offset(), 2, rq.MemoryID(), rq.Offset()}));
  // Regions lent to a V1.0 observer are kept in a list of their own, newest first, and not among
  // the lent handles, since such an observer names them by memory ID and offset.
  EXPECT_EQ(subject.LentRegions(), (std::list<RCRegion*>{q.Region(), p.Region()}));
  EXPECT_EQ(subject.LentHandleCount(), 0u);
  EXPECT_EQ(Refs(p), 2);

  const uint32_t kNone = 0xFFFFFFFFu;
  // Bad pairs do not stop the handler: q comes after two of them and is still released. The last
  // pair names p a second time, but its entry is already gone, so it is reported and no reference
  // is dropped twice.
  EXPECT_EQ(ReadyV10(kObserverA, 5,
                     {{rp.MemoryID(), rp.Offset()},
                      {kNone, kNone},
                      {kNone, 16},
                      {rq.MemoryID(), rq.Offset()},
                      {rp.MemoryID(), rp.Offset()}}),
            0);
  EXPECT_EQ(Refs(p), 1);
  EXPECT_EQ(Refs(q), 1);
  EXPECT_TRUE(subject.LentRegions().empty());
  std::ostringstream id;
  // The message prints the ID in hexadecimal and the offset in decimal, so the expected text has
  // to do the same.
  id << std::hex << rp.MemoryID();
  EXPECT_EQ(Kernel().ConsoleOutput(), "Error ! OSubject" + kFormS +
                                          "::ReadyHandler()\n"
                                          "\tInvalid unlock information from observer\n"
                                          "Error ! OSubject" +
                                          kFormS +
                                          "::ReadyHandlerV10()\n"
                                          "\tUnknow region(0xffffffff, 16)\n"
                                          "Error ! OSubject" +
                                          kFormS +
                                          "::ReadyHandlerV10()\n"
                                          "\tUnknow region(0x" +
                                          id.str() + ", " + std::to_string(rp.Offset()) + ")\n");
  EXPECT_EQ(subject.GetReadyState(kObserverA), 0);  // command 5 changed nothing
}

// AllReadyCount gives 0 while an observer is waiting, state 0. One that has withdrawn, state -1,
// does not hold the others back and is not counted, which gives 1 and then 2 once it asserts
// readiness.
TEST_F(DataTest, QueriesReportReadinessAndRoom) {
  ASSERT_EQ(subject.SetBufferSize(4), 0);
  EXPECT_EQ(subject.AllReadyCount(), 0u);
  Connect(kObserverA, 1, 1);
  Connect(kObserverB, 2, 2);  // keeps its one unit buffered
  ASSERT_EQ(Ready(kObserverA, kReadyCommandReady), 0);

  EXPECT_EQ(subject.NumberOfObservers(), 2u);
  EXPECT_EQ(subject.NumberOfReadyObservers(), 1u);
  EXPECT_EQ(subject.AllReadyCount(), 0u);  // B is waiting
  ASSERT_EQ(Ready(kObserverB, kReadyCommandNotReady), 0);
  EXPECT_EQ(subject.AllReadyCount(), 1u);
  ASSERT_EQ(Ready(kObserverB, kReadyCommandReady), 0);
  EXPECT_EQ(subject.AllReadyCount(), 2u);

  OShmPtr<char> p = NewData();
  ASSERT_EQ(subject.SetData(kObserverB, p), 0);
  // One slot is held back for the end mark: A has 4 - 0 - 1 = 3 left, B has 4 - 1 - 1 = 2.
  EXPECT_EQ(subject.RemainingSlots(kObserverA), 3u);
  EXPECT_EQ(subject.RemainingSlots(kObserverB), 2u);
  EXPECT_EQ(subject.MinRemainingSlots(), 2u);
  ASSERT_EQ(subject.SetData(kObserverB, p), 0);
  ASSERT_EQ(subject.SetData(kObserverB, p), 0);
  // B is ready, but one complete unit is below its minSize of 2, so the unit stays in the buffer.
  ASSERT_EQ(subject.NotifyObserver(kObserverB), 0);
  ASSERT_EQ(Slots(kObserverB).size(), 4u);  // the unit's end took the last slot
  // 4 - 4 - 1 would fall below zero, which in an unsigned count would look like a huge amount of
  // room; the result is 0.
  EXPECT_EQ(subject.RemainingSlots(kObserverB), 0u);
  EXPECT_EQ(subject.MinRemainingSlots(), 0u);
  EXPECT_EQ(Kernel().ConsoleOutput(), "");

  const ServiceEntry unknown{0x00B00009, 7};
  EXPECT_FALSE(subject.IsReady(unknown));
  // An unknown entry gives the same 0 as a waiting observer, so a caller cannot tell the two apart
  // by this value.
  EXPECT_EQ(subject.GetReadyState(unknown), 0);
  EXPECT_EQ(subject.RemainingSlots(unknown), 0u);
  EXPECT_EQ(subject.findObserver(unknown), subject.Observers().end());
  const std::string lookup = "OSubject" + kFormS +
                             "::findObserver()\n"
                             "\tNo such observer registered: (OID:0xb00009 ,Sel:7)\n";
  // Each of the four queries does its own lookup and so prints the message once.
  EXPECT_EQ(Kernel().ConsoleOutput(), lookup + lookup + lookup + lookup);
}

}  // namespace
}  // namespace subjecttest
