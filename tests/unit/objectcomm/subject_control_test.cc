// The subject's configuration and its control entry: connecting and
// disconnecting observers, the reply, and the refusals.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "objectcomm/self_delivery.h"
#include "objectcomm/subject.h"
#include "tests/unit/objectcomm/subject_fixture.h"
#include "tests/unit/objectcomm/test_image.h"

namespace subjecttest {
namespace {

using ControlTest = SubjectTest;

// A fresh subject needs no kernel set-up. The buffer size of 0 means that none is set, in which
// case a connect works out the capacity from the observer's maximum size.
TEST(SubjectConstruction, StartsUnsetWithTheDefaults) {
  const OSubject fresh;
  EXPECT_EQ(fresh.ReadyEntry(), (ServiceEntry{kNoOID, kNoSelector}));
  EXPECT_EQ(fresh.BufferSize(), 0u);
  EXPECT_EQ(fresh.NotifyUnitSize(), 1u);
  EXPECT_EQ(fresh.NumberOfObservers(), 0u);
  EXPECT_EQ(fresh.MinRemainingSlots(), 0u);
}

// A connect cut after its command: the kernel's buffer holds an observer
// entry and notify parameters of an older message after it. They are not
// what was sent, so the record is made of zeros, not of them.
TEST_F(ControlTest, OnlyTheBytesThatWereSentAreRead) {
  // Placed behind the delivered bytes. Read by mistake, these words would make a record for
  // observer A with sizes 4 and 9.
  Kernel().PadDeliveries(
      Words({kObserverA.oid, static_cast<uint32_t>(kObserverA.selector), 0, 4, 9}));
  gStatus = -1;
  // Two words are sent, the record code and the command. The connect is still accepted, and its
  // record stands under the entry {0, 0}.
  Kernel().Deliver(&ControlEntry, Words({kControlMessageCode, kControlConnect}));
  EXPECT_EQ(gStatus, 0);
  EXPECT_EQ(Record(kObserverA), nullptr);
  const ObserverInfo* r = Record(ServiceEntry{0, 0});
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->minSize, 0u);
  EXPECT_EQ(r->maxSize, 0u);
}

// The setters give 7 and keep the old values while a record exists, because the capacity of a
// record is worked out from them at connect. Removing the last record lifts the block.
TEST_F(ControlTest, ConfigurationIsFrozenWhileAnObserverIsConnected) {
  ASSERT_EQ(subject.SetBufferSize(20), 0);
  ASSERT_EQ(subject.SetNotifyUnitSize(3), 0);
  Connect(kObserverA, 1, 1);

  EXPECT_EQ(subject.SetReadyEntry({1, 2}), 7);
  EXPECT_EQ(subject.SetBufferSize(40), 7);
  EXPECT_EQ(subject.SetNotifyUnitSize(9), 7);
  EXPECT_EQ(Kernel().ConsoleOutput(), "Error ! OSubject" + kFormS +
                                          "::SetReadyEntry()\n"
                                          "\tCannot set entry after connection is established.\n"
                                          "Error ! OSubject" +
                                          kFormS +
                                          "::SetBufferSize()\n"
                                          "\tCannot set entry after connection is established.\n"
                                          "Error ! OSubject" +
                                          kFormS +
                                          "::SetNotifyUnitSize()\n"
                                          "\tCannot set entry after connection is established.\n");
  EXPECT_EQ(subject.ReadyEntry(), self);
  EXPECT_EQ(subject.BufferSize(), 20u);
  EXPECT_EQ(subject.NotifyUnitSize(), 3u);

  // Once the last observer has gone, the subject may be configured again.
  ASSERT_EQ(Control(kControlDisconnect, kObserverA), 0);
  EXPECT_EQ(subject.SetBufferSize(40), 0);
  EXPECT_EQ(subject.BufferSize(), 40u);
}

// 1 is refused without console text and the old 16 stays. 2 is the smallest size that can be set,
// and 0 goes back to a computed capacity.
TEST_F(ControlTest, ABufferSizeOfOneIsRefused) {
  ASSERT_EQ(subject.SetBufferSize(16), 0);
  EXPECT_EQ(subject.SetBufferSize(1), kSubjectBadBufferSize);
  EXPECT_EQ(subject.BufferSize(), 16u);
  EXPECT_EQ(subject.SetBufferSize(2), 0);
  EXPECT_EQ(subject.SetBufferSize(0), 0);
  EXPECT_EQ(Kernel().ConsoleOutput(), "");
}

TEST_F(ControlTest, ConnectRecordsTheObserverInTheFormOfItsCommand) {
  struct Case {
    uint32_t command;
    uint32_t minSize;  // in the message
    uint32_t maxSize;
    uint32_t recordedMin;
    uint32_t recordedMax;
    uint32_t protocol;
  };
  // The sizes 4 and 9 of the second message are dropped: a V1.0 observer is recorded with 1 and 1
  // and with protocol 1. The skip count of 2 is kept for both forms.
  const Case cases[] = {
      {kControlConnect, 3, 4, 3, 4, 4},
      {kControlConnectV10, 4, 9, 1, 1, 1},  // V1.0 ignores the sizes of the message
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    OSubject fresh;
    // The control entry works on the subject this pointer names. It has to go back to the
    // fixture's subject after the loop, since each fresh one dies with its round.
    gSubject = &fresh;
    ASSERT_EQ(fresh.SetReadyEntry(self), 0);
    EXPECT_EQ(Control(c.command, kObserverA, 2, c.minSize, c.maxSize), 0);

    // Both forms are answered as a subject of the current form does.
    EXPECT_EQ(delivery.replies, std::vector<Bytes>{Words({13, 0, self.oid, 5, 4})});
    ASSERT_EQ(fresh.NumberOfObservers(), 1u);
    const ObserverInfo& r = *fresh.Observers().front();
    EXPECT_EQ(r.entry, kObserverA);
    EXPECT_EQ(r.skip, 2u);
    EXPECT_EQ(r.minSize, c.recordedMin);
    EXPECT_EQ(r.maxSize, c.recordedMax);
    EXPECT_EQ(r.protocol, c.protocol);
    EXPECT_EQ(r.ready, 0);
    EXPECT_EQ(r.numUnits, 0u);
    EXPECT_EQ(r.numSlots, 0u);
    EXPECT_EQ(r.skipCount, 0u);
    // Both cases end at the lower limit: 4 * 2 = 8 and 1 * 2 = 2 are raised to 14.
    EXPECT_EQ(r.capacity, 14u);
  }
  gSubject = &subject;
  EXPECT_EQ(Kernel().ConsoleOutput(), "");
}

// Without a set buffer size the capacity is the recorded maximum times the notify unit size plus
// one, but at least 14. A set size is taken as it is, even when it is below 14. For V1.0 the
// maximum counts as 1, so a unit size of 5 gives 1 * 6 = 6, raised to 14.
TEST_F(ControlTest, CapacityComesFromTheBufferSizeOrTheMaximumSize) {
  struct Case {
    uint32_t command;
    uint32_t bufferSize;
    uint32_t notifyUnitSize;
    uint32_t maxSize;
    uint32_t capacity;
  };
  // The last three cases guard the arithmetic. 0x80000000 * 2 is 2^32 and would wrap to 0, as
  // would 0xFFFFFFFF + 1 before it is multiplied. 0x7FFFFFFF * 2 = 0xFFFFFFFE fits 32 bits but is
  // far too large, so the limit must hold without an overflow as well.
  const Case cases[] = {
      {kControlConnect, 0, 1, 3, 14},   // 6, raised to 14
      {kControlConnect, 0, 2, 10, 30},  // 10 * 3
      {kControlConnect, 0, 1, 7, 14},   // exactly 14
      {kControlConnect, 0, 1, 8, 16},
      {kControlConnect, 40, 1, 3, 40},  // a set size wins
      {kControlConnect, 2, 1, 100, 2},
      {kControlConnectV10, 0, 5, 100, 14},
      {kControlConnectV10, 30, 1, 1, 30},
      // A product that does not fit 32 bits, or that would make the subject
      // allocate without bound, is cut.
      {kControlConnect, 0, 1, 0x80000000u, kMaxComputedCapacity},
      {kControlConnect, 0, 0xFFFFFFFFu, 2, kMaxComputedCapacity},
      {kControlConnect, 0, 1, 0x7FFFFFFFu, kMaxComputedCapacity},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "maxSize " << c.maxSize << " bufferSize " << c.bufferSize);
    OSubject fresh;
    gSubject = &fresh;
    // Both sizes must be set before the connect, which freezes them.
    ASSERT_EQ(fresh.SetBufferSize(c.bufferSize), 0);
    ASSERT_EQ(fresh.SetNotifyUnitSize(c.notifyUnitSize), 0);
    ASSERT_EQ(Control(c.command, kObserverA, 0, 1, c.maxSize), 0);
    ASSERT_EQ(fresh.NumberOfObservers(), 1u);
    EXPECT_EQ(fresh.Observers().front()->capacity, c.capacity);
  }
  gSubject = &subject;
}

// New records go to the front, so the list reads A with maximum 5, B, A with maximum 1. A
// disconnect takes the first match from the front, which leaves B and the older record of A.
TEST_F(ControlTest, TwoConnectsFromOneEntryMakeTwoRecordsAndADisconnectTakesTheNewer) {
  Connect(kObserverA, 1, 1);
  Connect(kObserverB, 1, 1);
  Connect(kObserverA, 2, 5);
  ASSERT_EQ(subject.NumberOfObservers(), 3u);
  EXPECT_EQ(subject.Observers().front()->maxSize, 5u);  // the newest is first

  EXPECT_EQ(Control(kControlDisconnect, kObserverA), 0);
  // One reply after four control messages: the delivery holds what the latest one was answered
  // with.
  ASSERT_EQ(delivery.replies.size(), 1u);
  EXPECT_EQ(delivery.replies[0], Words({13, 0, self.oid, 5, 4}));
  ASSERT_EQ(subject.NumberOfObservers(), 2u);
  EXPECT_EQ(Record(kObserverA)->maxSize, 1u);
  EXPECT_EQ(subject.Observers().front()->entry, kObserverB);
}

// The V1.0 command and the current one remove a record alike, whichever form the connect had.
TEST_F(ControlTest, EveryDisconnectCommandRemovesTheRecord) {
  for (uint32_t command : {kControlDisconnectV10, kControlDisconnect}) {
    Connect(kObserverA, 1, 1);
    EXPECT_EQ(Control(command, kObserverA), 0);
    EXPECT_EQ(subject.NumberOfObservers(), 0u);
    EXPECT_EQ(delivery.replies.size(), 1u);
  }
}

// The observer is told of success although nothing was removed; the miss shows on the console
// alone. The record of A stays.
TEST_F(ControlTest, ADisconnectFromAnUnknownEntryIsAnsweredWithZero) {
  Connect(kObserverA, 1, 1);
  EXPECT_EQ(Control(kControlDisconnect, kObserverB), 0);
  ASSERT_EQ(delivery.replies.size(), 1u);
  EXPECT_EQ(delivery.replies[0], Words({13, 0, self.oid, 5, 4}));
  EXPECT_EQ(subject.NumberOfObservers(), 1u);
  EXPECT_EQ(Kernel().ConsoleOutput(), "OSubject" + kFormS +
                                          "::findObserver()\n"
                                          "\tNo such observer registered: " +
                                          kFormB + "\n");
}

// Unlike a wrong record code, an unknown command does get a reply. The 23 is both the handler's
// result and the status in the reply's second word.
TEST_F(ControlTest, AnUnknownCommandIsAnsweredWith23AndChangesNothing) {
  for (uint32_t command : {0u, 3u, 4u, 9u, 0xFFFFFFFFu}) {
    EXPECT_EQ(Control(command, kObserverA), 23);
    ASSERT_EQ(delivery.replies.size(), 1u);
    EXPECT_EQ(delivery.replies[0], Words({13, 23, self.oid, 5, 4}));
  }
  EXPECT_EQ(subject.NumberOfObservers(), 0u);
  EXPECT_EQ(Kernel().ConsoleOutput(), "");
}

// A message with another record code gives 12 and no reply, so the sender learns nothing from the
// subject. Code 0x100 has a text of its own. Code 13 is that of the control reply itself, which is
// refused here like any stray code.
TEST_F(ControlTest, WrongRecordCodesAreRefusedWithoutAReply) {
  struct Case {
    uint32_t code;
    std::string text;
  };
  const Case cases[] = {
      {0x100, "OSubject" + kFormS +
                  "::ControlHandler()\n"
                  "\tVersion mismatch : dizEdiduzIzov 2.1 is obsolete.\n"
                  "\tPlease use version 2.2 or lator.\n"},
      {999, "Fatal Error ! OSubject" + kFormS +
                "::ControlHandler()\n"
                "\tWrong Message Type [999]\n"},
      {13, "Fatal Error ! OSubject" + kFormS +
               "::ControlHandler()\n"
               "\tWrong Message Type [13]\n"},
  };
  for (const Case& c : cases) {
    // Empties the console, so that each case is compared with its own text.
    Kernel().Reset();
    EXPECT_EQ(Control(kControlConnect, kObserverA, 0, 1, 1, c.code), 12);
    EXPECT_TRUE(delivery.replies.empty());
    EXPECT_TRUE(Kernel().Messages().empty());
    EXPECT_EQ(Kernel().ConsoleOutput(), c.text);
  }
  EXPECT_EQ(subject.NumberOfObservers(), 0u);
}

// The application's status reaches the observer unchanged, in the reply as well as in the
// handler's result. A refused connect leaves no record, and a refused disconnect keeps the one
// there is.
TEST_F(ControlTest, TheApplicationsRefusalIsPassedOnAsTheReplyStatus) {
  gUserStatus = 5;
  EXPECT_EQ(Control(kControlConnect, kObserverA), 5);
  ASSERT_EQ(delivery.replies.size(), 1u);
  EXPECT_EQ(delivery.replies[0], Words({13, 5, self.oid, 5, 4}));
  EXPECT_EQ(subject.NumberOfObservers(), 0u);
  EXPECT_EQ(Kernel().ConsoleOutput(), "Warning ! OSubject" + kFormS +
                                          "ControlHandler()\n"
                                          "\tUser Method failed. Refusing connection\n");

  // The connect has to be accepted first, or the refused disconnect would have no record to keep.
  gUserStatus = 0;
  Connect(kObserverA, 1, 1);
  gUserStatus = 9;
  EXPECT_EQ(Control(kControlDisconnect, kObserverA), 9);
  ASSERT_EQ(delivery.replies.size(), 1u);
  EXPECT_EQ(delivery.replies[0], Words({13, 9, self.oid, 5, 4}));
  EXPECT_EQ(subject.NumberOfObservers(), 1u);
  EXPECT_EQ(Kernel().ConsoleOutput(), "Warning ! OSubject" + kFormS +
                                          "ControlHandler()\n"
                                          "\tUser Method failed. Refusing disconnection\n");
}

// The reply is sent after the record is made, and its failure does not undo the connect. The
// subject goes on counting an observer that got no answer. The kernel's -7 is printed, while the
// handler itself gives 16.
TEST_F(ControlTest, AFailedReplyGives16AndTheConnectionStands) {
  Kernel().FailReply(-7);
  EXPECT_EQ(Control(kControlConnect, kObserverA), 16);
  EXPECT_EQ(subject.NumberOfObservers(), 1u);
  EXPECT_EQ(Kernel().ConsoleOutput(), "Error ! OSubject" + kFormS +
                                          "::ControlHandler()\n"
                                          "\tReply() failed. sError = -7\n");
}

TEST_F(ControlTest, InObjectCommandsAreAnsweredThroughTheReplyBox) {
  // Ties the in-object entry 4 to the same control handler that kernel messages reach, so the
  // command alone decides which way the reply goes.
  SetRowAction(4, [](void* message) { ControlEntry(message); });
  ControlMessage request;
  request.observer = ServiceEntry{self.oid, 7};

  // The order matters: the connect leaves one record, which the disconnect then removes. Each
  // round receives its box, so none is left over for the next.
  for (uint32_t command : {kControlConnectSelf, kControlDisconnectSelf}) {
    request.command = command;
    SelfCallBox* box = nullptr;
    ASSERT_EQ(SendToSelf(4, &request, request.Size(), &box), 0);
    ControlReplyMessage reply;
    ASSERT_EQ(ReceiveFromSelf(box, &reply, sizeof reply, nullptr), 0);
    EXPECT_EQ(fake::BytesOf(reply), Words({13, 0, self.oid, 5, 4}));
    EXPECT_EQ(gStatus, 0);
    EXPECT_EQ(subject.NumberOfObservers(), command == kControlConnectSelf ? 1u : 0u);
  }
  EXPECT_TRUE(Kernel().Messages().empty());  // no kernel Reply

  // Outside an in-object delivery nothing waits for the reply box.
  EXPECT_EQ(Control(kControlConnectSelf, kObserverA), 16);
  EXPECT_TRUE(delivery.replies.empty());
  EXPECT_EQ(subject.NumberOfObservers(), 1u);
  EXPECT_EQ(Kernel().ConsoleOutput(), "Error ! OSubject" + kFormS +
                                          "::ControlHandler()\n"
                                          "\tReply() failed. sError = 19\n");
}

// Data still buffered for an observer must be let go with its record, or the shared memory would
// never be reused.
TEST_F(ControlTest, ADisconnectReleasesTheBufferedRegions) {
  Connect(kObserverA, 1, 3);
  OShmPtr<char> p = NewData();
  ASSERT_EQ(subject.SetData(p), 0);
  ASSERT_EQ(subject.NotifyObservers(), 0);
  ASSERT_EQ(subject.SetData(p), 0);
  // The test's own reference and one for each of the two SetData calls. The notify between them
  // gives none back, so the disconnect has to drop both.
  ASSERT_EQ(Refs(p), 3);

  EXPECT_EQ(Control(kControlDisconnect, kObserverA), 0);
  EXPECT_EQ(Refs(p), 1);
}

}  // namespace
}  // namespace subjecttest
