// The observer's handshake with a subject in its own object: the subject's
// control entry is a row of the test image, reached by in-object delivery.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "objectcomm/observer.h"
#include "objectcomm/self_delivery.h"
#include "testkit/fake_kernel.h"
#include "tests/unit/objectcomm/observer_test_support.h"
#include "tests/unit/objectcomm/test_image.h"

namespace observertest {
namespace {

using ObserverInObjectTest = ObserverTest;

// Used both as the row that Install fills and as the selector in the control entry; the two must
// agree for a control message to reach the TestSubject.
constexpr Selector kControlRow = 4;

// A control entry that records each control message and answers it with
// reply (nothing when reply is empty).
struct TestSubject {
  std::vector<Bytes> seen;
  Bytes reply;

  void Install() {
    // The action captures this, so the TestSubject must stay in place for as long as a message can
    // reach the row. It reads reply when a message arrives, so a change made after Install still
    // takes effect.
    SetRowAction(kControlRow, [this](void* message) {
      const auto* bytes = static_cast<const uint8_t*>(message);
      // The pointer comes without a length, so a whole ControlMessage is copied out for the later
      // comparison.
      seen.emplace_back(bytes, bytes + sizeof(ControlMessage));
      if (!reply.empty()) ReplyToSelf(reply.data(), static_cast<uint32_t>(reply.size()));
    });
  }
};

TEST_F(ObserverInObjectTest, ConnectsAndDisconnectsWithCommandsFiveAndSixAndNoKernelMessage) {
  const ServiceEntry control{self.oid, kControlRow};
  const ServiceEntry ready{self.oid, 5};
  TestSubject subject;
  // One reply serves both handshakes: status 0 accepts the connect and later confirms the
  // disconnect.
  subject.reply = ControlReply(0, ready, kProtocolCurrent);
  subject.Install();

  fake::Delivery d = Connect(kConnectCommandConnect, control);

  ASSERT_EQ(subject.seen.size(), 1u);
  EXPECT_EQ(subject.seen[0], ControlMessageBytes(kControlConnectSelf, self));
  ASSERT_EQ(observer.NumberOfLinks(), 1u);
  EXPECT_EQ(observer.Links().front().subject, ready);
  EXPECT_EQ(observer.Links().front().protocol, kProtocolCurrent);
  ASSERT_EQ(Kernel().Messages().size(), 1u);  // the reply to the service manager alone
  EXPECT_EQ(d.replies, std::vector<Bytes>{Words({2, 0})});
  // The box that waits for the subject's answer must be gone once the handshake ends.
  EXPECT_TRUE(pendingSelfCalls.empty());

  Kernel().Reset();
  d = Connect(kConnectCommandDisconnect, control);

  // The list keeps growing across Kernel().Reset(), so the disconnect is the second entry, at
  // index 1.
  ASSERT_EQ(subject.seen.size(), 2u);
  EXPECT_EQ(subject.seen[1], ControlMessageBytes(kControlDisconnectSelf, self));
  EXPECT_EQ(observer.NumberOfLinks(), 0u);
  ASSERT_EQ(Kernel().Messages().size(), 1u);
  EXPECT_EQ(d.replies, std::vector<Bytes>{Words({2, 0})});
  EXPECT_TRUE(pendingSelfCalls.empty());
  EXPECT_EQ(Kernel().ConsoleOutput(), "");
}

TEST_F(ObserverInObjectTest, AFailedInObjectConnectLeavesNoLinkAndNoPendingBox) {
  const std::string misspelt = "Error ! OObsever" + Entry() + "::ConnectHandler()\n";
  struct Case {
    const char* name;
    Selector selector;
    Bytes reply;
    std::string console;
  };
  // The sError tells the failures apart: 19 for a handler that returned without replying, 16 for a
  // selector with no row, both reported as a failed send, and 24 for an oversized reply, reported
  // as a failed receive. A refusal prints the subject's status, 7, instead.
  const Case cases[] = {
      {"handler does not reply",
       kControlRow,
       {},
       misspelt + "\tSending ControlMessage myself failed. sError = 19\n"},
      {"no such entry", 9, {}, misspelt + "\tSending ControlMessage myself failed. sError = 16\n"},
      // A reply larger than the 20-byte buffer is discarded.
      {"reply too large", kControlRow, Concat(ControlReply(0, {self.oid, 5}, 4), Words({0})),
       misspelt + "\tReceive ControlReplyMessage from myself failed. sError = 24\n"},
      {"refused", kControlRow, ControlReply(7, {self.oid, 5}, 4),
       "Error ! OObserver" + Entry() +
           "::ConnectHandler\n\tAddObserver refused by Subject. OStatus = 7\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Kernel().Reset();
    TestSubject subject;
    subject.reply = c.reply;
    subject.Install();

    const fake::Delivery d = Connect(kConnectCommandConnect, ServiceEntry{self.oid, c.selector});

    EXPECT_EQ(observer.NumberOfLinks(), 0u);
    EXPECT_EQ(d.replies, std::vector<Bytes>{Words({2, 0})});
    // A box left behind by one failure would still be pending when the next case starts.
    EXPECT_TRUE(pendingSelfCalls.empty());
    EXPECT_EQ(Kernel().ConsoleOutput(), c.console);
  }
}

TEST_F(ObserverInObjectTest, AFailedInObjectDisconnectKeepsTheLink) {
  const ServiceEntry control{self.oid, kControlRow};
  TestSubject subject;
  subject.reply = ControlReply(0, {self.oid, 5}, kProtocolCurrent);
  subject.Install();
  Connect(kConnectCommandConnect, control);
  ASSERT_EQ(observer.NumberOfLinks(), 1u);

  Kernel().Reset();
  // The installed action sees the emptied reply, so the disconnect reaches the subject but gets no
  // answer.
  subject.reply.clear();
  Connect(kConnectCommandDisconnect, control);

  // As with a subject in another object, a disconnect that gets no answer leaves the link in
  // place.
  EXPECT_EQ(observer.NumberOfLinks(), 1u);
  EXPECT_EQ(Kernel().ConsoleOutput(), "Error ! OObsever" + Entry() +
                                          "::ConnectHandler()\n"
                                          "\tSending ControlMessage myself failed. sError = 19\n");
}

}  // namespace
}  // namespace observertest
