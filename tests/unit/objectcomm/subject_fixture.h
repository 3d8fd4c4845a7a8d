// Shared by the subject's tests: a subject whose control and ready entries
// the fake kernel delivers to, observers played by the test, and readers of
// what went out.
#ifndef TESTS_UNIT_OBJECTCOMM_SUBJECT_FIXTURE_H_
#define TESTS_UNIT_OBJECTCOMM_SUBJECT_FIXTURE_H_

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "objectcomm/messages.h"
#include "objectcomm/rc_region.h"
#include "objectcomm/shm_ptr.h"
#include "objectcomm/subject.h"
#include "testkit/fake_kernel.h"

namespace subjecttest {

using fake::Bytes;
using fake::Kernel;
using fake::Words;

// Observers in other objects, and their diagnostic forms.
inline constexpr ServiceEntry kObserverA{0x00B00001, 7};
inline constexpr ServiceEntry kObserverB{0x00B00002, 7};
inline const std::string kFormA = "(OID:0xb00001 ,Sel:7)";
inline const std::string kFormB = "(OID:0xb00002 ,Sel:7)";
// The subject's ready entry {self, 5}.
inline const std::string kFormS = "(OID:0xa10001 ,Sel:5)";

// What the delivered entries work on and what they got back.
inline OSubject* gSubject = nullptr;
inline OStatus gUserStatus = 0;
inline OStatus gStatus = -1;

inline void ControlEntry(void* message) {
  gStatus = gSubject->ControlHandler(*static_cast<const ControlMessage*>(message), gUserStatus);
}

inline void ReadyEntry(void* message) {
  gStatus = gSubject->ReadyHandler(*static_cast<const ReadyMessage*>(message));
}

inline Bytes ControlBytes(uint32_t code, uint32_t command, ServiceEntry observer, uint32_t skip,
                          uint32_t minSize, uint32_t maxSize) {
  Bytes bytes = Words({code, command, observer.oid, static_cast<uint32_t>(observer.selector), skip,
                       minSize, maxSize});
  bytes.resize(sizeof(ControlMessage), 0);
  return bytes;
}

class SubjectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    gSubject = &subject;
    gUserStatus = 0;
    ASSERT_EQ(subject.SetReadyEntry(self), 0);
    Kernel().Reset();
  }

  // Delivers a control message; the replies of the entry are in `delivery`.
  OStatus Control(uint32_t command, ServiceEntry observer, uint32_t skip = 0, uint32_t minSize = 1,
                  uint32_t maxSize = 1, uint32_t code = kControlMessageCode) {
    gStatus = -1;
    delivery = Kernel().Deliver(&ControlEntry,
                                ControlBytes(code, command, observer, skip, minSize, maxSize));
    return gStatus;
  }

  // Connects an observer of the current form and forgets the reply.
  void Connect(ServiceEntry observer, uint32_t minSize, uint32_t maxSize, uint32_t skip = 0) {
    ASSERT_EQ(Control(kControlConnect, observer, skip, minSize, maxSize), 0);
    Kernel().Reset();
  }

  // A ready message of the current form (or any record code with its
  // layout), delivered to the ready entry; count defaults to the handles'.
  OStatus Ready(ServiceEntry observer, uint32_t command, const std::vector<uint32_t>& handles = {},
                uint32_t code = kReadyMessageCode, std::optional<uint32_t> count = {}) {
    Bytes bytes = Words({code, command, observer.oid, static_cast<uint32_t>(observer.selector),
                         count.value_or(static_cast<uint32_t>(handles.size()))});
    for (uint32_t h : handles) {
      const Bytes word = Words({h});
      bytes.insert(bytes.end(), word.begin(), word.end());
    }
    gStatus = -1;
    Kernel().Deliver(&ReadyEntry, bytes);
    return gStatus;
  }

  // A V1.0 ready message with unlock pairs.
  OStatus ReadyV10(ServiceEntry observer, uint32_t command, const std::vector<UnlockPair>& pairs) {
    Bytes bytes =
        Words({kReadyMessageV10Code, command, observer.oid,
               static_cast<uint32_t>(observer.selector), static_cast<uint32_t>(pairs.size())});
    for (const UnlockPair& p : pairs) {
      const Bytes words = Words({p.memoryID, p.offset});
      bytes.insert(bytes.end(), words.begin(), words.end());
    }
    gStatus = -1;
    Kernel().Deliver(&ReadyEntry, bytes);
    return gStatus;
  }

  const ObserverInfo* Record(ServiceEntry e) const {
    for (const auto& r : subject.Observers()) {
      if (r->entry == e) return r.get();
    }
    return nullptr;
  }

  // The used slots of e's buffer.
  std::vector<uint32_t> Slots(ServiceEntry e) const {
    const ObserverInfo* r = Record(e);
    if (r == nullptr) return {};
    return std::vector<uint32_t>(r->slots.get(), r->slots.get() + r->numSlots);
  }

  std::vector<fake::Message> Notifies(ServiceEntry observer) const {
    return Kernel().MessagesTo(observer.oid, observer.selector);
  }

  // A fresh region of size bytes held by the test alone.
  static OShmPtr<char> NewData(uint32_t size = 8) {
    OShmPtr<char> p;
    EXPECT_EQ(p.Allocate(size), 0);
    return p;
  }

  // The 16-byte NotifyMessage slot of a region.
  static Bytes SlotBytes(const OShmPtrBase& p) {
    const RCRegion& r = *p.Region();
    return Words({r.Handle(), r.MemoryID(), r.Offset(), r.Size()});
  }

  static uint32_t HandleOf(const OShmPtrBase& p) { return p.Region()->Handle(); }
  static int32_t Refs(const OShmPtrBase& p) { return p.Region()->RefCount(); }

  const ServiceEntry self{Kernel().SelfOID(), 5};
  OSubject subject;
  fake::Delivery delivery;
};

}  // namespace subjecttest

#endif  // TESTS_UNIT_OBJECTCOMM_SUBJECT_FIXTURE_H_
