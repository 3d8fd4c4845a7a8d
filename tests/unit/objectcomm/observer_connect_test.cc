// The observer's connect and disconnect handshakes with a subject in another
// object, played by the fake kernel's scripted control replies.
#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <string>

#include "objectcomm/memory_map_agent.h"
#include "objectcomm/observer.h"
#include "objectcomm/rc_region.h"
#include "testkit/fake_kernel.h"
#include "tests/unit/objectcomm/observer_test_support.h"

namespace observertest {
namespace {

using fake::Transfer;

// The ReceiveReply request that the observer made last.
VizezReceiveReplyBlock LastReceiveReply() {
  // Zero-filled, so when no call in the log matches, the caller gets a block of zeros and its
  // field checks fail instead of reading garbage.
  VizezReceiveReplyBlock block{};
  for (const fake::GateCall& c : Kernel().Calls()) {
    // The size test keeps the memcpy inside the recorded block. The loop runs on after a match, so
    // a later request overwrites an earlier one and the last one is returned.
    if (c.slot == -1 && c.function == VIZEZ_FN_RECEIVE_REPLY && c.block.size() >= sizeof block) {
      std::memcpy(&block, c.block.data(), sizeof block);
    }
  }
  return block;
}

// The region IDs passed to the kernel's detach slot, in call order and with repeats kept, so
// comparing the whole vector also proves how many times a region was detached.
std::vector<uint32_t> Detaches() {
  std::vector<uint32_t> ids;
  for (const fake::GateCall& c : Kernel().Calls()) {
    if (c.slot == VIZEZ_SLOT_DETACH_MEMORY_REGION) ids.push_back(static_cast<uint32_t>(c.args[0]));
  }
  return ids;
}

using ObserverConnectTest = ObserverTest;

// A plain TEST without the fixture, because one case needs an observer whose SetNotify was not
// called. The price is that entryObserver is set and cleared by hand.
TEST(ObserverConnectRefusal, WrongRecordCodeOrUnsetEntryIsNeitherRepliedNorActedOn) {
  struct Case {
    const char* name;
    ServiceEntry notify;  // {-1, -1}: SetNotify is not called
    uint32_t code;
    OStatus status;
    std::string console;
  };
  // The expected console texts spell this OID out as 0xa10001, so they hold only while the fake
  // kernel keeps that value for its own object.
  const OID self = Kernel().SelfOID();
  const Case cases[] = {
      {"wrong record code",
       {self, 7},
       5,
       12,
       "Fatal Error ! OObserver(OID:0xa10001 ,Sel:7)::ConnectHandler()\n"
       "\tWrong type of message\n"},
      {"before SetNotify",
       {},
       6,
       18,
       "Error ! OObserver(OID:0xffffffff ,Sel:4294967295)::ConnectHandler()\n"
       "\tNotifyEntry is not set yet.\n"},
      {"selector not set",
       {self, -1},
       6,
       18,
       "Error ! OObserver(OID:0xa10001 ,Sel:4294967295)::ConnectHandler()\n"
       "\tNotifyEntry is not set yet.\n"},
  };
  // Status 12 stands for the wrong record code and 18 for the unset entry. A selector of -1 counts
  // as unset even when the OID is valid, and it is printed unsigned: -1 shows as 4294967295.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Kernel().Reset();
    OObserver observer;
    // A default entry marks the case that skips SetNotify. SetNotify itself accepts {self, -1}
    // with 0; that entry is refused later, when the connect request arrives.
    if (!(c.notify == ServiceEntry{})) {
      ASSERT_EQ(observer.SetNotify(c.notify), 0);
    }
    entryObserver = &observer;
    // An accepting reply is ready, so an observer that carried on past the refusal would send a
    // control message and gain a link, and the checks below would catch both.
    Kernel().QueueReceivedReply(ControlReply(0, kSubjectReady, kProtocolCurrent));

    const fake::Delivery d = Kernel().Deliver(
        &ConnectEntry, ConnectRequestBytes(kConnectCommandConnect, kSubjectControl, kName, c.code));

    EXPECT_EQ(entryStatus, c.status);
    EXPECT_TRUE(d.replies.empty());
    // The fake's message list holds control messages and replies alike, so an empty list rules out
    // both.
    EXPECT_TRUE(Kernel().Messages().empty());
    EXPECT_EQ(observer.NumberOfLinks(), 0u);
    EXPECT_EQ(Kernel().ConsoleOutput(), c.console);
  }
  // The observers lived inside the loop body, so the global would otherwise go on pointing at a
  // destroyed one.
  entryObserver = nullptr;
}

TEST_F(ObserverConnectTest, ConnectsToASubjectInAnotherObjectAndRecordsItsReadyEntry) {
  // An entry unlike the observer's or the subject's, so that the receive checks below can tell
  // which one the observer waited on.
  Kernel().SetReplyEntry(ServiceEntry{0x00C00007, 31});
  Kernel().QueueReceivedReply(ControlReply(0, kSubjectReady, kProtocolCurrent));

  const fake::Delivery d = Connect(kConnectCommandConnect, kSubjectControl);

  EXPECT_EQ(entryStatus, 0);
  // The control message and the reply to the service manager, in that order: the observer finishes
  // the exchange with the subject before it answers, which is why index 0 is the control message.
  ASSERT_EQ(Kernel().Messages().size(), 2u);
  const fake::Message& control = Kernel().Messages()[0];
  EXPECT_EQ(control.transfer, Transfer::kSendWithReplyEntry);
  EXPECT_EQ(control.to, kSubjectOID);
  EXPECT_EQ(control.selector, 4);
  EXPECT_EQ(control.bytes, ControlMessageBytes(kControlConnect, self));
  // The reply is awaited on the entry that SendWithReplyEntry handed out.
  const VizezReceiveReplyBlock receive = LastReceiveReply();
  EXPECT_EQ(receive.entryOid, 0x00C00007u);
  EXPECT_EQ(receive.entrySelector, 31);
  EXPECT_EQ(receive.bufferSize, 20u);
  ASSERT_EQ(d.replies.size(), 1u);
  // The second word is the user status, 0 here; a user status of 3 gives {2, 3} in
  // ANonZeroUserStatusSkipsTheConnectAndIsReplied.
  EXPECT_EQ(d.replies[0], Words({2, 0}));
  EXPECT_EQ(Kernel().ConsoleOutput(), "");

  ASSERT_EQ(observer.NumberOfLinks(), 1u);
  EXPECT_EQ(observer.Links().front().subject, kSubjectReady);
  EXPECT_EQ(observer.Links().front().protocol, kProtocolCurrent);
  // Ready messages go to the ready entry of the reply, in the current form.
  Kernel().Reset();
  EXPECT_EQ(observer.SendReady(kReadyCommandReady), 0);
  ASSERT_EQ(Kernel().Messages().size(), 1u);
  EXPECT_EQ(Kernel().Messages()[0].to, kSubjectOID);
  EXPECT_EQ(Kernel().Messages()[0].selector, 5);
  // After the ready message's record code 0x105 and the command come the observer's notify entry
  // (self.oid, 7) and the number of items given back, 0 because no notify has arrived.
  EXPECT_EQ(Kernel().Messages()[0].bytes, Words({0x105, 3, self.oid, 7, 0}));
}

TEST_F(ObserverConnectTest, ASubjectAnsweringAsTheOlderLibraryIsAskedAgainWithCommandOne) {
  struct Case {
    const char* name;
    int32_t secondProtocol;
    // What the link ends up storing. For the older subject the reply carries kProtocolV10Reply
    // while the link stores kProtocolV10, so the two columns are kept apart.
    int32_t linkProtocol;
    Bytes ready;
  };
  const Case cases[] = {
      // An older subject answers -1 again: the link speaks V1.0.
      {"older subject", kProtocolV10Reply, kProtocolV10, Words({14, 3, self.oid, 7, 0})},
      // A subject of this library accepts command 1 and answers 4.
      {"current subject", kProtocolCurrent, kProtocolCurrent, Words({0x105, 3, self.oid, 7, 0})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new observer per case, since a link left from the first case would upset the count of 1.
    // It needs its notify entry before the connect, or the request ends with status 18, and
    // entryObserver must point at it because ConnectEntry works on that global.
    OObserver fresh;
    ASSERT_EQ(fresh.SetNotify(self), 0);
    entryObserver = &fresh;
    Kernel().Reset();
    // The replies are used in the order they are queued. This one has status 0 but the older
    // protocol value, and that pair is what makes the observer ask a second time.
    Kernel().QueueReceivedReply(ControlReply(0, kSubjectReady, kProtocolV10Reply));
    Kernel().QueueReceivedReply(ControlReply(0, kSubjectReady, c.secondProtocol));

    const fake::Delivery d = Connect(kConnectCommandConnect, kSubjectControl);

    const auto sent = MessagesOf(Transfer::kSendWithReplyEntry);
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].bytes, ControlMessageBytes(kControlConnect, self));
    EXPECT_EQ(sent[1].bytes, ControlMessageBytes(kControlConnectV10, self));
    // The second request goes to control selector 4 again, not to the ready entry (selector 5)
    // that the first reply already named.
    EXPECT_EQ(sent[1].to, kSubjectOID);
    EXPECT_EQ(sent[1].selector, 4);
    ASSERT_EQ(d.replies.size(), 1u);
    EXPECT_EQ(d.replies[0], Words({2, 0}));
    ASSERT_EQ(fresh.NumberOfLinks(), 1u);
    EXPECT_EQ(fresh.Links().front().protocol, c.linkProtocol);

    Kernel().Reset();
    fresh.SendReady(kReadyCommandReady);
    ASSERT_EQ(Kernel().Messages().size(), 1u);
    // The link's protocol picks the form of the ready message: the first word is 14 on a V1.0 link
    // and 0x105 on a current one, with the rest equal here.
    EXPECT_EQ(Kernel().Messages()[0].bytes, c.ready);
  }
}

TEST_F(ObserverConnectTest, AFailedOrRefusedConnectLeavesNoLinkAndStillRepliesToTheServiceManager) {
  // Two prefixes for two kinds of failure: a refusal by the subject prints this one, without
  // parentheses, and a failed send or receive prints the next. The console is compared as a whole,
  // so any change to either text shows up here.
  const std::string head = "Error ! OObserver" + Entry() + "::ConnectHandler";
  const std::string misspelt = "Error ! OObsever" + Entry() + "::ConnectHandler()\n";
  struct Case {
    const char* name;
    std::function<void()> script;
    size_t controlMessages;
    std::string console;
  };
  // A refusal prints the subject's status unsigned, so -2 shows as 2^32 - 2 = 4294967294, while
  // sError is printed signed. The -4 of the second failed receive is what the fake returns when no
  // queued reply is left.
  const Case cases[] = {
      {"refused",
       [] { Kernel().QueueReceivedReply(ControlReply(5, kSubjectReady, kProtocolCurrent)); }, 1,
       head + "\n\tAddObserver refused by Subject. OStatus = 5\n"},
      {"refused with a negative status",
       [] { Kernel().QueueReceivedReply(ControlReply(-2, kSubjectReady, kProtocolCurrent)); }, 1,
       head + "\n\tAddObserver refused by Subject. OStatus = 4294967294\n"},
      {"send failed", [] { Kernel().FailSendWithReplyEntry(-7); }, 1,
       misspelt + "\tSending ControlMessage failed. sError = -7\n"},
      {"receive failed", [] { Kernel().QueueReceivedReply({}, -9); }, 1,
       misspelt + "\tReceive ControlReplyMessage failed. sError = -9\n"},
      {"second attempt refused",
       [] {
         // Accepted in the older form, so the observer asks again; the refusal with status 3
         // queued next then decides the outcome, and the earlier acceptance leaves no link.
         Kernel().QueueReceivedReply(ControlReply(0, kSubjectReady, kProtocolV10Reply));
         Kernel().QueueReceivedReply(ControlReply(3, kSubjectReady, kProtocolV10Reply));
       },
       2, head + "\n\tAddObserver refused by Subject. OStatus = 3\n"},
      {"second receive failed",
       [] { Kernel().QueueReceivedReply(ControlReply(0, kSubjectReady, kProtocolV10Reply)); }, 2,
       misspelt + "\tReceive ControlReplyMessage failed. sError = -4\n"},
      // A refusal of the older library's form is not asked again.
      {"refused with protocol -1",
       [] { Kernel().QueueReceivedReply(ControlReply(4, kSubjectReady, kProtocolV10Reply)); }, 1,
       head + "\n\tAddObserver refused by Subject. OStatus = 4\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Kernel().Reset();
    c.script();

    const fake::Delivery d = Connect(kConnectCommandConnect, kSubjectControl);

    // A failed connect does not show in the entry status or in the reply, which stay 0 and {2, 0}.
    // The console text and the absent link are its traces.
    EXPECT_EQ(entryStatus, 0);
    EXPECT_EQ(MessagesOf(Transfer::kSendWithReplyEntry).size(), c.controlMessages);
    ASSERT_EQ(d.replies.size(), 1u);
    EXPECT_EQ(d.replies[0], Words({2, 0}));
    // The cases share the fixture's observer, which works because none of them leaves a link
    // behind.
    EXPECT_EQ(observer.NumberOfLinks(), 0u);
    EXPECT_EQ(Kernel().ConsoleOutput(), c.console);
  }
}

TEST_F(ObserverConnectTest, ANonZeroUserStatusSkipsTheConnectAndIsReplied) {
  Kernel().QueueReceivedReply(ControlReply(0, kSubjectReady, kProtocolCurrent));
  // The status that the entry passes on for the request. The accepting reply queued above would
  // have let a connect succeed, so the missing link is due to this value alone.
  entryUserStatus = 3;

  const fake::Delivery d = Connect(kConnectCommandConnect, kSubjectControl);

  EXPECT_EQ(entryStatus, 0);
  EXPECT_TRUE(MessagesOf(Transfer::kSendWithReplyEntry).empty());
  ASSERT_EQ(d.replies.size(), 1u);
  EXPECT_EQ(d.replies[0], Words({2, 3}));
  EXPECT_EQ(observer.NumberOfLinks(), 0u);
}

TEST_F(ObserverConnectTest, AnUnknownCommandOrAnUnlinkedDisconnectIsOnlyAnswered) {
  LinkTo(kSubjectControl, kSubjectReady);
  const ServiceEntry stranger{0x00B00099, 4};
  // Command 2 is sent for the linked subject, and the real disconnect for one that was never
  // linked; the existing link must survive both. The 2u gives both pairs one type, which the
  // braced list needs.
  for (const auto& [command, subject] :
       {std::pair{2u, kSubjectControl}, std::pair{kConnectCommandDisconnect, stranger}}) {
    Kernel().Reset();
    const fake::Delivery d = Connect(command, subject);
    EXPECT_EQ(entryStatus, 0);
    EXPECT_EQ(Kernel().Messages().size(), 1u);  // the reply alone
    ASSERT_EQ(d.replies.size(), 1u);
    EXPECT_EQ(d.replies[0], Words({2, 0}));
    EXPECT_EQ(observer.NumberOfLinks(), 1u);
  }
}

TEST_F(ObserverConnectTest, AFailedReplyToTheServiceManagerGives16AndTheLinkStands) {
  Kernel().QueueReceivedReply(ControlReply(0, kSubjectReady, kProtocolCurrent));
  // Fails the reply to the service manager, not the control exchange. The link is already made by
  // then and is not undone, so the observer stays connected although the handler returns 16.
  Kernel().FailReply(-3);

  const fake::Delivery d = Connect(kConnectCommandConnect, kSubjectControl);

  EXPECT_EQ(entryStatus, 16);
  EXPECT_TRUE(d.replies.empty());
  EXPECT_EQ(observer.NumberOfLinks(), 1u);
  EXPECT_EQ(Kernel().ConsoleOutput(), "Fatal Error ! OObserver" + Entry() +
                                          "::ConnectHandler()\n"
                                          "\tReply for ServiceManager failed.\n");
}

TEST_F(ObserverConnectTest, ALongNameIsCutToTheControlMessagesField) {
  const std::string name(200, 'n');
  Kernel().QueueReceivedReply(ControlReply(0, kSubjectReady, kProtocolCurrent));

  Kernel().Deliver(&ConnectEntry,
                   ConnectRequestBytes(kConnectCommandConnect, kSubjectControl, name));

  const auto sent = MessagesOf(Transfer::kSendWithReplyEntry);
  ASSERT_EQ(sent.size(), 1u);
  // Of 200 characters, 127 reach the control message. The cut is no error: the connect goes on and
  // the link is made.
  EXPECT_EQ(sent[0].bytes, ControlMessageBytes(kControlConnect, self, name.substr(0, 127)));
  EXPECT_EQ(observer.NumberOfLinks(), 1u);
}

TEST_F(ObserverConnectTest, SetNotifyIsRefusedWhileLinkedAndAllowedAgainAfterTheLastDisconnect) {
  LinkTo(kSubjectControl, kSubjectReady);

  EXPECT_EQ(observer.SetNotify(ServiceEntry{self.oid, 9}), 7);
  EXPECT_EQ(Kernel().ConsoleOutput(),
            "Error ! OObserver" + Entry() +
                "::SetNotify()\n\tCannot set entry after connection is established.\n");
  // The refusal with status 7 changes nothing: the entry set before the connect is still in force.
  EXPECT_EQ(observer.GetNotifyEntry(), self);

  // A disconnect needs the subject's answer too. Without this reply the exchange would fail, the
  // link would stay and the second SetNotify would be refused again.
  Kernel().QueueReceivedReply(ControlReply(0, kSubjectReady, kProtocolCurrent));
  Connect(kConnectCommandDisconnect, kSubjectControl);
  ASSERT_EQ(observer.NumberOfLinks(), 0u);
  EXPECT_EQ(observer.SetNotify(ServiceEntry{self.oid, 9}), 0);

  // The new entry is the one the next handshake and ready message carry.
  LinkTo(kSubjectControl, kSubjectReady);
  observer.SendReady(kReadyCommandReady);
  // LinkTo leaves none of its own traffic in the list, so the single message is the ready.
  ASSERT_EQ(Kernel().Messages().size(), 1u);
  EXPECT_EQ(Kernel().Messages()[0].bytes, Words({0x105, 3, self.oid, 9, 0}));
}

// The service manager's disconnect names the subject's control entry, while
// the link records the ready entry of the control reply: either finds it.
TEST_F(ObserverConnectTest, ADisconnectNamingTheControlOrTheReadyEntryDropsTheLinkAndItsData) {
  struct Case {
    const char* name;
    int32_t protocol;
    ServiceEntry named;
    // The control command expected on the wire. It follows the protocol of the link, not the entry
    // that the request named.
    uint32_t command;
  };
  const Case cases[] = {
      {"control entry, current form", kProtocolCurrent, kSubjectControl, kControlDisconnect},
      {"ready entry, current form", kProtocolCurrent, kSubjectReady, kControlDisconnect},
      {"control entry, V1.0 form", kProtocolV10, kSubjectControl, kControlDisconnectV10},
  };
  // Created once for all cases: a foreign region outlives Kernel().Reset(), so each pass can
  // attach it anew after the previous pass detached it.
  const uint32_t region = Kernel().CreateForeignRegion(4096, kSubjectOID);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OObserver fresh;
    ASSERT_EQ(fresh.SetNotify(self), 0);
    entryObserver = &fresh;
    Kernel().Reset();
    LinkTo(kSubjectControl, kSubjectReady, c.protocol);
    NotifyMessage notify;
    notify.subject = kSubjectReady;
    notify.count = 1;
    // Handle 0x11, then 32 bytes at offset 64, well inside the 4096-byte region. Taking the item
    // attaches the region and gives the disconnect something to release.
    notify.slots[0] = NotifySlot{0x11, region, 64, 32};
    NotifyDelivery delivery;
    ASSERT_EQ(fresh.NotifyHandler(&notify, &delivery), 0);
    ASSERT_EQ(fresh.HeldRegions().Items().size(), 1u);
    // Clears the record of the setup, so the messages and detaches checked below belong to the
    // disconnect.
    Kernel().Reset();
    Kernel().QueueReceivedReply(ControlReply(0, kSubjectReady, kProtocolCurrent));

    const fake::Delivery d = Connect(kConnectCommandDisconnect, c.named);

    const auto sent = MessagesOf(Transfer::kSendWithReplyEntry);
    ASSERT_EQ(sent.size(), 1u);
    // To the control entry, whichever entry the request named.
    EXPECT_EQ(sent[0].to, kSubjectOID);
    EXPECT_EQ(sent[0].selector, 4);
    EXPECT_EQ(sent[0].bytes, ControlMessageBytes(c.command, self));
    ASSERT_EQ(d.replies.size(), 1u);
    EXPECT_EQ(d.replies[0], Words({2, 0}));
    EXPECT_EQ(fresh.NumberOfLinks(), 0u);
    EXPECT_TRUE(fresh.HeldRegions().Items().empty());
    // The held item was the last user of the region, so dropping it detaches the region exactly
    // once and takes it out of the table.
    EXPECT_EQ(Detaches(), std::vector<uint32_t>{region});
    EXPECT_TRUE(MemoryMapAgent::Table().empty());
    EXPECT_EQ(Kernel().ConsoleOutput(), "");
  }
}

TEST_F(ObserverConnectTest, ASubjectsAbnormalDisconnectStatusIsPrintedAndTheLinkDroppedAllTheSame) {
  LinkTo(kSubjectControl, kSubjectReady);
  // The exchange itself works and the subject answers with status 9. That is printed but does not
  // keep the link, unlike a send or receive that fails.
  Kernel().QueueReceivedReply(ControlReply(9, kSubjectReady, kProtocolCurrent));

  const fake::Delivery d = Connect(kConnectCommandDisconnect, kSubjectControl);

  ASSERT_EQ(d.replies.size(), 1u);
  EXPECT_EQ(d.replies[0], Words({2, 0}));
  EXPECT_EQ(observer.NumberOfLinks(), 0u);
  EXPECT_EQ(Kernel().ConsoleOutput(), "Error! OObserver" + Entry() +
                                          "::ConnectHandler()\n"
                                          "\tRemoveObserver subject status abnormal.\n"
                                          "\tstatus = 9\n");
}

TEST_F(ObserverConnectTest, AFailedDisconnectExchangeLeavesTheLinkTheDataAndTheRegionTable) {
  const uint32_t region = Kernel().CreateForeignRegion(4096, kSubjectOID);
  const std::string misspelt = "Error ! OObsever" + Entry() + "::ConnectHandler()\n";
  struct Case {
    const char* name;
    std::function<void()> script;
    std::string console;
  };
  const Case cases[] = {
      {"send failed", [] { Kernel().FailSendWithReplyEntry(-4); },
       misspelt + "\tSending ControlMessage failed. sError = -4\n"},
      {"receive failed", [] {}, misspelt + "\tReceive ControlReplyMessage failed. sError = -4\n"},
  };
  // Link and held item are set up once, before the loop. Each case must leave them whole, so the
  // second case also relies on the first having done so.
  LinkTo(kSubjectControl, kSubjectReady);
  NotifyMessage notify;
  notify.subject = kSubjectReady;
  notify.count = 1;
  notify.slots[0] = NotifySlot{0x11, region, 0, 8};
  NotifyDelivery delivery;
  ASSERT_EQ(observer.NotifyHandler(&notify, &delivery), 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Kernel().Reset();
    c.script();

    const fake::Delivery d = Connect(kConnectCommandDisconnect, kSubjectControl);

    ASSERT_EQ(d.replies.size(), 1u);
    EXPECT_EQ(d.replies[0], Words({2, 0}));
    EXPECT_EQ(observer.NumberOfLinks(), 1u);
    EXPECT_EQ(observer.HeldRegions().Items().size(), 1u);
    EXPECT_TRUE(Detaches().empty());
    // Reset clears the fake kernel's log but not this table, so the region still counts as
    // attached from the notify before the loop.
    EXPECT_EQ(MemoryMapAgent::Table().count(region), 1u);
    EXPECT_EQ(Kernel().ConsoleOutput(), c.console);
  }
}

TEST_F(ObserverConnectTest, DisconnectingOneSubjectKeepsTheOtherSubjectsLinkAndData) {
  const ServiceEntry otherControl{0x00B00077, 4};
  const ServiceEntry otherReady{0x00B00077, 5};
  LinkTo(kSubjectControl, kSubjectReady);
  LinkTo(otherControl, otherReady);
  const uint32_t region = Kernel().CreateForeignRegion(4096, kSubjectOID);
  // Both subjects send the same handle and the same region, so the sender is the one thing that
  // tells the two held items apart when the first subject's data is dropped.
  for (const ServiceEntry& subject : {kSubjectReady, otherReady}) {
    NotifyMessage notify;
    notify.subject = subject;
    notify.count = 1;
    notify.slots[0] = NotifySlot{0x21, region, 0, 8};
    NotifyDelivery delivery;
    ASSERT_EQ(observer.NotifyHandler(&notify, &delivery), 0);
  }
  Kernel().QueueReceivedReply(ControlReply(0, kSubjectReady, kProtocolCurrent));

  Connect(kConnectCommandDisconnect, kSubjectControl);

  ASSERT_EQ(observer.NumberOfLinks(), 1u);
  // A link is identified by its ready entry, so the survivor shows otherReady and not the control
  // entry it was connected through.
  EXPECT_EQ(observer.Links().front().subject, otherReady);
  ASSERT_EQ(observer.HeldRegions().Items().size(), 1u);
  EXPECT_EQ(observer.HeldRegions().Items().front().subject, otherReady);
}

}  // namespace
}  // namespace observertest
