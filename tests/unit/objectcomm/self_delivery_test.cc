/*
 * Exercises delivery from an object to its own entries without the kernel. SendToSelf runs the
 * entry's action at once, nested in the caller, and puts a box in the global pendingSelfCalls.
 * ReplyToSelf, called from inside that action, answers the newest box still waiting. After
 * SendToSelf has returned, the box is ended by ReceiveFromSelf or DiscardSelfReply, while CallSelf
 * does the whole round in one call. As the list is global, a box left in it would still be there
 * for later calls, so the tests check that it is empty again.
 */
#include "objectcomm/self_delivery.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "objectcomm/messages.h"
#include "testkit/fake_kernel.h"
#include "tests/support/alloc_counter.h"
#include "tests/unit/objectcomm/test_image.h"

namespace {

using fake::Bytes;
using fake::Kernel;

Bytes ReplyBytes(const void* p, size_t n) {
  const auto* b = static_cast<const uint8_t*>(p);
  return Bytes(b, b + n);
}

// With no place for the box the call gives 5 before the action runs. An entry that does not exist
// gives 16.
TEST(SendToSelf, RefusesWithoutAPlaceForTheBoxOrAnEntry) {
  int runs = 0;
  SetRowAction(4, [&](void*) { ++runs; });
  const uint32_t message = 1;

  EXPECT_EQ(SendToSelf(4, &message, 4, nullptr), 5);
  EXPECT_EQ(runs, 0);

  // The pointer starts out non-null so that the check below proves the failed send wrote null into
  // it.
  SelfCallBox stale;
  SelfCallBox* box = &stale;
  EXPECT_EQ(SendToSelf(9, &message, 4, &box), 16);
  EXPECT_EQ(box, nullptr);
  EXPECT_EQ(SendToSelf(-1, &message, 4, &box), 16);  // the terminator is no entry
  EXPECT_TRUE(pendingSelfCalls.empty());
}

// An action that returns without a reply makes the send fail with 19. The caller gets no box, so
// it has nothing to discard.
TEST(SendToSelf, AHandlerThatDoesNotReplyLeavesNothingBehind) {
  SetRowAction(4, [](void*) {});
  SelfCallBox* box = nullptr;
  const uint32_t message = 1;
  EXPECT_EQ(SendToSelf(4, &message, 4, &box), 19);
  EXPECT_EQ(box, nullptr);
  EXPECT_TRUE(pendingSelfCalls.empty());
}

TEST(SendToSelf, TheEntryRunsNestedAndTheReplyWaitsInTheBox) {
  ControlMessage request;
  request.command = kControlConnectSelf;
  const void* seen = nullptr;
  SetRowAction(4, [&](void* message) {
    seen = message;
    // This reply is a local of the action and is gone when SendToSelf returns, so the box must
    // hold its own copy of the bytes for the later receive.
    ControlReplyMessage reply;
    reply.status = 0;
    reply.subject = ServiceEntry{Kernel().SelfOID(), 5};
    reply.protocol = kProtocolCurrent;
    EXPECT_EQ(ReplyToSelf(&reply, reply.Size()), 0);
  });

  SelfCallBox* box = nullptr;
  ASSERT_EQ(SendToSelf(4, &request, request.Size(), &box), 0);
  EXPECT_EQ(seen, &request);  // the message itself, no copy
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->state, SelfCallState::kReplied);
  // An answered box stays in the list until it is received or discarded. Sending alone does not
  // end it.
  EXPECT_EQ(pendingSelfCalls.size(), 1u);

  ControlReplyMessage reply;
  uint32_t size = 0;
  EXPECT_EQ(ReceiveFromSelf(box, &reply, sizeof reply, &size), 0);
  // Five words of 4 bytes: the record code 13, the status, the two words of the subject's entry
  // and the protocol.
  EXPECT_EQ(size, 20u);
  EXPECT_EQ(fake::BytesOf(reply), fake::Words({13, 0, Kernel().SelfOID(), 5, 4}));
  EXPECT_TRUE(pendingSelfCalls.empty());
  EXPECT_TRUE(Kernel().Messages().empty());  // nothing went through the kernel
}

TEST(SendToSelf, AnEmptyMessageReachesTheEntryAsNull) {
  // Starts out pointing at itself, so a null afterwards can only have come from the action. The
  // message pointer given below is valid; its size of 0 is what turns it into null.
  void* seen = &seen;
  SetRowAction(5, [&](void* message) {
    seen = message;
    ReplyToSelf(nullptr, 0);
  });
  SelfCallBox* box = nullptr;
  const uint32_t message = 1;
  ASSERT_EQ(SendToSelf(5, &message, 0, &box), 0);
  EXPECT_EQ(seen, nullptr);
  EXPECT_EQ(DiscardSelfReply(box), 0);
}

// A 20-byte reply does not fit 16 bytes: the call gives 24, reports the needed 20, writes nothing
// and keeps the box. The caller still has to end the box itself.
TEST(ReceiveFromSelf, ABufferTooSmallKeepsTheBoxUntilItIsDiscarded) {
  SetRowAction(4, [](void*) {
    const ControlReplyMessage reply;
    ReplyToSelf(&reply, reply.Size());
  });
  SelfCallBox* box = nullptr;
  const uint32_t message = 1;
  ASSERT_EQ(SendToSelf(4, &message, 4, &box), 0);

  uint8_t small[16] = {};
  uint32_t size = 0;
  EXPECT_EQ(ReceiveFromSelf(box, small, sizeof small, &size), 24);
  EXPECT_EQ(size, 20u);
  EXPECT_EQ(ReplyBytes(small, 16), Bytes(16, 0));
  EXPECT_EQ(pendingSelfCalls.size(), 1u);

  EXPECT_EQ(DiscardSelfReply(box), 0);
  EXPECT_TRUE(pendingSelfCalls.empty());
  // The box has left the list, and a pointer that is not listed gives 18 for a discard and a
  // receive alike. Its fields must not be read any more.
  EXPECT_EQ(DiscardSelfReply(box), 18);
  EXPECT_EQ(ReceiveFromSelf(box, small, sizeof small, nullptr), 18);
}

TEST(ReceiveFromSelf, AnEmptyReplyCopiesNothing) {
  SetRowAction(4, [](void*) { EXPECT_EQ(ReplyToSelf(nullptr, 0), 0); });
  SelfCallBox* box = nullptr;
  const uint32_t message = 1;
  ASSERT_EQ(SendToSelf(4, &message, 4, &box), 0);
  EXPECT_EQ(box->reply, nullptr);

  // The sevens and the 99 show what is written: the size becomes 0 and the buffer keeps its bytes.
  uint8_t buffer[4] = {7, 7, 7, 7};
  uint32_t size = 99;
  EXPECT_EQ(ReceiveFromSelf(box, buffer, sizeof buffer, &size), 0);
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(ReplyBytes(buffer, 4), (Bytes{7, 7, 7, 7}));
  EXPECT_TRUE(pendingSelfCalls.empty());
}

// A buffer size of 0 does not count as too small. The 4-byte reply gives 0 instead of 24, its size
// is still reported, and the box is gone without a discard.
TEST(ReceiveFromSelf, WithBufferSizeZeroTheBoxIsFreedUncopied) {
  SetRowAction(4, [](void*) {
    const uint32_t reply = 0x12345678;
    ReplyToSelf(&reply, 4);
  });
  SelfCallBox* box = nullptr;
  const uint32_t message = 1;
  ASSERT_EQ(SendToSelf(4, &message, 4, &box), 0);
  uint32_t size = 0;
  EXPECT_EQ(ReceiveFromSelf(box, nullptr, 0, &size), 0);
  EXPECT_EQ(size, 4u);
  EXPECT_TRUE(pendingSelfCalls.empty());
}

TEST(ReplyToSelf, OnlyAWaitingDeliveryTakesAReply) {
  EXPECT_EQ(ReplyToSelf("x", 1), 19);

  OStatus second = -1;
  SetRowAction(4, [&](void*) {
    // The sizes 6 and 7 count the terminating zero, which the string comparison below relies on.
    // The first reply ends the waiting, so the second finds no box and gives 19.
    ReplyToSelf("first", 6);
    second = ReplyToSelf("second", 7);
  });
  SelfCallBox* box = nullptr;
  const uint32_t message = 1;
  ASSERT_EQ(SendToSelf(4, &message, 4, &box), 0);
  EXPECT_EQ(second, 19);
  char buffer[16] = {};
  EXPECT_EQ(ReceiveFromSelf(box, buffer, sizeof buffer, nullptr), 0);
  EXPECT_STREQ(buffer, "first");
}

// Entry 4 sends to entry 5, so two boxes wait at once. The inner action answers its own box and
// then the outer one, which leaves entry 4 nothing to answer: its reply gives 19, yet the outer
// send succeeds.
TEST(ReplyToSelf, NestedDeliveriesAreAnsweredInnermostFirst) {
  SelfCallBox* inner = nullptr;
  OStatus innerSent = -1;
  OStatus outerOwnReply = -1;
  SetRowAction(4, [&](void*) {
    const uint32_t message = 2;
    innerSent = SendToSelf(5, &message, 4, &inner);
    // The inner handler answered this delivery too: nothing is left to answer.
    outerOwnReply = ReplyToSelf("outer", 6);
  });
  SetRowAction(5, [](void*) {
    EXPECT_EQ(pendingSelfCalls.size(), 2u);
    EXPECT_EQ(ReplyToSelf("inner", 6), 0);
    // With the inner box answered, the outer delivery is the newest waiting.
    EXPECT_EQ(ReplyToSelf("outer by inner", 15), 0);
  });

  SelfCallBox* outer = nullptr;
  const uint32_t message = 1;
  ASSERT_EQ(SendToSelf(4, &message, 4, &outer), 0);
  EXPECT_EQ(innerSent, 0);
  EXPECT_EQ(outerOwnReply, 19);

  char buffer[32] = {};
  // Both boxes outlive the actions that filled them and are received after the outer send has
  // returned.
  ASSERT_EQ(ReceiveFromSelf(inner, buffer, sizeof buffer, nullptr), 0);
  EXPECT_STREQ(buffer, "inner");
  ASSERT_EQ(ReceiveFromSelf(outer, buffer, sizeof buffer, nullptr), 0);
  EXPECT_STREQ(buffer, "outer by inner");
  EXPECT_TRUE(pendingSelfCalls.empty());
}

// When the reply cannot be copied, ReplyToSelf gives 6 and marks the box as failed, but the send
// still gives 0 and hands the box out. The caller learns of the failure from the 23 of a receive;
// a discard gives 0. Both take the box off the list.
TEST(ReplyToSelf, AReplyThatCannotBeCopiedFailsTheBox) {
  struct Case {
    const char* what;
    bool receive;  // else discard
    OStatus status;
  };
  for (const Case c : {Case{"receive", true, 23}, Case{"discard", false, 0}}) {
    SCOPED_TRACE(c.what);
    OStatus replied = -1;
    SetRowAction(4, [&](void*) {
      const ControlReplyMessage reply;
      // Memory fails just inside the action. The box was made before that, so it is the copy of
      // the reply that fails.
      const testsupport::AllocationFailure failure;
      replied = ReplyToSelf(&reply, reply.Size());
    });
    SelfCallBox* box = nullptr;
    const uint32_t message = 1;
    ASSERT_EQ(SendToSelf(4, &message, 4, &box), 0);
    EXPECT_EQ(replied, 6);
    EXPECT_EQ(box->state, SelfCallState::kFailed);
    // A failed box no longer waits, so a later reply does not find it.
    EXPECT_EQ(ReplyToSelf("late", 5), 19);

    ControlReplyMessage buffer;
    EXPECT_EQ(
        c.receive ? ReceiveFromSelf(box, &buffer, sizeof buffer, nullptr) : DiscardSelfReply(box),
        c.status);
    EXPECT_TRUE(pendingSelfCalls.empty());
  }
}

// The action discards its own box while that box still waits for the reply. A receive before the
// discard gives 28; after it, the box counts as unknown and gives 18. The late reply gives 18 too
// and removes the box, so the send ends with 19 and a null box.
TEST(DiscardSelfReply, AnAbandonedBoxIsFreedByTheReplyThatMeetsIt) {
  OStatus discarded = -1;
  OStatus received = -1;
  OStatus receivedAbandoned = -1;
  OStatus replied = -1;
  SetRowAction(4, [&](void*) {
    // The box of the running delivery is the newest, so it is at the back of the list.
    SelfCallBox* mine = pendingSelfCalls.back();
    uint8_t buffer[20];
    received = ReceiveFromSelf(mine, buffer, sizeof buffer, nullptr);
    discarded = DiscardSelfReply(mine);
    receivedAbandoned = ReceiveFromSelf(mine, buffer, sizeof buffer, nullptr);
    EXPECT_EQ(DiscardSelfReply(mine), 18);
    replied = ReplyToSelf("late", 5);
  });
  SelfCallBox* box = nullptr;
  const uint32_t message = 1;
  EXPECT_EQ(SendToSelf(4, &message, 4, &box), 19);
  EXPECT_EQ(received, 28);
  EXPECT_EQ(discarded, 0);
  EXPECT_EQ(receivedAbandoned, 18);
  EXPECT_EQ(replied, 18);
  EXPECT_EQ(box, nullptr);
  EXPECT_TRUE(pendingSelfCalls.empty());
}

TEST(SelfDelivery, ElementsAndStatesThatAreNoBoxAreRefused) {
  // A null element makes the reply fail with 2 and is dropped from the list, whereas the box of
  // unknown state below gives 2 and stays listed.
  pendingSelfCalls.push_back(nullptr);
  EXPECT_EQ(ReplyToSelf("x", 1), 2);
  EXPECT_TRUE(pendingSelfCalls.empty());

  SelfCallBox strange;
  strange.state = static_cast<SelfCallState>(7);
  pendingSelfCalls.push_back(&strange);
  EXPECT_EQ(ReceiveFromSelf(&strange, nullptr, 0, nullptr), 2);
  EXPECT_EQ(DiscardSelfReply(&strange), 2);
  EXPECT_EQ(pendingSelfCalls.size(), 1u);
  // The box lives on the stack, so it must leave the global list before the test ends.
  pendingSelfCalls.clear();

  SelfCallBox unknown;
  EXPECT_EQ(ReceiveFromSelf(&unknown, nullptr, 0, nullptr), 18);
  EXPECT_EQ(ReceiveFromSelf(nullptr, nullptr, 0, nullptr), 18);
  EXPECT_EQ(DiscardSelfReply(nullptr), 18);
}

TEST(CallSelf, SendsReceivesAndDiscardsAReplyThatDoesNotFit) {
  SetRowAction(4, [](void*) { ReplyToSelf("reply", 6); });
  const uint32_t message = 1;
  char buffer[8] = {};
  EXPECT_EQ(CallSelf(4, &message, 4, buffer, sizeof buffer), 0);
  EXPECT_STREQ(buffer, "reply");

  // The 6 bytes of the reply do not fit 4. CallSelf gives 24 and discards the box itself, since
  // its caller never gets a pointer to it.
  char small[4] = {};
  EXPECT_EQ(CallSelf(4, &message, 4, small, sizeof small), 24);
  EXPECT_TRUE(pendingSelfCalls.empty());

  EXPECT_EQ(CallSelf(9, &message, 4, buffer, sizeof buffer), 16);
  // Entry 4 still exists but now does nothing, so the result is 19 for a missing reply, not 16 as
  // for the unknown entry 9.
  SetRowAction(4, nullptr);
  EXPECT_EQ(CallSelf(4, &message, 4, buffer, sizeof buffer), 19);
}

}  // namespace
