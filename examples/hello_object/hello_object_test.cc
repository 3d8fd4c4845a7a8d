// HelloObject against the object kit's fake kernel: each test delivers a
// message to one of its entries, as the robot's kernel would, and looks at
// what went out. ctest runs every test in a process of its own.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "testkit/fake_kernel.h"
#include "wire/logger_records.h"

// Defined by VIZEZ_OBJECT_IMAGE in hello_object.cc.
extern "C" void VizezImagePrologue(void* startupBlock);

namespace {

using fake::Bytes;
using fake::EntryEnd;
using fake::Kernel;
using fake::Words;

// A lifecycle request: unused word, argument, payload size.
const Bytes kStart = Words({0, 0, 0});

class HelloObjectTest : public testing::Test {
 protected:
  void SetUp() override {
    // The prologue registers the entry table that DeliverTo goes through.
    ASSERT_EQ(Kernel().RunPrologue(&VizezImagePrologue, 16384).end, EntryEnd::kExitPrologue);
    ASSERT_EQ(Kernel().EntryTableCount(), 5u);
    Kernel().Reset();
  }
};

TEST_F(HelloObjectTest, StartLogsItsOidToTheSystemLogger) {
  const OID logger = Kernel().AddObject(kLoggerName);
  const fake::Delivery started = Kernel().DeliverTo(1, kStart);
  EXPECT_EQ(started.end, EntryEnd::kExitEntry);
  ASSERT_EQ(started.replies.size(), 1u);
  EXPECT_EQ(started.replies[0], Words({2, 0}));
  const auto logged = Kernel().MessagesTo(logger, kLoggerSelector);
  ASSERT_EQ(logged.size(), 1u);
  ASSERT_EQ(logged[0].bytes.size(), sizeof(LogMessage));
  LogMessage message{};
  std::memcpy(&message, logged[0].bytes.data(), sizeof message);
  EXPECT_EQ(message.recordCode, kLogMessageCode);
  EXPECT_EQ(message.priority, kPriorityPrint);
  EXPECT_STREQ(message.text, "HelloObject 00a10001 started\n");
  EXPECT_EQ(Kernel().ConsoleOutput(), "");
}

TEST_F(HelloObjectTest, WithoutALoggerTheLinePrintsOnItsOwnConsole) {
  EXPECT_EQ(Kernel().DeliverTo(1, kStart).end, EntryEnd::kExitEntry);
  EXPECT_EQ(Kernel().ConsoleOutput(), "HelloObject 00a10001 started\n");
}

TEST_F(HelloObjectTest, EveryMessageAtEntry4IsAnsweredTwoZeroAndNothingElse) {
  // Whatever it is sent, however long: it reads none of it.
  for (const Bytes& ping : {Bytes{}, Words({7}), Bytes(4096, 0xff)}) {
    Kernel().Reset();
    const fake::Delivery answered = Kernel().DeliverTo(4, ping);
    EXPECT_EQ(answered.end, EntryEnd::kExitEntry) << ping.size();
    ASSERT_EQ(answered.replies.size(), 1u) << ping.size();
    EXPECT_EQ(answered.replies[0], Words({2, 0}));
    ASSERT_EQ(Kernel().Messages().size(), 1u) << "the reply alone goes out";
    EXPECT_EQ(Kernel().Messages()[0].transfer, fake::Transfer::kReply);
    EXPECT_EQ(Kernel().ConsoleOutput(), "");
  }
}

}  // namespace
