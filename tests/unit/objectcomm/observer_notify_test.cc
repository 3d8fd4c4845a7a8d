// Notify messages of both forms turned into deliveries, delivered to the
// observer's notify entry the way the kernel does.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <map>
#include <sstream>
#include <string>

#include "objectcomm/observer.h"
#include "objectcomm/rc_region.h"
#include "objectcomm/shm_ptr.h"
#include "testkit/fake_kernel.h"
#include "tests/unit/objectcomm/observer_test_support.h"

namespace observertest {
namespace {

// The bytes a subject sends: the record up to its size.
template <typename Record>
Bytes Sent(const Record& record) {
  Bytes bytes = fake::BytesOf(record);
  bytes.resize(record.Size());
  return bytes;
}

NotifyMessage Notify(std::initializer_list<NotifySlot> slots, int16_t units = 1) {
  NotifyMessage m;
  m.subject = kSubjectReady;
  for (const NotifySlot& slot : slots) m.slots[m.count++] = slot;
  m.units = units;
  return m;
}

// Appends raw bytes to an ONotifyMessage's data area as one counted entry.
void AppendEntry(ONotifyMessage* m, const Bytes& entry) {
  std::memcpy(m->data + m->bytesUsed, entry.data(), entry.size());
  m->bytesUsed += static_cast<uint32_t>(entry.size());
  ++m->count;
}

std::string Hex(uint32_t id) {
  std::ostringstream out;
  out << "0x" << std::hex << id;
  return out.str();
}

Bytes InlineEntry(const std::string& text) {
  Bytes entry = Words({1, static_cast<uint32_t>(text.size())});
  entry.insert(entry.end(), text.begin(), text.end());
  return entry;
}

class ObserverNotifyTest : public ObserverTest {
 protected:
  void SetUp() override {
    ObserverTest::SetUp();
    region = Kernel().CreateForeignRegion(4096, kSubjectOID);
    for (int i = 0; i < 4096; ++i) Kernel().ForeignAddress(region)[i] = static_cast<uint8_t>(i);
  }
  fake::Delivery DeliverNotify(const Bytes& bytes) { return Kernel().Deliver(&NotifyEntry, bytes); }
  const uint8_t* Mapped(uint32_t offset) const {
    return static_cast<const uint8_t*>(Kernel().ObjectAddress(region)) + offset;
  }
  size_t Held() const { return observer.HeldRegions().Items().size(); }

  uint32_t region = 0;
};

TEST_F(ObserverNotifyTest, SlotsOfTheCurrentFormPointIntoTheRegionMappedOnce) {
  DeliverNotify(Sent(Notify({{0x11, region, 64, 32}, {0x12, region, 256, 100}}, 1)));

  EXPECT_EQ(entryStatus, 0);
  const NotifyDelivery& d = lastDelivery;
  EXPECT_EQ(d.subject, kSubjectReady);
  EXPECT_EQ(d.protocol, kProtocolCurrent);
  EXPECT_EQ(d.itemCount, 2);
  EXPECT_EQ(d.unitCount, 1);
  EXPECT_EQ(Kernel().AttachCount(region), 1);
  ASSERT_NE(Kernel().ObjectAddress(region), nullptr);
  EXPECT_EQ(d.Data(0), Mapped(64));
  EXPECT_EQ(d.Data(1), Mapped(256));
  EXPECT_EQ(static_cast<const uint8_t*>(d.Data(1))[0], 0);  // byte 256 of the region
  EXPECT_EQ(static_cast<const uint8_t*>(d.Data(1))[5], 5);
  EXPECT_EQ(d.Size(0), 32u);
  EXPECT_EQ(d.Size(1), 100u);
  EXPECT_TRUE(d.SizeKnown(1));
  ASSERT_NE(d.Region(1), nullptr);
  EXPECT_EQ(d.Region(1)->MemoryID(), region);
  EXPECT_EQ(d.Region(1)->Offset(), 256u);
  EXPECT_EQ(d.Region(1)->Kind(), RCRegion::kAttached);
  const void** all = d.DataArray();
  EXPECT_EQ(all[0], d.Data(0));
  EXPECT_EQ(all[1], d.Data(1));
  for (int32_t i : {-1, 2, 13}) {
    EXPECT_EQ(d.Data(i), nullptr) << i;
    EXPECT_EQ(d.Region(i), nullptr) << i;
    EXPECT_EQ(d.Size(i), 0u) << i;
  }
  // One held item per slot, the most recent first, with the subject's handle.
  ASSERT_EQ(Held(), 2u);
  EXPECT_EQ(observer.HeldRegions().Items().front().handle, 0x12u);
  EXPECT_EQ(observer.HeldRegions().Items().back().handle, 0x11u);
  EXPECT_EQ(observer.HeldRegions().Items().front().subject, kSubjectReady);
  EXPECT_EQ(Kernel().ConsoleOutput(), "");
}

TEST_F(ObserverNotifyTest, ACountOfZeroDeliversNothingButTheUnitCount) {
  DeliverNotify(Sent(Notify({}, 3)));

  EXPECT_EQ(entryStatus, 0);
  EXPECT_EQ(lastDelivery.itemCount, 0);
  EXPECT_EQ(lastDelivery.unitCount, 3);
  EXPECT_EQ(lastDelivery.protocol, kProtocolCurrent);
  EXPECT_EQ(Held(), 0u);
  EXPECT_EQ(Kernel().AttachCount(region), 0);
}

// The message's count is read from the wire: a count past the 13 slots of the
// record reads nothing past them, a negative one delivers nothing.
TEST_F(ObserverNotifyTest, ACountOutsideTheRecordDeliversAtMostThirteenItems) {
  struct Case {
    int16_t count;
    int32_t delivered;
  };
  for (const Case c : {Case{14, 13}, Case{32767, 13}, Case{-1, 0}, Case{-32768, 0}}) {
    SCOPED_TRACE(c.count);
    OObserver fresh;
    ASSERT_EQ(fresh.SetNotify(self), 0);
    entryObserver = &fresh;
    NotifyMessage m = Notify({});
    for (int i = 0; i < kMaxNotifySlots; ++i) {
      m.slots[i] =
          NotifySlot{static_cast<uint32_t>(i + 1), region, static_cast<uint32_t>(8 * i), 8};
    }
    m.count = c.count;

    // All 224 bytes of the record, in a kernel buffer that ends soon after.
    DeliverNotify(fake::BytesOf(m));

    EXPECT_EQ(entryStatus, 0);
    EXPECT_EQ(lastDelivery.itemCount, c.delivered);
    EXPECT_EQ(fresh.HeldRegions().Items().size(), static_cast<size_t>(c.delivered));
    EXPECT_EQ(lastDelivery.Data(13), nullptr);
    if (c.delivered == 13) {
      EXPECT_EQ(lastDelivery.Data(12), Mapped(96));
    }
  }
}

// An item whose region cannot be attached is delivered and held, but shows
// no data; it is given back like any other.
TEST_F(ObserverNotifyTest, AnItemWhoseRegionCannotBeAttachedShowsNoDataAndIsStillGivenBack) {
  struct Case {
    const char* name;
    bool failAttach;
    uint32_t id;
    int32_t sError;
  };
  const Case cases[] = {
      {"failed attach", true, region, -6},
      {"unknown region ID", false, 0x999, vizez::kErrUnknownRegion},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OObserver fresh;
    ASSERT_EQ(fresh.SetNotify(self), 0);
    entryObserver = &fresh;
    LinkTo(kSubjectControl, kSubjectReady);
    if (c.failAttach) Kernel().FailNextAttach(-6);

    DeliverNotify(Sent(Notify({{0x31, c.id, 16, 40}})));

    EXPECT_EQ(entryStatus, 0);
    EXPECT_EQ(lastDelivery.itemCount, 1);
    EXPECT_EQ(lastDelivery.Data(0), nullptr);
    EXPECT_EQ(lastDelivery.DataArray()[0], nullptr);
    EXPECT_EQ(lastDelivery.Size(0), 0u);
    EXPECT_FALSE(lastDelivery.SizeKnown(0));
    ASSERT_NE(lastDelivery.Region(0), nullptr);
    EXPECT_EQ(lastDelivery.Region(0)->MemoryID(), c.id);
    EXPECT_EQ(Kernel().ConsoleOutput(),
              "OObserver::SHManager::GetBaseAddress()\n"
              "\tAttachMemoryRegion failed for " +
                  Hex(c.id) + "\n\tsError = " + std::to_string(c.sError) + "\n");
    ASSERT_EQ(fresh.HeldRegions().Items().size(), 1u);

    Kernel().Reset();
    EXPECT_EQ(fresh.SendReady(kReadyCommandReady), 0);
    ASSERT_EQ(Kernel().Messages().size(), 1u);
    EXPECT_EQ(Kernel().Messages()[0].bytes, Words({0x105, 3, self.oid, 7, 1, 0x31}));
    EXPECT_TRUE(fresh.HeldRegions().Items().empty());
  }
}

// The allocator keeps the region table alive, so an observer's destruction
// must leave its entries true: a region it detached behind the table's back
// would come back to the next observer as an address that is not mapped.
TEST_F(ObserverNotifyTest, AnObserverDestroyedWithHeldDataLeavesItsRegionsMappedForTheNext) {
  {
    OObserver first;
    ASSERT_EQ(first.SetNotify(self), 0);
    entryObserver = &first;
    DeliverNotify(Sent(Notify({{0x11, region, 64, 32}, {0x12, region, 128, 32}})));
    ASSERT_EQ(first.HeldRegions().Items().size(), 2u);
  }
  EXPECT_EQ(Kernel().CountSlot(VIZEZ_SLOT_DETACH_MEMORY_REGION), 0);
  EXPECT_EQ(Kernel().ConsoleOutput(), "");

  entryObserver = &observer;
  DeliverNotify(Sent(Notify({{0x13, region, 64, 32}})));

  ASSERT_NE(Kernel().ObjectAddress(region), nullptr);
  EXPECT_EQ(lastDelivery.Data(0), Mapped(64));
  EXPECT_EQ(static_cast<const uint8_t*>(lastDelivery.Data(0))[1], 65);
  EXPECT_EQ(Kernel().AttachCount(region), 1);
}

TEST_F(ObserverNotifyTest, AWrongRecordCodeIsRefusedAndLeavesTheDeliveryAsTheEntryMadeIt) {
  NotifyMessage m = Notify({{0x11, region, 0, 8}});
  m.recordCode = kReadyMessageCode;

  DeliverNotify(Sent(m));

  EXPECT_EQ(entryStatus, 12);
  EXPECT_EQ(Kernel().ConsoleOutput(), "Error ! OObserver" + Entry() +
                                          "::NotifyHandler()\n"
                                          "\tWrong type of message[261]\n");
  EXPECT_EQ(lastDelivery.itemCount, 0);
  EXPECT_EQ(lastDelivery.protocol, -1);
  EXPECT_EQ(lastDelivery.subject, ServiceEntry{});
  EXPECT_EQ(Held(), 0u);
  EXPECT_EQ(Kernel().AttachCount(region), 0);
}

TEST_F(ObserverNotifyTest, V10EntriesOfBothKindsAreDeliveredAndAnUnalignedEntryIsReadRight) {
  ONotifyMessage m;
  m.subject = kSubjectReady;
  ASSERT_EQ(m.SetData(region, 64), 0);
  AppendEntry(&m, InlineEntry("abc"));  // leaves the next entry unaligned
  AppendEntry(&m, Words({2, region, 131}));

  DeliverNotify(Sent(m));

  EXPECT_EQ(entryStatus, 0);
  const NotifyDelivery& d = lastDelivery;
  EXPECT_EQ(d.subject, kSubjectReady);
  EXPECT_EQ(d.protocol, kProtocolV10);
  EXPECT_EQ(d.unitCount, 1);
  EXPECT_EQ(d.itemCount, 3);
  EXPECT_EQ(d.Data(0), Mapped(64));
  // A shared entry carries no size; what may be read of it reaches to the
  // end of its region.
  EXPECT_EQ(d.Size(0), 0u);
  EXPECT_EQ(d.ReadableSize(0), 4096u - 64u);
  EXPECT_FALSE(d.SizeKnown(0));
  ASSERT_NE(d.Region(0), nullptr);
  EXPECT_EQ(d.Region(0)->Size(), 0u);
  ASSERT_NE(d.Region(1), nullptr);
  EXPECT_TRUE(d.Region(1)->IsAllocated());
  EXPECT_EQ(std::string(static_cast<const char*>(d.Data(1)), 3), "abc");
  EXPECT_EQ(d.Size(1), 3u);
  EXPECT_EQ(d.ReadableSize(1), 3u);
  EXPECT_TRUE(d.SizeKnown(1));
  EXPECT_EQ(d.Data(2), Mapped(131));
  EXPECT_EQ(d.Region(2)->Offset(), 131u);
  ASSERT_EQ(Held(), 3u);
  for (const HeldRegion& item : observer.HeldRegions().Items()) EXPECT_EQ(item.handle, 0u);
  EXPECT_EQ(Kernel().AttachCount(region), 1);
}

TEST_F(ObserverNotifyTest, AV10EntryOfAnUnknownKindOrCutOffEndsTheWalk) {
  struct Case {
    const char* name;
    int32_t count;
    uint32_t bytesUsed;  // 0: as appended
    int32_t itemCount;
    int32_t withRegion;
  };
  const Case cases[] = {
      {"kind 7 third", 4, 0, 4, 2},
      {"count beyond the bytes in use", 3, 24, 3, 2},
      {"inline length beyond the bytes in use", 3, 30, 3, 2},
      {"negative count", -1, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OObserver fresh;
    ASSERT_EQ(fresh.SetNotify(self), 0);
    entryObserver = &fresh;
    ONotifyMessage m;
    m.subject = kSubjectReady;
    ASSERT_EQ(m.SetData(region, 0), 0);
    ASSERT_EQ(m.SetData(region, 8), 0);
    AppendEntry(&m, c.bytesUsed == 30 ? InlineEntry("this is longer") : Words({7, region, 16}));
    AppendEntry(&m, Words({2, region, 24}));
    m.count = c.count;
    if (c.bytesUsed != 0) m.bytesUsed = c.bytesUsed;

    DeliverNotify(fake::BytesOf(m));

    EXPECT_EQ(entryStatus, 0);
    EXPECT_EQ(lastDelivery.itemCount, c.itemCount);
    for (int32_t i = 0; i < 4; ++i) {
      EXPECT_EQ(lastDelivery.Data(i) != nullptr, i < c.withRegion) << i;
      EXPECT_EQ(lastDelivery.Region(i) != nullptr, i < c.withRegion) << i;
    }
    EXPECT_EQ(fresh.HeldRegions().Items().size(), static_cast<size_t>(c.withRegion));
  }
}

// Nineteen shared entries fit the data area; a delivery holds 13 and one
// ready message gives 13 back. The rest are held undelivered and go back in
// later ready messages, up to a bound per subject: a subject that leaves
// room gets every region back, and one that always sends 19 cannot make the
// held list grow without end.
TEST_F(ObserverNotifyTest, SharedV10EntriesPastThirteenAreHeldBoundedAndGivenBackLater) {
  LinkTo(kSubjectControl, kSubjectReady, kProtocolV10);
  auto notifyOf = [&](uint32_t entries) {
    ONotifyMessage m;
    m.subject = kSubjectReady;
    for (uint32_t i = 0; i < entries; ++i) EXPECT_EQ(m.SetData(region, 16 * i), 0);
    return m;
  };
  std::map<uint32_t, int> sent;  // by offset
  std::map<uint32_t, int> back;
  // One notify and one ready; returns the pairs of the ready.
  auto cycle = [&](uint32_t entries) {
    Kernel().Reset();
    DeliverNotify(Sent(notifyOf(entries)));
    EXPECT_EQ(lastDelivery.itemCount, static_cast<int32_t>(std::min(entries, 13u)));
    EXPECT_EQ(lastDelivery.Data(13), nullptr);
    EXPECT_LE(Held(), OObserver::kHeldBoundV10);
    EXPECT_EQ(Kernel().ConsoleOutput(), "");
    for (uint32_t i = 0; i < entries; ++i) ++sent[16 * i];
    observer.SendReady(kReadyCommandReady);
    EXPECT_EQ(Kernel().Messages().size(), 1u);
    const Bytes& ready = Kernel().Messages().at(0).bytes;
    const uint32_t n = fake::WordAt(ready, 16);
    EXPECT_EQ(ready.size(), 20 + 8 * n);
    for (uint32_t i = 0; i < n; ++i) {
      EXPECT_EQ(fake::WordAt(ready, 20 + 8 * i), region);
      ++back[fake::WordAt(ready, 24 + 8 * i)];
    }
    return n;
  };

  // Overfull notifies with room between them: all comes back.
  for (int round = 0; round < 10; ++round) {
    SCOPED_TRACE(round);
    EXPECT_EQ(cycle(19), 13u);
    EXPECT_EQ(Held(), 6u);
    EXPECT_EQ(cycle(1), 7u);
    EXPECT_EQ(Held(), 0u);
  }
  EXPECT_EQ(back, sent);

  // Always overfull: the held list stops at the bound, every ready carries
  // 13, and what is held is given back once the subject sends less.
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    EXPECT_EQ(cycle(19), 13u);
    EXPECT_LE(Held(), OObserver::kHeldBoundV10 - 13);
  }
  while (Held() != 0) ASSERT_GT(cycle(0), 0u);
}

// A notify whose count announces more slots (or V1.0 bytes) than it carries:
// the kernel's buffer holds an old slot (or V1.0 entry) right after what was
// sent, naming a real region. Only what the subject sent is read: an
// announced slot that never came is no item, so nothing of that region is
// attached, held or printed.
TEST_F(ObserverNotifyTest, OnlyTheBytesThatWereSentAreRead) {
  ONotifyMessage v10;
  v10.subject = kSubjectReady;
  ASSERT_EQ(v10.SetData(region, 64), 0);
  Bytes v10Header = fake::BytesOf(v10);
  v10Header.resize(offsetof(ONotifyMessage, data));
  Kernel().PadDeliveries(Words({2, region, 64}));
  DeliverNotify(v10Header);
  EXPECT_EQ(lastDelivery.itemCount, 1);
  EXPECT_EQ(lastDelivery.Data(0), nullptr);
  EXPECT_EQ(Held(), 0u);
  EXPECT_EQ(Kernel().ConsoleOutput(), "");
  EXPECT_EQ(Kernel().AttachCount(region), 0);

  struct Case {
    const char* name;
    int16_t count;
    uint32_t bytesSent;
    int32_t itemCount;
  };
  const Case cases[] = {
      {"header alone, count 1", 1, 16, 0},
      {"header alone, count 3", 3, 16, 0},
      {"one slot, count 3", 3, 32, 1},
      {"one slot and half of another, count 2", 2, 40, 1},
  };
  LinkTo(kSubjectControl, kSubjectReady);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NotifyMessage current = Notify({{0x31, region, 64, 32}, {0x32, region, 128, 32}});
    current.count = c.count;
    Bytes sent = fake::BytesOf(current);
    sent.resize(c.bytesSent);
    Kernel().PadDeliveries(Words({0x33, region, 256, 32}));
    DeliverNotify(sent);
    EXPECT_EQ(entryStatus, 0);
    EXPECT_EQ(lastDelivery.itemCount, c.itemCount);
    EXPECT_EQ(Held(), static_cast<size_t>(c.itemCount));
    EXPECT_EQ(Kernel().ConsoleOutput(), "");
    // What goes back is what came: no handle of the stale slot.
    Kernel().Reset();
    observer.SendReady(kReadyCommandReady);
    const Bytes ready = c.itemCount == 0 ? Words({0x105, 3, self.oid, 7, 0})
                                         : Words({0x105, 3, self.oid, 7, 1, 0x31});
    ASSERT_EQ(Kernel().Messages().size(), 1u);
    EXPECT_EQ(Kernel().Messages()[0].bytes, ready);
    Kernel().Reset();
  }
}

TEST_F(ObserverNotifyTest, AnInlineEntryWithNoMemoryForItsCopyIsNeitherDeliveredNorHeld) {
  // The allocator has no region yet, and the kernel refuses the first one.
  Kernel().FailNextNewRegion(-12);
  ONotifyMessage m;
  m.subject = kSubjectReady;
  AppendEntry(&m, InlineEntry("data"));
  ASSERT_EQ(m.SetData(region, 32), 0);

  DeliverNotify(Sent(m));

  EXPECT_EQ(lastDelivery.itemCount, 2);
  EXPECT_EQ(lastDelivery.Data(0), nullptr);
  EXPECT_EQ(lastDelivery.Region(0), nullptr);
  EXPECT_EQ(lastDelivery.Data(1), Mapped(32));
  EXPECT_EQ(Held(), 1u);
}

}  // namespace
}  // namespace observertest

namespace observertest {
namespace {

// The subject's word for where an item lies is checked against the region's
// real size: an item reaching past the region has no data to show, so no
// reader is sent past the mapping.
TEST_F(ObserverNotifyTest, AnItemThatReachesPastItsRegionHasNoData) {
  struct Case {
    const char* name;
    uint32_t offset;
    uint32_t size;
    bool inside;
  };
  const Case cases[] = {
      {"ends at the region's end", 4000, 96, true},
      {"one byte past the end", 4000, 97, false},
      {"offset past the end", 5000, 1, false},
      {"size wraps around", 16, 0xFFFFFFF8u, false},
  };
  LinkTo(kSubjectControl, kSubjectReady);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DeliverNotify(Sent(Notify({{0x21, region, c.offset, c.size}})));
    ASSERT_EQ(lastDelivery.itemCount, 1);
    ASSERT_NE(lastDelivery.Region(0), nullptr);
    EXPECT_EQ(lastDelivery.Data(0) != nullptr, c.inside);
    EXPECT_EQ(lastDelivery.Size(0), c.inside ? c.size : 0u);
    EXPECT_EQ(observer.SendReady(kReadyCommandReady), 0);
  }
}

// A V1.0 shared item carries no size (Size() 0) but may be read to the end of
// its region: that is what a copy out is bounded by.
TEST_F(ObserverNotifyTest, AV10SharedItemCopiesOutUpToTheEndOfItsRegion) {
  ONotifyMessage m;
  m.subject = kSubjectReady;
  ASSERT_EQ(m.SetData(region, 4000), 0);
  DeliverNotify(Sent(m));
  ASSERT_NE(lastDelivery.Region(0), nullptr);
  EXPECT_EQ(lastDelivery.Region(0)->Size(), 0u);
  const OShmPtrBase p(lastDelivery.Region(0));
  uint8_t out[128] = {};
  EXPECT_EQ(OShmPtrBase::CopyOut(out, p, 64), 64u);
  EXPECT_EQ(std::memcmp(out, Mapped(4000), 64), 0);
  EXPECT_EQ(OShmPtrBase::CopyOut(out, p, sizeof out), 96u);
}

TEST_F(ObserverNotifyTest, AV10SharedEntryPastItsRegionHasNoData) {
  ONotifyMessage m;
  m.subject = kSubjectReady;
  ASSERT_EQ(m.SetData(region, 4096), 0);

  DeliverNotify(Sent(m));

  ASSERT_EQ(lastDelivery.itemCount, 1);
  EXPECT_EQ(lastDelivery.Data(0), nullptr);
  EXPECT_FALSE(lastDelivery.SizeKnown(0));
}

}  // namespace
}  // namespace observertest
