// The legacy mode: the publisher answers a connect as a subject of the older
// library does, so the observer links with the V1.0 messages.
#include <gtest/gtest.h>

#include <vector>

#include "objectcomm/messages.h"
#include "objectcomm/rc_region.h"
#include "publisher/sensor_publisher.h"
#include "tests/unit/publisher/publisher_harness.h"

namespace publisher_test {
namespace {

using fake::Bytes;
using fake::Kernel;
using fake::Words;

constexpr uint32_t kV10Reply = 0xFFFFFFFFu;  // protocol -1

TEST(PublisherLegacy, TheFirstConnectIsAnsweredWithoutProtocol) {
  struct Case {
    const char* arguments;
    uint32_t protocol;
    uint32_t observers;
  };
  const Case cases[] = {{"legacy=1", kV10Reply, 0}, {nullptr, 4, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments ? c.arguments : "current");
    PublisherHarness h;
    h.Prologue(0, c.arguments);
    h.Init();
    const fake::Delivery reply = h.Control(kControlConnect);

    ASSERT_EQ(reply.replies.size(), 1u);
    EXPECT_EQ(reply.replies[0], Words({13, 0, h.self, 5, c.protocol}));
    EXPECT_EQ(applicationObject.Subject().NumberOfObservers(), c.observers);
    // Leave the subject as it was for the next case.
    h.Control(kControlDisconnect);
  }
}

TEST(PublisherLegacy, ConnectsAsV10AndLendsRecordsInONotifyMessages) {
  PublisherHarness h;
  const std::vector<Bytes> records = {MakeRecord({IdOf(0), IdOf(1), IdOf(2)}, 0, 1),
                                      MakeRecord({IdOf(0), IdOf(1), IdOf(2)}, 4, 2)};
  h.records.assign(records.begin(), records.end());
  h.Prologue(VIZEZ_HOST_FLAG_VIRTUAL_CLOCK, "legacy=1");
  h.Init();

  // The observer's handshake: command 7 first, then command 1 on the reply
  // with status 0 and protocol -1. The second reply names no protocol either:
  // an observer takes the form of its link from the last reply, and would
  // take a 4 for the current form while the subject records V1.0.
  EXPECT_EQ(h.Control(kControlConnect).replies.at(0), Words({13, 0, h.self, 5, kV10Reply}));
  EXPECT_EQ(h.Control(kControlConnectV10).replies.at(0), Words({13, 0, h.self, 5, kV10Reply}));
  ASSERT_EQ(applicationObject.Subject().NumberOfObservers(), 1u);
  EXPECT_EQ(applicationObject.Subject().Observers().front()->protocol,
            static_cast<uint32_t>(kProtocolV10));
  h.Start();
  h.ReadyV10(kReadyCommandReady);
  h.Tick();

  // Notify 15 with one kind-2 entry naming the record in the region.
  ASSERT_EQ(h.Notifies().size(), 1u);
  const Bytes notify = h.Notifies()[0].bytes;
  ASSERT_EQ(notify.size(), 32u);
  const uint32_t memoryID = fake::WordAt(notify, 24);
  const uint32_t offset = fake::WordAt(notify, 28);
  EXPECT_EQ(notify, Words({15, h.self, 5, 1, 12, 2, memoryID, offset}));
  EXPECT_EQ(PublisherHarness::RegionBytes(memoryID, offset, 496), records[0]);
  EXPECT_EQ(applicationObject.Subject().LentRegions().size(), 1u);

  // The unlock pair takes the region back; the next record goes out.
  h.ReadyV10(kReadyCommandReady, {{memoryID, offset}});
  h.Tick();
  ASSERT_EQ(h.Notifies().size(), 2u);
  const Bytes next = h.Notifies()[1].bytes;
  EXPECT_EQ(PublisherHarness::RegionBytes(fake::WordAt(next, 24), fake::WordAt(next, 28), 496),
            records[1]);
  EXPECT_EQ(applicationObject.Subject().LentRegions().size(), 1u);
  EXPECT_EQ(regionPool.FreeCount(), kRegionPoolSize - 1);
  EXPECT_EQ(Kernel().ConsoleOutput(), "");
}

}  // namespace
}  // namespace publisher_test
