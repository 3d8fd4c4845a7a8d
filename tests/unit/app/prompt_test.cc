// The prompt paces the publisher: the ready message for a record goes out only
// after a character of a typed line has been read.
#include <gtest/gtest.h>

#include <vector>

#include "testkit/fake_kernel.h"
#include "tests/unit/app/app_harness.h"

namespace app_test {
namespace {

using fake::Kernel;

TEST(Dezarazu5Prompt, NothingGoesToThePublisherBetweenThePromptAndTheTypedLine) {
  AppHarness h;
  h.Boot();
  Kernel().FeedConsole("\n");
  h.Notify(BuildRecord(ExampleEntries()));

  EXPECT_EQ(h.ReadsBeforePrompt(), std::vector<int>{0});
  // The ready message of start, then the one after the line was read.
  EXPECT_EQ(h.ReadsBeforePublisherMessage(), (std::vector<int>{0, 1}));
  EXPECT_EQ(AppHarness::ConsoleReads(), 1);
}

TEST(Dezarazu5Prompt, ALineOfTwoCharactersSatisfiesThreePrompts) {
  AppHarness h;
  h.Boot();
  Kernel().FeedConsole("ab\n");
  const auto record = BuildRecord(ExampleEntries());
  for (int i = 0; i < 4; ++i) h.Notify(record);

  // The first prompt reads the whole line (a, b and the line end); the
  // second and third take its last two characters; the fourth asks again.
  EXPECT_EQ(h.ReadsBeforePrompt(), (std::vector<int>{0, 3, 3, 3}));
  EXPECT_EQ(h.ReadsBeforePublisherMessage(), (std::vector<int>{0, 3, 3, 3, 4}));
}

TEST(Dezarazu5Prompt, EndOfInputAndReadErrorsAreDiscarded) {
  AppHarness h;
  h.Boot();
  const auto record = BuildRecord(ExampleEntries());
  h.Notify(record);  // end of input
  Kernel().FailNextConsoleRead(-7);
  h.Notify(record);  // a read error
  Kernel().FeedConsole("\n");
  h.Notify(record);  // a typed line

  EXPECT_EQ(h.ReadsBeforePrompt(), (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(h.ReadsBeforePublisherMessage(), (std::vector<int>{0, 1, 2, 3}))
      << "every record is given back";
  EXPECT_TRUE(Kernel().ConsoleOutput().empty()) << Kernel().ConsoleOutput();
}

}  // namespace
}  // namespace app_test
