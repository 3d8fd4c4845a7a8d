// Records and notify messages that do not hold what they claim: nothing is
// read outside the delivered item, and the object keeps paging.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testkit/fake_kernel.h"
#include "tests/unit/app/app_harness.h"
#include "tests/unit/app/expected_report.h"

namespace app_test {
namespace {

using fake::Bytes;
using fake::EntryEnd;
using fake::Kernel;
using fake::Words;

constexpr uint32_t kFrames = 0x510;  // entry 0's frames in a record of 34 entries

// The prints of the notifications after the first, which built the index.
std::vector<std::string> After(const AppHarness& h, size_t skip) {
  const auto printed = h.Printed();
  return std::vector<std::string>(printed.begin() + static_cast<long>(skip), printed.end());
}

TEST(Dezarazu5BadInput, RowsWhoseFramesLieOutsideTheItemPrintInvalid) {
  AppHarness h;
  h.Boot();
  Kernel().FeedConsole("\n\n");
  auto entries = ExampleEntries();
  const Bytes full = BuildRecord(entries);
  // The item ends inside entry 20's frames.
  Bytes cut(full.begin(), full.begin() + kFrames + 64 * 20 + 63);
  h.Notify(cut);

  Index printedIndex = IdentityIndex();
  for (size_t i = 20; i < kRows; ++i) printedIndex[i] = -1;
  EXPECT_EQ(h.Printed(), Join({ExpectedIndexLines(IdentityIndex()),
                               ExpectedNotification(34, 5120, entries, printedIndex)}));
}

TEST(Dezarazu5BadInput, AnItemEndingInsideTheDescriptorsIndexesOnlyWhatItHolds) {
  AppHarness h;
  h.Boot();
  Kernel().FeedConsole("\n");
  const auto entries = ExampleEntries();
  const Bytes full = BuildRecord(entries);
  // Descriptor 10's primitiveID is the last one inside; its dataOffset is not.
  Bytes cut(full.begin(), full.begin() + 0xC4 + 32 * 10 + 4);
  h.Notify(cut);

  Index found = NoIndex();
  for (size_t i = 0; i <= 10; ++i) found[i] = static_cast<int>(i);
  EXPECT_EQ(h.Printed(),
            Join({ExpectedIndexLines(found), ExpectedNotification(34, 5120, entries, NoIndex())}));
}

TEST(Dezarazu5BadInput, DataOffsetsOutsideTheItemPrintInvalid) {
  AppHarness h;
  h.Boot();
  Kernel().FeedConsole("\n");
  auto entries = ExampleEntries();
  const uint32_t size = static_cast<uint32_t>(BuildRecord(entries).size());
  entries[7].dataOffset = size - 32;    // the frames run past the end
  entries[8].dataOffset = 0xFFFFFFF0u;  // the end wraps around
  entries[9].dataOffset = size - 64;    // the last 64 bytes: entry 33's frames
  h.Notify(BuildRecord(entries));

  Index printedIndex = IdentityIndex();
  printedIndex[7] = -1;
  printedIndex[8] = -1;
  std::vector<Entry> shown = entries;
  shown[9].frames = entries[33].frames;
  EXPECT_EQ(After(h, 34), ExpectedNotification(34, 5120, shown, printedIndex));
}

TEST(Dezarazu5BadInput, ALaterRecordWithFewerEntriesPrintsTheMissingOnesInvalid) {
  AppHarness h;
  h.Boot();
  Kernel().FeedConsole("\n\n");
  const auto entries = ExampleEntries();
  h.Notify(BuildRecord(entries));
  const size_t first = h.Printed().size();
  // Same layout, but only ten entries counted.
  h.Notify(BuildRecord(entries, 10));

  Index printedIndex = IdentityIndex();
  for (size_t i = 10; i < kRows; ++i) printedIndex[i] = -1;
  EXPECT_EQ(After(h, first), ExpectedNotification(10, 5120, entries, printedIndex));
}

TEST(Dezarazu5BadInput, NoRecordPrintsNothingAndStillGivesTheItemBack) {
  struct Case {
    const char* what;
    Bytes notify;
    uint32_t handedBack;  // items the ready message gives back
  };
  AppHarness h;
  h.Boot();
  const OID pub = h.publisher;
  const uint32_t handle = AppHarness::kPublisherNotifyHandle;
  const uint32_t tooShort = Kernel().CreateForeignRegion(0xCB, pub);
  const Case cases[] = {
      {"wrong record code", Words({0x107, pub, 5, 1u | (1u << 16), handle, tooShort, 0, 0xCB}), 0},
      {"no item", Words({0x106, pub, 5, 0}), 0},
      {"region cannot be attached",
       Words({0x106, pub, 5, 1u | (1u << 16), handle, 0x999, 0, 0x800}), 1},
      {"item shorter than the header",
       Words({0x106, pub, 5, 1u | (1u << 16), handle, tooShort, 0, 0xCB}), 1},
  };
  for (const Case& c : cases) {
    const size_t ready = h.ReadyMessages().size();
    EXPECT_EQ(h.DeliverNotify(c.notify).end, EntryEnd::kExitEntry) << c.what;
    EXPECT_TRUE(h.LoggerLines().empty()) << c.what;
    EXPECT_EQ(AppHarness::ConsoleReads(), 0) << c.what << ": no prompt";
    const auto sent = h.ReadyMessages();
    ASSERT_EQ(sent.size(), ready + 1) << c.what;
    EXPECT_EQ(fake::WordAt(sent.back().bytes, 4), 3u) << c.what;
    EXPECT_EQ(fake::WordAt(sent.back().bytes, 16), c.handedBack) << c.what;
    if (c.handedBack == 1) {
      EXPECT_EQ(fake::WordAt(sent.back().bytes, 20), handle) << c.what;
    }
  }
  // The index waits for a real record.
  EXPECT_EQ(h.OpenRequests(), 0);
  Kernel().FeedConsole("\n");
  const auto entries = ExampleEntries();
  h.Notify(BuildRecord(entries));
  EXPECT_EQ(h.Printed(), Join({ExpectedIndexLines(IdentityIndex()),
                               ExpectedNotification(34, 5120, entries, IdentityIndex())}));
}

}  // namespace
}  // namespace app_test
