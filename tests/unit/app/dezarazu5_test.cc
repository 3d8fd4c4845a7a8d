// The object's lifecycle and its communication entries, driven through the
// fake kernel from initialisation to destruction.
#include "app/dezarazu5.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "runtime/entry_table.h"
#include "testkit/fake_kernel.h"
#include "tests/unit/app/app_harness.h"
#include "tests/unit/app/expected_report.h"

extern "C" void VizezImagePrologue(void* startupBlock);

namespace app_test {
namespace {

using fake::Bytes;
using fake::EntryEnd;
using fake::Kernel;
using fake::Transfer;
using fake::Words;

constexpr const char* kSubjectName = "Dezarazu.DummySubject.DoNotConnect.S";
constexpr const char* kObserverName = "Dezarazu.SensorZOD5.OSensorFrameVectorData.O";
constexpr OID kOtherObserver = 0x00D00001;

// The name follows a 12-byte header and is padded with zeros to 128 bytes, 140 in all. Tests
// compare the whole message, so the padding has to match too.
Bytes Registration(OID self, Selector selector, const std::string& name) {
  Bytes bytes = Words({9, self, static_cast<uint32_t>(selector)});
  bytes.insert(bytes.end(), name.begin(), name.end());
  bytes.resize(140, 0);
  return bytes;
}

// A ready message of the current form from the observer's notify entry.
Bytes Ready(OID self, uint32_t command, const std::vector<uint32_t>& handles) {
  // Five words, then one word per handle: a message giving back one item has 24 bytes, with the
  // count at offset 16 and the handle at 20.
  Bytes bytes = Words({0x105, command, self, 7, static_cast<uint32_t>(handles.size())});
  for (uint32_t h : handles) {
    const Bytes word = Words({h});
    bytes.insert(bytes.end(), word.begin(), word.end());
  }
  return bytes;
}

// The 28-byte header and a 128-byte name field make 156 bytes. The name is the same for every
// observer; the tests vary the command, identifier and selector.
Bytes ControlMessage(uint32_t command, OID observer, Selector selector) {
  Bytes bytes = Words({12, command, observer, static_cast<uint32_t>(selector), 0, 1, 1});
  const std::string name = "Some.Observer.O";
  bytes.insert(bytes.end(), name.begin(), name.end());
  bytes.resize(156, 0);
  return bytes;
}

// A failed ASSERT_EQ leaves only this helper, so the calling test goes on. It does keep replies[0]
// from being read when there is no reply.
void ExpectRepliedOk(const fake::Delivery& d) {
  EXPECT_EQ(d.end, EntryEnd::kExitEntry);
  ASSERT_EQ(d.replies.size(), 1u);
  EXPECT_EQ(d.replies[0], Words({2, 0}));
}

// Runs the prologue without the harness, since the table it registers is what is checked. Rows 0
// to 7 carry their own index as selector; row 8 lies past the count and ends the table with -1.
TEST(Dezarazu5Image, EntryTableHoldsTheEightRowsInSelectorOrder) {
  Kernel().Reset();
  EXPECT_EQ(Kernel().RunPrologue(&VizezImagePrologue, 16384).end, EntryEnd::kExitPrologue);
  ASSERT_EQ(Kernel().EntryTableCount(), 8u);
  const VizezEntryPoint* rows = Kernel().EntryTable();
  for (int32_t i = 0; i < 8; ++i) EXPECT_EQ(rows[i].selector, i);
  EXPECT_EQ(rows[8].selector, -1);
  EXPECT_EQ(FindEntry(4), &EntrySubjectControl);
  EXPECT_EQ(FindEntry(5), &EntrySubjectReady);
  EXPECT_EQ(FindEntry(6), &EntryObserverConnect);
  EXPECT_EQ(FindEntry(7), &EntryObserverNotify);
}

TEST(Dezarazu5Init, RegistersBothServicesSetsTheEntriesAndSendsThePowerFlagLast) {
  AppHarness h;
  ExpectRepliedOk(h.Init());

  std::vector<fake::Message> sent;
  for (const fake::Message& m : Kernel().Messages()) {
    // The reply to the init request is in the same log; leaving it out reduces the list to what
    // the object sent of its own accord, in order.
    if (m.transfer != Transfer::kReply) sent.push_back(m);
  }
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0].to, h.serviceManager);
  EXPECT_EQ(sent[0].selector, 4);
  EXPECT_EQ(sent[0].bytes, Registration(h.self, 4, kSubjectName));
  EXPECT_EQ(sent[1].to, h.serviceManager);
  EXPECT_EQ(sent[1].bytes, Registration(h.self, 6, kObserverName));
  EXPECT_EQ(sent[2].transfer, Transfer::kCall);
  EXPECT_EQ(sent[2].to, h.powerManager);
  EXPECT_EQ(sent[2].selector, 7);
  // The message has 8 bytes, but only the flag byte is checked after the first word; bytes 5 to 7
  // may hold anything.
  ASSERT_EQ(sent[2].bytes.size(), 8u);
  EXPECT_EQ(fake::WordAt(sent[2].bytes, 0), 1031u);
  EXPECT_EQ(sent[2].bytes[4], 1) << "the flag is one byte at offset 4";

  // The observer names its notify entry {self, 7} in the handshake.
  ExpectRepliedOk(h.Connect());
  const auto control = Kernel().MessagesTo(h.publisher, AppHarness::kPublisherControl);
  ASSERT_EQ(control.size(), 1u);
  EXPECT_EQ(control[0].transfer, Transfer::kSendWithReplyEntry);
  // The two sevens differ in meaning: at offset 4 it is the command, at offset 12 the selector of
  // the notify entry.
  EXPECT_EQ(fake::WordAt(control[0].bytes, 4), 7u) << "connect command";
  EXPECT_EQ(fake::WordAt(control[0].bytes, 8), h.self);
  EXPECT_EQ(fake::WordAt(control[0].bytes, 12), 7u);

  // The subject answers a foreign observer with its ready entry {self, 5}.
  const fake::Delivery d = Kernel().DeliverTo(4, ControlMessage(7, kOtherObserver, 9));
  EXPECT_EQ(d.end, EntryEnd::kExitEntry);
  ASSERT_EQ(d.replies.size(), 1u);
  EXPECT_EQ(d.replies[0], Words({13, 0, h.self, 5, 4}));
}

// One line of console input is laid in for each of the three records before the first arrives. The
// index lines are expected once, ahead of the first record, although the object is stopped and
// started in between.
TEST(Dezarazu5Session, PagesThroughRecordsFromInitToDestroy) {
  AppHarness h;
  ExpectRepliedOk(h.Init());
  ExpectRepliedOk(h.Connect());
  ExpectRepliedOk(h.Start());
  Kernel().FeedConsole("\n\n\n");

  const auto first = ExampleEntries(5120);
  const auto second = ExampleEntries(5184);
  const auto third = ExampleEntries(5248);
  EXPECT_EQ(h.Notify(BuildRecord(first)).end, EntryEnd::kExitEntry);
  EXPECT_EQ(h.Notify(BuildRecord(second)).end, EntryEnd::kExitEntry);
  ExpectRepliedOk(h.Stop());
  ExpectRepliedOk(h.Start());
  EXPECT_EQ(h.Notify(BuildRecord(third)).end, EntryEnd::kExitEntry);
  ExpectRepliedOk(h.Stop());
  ExpectRepliedOk(h.Destroy());

  const Index index = IdentityIndex();
  EXPECT_EQ(h.Printed(),
            Join({ExpectedIndexLines(index), ExpectedNotification(34, 5120, first, index),
                  ExpectedNotification(34, 5184, second, index),
                  ExpectedNotification(34, 5248, third, index)}));
  for (const LoggerLine& line : h.LoggerLines()) EXPECT_EQ(line.priority, -2) << line.text;
  EXPECT_EQ(h.OpenRequests(), 34) << "the primitives are opened once";

  // Readiness: at each start, after each record (giving the record back),
  // and withdrawn at each stop.
  const uint32_t handle = AppHarness::kPublisherNotifyHandle;
  const auto ready = h.ReadyMessages();
  // Two starts, three records and two stops make seven; Destroy adds none.
  ASSERT_EQ(ready.size(), 7u);
  const Bytes expected[] = {Ready(h.self, 3, {}),       Ready(h.self, 3, {handle}),
                            Ready(h.self, 3, {handle}), Ready(h.self, 4, {}),
                            Ready(h.self, 3, {}),       Ready(h.self, 3, {handle}),
                            Ready(h.self, 4, {})};
  for (size_t i = 0; i < ready.size(); ++i) {
    EXPECT_EQ(ready[i].transfer, Transfer::kSend);
    EXPECT_EQ(ready[i].bytes, expected[i]) << "ready message " << i;
  }

  // Destruction drops the object's service entries.
  const auto cleanUp = Kernel().MessagesTo(h.serviceManager, 5);
  ASSERT_EQ(cleanUp.size(), 1u);
  EXPECT_EQ(cleanUp[0].bytes, Words({4, h.self}));
}

// The changed answers would give row 0 the primitive 0x4000 + 33, which belongs to entry 33.
// Unchanged output and an open count still at 34 show that neither Stop nor Start discards the
// index.
TEST(Dezarazu5Session, StopAndStartKeepTheIndexOfTheFirstRecord) {
  AppHarness h;
  h.Boot();
  Kernel().FeedConsole("\n\n");
  auto entries = ExampleEntries();
  h.Notify(BuildRecord(entries));
  h.Stop();
  // Were the index built again, these would move every sensor.
  for (size_t i = 0; i < kRows; ++i) h.SetPrimitive(Locator(i), 0, PrimitiveOf(33 - i));
  h.Start();
  const size_t before = h.Printed().size();
  h.Notify(BuildRecord(entries));

  const auto printed = h.Printed();
  const std::vector<std::string> last(printed.begin() + static_cast<long>(before), printed.end());
  EXPECT_EQ(last, ExpectedNotification(34, 5120, entries, IdentityIndex()));
  EXPECT_EQ(h.OpenRequests(), 34);
}

// The cases are set up before the harness exists, so fromSelf stands in for an identifier not yet
// at hand. The entry returns to its caller for the object's own observer and ends through the
// kernel for other senders, kNoOID included.
TEST(Dezarazu5Entries, SubjectControlReturnsOnlyForAMessageFromThisObject) {
  struct Case {
    const char* what;
    bool fromSelf;
    OID observer;
    EntryEnd end;
  };
  const Case cases[] = {
      {"this object's observer", true, 0, EntryEnd::kReturned},
      {"another object's observer", false, kOtherObserver, EntryEnd::kExitEntry},
      {"no object", false, kNoOID, EntryEnd::kExitEntry},
  };
  AppHarness h;
  h.Init();
  for (const Case& c : cases) {
    const OID observer = c.fromSelf ? h.self : c.observer;
    // Command 3 is unknown to the subject: answered, nothing changes.
    EXPECT_EQ(Kernel().DeliverTo(4, ControlMessage(3, observer, 7)).end, c.end) << c.what;
  }
}

TEST(Dezarazu5Entries, AnObserverOfThisObjectReachesItsSubjectInObject) {
  AppHarness h;
  h.Init();
  Bytes request = Words({6, 0, h.self, 4});
  const std::string name = "Dezarazu.DummySubject.DoNotConnect.S";
  request.insert(request.end(), name.begin(), name.end());
  request.resize(144, 0);
  // Drops the messages Init sent, so that the loop below sees just those of the connect request.
  Kernel().Reset();

  ExpectRepliedOk(Kernel().DeliverTo(6, request));
  for (const fake::Message& m : Kernel().Messages()) {
    EXPECT_EQ(m.transfer, Transfer::kReply) << "no kernel message to the subject";
  }
  // The link names the subject's ready entry: start asks it for data.
  h.Start();
  // Unlike the connect step, asking for data does go through the kernel, addressed to the object
  // itself.
  const auto ready = Kernel().MessagesTo(h.self, 5);
  ASSERT_EQ(ready.size(), 1u);
  EXPECT_EQ(ready[0].bytes, Ready(h.self, 3, {}));
}

// The harness is built but Init is left out. Entries 5, 6 and 7 must end without replying, while
// entry 4 still tells the object's own observer from a foreign one.
TEST(Dezarazu5Entries, MessagesBeforeInitEndTheEntryWithoutAReply) {
  AppHarness h;
  const Bytes ready = Ready(h.self, 3, {});
  const Bytes connect = Words({6, 0, h.publisher, 4});
  const Bytes notify = Words({0x106, h.publisher, 5, 0});
  const std::pair<Selector, const Bytes*> cases[] = {{5, &ready}, {6, &connect}, {7, &notify}};
  for (const auto& [selector, message] : cases) {
    const fake::Delivery d = Kernel().DeliverTo(selector, *message);
    EXPECT_EQ(d.end, EntryEnd::kExitEntry) << selector;
    EXPECT_TRUE(d.replies.empty()) << selector;
  }
  EXPECT_EQ(Kernel().DeliverTo(4, ControlMessage(5, h.self, 7)).end, EntryEnd::kReturned);
  EXPECT_EQ(Kernel().DeliverTo(4, ControlMessage(7, kOtherObserver, 7)).end, EntryEnd::kExitEntry);
  // Covers all five deliveries at once: neither a reply nor any other message was logged.
  EXPECT_TRUE(Kernel().Messages().empty());
}

}  // namespace
}  // namespace app_test
