#include "wire/kernel_calls.h"

#include <gtest/gtest.h>

#include "platform/service_entry_text.h"
#include "platform/std_streams.h"
#include "testkit/fake_kernel.h"

namespace {

using fake::Bytes;
using fake::Kernel;
using fake::Transfer;

TEST(KernelCalls, CallPassesTheRequestAndGetsTheScriptedReply) {
  const OID peer = Kernel().AddObject("Peer");
  Kernel().OnCall(peer, 4, fake::CallReply{fake::Words({2, 7}), 0});
  const uint32_t request[3] = {9, 0x11, 0x22};
  uint32_t reply[2] = {2, 1};

  EXPECT_EQ(VIZEZ::Call(peer, 4, request, sizeof request, reply, sizeof reply), 0);

  ASSERT_EQ(Kernel().Messages().size(), 1u);
  const fake::Message& sent = Kernel().Messages()[0];
  EXPECT_EQ(sent.transfer, Transfer::kCall);
  EXPECT_EQ(sent.to, peer);
  EXPECT_EQ(sent.selector, 4);
  EXPECT_EQ(sent.bytes, fake::Words({9, 0x11, 0x22}));
  // The first word is 2 before and after, so the second, turned from 1 to 7, is what proves the
  // copy.
  EXPECT_EQ(reply[1], 7u);
}

TEST(KernelCalls, CallToAnUnknownObjectFails) {
  uint32_t reply[2] = {2, 1};
  EXPECT_NE(VIZEZ::Call(0x777, 4, nullptr, 0, reply, sizeof reply), 0);
  EXPECT_EQ(reply[1], 1u);
}

TEST(KernelCalls, ExitEntryReturnsControlToTheKernel) {
  // Static, because the handler lambda captures nothing and still has to set it.
  static bool ranOn = false;
  const fake::Delivery d = Kernel().Deliver(
      [](void*) {
        uint32_t r[2] = {2, 0};
        VIZEZ::Reply(r, sizeof r);
        VIZEZ::ExitEntry();
        ranOn = true;
      },
      Bytes{});
  EXPECT_EQ(d.end, fake::EntryEnd::kExitEntry);
  ASSERT_EQ(d.replies.size(), 1u);
  EXPECT_EQ(d.replies[0], fake::Words({2, 0}));
  EXPECT_FALSE(ranOn);
}

TEST(KernelCalls, AttachMapsAForeignRegionAgainAtAnotherAddressReadOnly) {
  const uint32_t region = Kernel().CreateForeignRegion(4096, 0x00B00042);
  Kernel().ForeignAddress(region)[10] = 0x5A;
  void* address = nullptr;
  ASSERT_EQ(VIZEZ::AttachMemoryRegion(region, &address), 0);
  EXPECT_NE(address, static_cast<void*>(Kernel().ForeignAddress(region)));
  EXPECT_EQ(static_cast<uint8_t*>(address)[10], 0x5A);
  // The death test runs the write in a child process, and volatile keeps the store from being
  // optimised away.
  EXPECT_DEATH(static_cast<volatile uint8_t*>(address)[10] = 1, "");
}

TEST(StdStreams, StandardOutputGoesToTheConsole) {
  VIZEZ::StdOut() << "Error ! OObserver" << ServiceEntry{0x1234, 7} << "\n";
  EXPECT_EQ(Kernel().ConsoleOutput(), "Error ! OObserver(OID:0x1234 ,Sel:7)\n");
}

}  // namespace

namespace {

TEST(StdStreams, AFailedConsoleWriteDoesNotSilenceLaterOutput) {
  fake::Kernel().FailNextConsoleWrite(-1);
  VIZEZ::StdOut() << "lost";
  // A standard stream left in its error state drops later output, so this text appears only if
  // that state was cleared.
  VIZEZ::StdOut() << "kept\n";
  EXPECT_EQ(fake::Kernel().ConsoleOutput(), "kept\n");
}

TEST(StdStreams, EndOfInputAtOnePromptDoesNotEndEveryLaterRead) {
  EXPECT_EQ(VIZEZ::StdIn().get(), std::char_traits<char>::eof());
  // The read above hit end of input; with that state still set, get() would fail despite the new
  // data.
  fake::Kernel().FeedConsole("x\n");
  EXPECT_EQ(VIZEZ::StdIn().get(), 'x');
}

}  // namespace
