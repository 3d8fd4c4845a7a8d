// The system logger client, through the fake kernel: the 256-byte message it
// sends, its local printing, and when it looks the logger up.
#include "proxies/logger.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "testkit/fake_kernel.h"

namespace {

using fake::Bytes;
using fake::Kernel;

constexpr OID kSelf = fake::FakeKernel::kDefaultSelfOID;

// The message bytes: header words, the text and its terminator, then zeros
// (or whatever `rest` says lies behind the terminator).
Bytes MessageBytes(int32_t priority, const std::string& text, const std::string& rest = "") {
  // Three 4-byte words take 12 bytes, which leaves 244 of the 256: 243 characters and the
  // terminator.
  Bytes bytes = fake::Words({12, kSelf, static_cast<uint32_t>(priority)});
  bytes.insert(bytes.end(), text.begin(), text.end());
  bytes.push_back(0);
  bytes.insert(bytes.end(), rest.begin(), rest.end());
  // This also cuts: a text over 243 characters would lose its terminator here, so callers pass the
  // text already shortened.
  bytes.resize(256, 0);
  return bytes;
}

TEST(LogMessage, RecordMatchesItsBytes) {
  LogMessage message{};
  message.recordCode = 12;
  message.oid = 0x00A10001;
  message.priority = -2;
  std::memcpy(message.text, "hi", 3);
  // Words are little-endian, so priority -2 is FE FF FF FF.
  Bytes expected = {12, 0, 0, 0, 0x01, 0x00, 0xA1, 0x00, 0xFE, 0xFF, 0xFF, 0xFF, 'h', 'i'};
  expected.resize(256, 0);
  EXPECT_EQ(fake::BytesOf(message), expected);
}

TEST(Logger, SendsTheWholeRecordToEntry4OfTheLogger) {
  const OID logger = Kernel().AddObject("OSystemLogger");
  Kernel().OnCall(logger, 4, fake::CallReply{fake::Words({2, 9}), 0});

  EXPECT_EQ(LoggerPrint("x=%d %s", 5, "y"), 0);
  EXPECT_EQ(LoggerLog(1, "%s : %s %d", "Op()", "Call() error", -3), 0);

  const auto sent = Kernel().MessagesTo(logger, 4);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].transfer, fake::Transfer::kCall);
  // LoggerPrint takes no priority and sends -2; LoggerLog sends the one it is given.
  EXPECT_EQ(sent[0].bytes, MessageBytes(-2, "x=5 y"));
  EXPECT_EQ(sent[1].bytes, MessageBytes(1, "Op() : Call() error -3"));
  EXPECT_EQ(Kernel().ConsoleOutput(), "");
  EXPECT_EQ(Kernel().CountSlot(VIZEZ_SLOT_FIND_OBJECT), 1) << "found once, kept";
  EXPECT_EQ(Kernel().CountSlot(VIZEZ_SLOT_GET_SELF_OID), 1);
}

TEST(Logger, TheRecordPersistsBehindAShorterText) {
  const OID logger = Kernel().AddObject("OSystemLogger");
  LoggerPrint("%s", "abcdefgh");
  LoggerLog(-1, "%s", "xy");
  const auto sent = Kernel().MessagesTo(logger, 4);
  ASSERT_EQ(sent.size(), 2u);
  // The first text left "abcdefgh" in the record. "xy" and its terminator overwrite three bytes,
  // so "defgh" remains behind them. Both functions therefore fill the same record, and it is not
  // cleared between messages.
  EXPECT_EQ(sent[1].bytes, MessageBytes(-1, "xy", "defgh"));
}

TEST(Logger, TextIsCutAt243Characters) {
  const OID logger = Kernel().AddObject("OSystemLogger");
  const std::string text(300, 'q');
  EXPECT_EQ(LoggerPrint("%s", text.c_str()), 0);
  const auto sent = Kernel().MessagesTo(logger, 4);
  ASSERT_EQ(sent.size(), 1u);
  ASSERT_EQ(sent[0].bytes.size(), 256u);
  EXPECT_EQ(sent[0].bytes, MessageBytes(-2, std::string(243, 'q')));
  // Header and text take 12 + 243 = 255 bytes, so the terminator is the last byte of the message.
  EXPECT_EQ(sent[0].bytes[255], 0);
}

TEST(Logger, WithoutALoggerPrintsLocallyInTheFormOfItsPriority) {
  struct Case {
    int32_t priority;
    std::string printed;
  };
  // -2 prints the bare text, -1 adds a newline, and the others get the prefix as well. The sign
  // does not decide: -7 is prefixed just like 1.
  const Case cases[] = {
      {-2, "text 42"},
      {-1, "text 42\n"},
      {1, "[oid:00a10001,prio:1] text 42\n"},
      {0, "[oid:00a10001,prio:0] text 42\n"},
      {-7, "[oid:00a10001,prio:-7] text 42\n"},
      {2147483647, "[oid:00a10001,prio:2147483647] text 42\n"},
  };
  for (const Case& c : cases) {
    // Without this the output of earlier cases would still stand in front of the text compared
    // below.
    Kernel().ClearConsole();
    EXPECT_EQ(LoggerLog(c.priority, "text %d", 42), 2) << c.priority;
    EXPECT_EQ(Kernel().ConsoleOutput(), c.printed) << c.priority;
  }
  EXPECT_TRUE(Kernel().Messages().empty());
}

TEST(Logger, LocalPrintOfTheLongestTextKeepsItWhole) {
  const std::string text(300, 'z');
  LoggerLog(3, "%s", text.c_str());
  // Prefix and newline come on top of the 243 characters, so the printed line is longer than the
  // text field.
  EXPECT_EQ(Kernel().ConsoleOutput(), "[oid:00a10001,prio:3] " + std::string(243, 'z') + "\n");
}

TEST(Logger, ALoggerFoundAtTheThirdMessageGetsThatOneAndEveryLaterOne) {
  const OID logger = Kernel().AddObject("OSystemLogger");
  // The object exists from the start, but the first two lookups fail, so the third message is the
  // first that can find it.
  Kernel().FailFindObject("OSystemLogger", 2);

  EXPECT_EQ(LoggerPrint("one;"), 2);
  EXPECT_EQ(LoggerPrint("two;"), 2);
  EXPECT_EQ(LoggerPrint("three;"), 0);
  EXPECT_EQ(LoggerPrint("four;"), 0);

  EXPECT_EQ(Kernel().ConsoleOutput(), "one;two;");
  const auto sent = Kernel().MessagesTo(logger, 4);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].bytes, MessageBytes(-2, "three;"));
  EXPECT_EQ(sent[1].bytes, MessageBytes(-2, "four;"));
  // Four messages need three lookups: a failed one is tried again at the next message, a
  // successful one is kept.
  EXPECT_EQ(Kernel().CountSlot(VIZEZ_SLOT_FIND_OBJECT), 3);
}

TEST(Logger, AnObjectThatIsTheLoggerPrintsLocallyAndNeverCalls) {
  Kernel().AddObject("OSystemLogger", kSelf);
  // Printing locally counts as success here and gives 0, while the same print for want of a logger
  // gives 2.
  EXPECT_EQ(LoggerLog(1, "%s", "self"), 0);
  EXPECT_EQ(LoggerPrint("%s", "plain"), 0);
  EXPECT_EQ(Kernel().ConsoleOutput(), "[oid:00a10001,prio:1] self\nplain");
  EXPECT_EQ(Kernel().CountSlot(VIZEZ_SLOT_CALL), 0);
}

TEST(Logger, AFailedCallLosesTheMessageButKeepsTheLogger) {
  const OID logger = Kernel().AddObject("OSystemLogger");
  Kernel().FailCall(logger, 4, -4);
  EXPECT_EQ(LoggerLog(1, "lost"), 2);
  EXPECT_EQ(LoggerLog(1, "lost too"), 2);
  // The result is 2, as when no logger is found, but nothing is printed: a failed call does not
  // fall back to the console.
  EXPECT_EQ(Kernel().ConsoleOutput(), "");
  // The fake records failed calls too, so two entries show that the second message was sent to the
  // logger again.
  EXPECT_EQ(Kernel().MessagesTo(logger, 4).size(), 2u);
  EXPECT_EQ(Kernel().CountSlot(VIZEZ_SLOT_FIND_OBJECT), 1);
}

}  // namespace
