// The subject's ready entry: record codes, unknown observers, and handles
// given back that name nothing this subject lent.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "objectcomm/subject.h"
#include "tests/unit/objectcomm/subject_fixture.h"

namespace subjecttest {
namespace {

const std::string kInvalid = "ReadyHandler::Recceived invalid returned data.\n";

class ReadyTest : public SubjectTest {
 protected:
  // Lends p to observer A in one notify of the current form.
  void LendToA(const OShmPtr<char>& p) {
    ASSERT_EQ(Ready(kObserverA, kReadyCommandReady), 0);
    ASSERT_EQ(subject.SetData(kObserverA, p), 0);
    ASSERT_EQ(subject.NotifyObserver(kObserverA), 0);
    ASSERT_EQ(subject.GetReadyState(kObserverA), 0);
    Kernel().Reset();
  }
};

TEST_F(ReadyTest, WrongRecordCodesAreRefused) {
  Connect(kObserverA, 1, 1);
  struct Case {
    uint32_t code;
    std::string text;
  };
  const Case cases[] = {
      {0x102, "OSubject" + kFormS +
                  "::ReadyHandler()\n"
                  "\tObjectComm version mismatch ! OObserver" +
                  kFormA + " version 2.1 is connected to OSubject version 2.2.\n"},
      {999, "Error ! OSubject" + kFormS +
                "::ReadyHandler()\n"
                "\tWrong Message Type [999]\n"},
      {kNotifyMessageCode, "Error ! OSubject" + kFormS +
                               "::ReadyHandler()\n"
                               "\tWrong Message Type [262]\n"},
  };
  for (const Case& c : cases) {
    Kernel().Reset();
    EXPECT_EQ(Ready(kObserverA, kReadyCommandReady, {}, c.code), 12);
    EXPECT_EQ(Kernel().ConsoleOutput(), c.text);
    EXPECT_EQ(subject.GetReadyState(kObserverA), 0);
  }
}

TEST_F(ReadyTest, AReadyFromAnUnknownObserverDropsNoReference) {
  Connect(kObserverA, 1, 1);
  OShmPtr<char> p = NewData();
  LendToA(p);
  ASSERT_EQ(Refs(p), 2);

  EXPECT_EQ(Ready(kObserverB, kReadyCommandReady, {HandleOf(p)}), 6);
  EXPECT_EQ(Refs(p), 2);
  EXPECT_EQ(
      ReadyV10(kObserverB, kReadyCommandReady, {{p.Region()->MemoryID(), p.Region()->Offset()}}),
      6);
  const std::string text = "OSubject" + kFormS +
                           "::findObserver()\n"
                           "\tNo such observer registered: " +
                           kFormB + "\n" + kFormS + "Error:Cannot find Observer[" + kFormB +
                           "] !!\n";
  EXPECT_EQ(Kernel().ConsoleOutput(), text + text);
  EXPECT_EQ(subject.LentHandleCount(), 1u);
}

TEST_F(ReadyTest, OnlyTheHandlesThatWereSentAreGivenBack) {
  Connect(kObserverA, 1, 3);
  OShmPtr<char> p = NewData();
  LendToA(p);
  ASSERT_EQ(Refs(p), 2);
  // The message says one handle but ends after its header; the bytes after it
  // in the kernel's buffer happen to hold the lent handle (and, for the V1.0
  // form, its unlock pair). Neither is what the observer sent.
  // The count is taken down to the handles sent: none here, so nothing is
  // looked up and nothing printed.
  Kernel().PadDeliveries(Words({HandleOf(p)}));
  EXPECT_EQ(Ready(kObserverA, kReadyCommandUnsent, {}, kReadyMessageCode, 1), 0);
  EXPECT_EQ(Kernel().ConsoleOutput(), "");
  EXPECT_EQ(Refs(p), 2);
  EXPECT_EQ(subject.LentHandleCount(), 1u);

  Kernel().Reset();
  Kernel().PadDeliveries(Words({p.Region()->MemoryID(), p.Region()->Offset()}));
  const Bytes header = Words({kReadyMessageV10Code, kReadyCommandUnsent, kObserverA.oid,
                              static_cast<uint32_t>(kObserverA.selector), 1});
  Kernel().Deliver(&ReadyEntry, header);
  EXPECT_EQ(Kernel().ConsoleOutput(), "");
  EXPECT_EQ(Refs(p), 2);

  // Sent, the same handle is given back, even under a count that announces
  // more than came.
  Kernel().Reset();
  EXPECT_EQ(Ready(kObserverA, kReadyCommandUnsent, {HandleOf(p)}, kReadyMessageCode, 3), 0);
  EXPECT_EQ(Kernel().ConsoleOutput(), "");
  EXPECT_EQ(Refs(p), 1);
  EXPECT_EQ(subject.LentHandleCount(), 0u);
}

TEST_F(ReadyTest, HandlesThatNameNothingLentToTheObserverAreSkipped) {
  Connect(kObserverA, 1, 3);
  Connect(kObserverB, 1, 3);
  OShmPtr<char> lent = NewData();
  LendToA(lent);
  OShmPtr<char> buffered = NewData();  // alive and buffered, but never lent
  ASSERT_EQ(subject.SetData(kObserverA, buffered), 0);
  uint32_t stale = 0;
  {
    OShmPtr<char> gone = NewData();
    stale = HandleOf(gone);
  }
  ASSERT_EQ(Refs(lent), 2);
  ASSERT_EQ(Refs(buffered), 2);

  // 0, a forged value, a stale one, one of a region that is alive but not
  // lent, one lent to another observer: none drops anything.
  EXPECT_EQ(Ready(kObserverA, 5, {0, 0x00012345, 0xFFFFFFFF, stale, HandleOf(buffered)}), 0);
  EXPECT_EQ(Ready(kObserverB, 5, {HandleOf(lent)}), 0);
  EXPECT_EQ(Refs(lent), 2);
  EXPECT_EQ(Refs(buffered), 2);
  std::string expected;
  for (int i = 0; i < 6; ++i) expected += kInvalid;
  EXPECT_EQ(Kernel().ConsoleOutput(), expected);

  // The real one drops its reference once; the same handle again is unknown.
  Kernel().Reset();
  EXPECT_EQ(Ready(kObserverA, 5, {HandleOf(lent), HandleOf(lent)}), 0);
  EXPECT_EQ(Refs(lent), 1);
  EXPECT_EQ(Kernel().ConsoleOutput(), kInvalid);
  EXPECT_EQ(subject.LentHandleCount(), 0u);
  EXPECT_EQ(subject.GetReadyState(kObserverA), 0);  // command 5 changes no state
}

TEST_F(ReadyTest, ACountOutsideZeroToThirteenGivesNothingBack) {
  Connect(kObserverA, 1, 1);
  OShmPtr<char> p = NewData();
  LendToA(p);
  const std::vector<uint32_t> many(14, HandleOf(p));

  for (uint32_t count : {14u, 0x7FFFFFFFu, 0xFFFFFFFFu, 0x80000000u}) {
    EXPECT_EQ(Ready(kObserverA, 5, many, kReadyMessageCode, count), 0);
  }
  EXPECT_EQ(Ready(kObserverA, 5, {HandleOf(p)}, kReadyMessageCode, 0), 0);
  EXPECT_EQ(Refs(p), 2);
  EXPECT_EQ(Kernel().ConsoleOutput(), "");

  EXPECT_EQ(Ready(kObserverA, 5, {HandleOf(p)}, kReadyMessageCode, 1), 0);
  EXPECT_EQ(Refs(p), 1);
}

TEST_F(ReadyTest, ThirteenHandlesAreAllGivenBack) {
  Connect(kObserverA, 1, 1);
  ASSERT_EQ(Ready(kObserverA, kReadyCommandReady), 0);
  std::vector<OShmPtr<char>> data;
  for (int i = 0; i < 13; ++i) {
    data.push_back(NewData());
    ASSERT_EQ(subject.SetData(data.back()), 0);
  }
  ASSERT_EQ(subject.NotifyObservers(), 0);
  ASSERT_EQ(Notifies(kObserverA).size(), 1u);
  EXPECT_EQ(Notifies(kObserverA)[0].bytes.size(), 224u);

  std::vector<uint32_t> back;
  back.reserve(data.size());
  for (const auto& p : data) back.push_back(HandleOf(p));
  EXPECT_EQ(Ready(kObserverA, kReadyCommandReady, back), 0);
  for (const auto& p : data) EXPECT_EQ(Refs(p), 1);
  EXPECT_EQ(subject.LentHandleCount(), 0u);
}

TEST_F(ReadyTest, ADisconnectedObserversLentRegionsStayLent) {
  Connect(kObserverA, 1, 1);
  OShmPtr<char> p = NewData();
  LendToA(p);
  ASSERT_EQ(Control(kControlDisconnect, kObserverA), 0);
  EXPECT_EQ(Refs(p), 2);

  // A late ready finds no observer and gives nothing back.
  EXPECT_EQ(Ready(kObserverA, kReadyCommandReady, {HandleOf(p)}), 6);
  EXPECT_EQ(Refs(p), 2);
}

}  // namespace
}  // namespace subjecttest
