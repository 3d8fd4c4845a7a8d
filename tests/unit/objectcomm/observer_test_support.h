// Driving one OObserver the way the kernel and the service manager do: its
// connect and notify entries run on the fake kernel's entry context, and a
// subject in another object is played by scripted control replies.
#ifndef TESTS_UNIT_OBJECTCOMM_OBSERVER_TEST_SUPPORT_H_
#define TESTS_UNIT_OBJECTCOMM_OBSERVER_TEST_SUPPORT_H_

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "objectcomm/messages.h"
#include "objectcomm/notify_delivery.h"
#include "objectcomm/observer.h"
#include "testkit/fake_kernel.h"

namespace observertest {

using fake::Bytes;
using fake::Kernel;
using fake::Words;

inline constexpr Selector kNotifySelector = 7;
inline constexpr const char* kName = "Publisher.Frames.S";

// A subject in another object: control entry selector 4, ready entry 5.
inline constexpr OID kSubjectOID = 0x00B00042;
inline const ServiceEntry kSubjectControl{kSubjectOID, 4};
inline const ServiceEntry kSubjectReady{kSubjectOID, 5};

// What the entries below work on; set by the fixture.
inline OObserver* entryObserver = nullptr;
inline OStatus entryUserStatus = 0;
inline OStatus entryStatus = -100;
// The delivery made by the last notify entry, copied out of its stack.
inline NotifyDelivery lastDelivery;

inline void ConnectEntry(void* message) {
  entryStatus =
      entryObserver->ConnectHandler(*static_cast<const ConnectRequest*>(message), entryUserStatus);
}

inline void NotifyEntry(void* message) {
  NotifyDelivery delivery;
  entryStatus = entryObserver->NotifyHandler(message, &delivery);
  lastDelivery = delivery;
}

// A ConnectRequest as the service manager sends it: the header and the name
// with its NUL, nothing more.
inline Bytes ConnectRequestBytes(uint32_t command, const ServiceEntry& subject,
                                 const std::string& name = kName, uint32_t code = 6) {
  Bytes bytes = Words({code, command, subject.oid, static_cast<uint32_t>(subject.selector)});
  bytes.insert(bytes.end(), name.begin(), name.end());
  bytes.push_back(0);
  return bytes;
}

inline Bytes ControlReply(OStatus status, const ServiceEntry& subject, int32_t protocol) {
  return Words({13, static_cast<uint32_t>(status), subject.oid,
                static_cast<uint32_t>(subject.selector), static_cast<uint32_t>(protocol)});
}

// The 156 bytes of the ControlMessage that the observer with notify entry
// observer sends with command and the name.
inline Bytes ControlMessageBytes(uint32_t command, const ServiceEntry& observer,
                                 const std::string& name = kName) {
  Bytes bytes =
      Words({12, command, observer.oid, static_cast<uint32_t>(observer.selector), 0, 1, 1});
  Bytes field(kNameSize, 0);
  std::memcpy(field.data(), name.data(), name.size());
  bytes.insert(bytes.end(), field.begin(), field.end());
  return bytes;
}

inline Bytes Concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The messages of one transfer kind, in order.
inline std::vector<fake::Message> MessagesOf(fake::Transfer transfer) {
  std::vector<fake::Message> out;
  for (const fake::Message& m : Kernel().Messages()) {
    if (m.transfer == transfer) out.push_back(m);
  }
  return out;
}

class ObserverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    entryObserver = &observer;
    entryUserStatus = 0;
    entryStatus = -100;
    lastDelivery = NotifyDelivery{};
    self = ServiceEntry{Kernel().SelfOID(), kNotifySelector};
    ASSERT_EQ(observer.SetNotify(self), 0);
  }
  void TearDown() override { entryObserver = nullptr; }

  fake::Delivery Connect(uint32_t command, const ServiceEntry& subject) {
    return Kernel().Deliver(&ConnectEntry, ConnectRequestBytes(command, subject));
  }

  // Links the entries' observer to a subject in another object whose control
  // reply names ready; V1.0 when protocol is kProtocolV10. Forgets what the
  // handshake recorded.
  void LinkTo(const ServiceEntry& control, const ServiceEntry& ready,
              int32_t protocol = kProtocolCurrent) {
    const size_t before = entryObserver->NumberOfLinks();
    if (protocol == kProtocolV10) {
      Kernel().QueueReceivedReply(ControlReply(0, ready, kProtocolV10Reply));
      Kernel().QueueReceivedReply(ControlReply(0, ready, kProtocolV10Reply));
    } else {
      Kernel().QueueReceivedReply(ControlReply(0, ready, kProtocolCurrent));
    }
    Connect(kConnectCommandConnect, control);
    ASSERT_EQ(entryObserver->NumberOfLinks(), before + 1);
    Kernel().Reset();
  }

  std::string Entry() const { return "(OID:0xa10001 ,Sel:7)"; }

  OObserver observer;
  ServiceEntry self;
};

}  // namespace observertest

#endif  // TESTS_UNIT_OBJECTCOMM_OBSERVER_TEST_SUPPORT_H_
