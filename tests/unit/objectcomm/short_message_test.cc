// Messages cut inside their first word, at the observer's notify entry and
// the subject's ready entry: a record code is read only when all four of its
// bytes came, so a cut message is refused as code 0. The kernel's zero fill
// after "06 01" must not make it a notify of code 0x106 (nor "05 01" a ready).
#include <gtest/gtest.h>

#include <string>

#include "tests/unit/objectcomm/observer_test_support.h"
#include "tests/unit/objectcomm/subject_fixture.h"

namespace {

using fake::Bytes;
using fake::Kernel;

TEST(ShortMessage, ACodeIsReadOnlyWhenAllItsBytesCame) {
  OObserver observer;
  const ServiceEntry self{Kernel().SelfOID(), observertest::kNotifySelector};
  ASSERT_EQ(observer.SetNotify(self), 0);
  OSubject subject;
  ASSERT_EQ(subject.SetReadyEntry({Kernel().SelfOID(), 5}), 0);
  observertest::entryObserver = &observer;
  subjecttest::gSubject = &subject;

  const std::string notifyRefused =
      "Error ! OObserver(OID:0xa10001 ,Sel:7)::NotifyHandler()\n\tWrong type of message[0]\n";
  const std::string readyRefused =
      "Error ! OSubject(OID:0xa10001 ,Sel:5)::ReadyHandler()\n\tWrong Message Type [0]\n";
  // With four bytes the code is whole: a notify of no slots; a ready of an
  // observer that is not connected (its entry reads {0, 0}).
  const std::string readyUnknown =
      "OSubject(OID:0xa10001 ,Sel:5)::findObserver()\n\tNo such observer registered: "
      "(OID:0x0 ,Sel:0)\n(OID:0xa10001 ,Sel:5)Error:Cannot find Observer[(OID:0x0 ,Sel:0)] !!\n";
  struct Case {
    size_t received;
    OStatus notifyStatus;
    std::string notifyText;
    OStatus readyStatus;
    std::string readyText;
  };
  const Case cases[] = {
      {0, 12, notifyRefused, 12, readyRefused},
      {1, 12, notifyRefused, 12, readyRefused},
      {2, 12, notifyRefused, 12, readyRefused},
      {3, 12, notifyRefused, 12, readyRefused},
      {4, 0, "", 6, readyUnknown},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.received);
    Kernel().Reset();
    Bytes notify{0x06, 0x01, 0x00, 0x00};
    notify.resize(c.received);
    observertest::entryStatus = -100;
    Kernel().Deliver(&observertest::NotifyEntry, notify);
    EXPECT_EQ(observertest::entryStatus, c.notifyStatus);
    EXPECT_EQ(observertest::lastDelivery.itemCount, 0);
    EXPECT_EQ(Kernel().ConsoleOutput(), c.notifyText);

    Kernel().Reset();
    Bytes ready{0x05, 0x01, 0x00, 0x00};
    ready.resize(c.received);
    subjecttest::gStatus = -100;
    Kernel().Deliver(&subjecttest::ReadyEntry, ready);
    EXPECT_EQ(subjecttest::gStatus, c.readyStatus);
    EXPECT_EQ(Kernel().ConsoleOutput(), c.readyText);
  }
  observertest::entryObserver = nullptr;
  subjecttest::gSubject = nullptr;
}

}  // namespace
