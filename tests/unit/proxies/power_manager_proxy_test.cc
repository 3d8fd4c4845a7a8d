// The power manager proxy, through the fake kernel.
#include "proxies/power_manager_proxy.h"

#include <gtest/gtest.h>

#include <array>

#include "testkit/fake_kernel.h"

namespace {

using fake::Bytes;
using fake::Kernel;
using fake::Words;

// The selector expected at each index of the proxy's table. The order is not numeric: 30 sits at
// index 6, 31 at index 12 and 34 at the end, so an index must not be turned into a selector by
// adding 4. Index 3 holds 7, the selector the flag tests expect.
constexpr std::array<Selector, 25> kSelectors = {4,  5,  6,  7,  8,  9,  30, 10, 11, 12, 13, 14, 31,
                                                 15, 20, 21, 16, 17, 22, 23, 18, 19, 24, 25, 34};

void ExpectAllUnset(const OPowerManagerProxy& proxy) {
  for (size_t i = 0; i < 25; ++i) {
    EXPECT_EQ(proxy.Entries()[i], (ServiceEntry{kNoOID, kNoSelector})) << "entry " << i;
  }
}

// A resolved table carries one OID in every entry and differs only in the selectors, so an entry
// left out by the look-up fails here with its index.
void ExpectTable(const OPowerManagerProxy& proxy, OID pm) {
  for (size_t i = 0; i < 25; ++i) {
    EXPECT_EQ(proxy.Entries()[i], (ServiceEntry{pm, kSelectors[i]})) << "entry " << i;
  }
}

TEST(PowerManagerProxy, SendsTheFlagAsOneByteAtOffset4ToEntry3) {
  const OID pm = Kernel().AddObject("OPowerManager");
  Kernel().Reset();
  OPowerManagerProxy proxy;
  EXPECT_TRUE(Kernel().Calls().empty()) << "building the proxy makes no kernel call";
  ExpectAllUnset(proxy);

  Kernel().OnCall(pm, 7, fake::CallReply{Words({2, 0}), 0});
  EXPECT_EQ(proxy.SetPowerManagerFlag(0xA5), 0);

  ASSERT_EQ(Kernel().Messages().size(), 1u);
  const fake::Message& sent = Kernel().Messages()[0];
  EXPECT_EQ(sent.transfer, fake::Transfer::kCall);
  EXPECT_EQ(sent.to, pm);
  EXPECT_EQ(sent.selector, 7);
  // Little-endian 0x0407 is 1031, the record code. The flag takes byte 4 alone, and the three
  // bytes after it must be zero.
  EXPECT_EQ(sent.bytes, (Bytes{0x07, 0x04, 0, 0, 0xA5, 0, 0, 0}));
  EXPECT_EQ(Kernel().Calls().back().args[5], 8u) << "an 8-byte reply buffer";
  ExpectTable(proxy, pm);
}

TEST(PowerManagerProxy, StatusIsThePeersPresetTo1And2WhenTheCallFails) {
  struct Case {
    Bytes reply;
    int32_t callStatus;
    OStatus expected;
  };
  // An empty reply leaves the preset 1 in place. In the last case the reply says 0, but the Call
  // status -5 wins and gives 2.
  const Case cases[] = {
      {Words({2, 0}), 0, 0}, {Words({2, 5}), 0, 5}, {{}, 0, 1}, {Words({2, 0}), -5, 2}};
  const OID pm = Kernel().AddObject("OPowerManager");
  OPowerManagerProxy proxy;
  for (const Case& c : cases) {
    Kernel().OnCall(pm, 7, fake::CallReply{c.reply, c.callStatus});
    EXPECT_EQ(proxy.SetPowerManagerFlag(1), c.expected) << c.callStatus;
  }
  // A failed Call leaves the proxy resolved.
  ExpectTable(proxy, pm);
  EXPECT_EQ(Kernel().CountSlot(VIZEZ_SLOT_FIND_OBJECT), 1);
}

TEST(PowerManagerProxy, NotFoundReturns6SendsNothingKeepsTheTableUnsetAndRetries) {
  OPowerManagerProxy proxy;
  EXPECT_EQ(proxy.SetPowerManagerFlag(1), 6);
  EXPECT_TRUE(Kernel().Messages().empty());
  ExpectAllUnset(proxy);

  // The object appears only now, so the same proxy has to look again: one failed look-up and one
  // that succeeds make the 2 counted below.
  const OID pm = Kernel().AddObject("OPowerManager");
  Kernel().OnCall(pm, 7, fake::CallReply{Words({2, 0}), 0});
  EXPECT_EQ(proxy.SetPowerManagerFlag(1), 0);
  EXPECT_EQ(Kernel().CountSlot(VIZEZ_SLOT_FIND_OBJECT), 2);
  ExpectTable(proxy, pm);

  // A look-up that fails later clears the whole table again.
  Kernel().RemoveObject("OPowerManager");
  EXPECT_EQ(proxy.LookupSystemObject(), 6);
  ExpectAllUnset(proxy);
}

TEST(PowerManagerProxy, TheNamespaceFunctionUsesOneProxyBuiltAtFirstUse) {
  // The shared proxy outlives a single call, so this holds only while nothing earlier in the
  // process has resolved it.
  ExpectAllUnset(VIZEZ::PowerManager());
  const OID pm = Kernel().AddObject("OPowerManager");
  Kernel().OnCall(pm, 7, fake::CallReply{Words({2, 0}), 0});
  EXPECT_EQ(VIZEZ::SetPowerManagerFlag(1), 0);
  EXPECT_EQ(VIZEZ::SetPowerManagerFlag(1), 0);
  EXPECT_EQ(Kernel().CountSlot(VIZEZ_SLOT_FIND_OBJECT), 1);
  const auto sent = Kernel().MessagesTo(pm, 7);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].bytes, Words({1031, 1}));
  ExpectTable(VIZEZ::PowerManager(), pm);
}

}  // namespace
