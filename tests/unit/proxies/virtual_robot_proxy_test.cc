// The virtual robot proxy, through the fake kernel.
#include "proxies/virtual_robot_proxy.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "proxies/request_handle_pool.h"
#include "testkit/fake_kernel.h"

namespace {

using fake::Bytes;
using fake::Kernel;
using fake::Words;

// The entry that the sends pass along. Its two values differ, so swapping the oid and the selector
// in a record would fail the byte comparison.
constexpr ServiceEntry kEntry{0x00A10001, 12};
// Tells "left alone" from the values the proxy itself writes: -1 when it refuses a request and 0
// when a send fails.
constexpr int32_t kUntouched = 0x5EED;

// Keeps the bit pattern, so U(-7) is 0xFFFFFFF9. Without it a signed variable in a braced list of
// uint32_t would be a narrowing error.
uint32_t U(int32_t v) {
  return static_cast<uint32_t>(v);
}

// Counts from the gate calls recorded since the last Reset, so the tests can tell a kept OID from
// a repeated lookup.
int LookupsOfVirtualRobot() {
  int count = 0;
  for (const fake::GateCall& c : Kernel().Calls()) {
    // The slot is tested first because args[0] may be read as a string only for this kind of call.
    // Wrapping the name in std::string makes == compare the text, not the pointers.
    if (c.slot == VIZEZ_SLOT_FIND_OBJECT &&
        reinterpret_cast<const char*>(c.args[0]) == std::string("OVirtualRobot")) {
      ++count;
    }
  }
  return count;
}

// The handles of the object's pool, in the order it first hands them out.
int32_t PoolHandle(int i) {
  // Handle i is the low 32 bits of the pool's address plus i: with the pool at 0x1000, handle 17
  // would be 0x1011. The order holds only while nothing has been given back.
  const auto base = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(&requestHandlePool));
  return static_cast<int32_t>(base + static_cast<uint32_t>(i));
}

// Works on its own copy, so the result has to be assigned; the caller's first argument stays as it
// was.
Bytes Append(Bytes bytes, const Bytes& more) {
  bytes.insert(bytes.end(), more.begin(), more.end());
  return bytes;
}

// One code word and a 128-byte text field make 132 bytes. The zero fill also ends the text, which
// is why 127 characters is the longest locator this can describe.
Bytes OpenRequest(const std::string& locator) {
  Bytes bytes = Words({1024});
  bytes.insert(bytes.end(), locator.begin(), locator.end());
  bytes.resize(132, 0);
  return bytes;
}

// The high digit tells the item and the low digit the word, so 0x23 in a failed comparison is the
// third word of the second item.
const VirtualRobotItem kItems[2] = {{{0x11, 0x12, 0x13, 0x14}}, {{0x21, 0x22, 0x23, 0x24}}};

// The record keeps its full size whatever the count: 5 header words and 8 slots of 4 words, 148
// bytes. The count must not exceed 2 here, since kItems has no more to copy.
Bytes ItemListBytes(int32_t handle, uint32_t count) {
  Bytes bytes = Words({1026, kEntry.oid, U(kEntry.selector), U(handle), count});
  for (uint32_t i = 0; i < 8; ++i) {
    // Slots past the count are expected to hold 1, 0, 0, 0 and not zeros. With count 1, one real
    // item is followed by seven of these.
    const VirtualRobotItem& item = i < count ? kItems[i] : VirtualRobotItem{{1, 0, 0, 0}};
    bytes = Append(bytes, Words({item.word[0], item.word[1], item.word[2], item.word[3]}));
  }
  return bytes;
}

// The callers pass 8 header words, 32 bytes, which leaves 192 for data. "abc" is therefore
// followed by 189 zero bytes.
Bytes DataBytes(std::initializer_list<uint32_t> header, const std::string& data) {
  Bytes bytes = Words(header);
  bytes.insert(bytes.end(), data.begin(), data.end());
  bytes.resize(224, 0);
  return bytes;
}

// Every operation with a kernel call: how to run it and what it must send.
// Outputs go to the test's variables so that a case can check they stay.
struct Outputs {
  int32_t primitive = kUntouched;
  int32_t handle = kUntouched;
  uint8_t out[8] = {0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA};
};

struct Operation {
  const char* name;
  fake::Transfer transfer;
  Selector selector;
  uint32_t replySize;  // the reply buffer a Call offers
  std::function<OStatus(OVirtualRobotProxy&, Outputs&)> run;
  // Must run after run() and on the same Outputs: a send's record contains the handle, which is
  // known only once the pool has given it out.
  std::function<Bytes(const Outputs&)> request;
};

// Three Calls and four sends, covering selectors 4 to 10. The item lists use counts 2, 1 and 0, so
// the filling of unused slots is checked at each step.
std::vector<Operation> Operations() {
  using fake::Transfer;
  return {
      {"OpenPrimitive", Transfer::kCall, 4, 12,
       [](OVirtualRobotProxy& p, Outputs& o) {
         return p.OpenPrimitive("PRM:/r1/c1-Joint2:11", &o.primitive);
       },
       [](const Outputs&) { return OpenRequest("PRM:/r1/c1-Joint2:11"); }},
      {"CallPrimitiveRecord", Transfer::kCall, 5, 8,
       [](OVirtualRobotProxy& p, Outputs&) { return p.CallPrimitiveRecord(-7); },
       [](const Outputs&) {
         return Words({1025, 1, U(-7)});
       }},
      {"SendItemList6", Transfer::kSend, 6, 0,
       [](OVirtualRobotProxy& p, Outputs& o) {
         return p.SendItemList6(kItems, 2, &kEntry, &o.handle);
       },
       [](const Outputs& o) { return ItemListBytes(o.handle, 2); }},
      {"SendItemList7", Transfer::kSend, 7, 0,
       [](OVirtualRobotProxy& p, Outputs& o) {
         return p.SendItemList7(kItems, 1, &kEntry, &o.handle);
       },
       [](const Outputs& o) { return ItemListBytes(o.handle, 1); }},
      {"SendItemList8", Transfer::kSend, 8, 0,
       [](OVirtualRobotProxy& p, Outputs& o) {
         // A null list is accepted because the count is 0; the same null with count 1 is refused
         // as a bad argument.
         return p.SendItemList8(nullptr, 0, &kEntry, &o.handle);
       },
       [](const Outputs& o) { return ItemListBytes(o.handle, 0); }},
      {"CallDataRecord", Transfer::kCall, 9, 224,
       [](OVirtualRobotProxy& p, Outputs& o) {
         return p.CallDataRecord(5, "abc", 3, o.out, sizeof o.out);
       },
       [](const Outputs&) {
         // Where SendDataRecord carries the entry and the handle, this record holds -1, -1 and 0.
         // The 3 is the data length.
         return DataBytes({1027, 1, 5, U(-1), U(-1), 0, 3, 0}, "abc");
       }},
      {"SendDataRecord", Transfer::kSend, 10, 0,
       [](OVirtualRobotProxy& p, Outputs& o) {
         return p.SendDataRecord(-9, "hello", 5, &kEntry, &o.handle);
       },
       [](const Outputs& o) {
         return DataBytes({1027, 1, U(-9), kEntry.oid, U(kEntry.selector), U(o.handle), 5, 0},
                          "hello");
       }},
  };
}

// The object is registered once, before the loop, so the test relies on Reset clearing the
// recorded traffic but keeping the object.
TEST(VirtualRobotProxy, EachOperationSendsItsExactRecord) {
  const OID vr = Kernel().AddObject("OVirtualRobot");
  // Counts only the sends, because a Call takes no handle. It doubles as the index of the next
  // expected handle, which needs a pool that has handed out nothing before this test.
  int sends = 0;
  for (const Operation& op : Operations()) {
    Kernel().Reset();
    OVirtualRobotProxy proxy;
    Outputs outputs;
    const OStatus status = op.run(proxy, outputs);

    // An ASSERT, since the next line reads element 0.
    ASSERT_EQ(Kernel().Messages().size(), 1u) << op.name;
    const fake::Message& sent = Kernel().Messages()[0];
    EXPECT_EQ(sent.transfer, op.transfer) << op.name;
    EXPECT_EQ(sent.to, vr) << op.name;
    EXPECT_EQ(sent.selector, op.selector) << op.name;
    EXPECT_EQ(sent.bytes, op.request(outputs)) << op.name;
    if (op.transfer == fake::Transfer::kCall) {
      // The Call has to be the last kernel call of the operation, or back() would describe another
      // one. args[5] is the size of the reply buffer.
      EXPECT_EQ(Kernel().Calls().back().args[5], op.replySize) << op.name;
      EXPECT_EQ(status, 1) << op.name << ": the peer wrote nothing";
    } else {
      EXPECT_EQ(status, 0) << op.name;
      // Each send keeps its handle: the pool hands out the next one.
      EXPECT_EQ(outputs.handle, PoolHandle(sends++)) << op.name;
    }
  }
  // The kernel's Reset does not refill the pool, so the four sends leave 28 free.
  EXPECT_EQ(requestHandlePool.FreeCount(), 32 - sends);
}

// A failed lookup is not remembered: each run looks again, and the same proxy works as soon as the
// object exists. Unlike a refused argument, it leaves the outputs as they were.
TEST(VirtualRobotProxy, NotFoundReturns6SendsAndWritesNothingAndLooksAgainNextTime) {
  for (const Operation& op : Operations()) {
    Kernel().Reset();
    // Needed in each round because the previous one added the object again further down.
    Kernel().RemoveObject("OVirtualRobot");
    OVirtualRobotProxy proxy;
    Outputs outputs;
    EXPECT_EQ(op.run(proxy, outputs), 6) << op.name;
    EXPECT_EQ(op.run(proxy, outputs), 6) << op.name;
    EXPECT_TRUE(Kernel().Messages().empty()) << op.name;
    EXPECT_EQ(outputs.primitive, kUntouched) << op.name;
    EXPECT_EQ(outputs.handle, kUntouched) << op.name;
    EXPECT_EQ(outputs.out[0], 0xAA) << op.name;
    EXPECT_EQ(requestHandlePool.FreeCount(), 32) << op.name;
    EXPECT_EQ(proxy.Oid(), kNoOID) << op.name;

    const OID vr = Kernel().AddObject("OVirtualRobot");
    op.run(proxy, outputs);
    EXPECT_EQ(Kernel().Messages().size(), 1u) << op.name;
    EXPECT_EQ(proxy.Oid(), vr) << op.name;
    // Two failed lookups and the one that succeeded.
    EXPECT_EQ(LookupsOfVirtualRobot(), 3) << op.name;
    // Returns the handle so that the next round again finds 32 free.
    if (op.transfer == fake::Transfer::kSend) proxy.ReleaseHandle(outputs.handle);
  }
}

TEST(VirtualRobotProxy, OpenPrimitiveSetsTheIdentifierOnlyOnSuccess) {
  struct Case {
    const char* what;
    Bytes reply;
    int32_t callStatus;
    OStatus expected;
    int32_t primitive;
  };
  // The refused and failed replies also carry 0x42, so copying the third word without checking
  // both statuses would show up as 0x42 instead of -1. A reply cut after its first word leaves the
  // status at the preset 1, and a failed Call gives 2 even though its reply says 0.
  const Case cases[] = {
      {"success", Words({1025, 0, 0x42}), 0, 0, 0x42},
      {"refused", Words({1025, 7, 0x42}), 0, 7, -1},
      {"status left at its preset", Words({1025}), 0, 1, -1},
      {"nothing written", {}, 0, 1, -1},
      {"Call failed", Words({1025, 0, 0x42}), -5, 2, -1},
  };
  const OID vr = Kernel().AddObject("OVirtualRobot");
  for (const Case& c : cases) {
    Kernel().Reset();
    Kernel().OnCall(vr, 4, fake::CallReply{c.reply, c.callStatus});
    OVirtualRobotProxy proxy;
    int32_t primitive = kUntouched;
    EXPECT_EQ(proxy.OpenPrimitive("PRM:/r1/c1/c2/c3/i1-FbkImageSensor:F1", &primitive), c.expected)
        << c.what;
    EXPECT_EQ(primitive, c.primitive) << c.what;
    // One request in each case: a refusal or a failed Call is not retried.
    EXPECT_EQ(Kernel().MessagesTo(vr, 4).size(), 1u) << c.what;
  }
}

TEST(VirtualRobotProxy, LocatorsUpTo127CharactersFitTheRequest) {
  struct Case {
    const char* what;
    std::string locator;
    bool null;
    bool sent;
  };
  const Case cases[] = {
      {"empty", "", false, true},
      {"127 characters", std::string(127, 'L'), false, true},
      {"128 characters", std::string(128, 'L'), false, false},
      {"300 characters", std::string(300, 'L'), false, false},
      {"null", "", true, false},
  };
  const OID vr = Kernel().AddObject("OVirtualRobot");
  for (const Case& c : cases) {
    Kernel().Reset();
    // The peer would accept anything, so a refusal below can come only from the proxy.
    Kernel().OnCall(vr, 4, fake::CallReply{Words({1025, 0, 3}), 0});
    OVirtualRobotProxy proxy;
    int32_t primitive = kUntouched;
    // A std::string cannot stand for a null pointer, hence the separate flag.
    const OStatus status = proxy.OpenPrimitive(c.null ? nullptr : c.locator.c_str(), &primitive);
    const auto sent = Kernel().MessagesTo(vr, 4);
    if (c.sent) {
      EXPECT_EQ(status, 0) << c.what;
      EXPECT_EQ(primitive, 3) << c.what;
      ASSERT_EQ(sent.size(), 1u) << c.what;
      EXPECT_EQ(sent[0].bytes, OpenRequest(c.locator)) << c.what;
    } else {
      // Refused whole: a cut locator would name another primitive.
      EXPECT_EQ(status, kVirtualRobotBadArgument) << c.what;
      EXPECT_EQ(primitive, -1) << c.what;
      EXPECT_TRUE(sent.empty()) << c.what;
    }
  }
}

TEST(VirtualRobotProxy, CallPrimitiveRecordReturnsThePeersStatus) {
  struct Case {
    Bytes reply;
    int32_t callStatus;
    OStatus expected;
  };
  // The second word is the peer's status. An empty reply leaves the preset 1, and the failed Call
  // gives 2 despite the 0 in its reply.
  const Case cases[] = {
      {Words({2, 0}), 0, 0}, {Words({2, 21}), 0, 21}, {{}, 0, 1}, {Words({2, 0}), -5, 2}};
  const OID vr = Kernel().AddObject("OVirtualRobot");
  // One proxy and no Reset between cases, so the lookup count at the end covers all four Calls.
  OVirtualRobotProxy proxy;
  for (const Case& c : cases) {
    Kernel().OnCall(vr, 5, fake::CallReply{c.reply, c.callStatus});
    EXPECT_EQ(proxy.CallPrimitiveRecord(3), c.expected) << c.callStatus;
  }
  // Resolved once, even though a Call failed.
  EXPECT_EQ(LookupsOfVirtualRobot(), 1);
}

// The free function works through one shared proxy, the one VirtualRobot() returns. This test
// needs that proxy to have no OID yet, or the first call would not return 6.
TEST(VirtualRobotProxy, TheFirstOpenPrimitiveBuildsTheProxyAndRetriesAFailedLookup) {
  Kernel().Reset();
  OVirtualRobotProxy local;
  EXPECT_TRUE(Kernel().Calls().empty()) << "building a proxy makes no kernel call";

  int32_t primitive = kUntouched;
  EXPECT_EQ(VIZEZ::OpenPrimitive("PRM:/a", &primitive), 6);
  EXPECT_EQ(primitive, kUntouched);
  EXPECT_EQ(VIZEZ::VirtualRobot().Oid(), kNoOID);

  const OID vr = Kernel().AddObject("OVirtualRobot");
  Kernel().OnCall(vr, 4, fake::CallReply{Words({1025, 0, 0x77}), 0});
  EXPECT_EQ(VIZEZ::OpenPrimitive("PRM:/a", &primitive), 0);
  EXPECT_EQ(primitive, 0x77);
  EXPECT_EQ(VIZEZ::OpenPrimitive("PRM:/b", &primitive), 0);
  EXPECT_EQ(VIZEZ::VirtualRobot().Oid(), vr);
  // One lookup failed and one succeeded; "PRM:/b" used the kept OID. Oid() only reports, otherwise
  // the check made while the object was absent would have added a third.
  EXPECT_EQ(LookupsOfVirtualRobot(), 2);
  EXPECT_EQ(Kernel().MessagesTo(vr, 4).size(), 2u);
  // Each proxy keeps its own OID, so resolving the shared one leaves this one empty.
  EXPECT_EQ(local.Oid(), kNoOID);
}

// The sends that take a handle, by name.
struct Send {
  const char* name;
  std::function<OStatus(OVirtualRobotProxy&, int32_t*)> run;
};
// Wraps each send with arguments that are valid, leaving the handle and the kernel's answer as the
// only things a test varies.
std::vector<Send> Sends() {
  return {
      {"SendItemList6",
       [](OVirtualRobotProxy& p, int32_t* h) { return p.SendItemList6(kItems, 2, &kEntry, h); }},
      {"SendItemList7",
       [](OVirtualRobotProxy& p, int32_t* h) { return p.SendItemList7(kItems, 2, &kEntry, h); }},
      {"SendItemList8",
       [](OVirtualRobotProxy& p, int32_t* h) { return p.SendItemList8(kItems, 2, &kEntry, h); }},
      {"SendDataRecord",
       [](OVirtualRobotProxy& p, int32_t* h) { return p.SendDataRecord(1, "x", 1, &kEntry, h); }},
  };
}

TEST(VirtualRobotProxy, ThirtyTwoSendsTakeEveryHandleAndTheThirtyThirdGets10) {
  Kernel().AddObject("OVirtualRobot");
  OVirtualRobotProxy proxy;
  const std::vector<Send> sends = Sends();
  for (int i = 0; i < 32; ++i) {
    int32_t handle = kUntouched;
    // Takes the four sends in turn, 0, 1, 2, 3, 0 and so on, 8 times each. The handles still run
    // from 0 to 31 without a gap, which shows that all the sends draw on one pool.
    ASSERT_EQ(sends[i % sends.size()].run(proxy, &handle), 0) << i;
    EXPECT_EQ(handle, PoolHandle(i)) << i;
  }
  for (const Send& send : sends) {
    int32_t handle = kUntouched;
    EXPECT_EQ(send.run(proxy, &handle), kVirtualRobotNoFreeHandle) << send.name;
    EXPECT_EQ(handle, -1) << send.name;
  }
  // The four refused sends reached no peer, so the total stays at 32.
  EXPECT_EQ(Kernel().Messages().size(), 32u);

  // A handle given back is the next one handed out.
  EXPECT_EQ(proxy.ReleaseHandle(PoolHandle(17)), 0);
  int32_t handle = kUntouched;
  // Handle 17 is the only free one here, so it must come next. With others free it would wait
  // behind them, as the failed-send test shows.
  EXPECT_EQ(sends[0].run(proxy, &handle), 0);
  EXPECT_EQ(handle, PoolHandle(17));
}

// The kernel's -4 is not passed on; the caller sees 2. The handle output becomes 0, which differs
// from the -1 of a refused argument or an empty pool.
TEST(VirtualRobotProxy, AFailedSendReturns2WithHandle0AndGivesTheHandleBack) {
  Kernel().AddObject("OVirtualRobot");
  OVirtualRobotProxy proxy;
  int next = 0;
  for (const Send& send : Sends()) {
    Kernel().FailSend(-4);
    int32_t handle = kUntouched;
    EXPECT_EQ(send.run(proxy, &handle), kVirtualRobotCallFailed) << send.name;
    EXPECT_EQ(handle, 0) << send.name;
    EXPECT_EQ(requestHandlePool.FreeCount(), 32) << send.name;

    // The handle went to the back of the free list: the next send gets the
    // one after it.
    Kernel().FailSend(0);
    EXPECT_EQ(send.run(proxy, &handle), 0) << send.name;
    EXPECT_EQ(handle, PoolHandle(next + 1)) << send.name;
    EXPECT_EQ(proxy.ReleaseHandle(handle), 0) << send.name;
    // Each round uses two handles: the first takes 0 for the failed send and 1 for the good one,
    // the second takes 2 and 3. Both go to the back of the list, and four rounds end at 8, well
    // before it comes round.
    next += 2;
  }
}

TEST(VirtualRobotProxy, ReleasingAHandleTwiceReturns0Then4104) {
  Kernel().AddObject("OVirtualRobot");
  OVirtualRobotProxy proxy;
  int32_t handle = kUntouched;
  ASSERT_EQ(proxy.SendItemList6(kItems, 2, &kEntry, &handle), 0);
  // Taken after the send, so any difference at the end would come from the releases, which work on
  // the pool alone.
  const size_t callsBefore = Kernel().Calls().size();
  EXPECT_EQ(proxy.ReleaseHandle(handle), 0);
  EXPECT_EQ(proxy.ReleaseHandle(handle), 4104);
  EXPECT_EQ(proxy.ReleaseHandle(PoolHandle(5)), 4104) << "never handed out";
  EXPECT_EQ(proxy.ReleaseHandle(0), 4104);
  EXPECT_EQ(Kernel().Calls().size(), callsBefore) << "no kernel call";
  // The three rejected releases added nothing; a handle put in twice would have made this more
  // than 32.
  EXPECT_EQ(requestHandlePool.FreeCount(), 32);
}

TEST(VirtualRobotProxy, SendArgumentsThatDoNotFitTheRecordAreRefused) {
  Kernel().AddObject("OVirtualRobot");
  OVirtualRobotProxy proxy;
  // One more than the 8 slots of the record, just as 193 is one more than its 192 data bytes.
  VirtualRobotItem nine[9] = {};
  const std::string bytes193(193, 'd');
  struct Case {
    const char* what;
    std::function<OStatus(int32_t*)> run;
  };
  const Case cases[] = {
      {"9 items", [&](int32_t* h) { return proxy.SendItemList6(nine, 9, &kEntry, h); }},
      {"null items", [&](int32_t* h) { return proxy.SendItemList7(nullptr, 1, &kEntry, h); }},
      {"null entry", [&](int32_t* h) { return proxy.SendItemList8(kItems, 2, nullptr, h); }},
      {"193 data bytes",
       [&](int32_t* h) { return proxy.SendDataRecord(1, bytes193.data(), 193, &kEntry, h); }},
      {"null data", [&](int32_t* h) { return proxy.SendDataRecord(1, nullptr, 4, &kEntry, h); }},
      {"null entry", [&](int32_t* h) { return proxy.SendDataRecord(1, "x", 1, nullptr, h); }},
  };
  for (const Case& c : cases) {
    int32_t handle = kUntouched;
    EXPECT_EQ(c.run(&handle), kVirtualRobotBadArgument) << c.what;
    EXPECT_EQ(handle, -1) << c.what;
  }
  // Checked apart from the table, whose cases are given a real handle pointer.
  EXPECT_EQ(proxy.SendItemList6(kItems, 2, &kEntry, nullptr), kVirtualRobotBadArgument);
  // A null output with size 0 is allowed, so it is the length that is refused here.
  EXPECT_EQ(proxy.CallDataRecord(1, bytes193.data(), 193, nullptr, 0), kVirtualRobotBadArgument);
  EXPECT_TRUE(Kernel().Messages().empty());
  // No refusal may cost a handle, or bad arguments would slowly drain the pool.
  EXPECT_EQ(requestHandlePool.FreeCount(), 32);
}

TEST(VirtualRobotProxy, RecordsAtTheirLimitsFillEveryField) {
  const OID vr = Kernel().AddObject("OVirtualRobot");
  OVirtualRobotProxy proxy;
  VirtualRobotItem eight[8];
  // The first send gets handle 0 and the second handle 1. Both expected records name them
  // directly, since the second send overwrites the handle variable.
  Bytes expected = Words({1026, kEntry.oid, U(kEntry.selector), U(PoolHandle(0)), 8});
  for (uint32_t i = 0; i < 8; ++i) {
    // Each word of each item differs, the last ones with their high bits set: item 1 is 1, 101,
    // 201, 0xFFFFFFFE.
    eight[i] = {{i, i + 100, i + 200, 0xFFFFFFFF - i}};
    expected = Append(expected, Words({i, i + 100, i + 200, 0xFFFFFFFF - i}));
  }
  int32_t handle = kUntouched;
  ASSERT_EQ(proxy.SendItemList6(eight, 8, &kEntry, &handle), 0);

  const std::string data(192, 'z');
  ASSERT_EQ(proxy.SendDataRecord(2, data.data(), 192, &kEntry, &handle), 0);

  const auto items = Kernel().MessagesTo(vr, 6);
  ASSERT_EQ(items.size(), 1u);
  EXPECT_EQ(items[0].bytes, expected);
  const auto records = Kernel().MessagesTo(vr, 10);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(
      records[0].bytes,
      DataBytes({1027, 1, 2, kEntry.oid, U(kEntry.selector), U(PoolHandle(1)), 192, 0}, data));
}

// The number copied is the smaller of outSize and 192, even though the peer's status is 9. A
// failed Call copies nothing.
TEST(VirtualRobotProxy, CallDataRecordCopiesOutSizeReplyBytesWhateverTheStatus) {
  const OID vr = Kernel().AddObject("OVirtualRobot");
  std::string replyData;
  // Bytes run from 1 to 192, so a copy that starts at the wrong offset shows at once.
  for (int i = 0; i < 192; ++i) replyData.push_back(static_cast<char>(i + 1));
  struct Case {
    const char* what;
    bool nullOut;
    uint32_t outSize;
    int32_t callStatus;
    OStatus expected;
    size_t copied;
  };
  const Case cases[] = {
      {"4 bytes", false, 4, 0, 9, 4},
      {"the whole field", false, 192, 0, 9, 192},
      {"more than the field", false, 200, 0, 9, 192},
      {"outSize 0", false, 0, 0, 9, 0},
      {"null out", true, 16, 0, 9, 0},
      {"Call failed", false, 16, -5, 2, 0},
  };
  for (const Case& c : cases) {
    Kernel().OnCall(
        vr, 9, fake::CallReply{DataBytes({1027, 9, 0, 0, 0, 0, 192, 0}, replyData), c.callStatus});
    OVirtualRobotProxy proxy;
    // Larger than any outSize in the table, so a write past the limit lands in bytes that are
    // still checked.
    std::vector<uint8_t> out(256, 0xAA);
    EXPECT_EQ(proxy.CallDataRecord(1, "q", 1, c.nullOut ? nullptr : out.data(), c.outSize),
              c.expected)
        << c.what;
    for (size_t i = 0; i < out.size(); ++i) {
      const uint8_t want = i < c.copied ? static_cast<uint8_t>(i + 1) : 0xAA;
      ASSERT_EQ(out[i], want) << c.what << " byte " << i;
    }
  }
}

TEST(VirtualRobotProxy, CallDataRecordOffersAReplyPresetToItsDefaults) {
  const OID vr = Kernel().AddObject("OVirtualRobot");
  Bytes preset;
  // The handler runs while the Call is in progress, the moment to see the buffer before a reply
  // changes it. It copies the bytes because the buffer belongs to the Call.
  Kernel().OnCall(vr, 9, [&](const Bytes&) {
    const auto* reply = reinterpret_cast<const uint8_t*>(Kernel().Calls().back().args[4]);
    preset.assign(reply, reply + 32);
    return fake::CallReply{{}, 0};
  });
  OVirtualRobotProxy proxy;
  uint8_t out[4] = {0xAA, 0xAA, 0xAA, 0xAA};
  // Null data with length 0 is accepted. The peer writes nothing, so the preset status, 1, comes
  // back as the result.
  EXPECT_EQ(proxy.CallDataRecord(1, nullptr, 0, out, sizeof out), 1);
  EXPECT_EQ(preset, Words({1027, 1, U(-1), U(-1), U(-1), 0, 0, 0}));
}

}  // namespace
