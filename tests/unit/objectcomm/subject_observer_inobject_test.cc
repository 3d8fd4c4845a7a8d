// An observer and a subject of one object: the control handshake goes by
// in-object delivery, data and readiness go through the kernel to the
// object's own entries, and a disconnect leaves nothing behind on either side.
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "objectcomm/notify_delivery.h"
#include "objectcomm/observer.h"
#include "objectcomm/rc_region.h"
#include "objectcomm/self_delivery.h"
#include "objectcomm/shm_unit_allocator.h"
#include "objectcomm/subject.h"
#include "runtime/entry_table.h"
#include "testkit/fake_kernel.h"
#include "tests/unit/objectcomm/test_image.h"

namespace {

using fake::Bytes;
using fake::Kernel;
using fake::Words;

constexpr Selector kSubjectControl = 4;
constexpr Selector kSubjectReady = 5;
constexpr Selector kObserverConnect = 6;
constexpr Selector kObserverNotify = 7;

class SubjectObserverInObjectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Kernel().Reset();
    ASSERT_EQ(subject.SetReadyEntry({self, kSubjectReady}), 0);
    ASSERT_EQ(observer.SetNotify({self, kObserverNotify}), 0);

    SetRowAction(kSubjectControl, [this](void* m) {
      subject.ControlHandler(*static_cast<const ControlMessage*>(m), 0);
    });
    SetRowAction(kSubjectReady, [this](void* m) {
      readyStatus = subject.ReadyHandler(*static_cast<const ReadyMessage*>(m));
    });
    SetRowAction(kObserverConnect, [this](void* m) {
      observer.ConnectHandler(*static_cast<const ConnectRequest*>(m), 0);
    });
    // The application: take the record's text, then ask for the next one.
    SetRowAction(kObserverNotify, [this](void* m) {
      NotifyDelivery d;
      ASSERT_EQ(observer.NotifyHandler(m, &d), 0);
      for (int32_t i = 0; i < d.itemCount; ++i) {
        ASSERT_NE(d.Data(i), nullptr);
        received.emplace_back(static_cast<const char*>(d.Data(i)), d.Size(i));
      }
      EXPECT_EQ(d.subject, (ServiceEntry{self, kSubjectReady}));
      observer.SendReady(kReadyCommandReady);
    });
  }

  // The service manager's request to the observer, naming the subject's
  // control entry.
  fake::Delivery Request(uint32_t command) {
    Bytes bytes = Words({kConnectRequestCode, command, self, kSubjectControl});
    const char name[] = "InObject.Subject.S";
    bytes.insert(bytes.end(), name, name + sizeof name);
    return Kernel().Deliver(FindEntry(kObserverConnect), bytes);
  }

  // Plays the kernel: every message the object sent to itself since the last
  // call reaches its entry, in order, messages sent meanwhile included.
  int Pump() {
    int delivered = 0;
    while (pumped < Kernel().Messages().size()) {
      const fake::Message m = Kernel().Messages()[pumped++];
      if (m.transfer != fake::Transfer::kSend || m.to != self) continue;
      Kernel().Deliver(FindEntry(m.selector), m.bytes);
      ++delivered;
    }
    return delivered;
  }

  const OID self = Kernel().SelfOID();
  OSubject subject;
  OObserver observer;
  std::vector<std::string> received;
  OStatus readyStatus = -1;
  size_t pumped = 0;
};

TEST_F(SubjectObserverInObjectTest, ConnectExchangeDataAndDisconnectCleanly) {
  const fake::Delivery connected = Request(kConnectCommandConnect);
  EXPECT_EQ(connected.replies, std::vector<Bytes>{Words({2, 0})});
  ASSERT_EQ(observer.NumberOfLinks(), 1u);
  EXPECT_EQ(observer.Links().front().subject, (ServiceEntry{self, kSubjectReady}));
  ASSERT_EQ(subject.NumberOfObservers(), 1u);
  const ObserverInfo& record = *subject.Observers().front();
  EXPECT_EQ(record.entry, (ServiceEntry{self, kObserverNotify}));
  EXPECT_EQ(record.protocol, 4u);
  EXPECT_TRUE(pendingSelfCalls.empty());
  // The handshake sent nothing through the kernel but the observer's reply.
  ASSERT_EQ(Kernel().Messages().size(), 1u);
  pumped = 1;

  // Start: the observer asserts readiness; the subject has nothing yet.
  ASSERT_EQ(observer.SendReady(kReadyCommandReady), 0);
  EXPECT_EQ(Pump(), 1);
  EXPECT_EQ(readyStatus, 0);
  EXPECT_TRUE(subject.IsReady({self, kObserverNotify}));

  const std::vector<std::string> frames = {"first frame", "second", "third frame, longer"};
  for (const std::string& frame : frames) {
    ASSERT_EQ(subject.SetData(frame.data(), static_cast<uint32_t>(frame.size())), 0);
    ASSERT_EQ(subject.NotifyObservers(), 0);
    // The notify, then the ready that gives the region back and asks again.
    EXPECT_EQ(Pump(), 2);
    EXPECT_EQ(readyStatus, 0);
    EXPECT_TRUE(subject.IsReady({self, kObserverNotify}));
    EXPECT_EQ(subject.LentHandleCount(), 0u);
    EXPECT_TRUE(observer.HeldRegions().Items().empty());
    EXPECT_EQ(regionPool.FreeCount(), kRegionPoolSize);  // the region is gone again
  }
  EXPECT_EQ(received, frames);

  // Stop, as the application does it: a record is still held when the
  // observer withdraws readiness, which gives it back.
  ASSERT_EQ(subject.SetData("last", 4), 0);
  SetRowAction(kObserverNotify, [this](void* m) {
    NotifyDelivery d;
    EXPECT_EQ(observer.NotifyHandler(m, &d), 0);
  });
  ASSERT_EQ(subject.NotifyObservers(), 0);
  EXPECT_EQ(Pump(), 1);
  EXPECT_EQ(observer.HeldRegions().Items().size(), 1u);
  EXPECT_EQ(subject.LentHandleCount(), 1u);
  ASSERT_EQ(observer.SendReady(kReadyCommandNotReady), 0);
  EXPECT_EQ(Pump(), 1);
  EXPECT_EQ(subject.GetReadyState({self, kObserverNotify}), -1);
  EXPECT_EQ(subject.LentHandleCount(), 0u);

  const fake::Delivery disconnected = Request(kConnectCommandDisconnect);
  EXPECT_EQ(disconnected.replies, std::vector<Bytes>{Words({2, 0})});
  EXPECT_EQ(observer.NumberOfLinks(), 0u);
  EXPECT_EQ(subject.NumberOfObservers(), 0u);
  EXPECT_TRUE(pendingSelfCalls.empty());
  EXPECT_TRUE(observer.HeldRegions().Items().empty());
  EXPECT_EQ(Pump(), 0);  // nothing went through the kernel but the reply
  EXPECT_EQ(regionPool.FreeCount(), kRegionPoolSize);
  // The observer's disconnect detaches every region of the object-wide
  // table. The one data region is this object's own, recorded there by the
  // allocator and never attached: the kernel answers its owner's detach with
  // 0 and leaves the mapping, so nothing is reported.
  EXPECT_EQ(Kernel().ConsoleOutput(), "");
  EXPECT_EQ(Kernel().CountSlot(VIZEZ_SLOT_DETACH_MEMORY_REGION), 1);  // the detach was made
  EXPECT_EQ(Kernel().AttachCount(shmUnitAllocator.FreeChunks().front()->memoryID), 0);
}

}  // namespace
