// Initialisation: the primitives the virtual robot lists are opened, the
// subject service is registered, and a bad listing is refused cleanly.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "publisher/sensor_publisher.h"
#include "tests/unit/publisher/publisher_harness.h"

namespace publisher_test {
namespace {

using fake::Bytes;
using fake::Kernel;
using fake::Transfer;
using fake::Words;

// Builds an open request as the publisher must send it: the word 1024, then the locator in a
// 128-byte field from byte 4. The resize comes before the copy so the field exists and its tail is
// zero. Requests are compared byte for byte, so leftover bytes after the NUL would fail the test.
// A locator may have at most 127 characters here.
Bytes OpenRequestBytes(const std::string& locator) {
  Bytes bytes = Words({1024});
  bytes.resize(132, 0);
  std::memcpy(bytes.data() + 4, locator.c_str(), locator.size() + 1);
  return bytes;
}

// Three words fill bytes 0 to 11, and the name follows in a 128-byte field padded with zeros to
// 140 bytes. The name must leave room for its NUL.
Bytes RegisterRequestBytes(OID oid, Selector selector, const std::string& name) {
  Bytes bytes = Words({9, oid, static_cast<uint32_t>(selector)});
  bytes.resize(140, 0);
  std::memcpy(bytes.data() + 12, name.c_str(), name.size() + 1);
  return bytes;
}

// Compares the whole message log with a hand-built list, so an extra, missing or reordered message
// fails as surely as a wrong one.
TEST(PublisherInit, ListsEveryLocatorPageByPageOpensEachThenRegistersTheSubjectService) {
  PublisherHarness h;
  h.locators = TestLocators(20);  // two pages: 16 and 4
  h.Prologue();
  const fake::Delivery init = h.Init();

  ASSERT_EQ(init.replies.size(), 1u);
  // In order: a page, its opens, the next page, its opens, the registration,
  // the init reply.
  std::vector<fake::Message> expected;
  // The second word is the index of the first locator wanted, 0 for the first page and 16 for the
  // second.
  const auto list = [&](uint32_t first) {
    expected.push_back({Transfer::kCall, h.robot, 11, Words({0x5301, first})});
  };
  const auto open = [&](size_t i) {
    expected.push_back({Transfer::kCall, h.robot, 4, OpenRequestBytes(h.locators[i])});
  };
  list(0);
  for (size_t i = 0; i < 16; ++i) open(i);
  list(16);
  for (size_t i = 16; i < 20; ++i) open(i);
  expected.push_back(
      {Transfer::kCall, h.serviceManager, 4,
       RegisterRequestBytes(h.self, 4, "SensorPublisher.Sensor.OSensorFrameVectorData.S")});
  expected.push_back({Transfer::kReply, kNoOID, 0, Words({2, 0})});
  const std::vector<fake::Message>& sent = Kernel().Messages();
  // The sizes must agree before the loop, which indexes both lists by the same i.
  ASSERT_EQ(sent.size(), expected.size());
  for (size_t i = 0; i < sent.size(); ++i) {
    EXPECT_EQ(sent[i].transfer, expected[i].transfer) << i;
    EXPECT_EQ(sent[i].to, expected[i].to) << i;
    EXPECT_EQ(sent[i].selector, expected[i].selector) << i;
    EXPECT_EQ(sent[i].bytes, expected[i].bytes) << i;
  }

  ASSERT_EQ(applicationObject.PrimitiveCount(), 20u);
  for (uint32_t i = 0; i < 20; ++i) EXPECT_EQ(applicationObject.PrimitiveID(i), IdOf(i));
  EXPECT_EQ(applicationObject.Subject().ReadyEntry(), (ServiceEntry{h.self, 5}));
  EXPECT_EQ(Kernel().ConsoleOutput(), "");
}

// The pacing comes from the host flag and the connect form from the settings text, and the two do
// not influence each other.
TEST(PublisherInit, StartupBlockChoosesPacingAndConnectForm) {
  struct Case {
    uint32_t hostFlags;
    const char* arguments;
    SensorPublisher::Pacing pacing;
    SensorPublisher::ConnectForm form;
  };
  using P = SensorPublisher::Pacing;
  using F = SensorPublisher::ConnectForm;
  // Settings are separated by newlines, and the last needs none. The last row shows that a setting
  // must match as a whole: neither the value 10 nor the key xlegacy counts as legacy=1.
  const Case cases[] = {
      {0, nullptr, P::kRealTime, F::kCurrent},
      {VIZEZ_HOST_FLAG_VIRTUAL_CLOCK, nullptr, P::kVirtualClock, F::kCurrent},
      {0, "seed=4\nlegacy=1\n", P::kRealTime, F::kLegacy},
      {VIZEZ_HOST_FLAG_VIRTUAL_CLOCK, "legacy=1", P::kVirtualClock, F::kLegacy},
      {0, "legacy=0", P::kRealTime, F::kCurrent},
      {0, "legacy=10\nxlegacy=1", P::kRealTime, F::kCurrent},
  };
  for (const Case& c : cases) {
    PublisherHarness h;
    h.Prologue(c.hostFlags, c.arguments);
    h.Init();
    EXPECT_EQ(applicationObject.GetPacing(), c.pacing) << c.hostFlags;
    EXPECT_EQ(applicationObject.GetConnectForm(), c.form) << (c.arguments ? c.arguments : "null");
  }
}

TEST(PublisherInit, APrimitiveThatFailsToOpenIsReportedAndTheOthersStillOpen) {
  PublisherHarness h;
  // Status 5 reaches only the diagnostic; the init reply still carries status 0.
  h.failingLocators[h.locators[1]] = 5;
  h.Prologue();
  const fake::Delivery init = h.Init();

  EXPECT_EQ(init.replies.at(0), Words({2, 0}));
  EXPECT_EQ(h.RobotCalls(4).size(), 3u);
  EXPECT_EQ(applicationObject.PrimitiveID(0), IdOf(0));
  // The failed primitive keeps its place with the identifier -1, so index 2 still belongs to
  // locator 2.
  EXPECT_EQ(applicationObject.PrimitiveID(1), -1);
  EXPECT_EQ(applicationObject.PrimitiveID(2), IdOf(2));
  EXPECT_EQ(Kernel().ConsoleOutput(),
            "Error ! SensorPublisher::OpenPrimitives()\n"
            "\tVIZEZ::OpenPrimitive(PRM:/test/p1-Sensor:1) failed[5]\n");
}

// A listing that breaks its rules stops the listing: what came before stays
// opened, nothing of the bad reply is opened, the failure is the init
// reply's status, and the service is registered all the same.
TEST(PublisherInit, ABadListingIsRefusedWithoutOpeningItsLocators) {
  // The header of a listing reply is four words, 16 bytes, ahead of the locators.
  const auto header = [](uint32_t code, uint32_t status, uint32_t total, uint32_t count) {
    return Words({code, status, total, count});
  };
  // Appends count fields of 128 bytes. With fill 0 they read L0, L1 and so on, padded with zeros;
  // any other fill overwrites the whole field, so no NUL is left in it.
  const auto withLocators = [](Bytes bytes, uint32_t count, char fill) {
    for (uint32_t i = 0; i < count; ++i) {
      Bytes field(128, 0);
      field[0] = 'L';
      field[1] = static_cast<char>('0' + i);
      if (fill != 0) std::fill(field.begin(), field.end(), fill);
      bytes.insert(bytes.end(), field.begin(), field.end());
    }
    return bytes;
  };
  struct Case {
    const char* what;
    Bytes reply;
    int32_t callStatus;
    int32_t initStatus;
    const char* diagnostic;
  };
  // Most rows break one rule. With a total of 3 and a first index of 0, all three locators fit on
  // one page, so a count of 2 is refused. A reply of one word leaves the status unwritten, and the
  // 1 reported is the publisher's own preset. Malformed reply shows the count, not the total: 16
  // for a total of 257.
  const Case cases[] = {
      {"call fails", {}, -3, 2, "\tCall() failed[-3]\n"},
      {"short: nothing written", {}, 0, 8, "\tWrong Message Type[0]\n"},
      {"wrong code", withLocators(header(0x5304, 0, 2, 2), 2, 0), 0, 8,
       "\tWrong Message Type[21252]\n"},
      {"status", header(0x5302, 7, 0, 0), 0, 7, "\tVirtual robot status[7]\n"},
      {"short: status left at its preset", Words({0x5302}), 0, 1, "\tVirtual robot status[1]\n"},
      {"total over 256", withLocators(header(0x5302, 0, 257, 16), 16, 0), 0, 8,
       "\tMalformed reply[16]\n"},
      {"count over 16", withLocators(header(0x5302, 0, 40, 17), 16, 0), 0, 8,
       "\tMalformed reply[17]\n"},
      {"count short of what fits", withLocators(header(0x5302, 0, 3, 2), 2, 0), 0, 8,
       "\tMalformed reply[2]\n"},
      {"locator without its NUL", withLocators(header(0x5302, 0, 1, 1), 1, 'x'), 0, 8,
       "\tMalformed locator[1]\n"},
      {"locators cut short", header(0x5302, 0, 2, 2), 0, 8, "\tMalformed locator[2]\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PublisherHarness h;
    h.Prologue();
    // A failing Call and a bad reply need different scripting: the first never delivers bytes, the
    // second succeeds in the kernel and fails only when the publisher examines it.
    if (c.callStatus != 0) {
      Kernel().FailCall(h.robot, 11, c.callStatus);
    } else {
      Kernel().OnCall(h.robot, 11, fake::CallReply{c.reply, 0});
    }
    const fake::Delivery init = h.Init();

    EXPECT_EQ(init.replies.at(0), Words({2, static_cast<uint32_t>(c.initStatus)}));
    EXPECT_TRUE(h.RobotCalls(4).empty());
    EXPECT_EQ(applicationObject.PrimitiveCount(), 0u);
    EXPECT_EQ(Kernel().MessagesTo(h.serviceManager, 4).size(), 1u);
    EXPECT_EQ(Kernel().ConsoleOutput(),
              std::string("Error ! SensorPublisher::ListPrimitives()\n") + c.diagnostic);
  }
}

// The second page is sound by itself: a total of 17 less the 16 already listed leaves exactly the
// one locator it carries. Only comparison with the first page's total of 18 exposes it.
TEST(PublisherInit, ATotalThatChangesBetweenPagesStopsTheListing) {
  PublisherHarness h;
  h.locators = TestLocators(18);
  h.Prologue();
  int pages = 0;
  Kernel().OnCall(h.robot, 11, [&](const Bytes& request) {
    const uint32_t count = pages == 0 ? 16 : 1;
    Bytes reply = Words({0x5302, 0, pages == 0 ? 18u : 17u, count});
    reply.resize(16 + 128 * count, 0);
    for (uint32_t i = 0; i < count; ++i) {
      // Word 1 of the request is the first index, so the second page starts from locator 16.
      const std::string& l = h.locators[fake::WordAt(request, 4) + i];
      std::memcpy(reply.data() + 16 + 128 * i, l.c_str(), l.size() + 1);
    }
    ++pages;
    return fake::CallReply{reply, 0};
  });
  const fake::Delivery init = h.Init();

  EXPECT_EQ(init.replies.at(0), Words({2, 8}));
  EXPECT_EQ(pages, 2);
  // The first page was opened before the second was requested, and its 16 primitives stay.
  EXPECT_EQ(applicationObject.PrimitiveCount(), 16u);
}

TEST(PublisherInit, WithoutTheVirtualRobotTheServiceIsStillRegistered) {
  PublisherHarness h;
  // The harness constructor made the object findable, so it is removed before Init looks for it.
  // The lookup's status 6 becomes the init status.
  Kernel().RemoveObject("OVirtualRobot");
  h.Prologue();
  const fake::Delivery init = h.Init();

  EXPECT_EQ(init.replies.at(0), Words({2, 6}));
  EXPECT_EQ(Kernel().MessagesTo(h.serviceManager, 4).size(), 1u);
  EXPECT_EQ(Kernel().ConsoleOutput(),
            "Error ! SensorPublisher::ListPrimitives()\n\tOVirtualRobot not found[6]\n");
}

}  // namespace
}  // namespace publisher_test
