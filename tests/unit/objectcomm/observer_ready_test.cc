// Ready messages: what SendReady gives back to each linked subject, and when.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "objectcomm/observer.h"
#include "objectcomm/rc_region.h"
#include "testkit/fake_kernel.h"
#include "tests/unit/objectcomm/observer_test_support.h"

namespace observertest {
namespace {

// The fixture adds one shared region to the base fixture. Everything Notify builds points into it,
// so these tests tell such items apart by handle.
class ObserverReadyTest : public ObserverTest {
 protected:
  void SetUp() override {
    ObserverTest::SetUp();
    region = Kernel().CreateForeignRegion(4096, kSubjectOID);
  }

  // One notify of the current form from subject carrying the handles
  // first .. first + n - 1.
  void Notify(const ServiceEntry& subject, uint32_t first, int n) {
    NotifyMessage m;
    m.subject = subject;
    // Slot i covers bytes 8 * i to 8 * i + 7, and offsets restart at 0 in each call; 13 slots use
    // the first 104 of the 4096 bytes.
    for (int i = 0; i < n; ++i) m.slots[m.count++] = NotifySlot{first + i, region, 8u * i, 8};
    NotifyDelivery d;
    // A failed assertion returns from this helper only, so the calling test carries on with last
    // unchanged.
    ASSERT_EQ(observer.NotifyHandler(&m, &d), 0);
    last = d;
  }

  // The current-form ready message to the subject with command and handles.
  Bytes Ready(uint32_t command, std::initializer_list<uint32_t> handles) const {
    // Five header words come before the handles, so 13 handles make 18 words or 72 bytes, and a
    // message with none is still 20 bytes.
    Bytes bytes = Words({0x105, command, self.oid, 7, static_cast<uint32_t>(handles.size())});
    for (uint32_t h : handles) bytes = Concat(bytes, Words({h}));
    return bytes;
  }

  size_t Held() const { return observer.HeldRegions().Items().size(); }

  uint32_t region = 0;
  NotifyDelivery last;
};

TEST_F(ObserverReadyTest, WithoutALinkNothingIsSent) {
  EXPECT_EQ(observer.SendReady(kReadyCommandReady), 2);
  EXPECT_EQ(observer.SendReady(kReadyCommandReady, kSubjectReady), 2);
  LinkTo(kSubjectControl, kSubjectReady);
  // The one-subject form looks for the ready entry of a link.
  EXPECT_EQ(observer.SendReady(kReadyCommandReady, ServiceEntry{kSubjectOID, 6}), 2);
  EXPECT_TRUE(Kernel().Messages().empty());
}

TEST_F(ObserverReadyTest, TwentyReleasableItemsGoBackAsThirteenAndThenSevenHandles) {
  LinkTo(kSubjectControl, kSubjectReady);
  Notify(kSubjectReady, 1, 13);
  Notify(kSubjectReady, 14, 7);
  // Read after both notifies, while their 20 regions are live, so the count must rise by exactly
  // 20 once both messages have gone.
  const uint32_t freeSlots = regionPool.FreeCount();

  EXPECT_EQ(observer.SendReady(kReadyCommandReady), 0);
  EXPECT_EQ(observer.SendReady(kReadyCommandReady), 0);

  const auto sent = Kernel().MessagesTo(kSubjectOID, 5);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].transfer, fake::Transfer::kSend);
  // Handles go back newest first, 13 at most: 20 down to 8 fill this message, and 7 down to 1 wait
  // for the next call.
  EXPECT_EQ(sent[0].bytes, Ready(3, {20, 19, 18, 17, 16, 15, 14, 13, 12, 11, 10, 9, 8}));
  EXPECT_EQ(sent[0].bytes.size(), 72u);
  EXPECT_EQ(sent[1].bytes, Ready(3, {7, 6, 5, 4, 3, 2, 1}));
  EXPECT_EQ(Held(), 0u);
  // Every region given back is freed on this side.
  EXPECT_EQ(regionPool.FreeCount(), freeSlots + 20);
  EXPECT_EQ(Kernel().ConsoleOutput(), "");
}

TEST_F(ObserverReadyTest, AnItemTheApplicationStillHoldsStaysHeldUntilItLetsGo) {
  LinkTo(kSubjectControl, kSubjectReady);
  Notify(kSubjectReady, 0x41, 2);
  RCRegion* kept = last.Region(0);
  ASSERT_NE(kept, nullptr);
  // The extra reference plays the application's part; without it the first SendReady would give
  // back 0x41 along with 0x42.
  kept->AddReference();

  observer.SendReady(kReadyCommandReady);
  observer.SendReady(kReadyCommandReady);
  EXPECT_EQ(last.Data(0), static_cast<uint8_t*>(Kernel().ObjectAddress(region)));
  // Only the application's reference goes here. The observer still holds the item until the next
  // SendReady, and a not-ready message returns handles just as a ready one does.
  kept->RemoveReference();
  observer.SendReady(kReadyCommandNotReady);

  const auto sent = Kernel().MessagesTo(kSubjectOID, 5);
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0].bytes, Ready(3, {0x42}));
  EXPECT_EQ(sent[1].bytes, Ready(3, {}));
  EXPECT_EQ(sent[2].bytes, Ready(4, {0x41}));
  EXPECT_EQ(Held(), 0u);
}

TEST_F(ObserverReadyTest, TwoLinksToOneSubjectGetTwoMessagesTheSecondWithWhatDidNotFit) {
  LinkTo(kSubjectControl, kSubjectReady);
  LinkTo(kSubjectControl, kSubjectReady);
  ASSERT_EQ(observer.NumberOfLinks(), 2u);
  Notify(kSubjectReady, 1, 13);
  Notify(kSubjectReady, 14, 2);

  EXPECT_EQ(observer.SendReady(kReadyCommandReady), 0);

  const auto sent = Kernel().MessagesTo(kSubjectOID, 5);
  ASSERT_EQ(sent.size(), 2u);
  // One SendReady call serves both links in turn, each taking up to 13 of the 15 held items: 15
  // down to 3 first, then 2 and 1.
  EXPECT_EQ(sent[0].bytes, Ready(3, {15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3}));
  EXPECT_EQ(sent[1].bytes, Ready(3, {2, 1}));
}

TEST_F(ObserverReadyTest, EachSubjectGetsBackOnlyItsOwnItems) {
  const ServiceEntry otherControl{0x00B00077, 4};
  const ServiceEntry otherReady{0x00B00077, 5};
  LinkTo(kSubjectControl, kSubjectReady);
  LinkTo(otherControl, otherReady);
  Notify(kSubjectReady, 0x10, 2);
  Notify(otherReady, 0x20, 1);

  EXPECT_EQ(observer.SendReady(kReadyCommandReady, kSubjectReady), 0);
  ASSERT_EQ(Kernel().Messages().size(), 1u);
  EXPECT_EQ(Kernel().Messages()[0].bytes, Ready(3, {0x11, 0x10}));
  EXPECT_EQ(Held(), 1u);

  // Clears the recorded messages so that the indexes below start at 0 again. The links and the
  // held 0x20 belong to the observer and stay.
  Kernel().Reset();
  EXPECT_EQ(observer.SendReady(kReadyCommandReady), 0);
  // From the front of the links: the newer link first.
  ASSERT_EQ(Kernel().Messages().size(), 2u);
  EXPECT_EQ(Kernel().Messages()[0].to, otherReady.oid);
  EXPECT_EQ(Kernel().Messages()[0].bytes, Ready(3, {0x20}));
  EXPECT_EQ(Kernel().Messages()[1].to, kSubjectReady.oid);
  // A link with nothing to give back still gets a message, with a count of 0.
  EXPECT_EQ(Kernel().Messages()[1].bytes, Ready(3, {}));
}

TEST_F(ObserverReadyTest, AV10CopyOfInlineDataIsFreedByTheNextReadyMessageWithNoPair) {
  LinkTo(kSubjectControl, kSubjectReady, kProtocolV10);
  const uint32_t freeSlots = regionPool.FreeCount();
  ONotifyMessage m;
  m.subject = kSubjectReady;
  const Bytes inlineEntry = Concat(Words({1, 4}), Bytes{'d', 'a', 't', 'a'});
  std::memcpy(m.data, inlineEntry.data(), inlineEntry.size());
  // The entry is written by hand, so bytesUsed and count must be set before SetData adds the next
  // one: two words and four characters make 12 bytes.
  m.bytesUsed = static_cast<uint32_t>(inlineEntry.size());
  m.count = 1;
  ASSERT_EQ(m.SetData(region, 40), 0);
  NotifyDelivery d;
  ASSERT_EQ(observer.NotifyHandler(&m, &d), 0);
  ASSERT_TRUE(d.Region(0)->IsAllocated());
  EXPECT_EQ(regionPool.FreeCount(), freeSlots - 2);

  EXPECT_EQ(observer.SendReady(kReadyCommandReady), 0);

  ASSERT_EQ(Kernel().Messages().size(), 1u);
  EXPECT_EQ(Kernel().Messages()[0].to, kSubjectOID);
  EXPECT_EQ(Kernel().Messages()[0].selector, 5);
  // V1.0 names an item by region and offset instead of by handle. Two items were held, yet the
  // count is 1 because the copy gets no pair.
  EXPECT_EQ(Kernel().Messages()[0].bytes, Words({14, 3, self.oid, 7, 1, region, 40}));
  EXPECT_EQ(Held(), 0u);
  EXPECT_EQ(regionPool.FreeCount(), freeSlots);
}

// Nineteen entries, three of them inline copies (entries 0, 5 and 10): 13
// are delivered and the six shared ones past them are held. Ready messages
// give back the most recent first, 13 pairs at most; a copy on the way is
// freed without a pair and does not count towards the 13.
TEST_F(ObserverReadyTest, AV10NotifyOfMoreThanThirteenWithCopiesGoesBackInTwoReadyMessages) {
  LinkTo(kSubjectControl, kSubjectReady, kProtocolV10);
  const uint32_t freeSlots = regionPool.FreeCount();
  ONotifyMessage m;
  m.subject = kSubjectReady;
  uint32_t shared = 0;
  for (int e = 0; e < 19; ++e) {
    // Entry 15 would also pass the modulo test; the bound keeps it shared, which leaves 16 shared
    // entries with offsets 0 to 120.
    if (e % 5 == 0 && e <= 10) {
      const Bytes entry = Concat(Words({1, 1}), Bytes{static_cast<uint8_t>('a' + e)});
      std::memcpy(m.data + m.bytesUsed, entry.data(), entry.size());
      m.bytesUsed += static_cast<uint32_t>(entry.size());
      ++m.count;
    } else {
      ASSERT_EQ(m.SetData(region, 8 * shared++), 0);
    }
  }
  ASSERT_EQ(m.count, 19);
  NotifyDelivery d;
  ASSERT_EQ(observer.NotifyHandler(&m, &d), 0);
  ASSERT_EQ(d.itemCount, 13);
  ASSERT_TRUE(d.Region(10)->IsAllocated());
  EXPECT_EQ(*static_cast<const uint8_t*>(d.Data(10)), 'k');
  EXPECT_EQ(Held(), 19u);

  auto readyV10 = [&](std::initializer_list<uint32_t> offsets) {
    Bytes bytes = Words({14, 3, self.oid, 7, static_cast<uint32_t>(offsets.size())});
    for (uint32_t offset : offsets) bytes = Concat(bytes, Words({region, offset}));
    return bytes;
  };
  EXPECT_EQ(observer.SendReady(kReadyCommandReady), 0);
  EXPECT_EQ(observer.SendReady(kReadyCommandReady), 0);
  EXPECT_EQ(observer.SendReady(kReadyCommandReady), 0);
  ASSERT_EQ(Kernel().Messages().size(), 3u);
  // Going back from entry 18, this message takes entries 18 to 11, 9 to 6 and 4, which is 8 + 4 +
  // 1 = 13 pairs, and frees copies 10 and 5 on the way. Entry 4 has offset 24, so 16, 8 and 0 are
  // left for the next message.
  EXPECT_EQ(Kernel().Messages()[0].bytes,
            readyV10({120, 112, 104, 96, 88, 80, 72, 64, 56, 48, 40, 32, 24}));
  EXPECT_EQ(Kernel().Messages()[1].bytes, readyV10({16, 8, 0}));
  EXPECT_EQ(Kernel().Messages()[2].bytes, readyV10({}));
  EXPECT_EQ(Held(), 0u);
  EXPECT_EQ(regionPool.FreeCount(), freeSlots);
}

TEST_F(ObserverReadyTest, AFailedSendIsPrintedAndLosesTheHandlesInIt) {
  LinkTo(kSubjectControl, kSubjectReady);
  Notify(kSubjectReady, 0x51, 1);
  // The failure stays in force for both sends below, which is why the diagnostic is expected
  // twice.
  Kernel().FailSend(-8);

  EXPECT_EQ(observer.SendReady(kReadyCommandReady, kSubjectReady), 13);
  // The all-subjects form does not examine the sender's result.
  EXPECT_EQ(observer.SendReady(kReadyCommandReady), 0);

  const std::string diagnostic = "Error ! OObserver" + Entry() +
                                 "::SendReady()\n"
                                 "\tSending Ready failed. sError = -8\n";
  EXPECT_EQ(Kernel().ConsoleOutput(), diagnostic + diagnostic);
  EXPECT_EQ(Held(), 0u);
  // The fake kernel records failed sends too. The first one already took 0x51 off the held list,
  // so the second message has no handle to repeat.
  ASSERT_EQ(Kernel().Messages().size(), 2u);
  EXPECT_EQ(Kernel().Messages()[1].bytes, Ready(3, {}));
}

}  // namespace
}  // namespace observertest
