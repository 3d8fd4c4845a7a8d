// The service-manager and object-manager proxies, through the fake kernel.
#include "proxies/service_manager_proxy.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "proxies/object_manager_proxy.h"
#include "testkit/fake_kernel.h"
#include "wire/status_reply.h"

namespace {

using fake::Bytes;
using fake::Kernel;
using fake::Words;

constexpr OID kSelf = fake::FakeKernel::kDefaultSelfOID;

// Counts failed look-ups as well as successful ones. The name filter keeps look-ups of other
// objects, such as the logger, out of the count. The recorded argument is a pointer that is read
// only here, so the proxy's name string must still exist at this point.
int LookupsOf(const std::string& name) {
  int count = 0;
  for (const fake::GateCall& c : Kernel().Calls()) {
    if (c.slot == VIZEZ_SLOT_FIND_OBJECT && reinterpret_cast<const char*>(c.args[0]) == name) {
      ++count;
    }
  }
  return count;
}

// Builds three header words, 12 bytes, and a 128-byte name field, 140 bytes in all. The resize
// pads with zeros, which also supplies the terminator, but it would cut a longer name without
// notice, so callers pass at most 127 characters.
Bytes RegisterBytes(OID oid, Selector selector, const std::string& name) {
  Bytes bytes = Words({9, oid, static_cast<uint32_t>(selector)});
  bytes.insert(bytes.end(), name.begin(), name.end());
  bytes.resize(140, 0);
  return bytes;
}

// One row of the table that the status, request and failure tests share. The name is more than a
// label: the failure test expects it as the start of the log line, so it must match the proxy's
// text exactly.
struct Operation {
  const char* name;
  Selector selector;
  std::function<OStatus(OServiceManagerProxy&)> run;
  Bytes request;
};

std::vector<Operation> Operations() {
  return {
      {"OServiceManagerProxy::RegisterServiceEntry()", 4,
       [](OServiceManagerProxy& p) {
         return p.RegisterServiceEntry({0x123, 6}, "A.B.C.O");
       },
       RegisterBytes(0x123, 6, "A.B.C.O")},
      {"OServiceManagerProxy::CleanUpServiceEntriesOf()", 5,
       [](OServiceManagerProxy& p) { return p.CleanUpServiceEntriesOf(0x00A10001); },
       Words({4, 0x00A10001})},
      {"OServiceManagerProxy::Connect()", 6, [](OServiceManagerProxy& p) { return p.Connect(); },
       Words({0})},
      {"OServiceManagerProxy::Disconnect()", 7,
       [](OServiceManagerProxy& p) { return p.Disconnect(); }, Words({0})},
  };
}

TEST(ServiceManagerProxy, EachOperationSendsItsExactRequestAndReturnsThePeersStatus) {
  const OID sm = Kernel().AddObject("OServiceManager");
  for (const Operation& op : Operations()) {
    // Clears the recorded calls so that each row counts only its own message. The object added
    // above stays known to the kernel, which is why it is registered once, outside the loop.
    Kernel().Reset();
    uint32_t replyBufferSize = 0;
    Kernel().OnCall(sm, op.selector, [&](const Bytes&) {
      // The proxy offers an 8-byte reply buffer.
      replyBufferSize = static_cast<uint32_t>(Kernel().Calls().back().args[5]);
      return fake::CallReply{Words({2, 0}), 0};
    });
    OServiceManagerProxy proxy;

    EXPECT_EQ(op.run(proxy), 0) << op.name;

    ASSERT_EQ(Kernel().Messages().size(), 1u) << op.name;
    const fake::Message& sent = Kernel().Messages()[0];
    EXPECT_EQ(sent.transfer, fake::Transfer::kCall);
    EXPECT_EQ(sent.to, sm);
    EXPECT_EQ(sent.selector, op.selector) << op.name;
    EXPECT_EQ(sent.bytes, op.request) << op.name;
    EXPECT_EQ(replyBufferSize, 8u) << op.name;
  }
}

TEST(ServiceManagerProxy, StatusIsTheReplysStatusWordPresetToOne) {
  struct Case {
    Bytes reply;  // what the peer writes into the reply buffer
    OStatus expected;
  };
  // The fake copies only the bytes a case lists, so a reply of one word ends before the status and
  // the preset 1 survives. The last case checks the sign: 0xFFFFFFF0 read as a signed word is -16.
  const Case cases[] = {
      {Words({2, 0}), 0},   {{}, 1},  // the peer wrote nothing
      {Words({2}), 1},                // only the record code
      {Words({2, 17}), 17}, {Words({2, 0xFFFFFFF0}), -16},
  };
  const OID sm = Kernel().AddObject("OServiceManager");
  for (const Operation& op : Operations()) {
    for (const Case& c : cases) {
      Kernel().OnCall(sm, op.selector, fake::CallReply{c.reply, 0});
      OServiceManagerProxy proxy;
      EXPECT_EQ(op.run(proxy), c.expected) << op.name;
    }
  }
  // A status reported by the peer, even 17 or -16, is passed on without a log line; only a Call
  // that itself fails is logged.
  EXPECT_EQ(Kernel().ConsoleOutput(), "");
}

TEST(ServiceManagerProxy, AFailedCallReturns2AndLogsOneLineAtPriority1) {
  const OID sm = Kernel().AddObject("OServiceManager");
  for (const Operation& op : Operations()) {
    Kernel().Reset();
    Kernel().FailCall(sm, op.selector, -5);
    OServiceManagerProxy proxy;

    EXPECT_EQ(op.run(proxy), 2) << op.name;
    // No logger here: the log line is printed locally, with its priority.
    EXPECT_EQ(Kernel().ConsoleOutput(),
              "[oid:00a10001,prio:1] " + std::string(op.name) + " : Call() error -5\n");

    // The proxy stays resolved after a failed Call.
    Kernel().OnCall(sm, op.selector, fake::CallReply{Words({2, 0}), 0});
    EXPECT_EQ(op.run(proxy), 0) << op.name;
    // Both runs use one proxy, and the Reset at the top of the loop cleared earlier look-ups, so a
    // second look-up after the failure would show as 2.
    EXPECT_EQ(LookupsOf("OServiceManager"), 1) << op.name;
  }
}

TEST(ServiceManagerProxy, TheCallErrorLineGoesToTheLoggerWhenThereIsOne) {
  const OID sm = Kernel().AddObject("OServiceManager");
  const OID logger = Kernel().AddObject("OSystemLogger");
  Kernel().FailCall(sm, 4, -3);
  OServiceManagerProxy proxy;

  EXPECT_EQ(proxy.RegisterServiceEntry({kSelf, 6}, "N"), 2);

  const auto logged = Kernel().MessagesTo(logger, 4);
  ASSERT_EQ(logged.size(), 1u);
  // The log record is three words, 12, the sender and the priority, with the text from byte 12 and
  // zeros up to 256 bytes. Unlike the console form, the text has no prefix and no newline.
  Bytes expected = Words({12, kSelf, 1});
  const std::string text = "OServiceManagerProxy::RegisterServiceEntry() : Call() error -3";
  expected.insert(expected.end(), text.begin(), text.end());
  expected.resize(256, 0);
  EXPECT_EQ(logged[0].bytes, expected);
  EXPECT_EQ(Kernel().ConsoleOutput(), "");
}

TEST(ServiceManagerProxy, NotFoundReturns29SendsNothingAndLooksAgainNextTime) {
  OServiceManagerProxy proxy;
  EXPECT_EQ(proxy.RegisterServiceEntry({kSelf, 6}, "A.B.C.O"), 29);
  EXPECT_EQ(proxy.Connect(), 29);
  EXPECT_TRUE(Kernel().Messages().empty());
  EXPECT_EQ(proxy.Oid(), kNoOID);
  // Each of the two operations tried its own look-up; a failure is not remembered.
  EXPECT_EQ(LookupsOf("OServiceManager"), 2);

  const OID sm = Kernel().AddObject("OServiceManager");
  Kernel().OnCall(sm, 5, fake::CallReply{Words({2, 0}), 0});
  // This third look-up is the first to succeed, so the total has to stay at 3 to the end of the
  // test.
  EXPECT_EQ(proxy.CleanUpServiceEntriesOf(kSelf), 0);
  EXPECT_EQ(proxy.Oid(), sm);
  ASSERT_EQ(Kernel().MessagesTo(sm, 5).size(), 1u);

  // Once found, never looked up again, even when the Call then fails.
  Kernel().RemoveObject("OServiceManager");
  // The status tells the two failures apart: 29 would mean the look-up failed, while 2 means the
  // Call to the remembered OID failed. The message is still recorded for that OID.
  EXPECT_EQ(proxy.Disconnect(), 2);
  EXPECT_EQ(proxy.Oid(), sm);
  EXPECT_EQ(LookupsOf("OServiceManager"), 3);
  EXPECT_EQ(Kernel().MessagesTo(sm, 7).size(), 1u);
}

TEST(ServiceManagerProxy, LookupFailureWhileFoundOnceResetsTheOid) {
  OServiceManagerProxy proxy;
  const OID sm = Kernel().AddObject("OServiceManager");
  EXPECT_EQ(proxy.LookupSystemObject(), 0);
  EXPECT_EQ(proxy.Oid(), sm);
  Kernel().RemoveObject("OServiceManager");
  // Calling the look-up directly asks the kernel again even when the proxy is already resolved,
  // and a failure drops the old OID. The operations, by contrast, keep using an OID once they have
  // it.
  EXPECT_EQ(proxy.LookupSystemObject(), 29);
  EXPECT_EQ(proxy.Oid(), kNoOID);
}

TEST(ServiceManagerProxy, ServiceNamesUpTo127CharactersFitTheField) {
  const OID sm = Kernel().AddObject("OServiceManager");
  struct Case {
    size_t length;
    bool sent;
  };
  // The field has 128 bytes and needs one for the terminator: 127 + 1 fits exactly, while 128
  // leaves no room. An empty name is accepted and sent as all zeros.
  const Case cases[] = {{0, true}, {127, true}, {128, false}, {200, false}};
  for (const Case& c : cases) {
    Kernel().Reset();
    Kernel().OnCall(sm, 4, fake::CallReply{Words({2, 0}), 0});
    OServiceManagerProxy proxy;
    const std::string name(c.length, 'n');
    const OStatus status = proxy.RegisterServiceEntry({kSelf, 4}, name.c_str());
    const auto sent = Kernel().MessagesTo(sm, 4);
    if (c.sent) {
      EXPECT_EQ(status, 0) << c.length;
      ASSERT_EQ(sent.size(), 1u) << c.length;
      EXPECT_EQ(sent[0].bytes, RegisterBytes(kSelf, 4, name)) << c.length;
      EXPECT_EQ(sent[0].bytes[12 + c.length], 0) << "terminator";
    } else {
      // Refused whole: a cut name would register a service nobody asked for.
      EXPECT_EQ(status, kServiceNameTooLong) << c.length;
      EXPECT_TRUE(sent.empty()) << c.length;
      // No look-up is made either, so the length is checked before the proxy is resolved, and the
      // caller gets this status even if the service manager is absent.
      EXPECT_EQ(LookupsOf("OServiceManager"), 0) << c.length;
    }
  }
  // A null name gets the same status as one that is too long, and must be caught before its length
  // is measured.
  OServiceManagerProxy proxy;
  EXPECT_EQ(proxy.RegisterServiceEntry({kSelf, 4}, nullptr), kServiceNameTooLong);
}

TEST(ServiceManagerProxy, A127CharacterNameEndsInTheLastByte) {
  const OID sm = Kernel().AddObject("OServiceManager");
  OServiceManagerProxy proxy;
  const std::string name(127, 'x');
  // The status is ignored because no reply is set up; only the bytes sent matter. The name starts
  // at byte 12, so its 127 characters fill bytes 12 to 138 and the terminator lands at 139.
  proxy.RegisterServiceEntry({kSelf, 6}, name.c_str());
  const auto sent = Kernel().MessagesTo(sm, 4);
  ASSERT_EQ(sent.size(), 1u);
  ASSERT_EQ(sent[0].bytes.size(), 140u);
  EXPECT_EQ(sent[0].bytes[138], 'x');
  EXPECT_EQ(sent[0].bytes[139], 0);
}

TEST(ObjectManagerProxy, LookupTargetsEntry4OrFallsBackToNone) {
  OObjectManagerProxy proxy;
  EXPECT_EQ(proxy.Target(), (ServiceEntry{kNoOID, kNoSelector}));
  EXPECT_EQ(proxy.LookupSystemObject(), 29);
  EXPECT_EQ(proxy.Target(), (ServiceEntry{kNoOID, kNoSelector}));

  const OID om = Kernel().AddObject("OObjectManager");
  EXPECT_EQ(proxy.LookupSystemObject(), 0);
  EXPECT_EQ(proxy.Target(), (ServiceEntry{om, 4}));

  // Takes the object away after a success, so the next look-up must put back both halves of the
  // target. Keeping the old OID or selector 4 would leave a half-valid entry.
  Kernel().RemoveObject("OObjectManager");
  EXPECT_EQ(proxy.LookupSystemObject(), 29);
  EXPECT_EQ(proxy.Target(), (ServiceEntry{kNoOID, kNoSelector}));
  EXPECT_TRUE(Kernel().Messages().empty());
}

TEST(StatusReply, RecordMatchesItsBytes) {
  // The default status is 1, which is what a caller sees when the peer writes nothing. The second
  // record shows the sign: -2 becomes FE FF FF FF.
  EXPECT_EQ(fake::BytesOf(StatusReply{}), Bytes({2, 0, 0, 0, 1, 0, 0, 0}));
  EXPECT_EQ(fake::BytesOf(StatusReply{2, -2}), Bytes({2, 0, 0, 0, 0xFE, 0xFF, 0xFF, 0xFF}));
}

TEST(ServiceManagerRecords, RequestsMatchTheirBytes) {
  // The braces zero the whole name field, so setting one character gives a terminated name. The
  // OID has four different bytes, so a wrong byte order cannot pass.
  RegisterServiceEntryRequest reg{};
  reg.recordCode = 9;
  reg.oid = 0x01020304;
  reg.selector = 6;
  reg.name[0] = 'S';
  Bytes expected = {9, 0, 0, 0, 4, 3, 2, 1, 6, 0, 0, 0, 'S'};
  expected.resize(140, 0);
  EXPECT_EQ(fake::BytesOf(reg), expected);
  EXPECT_EQ(fake::BytesOf(CleanUpServiceEntriesRequest{4, 0xAABBCCDD}),
            Bytes({4, 0, 0, 0, 0xDD, 0xCC, 0xBB, 0xAA}));
  EXPECT_EQ(fake::BytesOf(ServiceManagerBareRequest{0}), Bytes({0, 0, 0, 0}));
}

}  // namespace
