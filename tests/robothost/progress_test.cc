// The progress line's text, and that it stays off what is not a terminal.
#include "host/sinks/progress.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <string>

namespace {

TEST(ProgressTest, TheLineTellsDoneTotalRateAndTimeLeft) {
  struct Case {
    uint64_t done;
    uint64_t total;
    double seconds;
    const char* line;
  };
  const Case cases[] = {
      {0, 200, 0.0, "robothost: [....................]   0% 0/200 records  0/s"},
      {50, 200, 2.0, "robothost: [#####...............]  25% 50/200 records  25/s  6 s left"},
      {199, 200, 1.0, "robothost: [###################.]  99% 199/200 records  199/s  0 s left"},
      {200, 200, 4.0, "robothost: [####################] 100% 200/200 records  50/s"},
      // More than the total said (a file grown since): full, never past it.
      {250, 200, 5.0, "robothost: [####################] 100% 250/200 records  50/s"},
      {1234, 0, 2.0, "robothost: 1234 records  617/s"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(host::Progress::Line(c.done, c.total, c.seconds), c.line) << c.done;
  }
}

TEST(ProgressTest, NothingIsDrawnOnWhatIsNotATerminal) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  {
    host::Progress progress(10, std::chrono::milliseconds(0), fds[1]);
    for (uint64_t i = 1; i <= 10; ++i) progress.Update(i);
  }
  close(fds[1]);
  char byte = 0;
  EXPECT_EQ(read(fds[0], &byte, 1), 0);
  close(fds[0]);
}

}  // namespace
