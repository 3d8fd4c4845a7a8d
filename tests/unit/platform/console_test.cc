#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/io_backend.h"
#include "platform/std_streams.h"
#include "testkit/fake_kernel.h"

namespace {

using fake::Kernel;

int CountDirect(uint32_t function) {
  int n = 0;
  for (const fake::GateCall& c : Kernel().Calls()) {
    if (c.slot == -1 && c.serviceClass == VIZEZ_CLASS_CONSOLE && c.function == function) ++n;
  }
  return n;
}
int ConsoleReads() {
  return CountDirect(VIZEZ_FN_CONSOLE_READ);
}
int ConsoleWrites() {
  return CountDirect(VIZEZ_FN_CONSOLE_WRITE);
}

// Reads descriptor 0 one byte per call until end of input.
std::string ReadAll() {
  std::string out;
  char c = 0;
  while (VIZEZ::io::Read(0, &c, 1) == 1) out.push_back(c);
  return out;
}

TEST(ConsoleRead, BackspaceEditedLineIsHandedOutOneBytePerRead) {
  Kernel().FeedConsole("ab\bc\n");
  char c[4] = {};
  ASSERT_EQ(VIZEZ::io::Read(0, &c[0], 16), 1);
  // The whole line was collected, one request per byte, before anything
  // was handed out.
  EXPECT_EQ(ConsoleReads(), 5);
  ASSERT_EQ(VIZEZ::io::Read(0, &c[1], 16), 1);
  ASSERT_EQ(VIZEZ::io::Read(0, &c[2], 16), 1);
  EXPECT_EQ(std::string(c, 3), "ac\n");
  EXPECT_EQ(ConsoleReads(), 5);
  EXPECT_EQ(VIZEZ::io::Read(0, &c[3], 1), 0);
}

TEST(ConsoleRead, LineEditing) {
  struct Case {
    const char* typed;
    std::string delivered;
  };
  const Case cases[] = {
      {"\b\bx\n", "x\n"},  // backspace on an empty line removes only itself
      {"a\b\b\n", "\n"},
      {"ab\n\bc\n", "ab\nc\n"},  // a new line cannot be edited back into the last
      {"abc", "abc"},            // end of input ends the line
      {"a\b", ""},               // ... and an emptied line reads as end of input
      {"\n\n", "\n\n"},
  };
  for (const Case& c : cases) {
    Kernel().Reset();
    Kernel().FeedConsole(c.typed);
    EXPECT_EQ(ReadAll(), c.delivered) << testing::PrintToString(std::string(c.typed));
  }
}

TEST(ConsoleRead, FullBufferIsDeliveredWithoutWaitingForLineFeed) {
  const std::string typed = std::string(256, 'x') + "yz\n";
  Kernel().FeedConsole(typed);
  char c = 0;
  ASSERT_EQ(VIZEZ::io::Read(0, &c, 1), 1);
  EXPECT_EQ(ConsoleReads(), 256);
  EXPECT_EQ(ReadAll(), typed.substr(1));
}

TEST(ConsoleRead, BackspaceAtTheBufferEndFreesRoom) {
  // 255 bytes, a backspace (the 256th request) takes the last one away.
  Kernel().FeedConsole(std::string(255, 'x') + "\byz\n");
  EXPECT_EQ(ReadAll(), std::string(254, 'x') + "yz\n");
}

TEST(ConsoleRead, FailingRequestEndsTheLineEarly) {
  Kernel().FeedConsole("ab");
  Kernel().FailConsoleReadAfter(2, -5);
  EXPECT_EQ(ReadAll(), "ab");
  EXPECT_EQ(ConsoleReads(), 4);  // a, b, the failure, and the refill that found nothing

  Kernel().FeedConsole("c\n");
  EXPECT_EQ(ReadAll(), "c\n");
}

TEST(ConsoleRead, ZeroBytesReadNothingAndLoseNothing) {
  Kernel().FeedConsole("a\n");
  char c = 0;
  EXPECT_EQ(VIZEZ::io::Read(0, &c, 0), 0);
  EXPECT_EQ(ConsoleReads(), 0);
  errno = 0;
  EXPECT_EQ(VIZEZ::io::Read(0, nullptr, 1), -1);
  EXPECT_EQ(errno, EINVAL);
  EXPECT_EQ(ReadAll(), "a\n");
}

TEST(ConsoleWrite, DescriptorsZeroToTwoAreOneConsoleWriteEach) {
  for (int32_t d : {0, 1, 2}) {
    Kernel().Reset();
    EXPECT_EQ(VIZEZ::io::Write(d, "hello\n", 6), 6);
    EXPECT_EQ(ConsoleWrites(), 1);
    EXPECT_EQ(Kernel().ConsoleOutput(), "hello\n") << d;
  }
}

TEST(ConsoleWrite, FailureIsTheConsolesOwnResultWithErrnoUntouched) {
  errno = 1234;
  // The kernel refuses a null buffer with a length.
  EXPECT_EQ(VIZEZ::io::Write(2, nullptr, 5), vizez::kErrBadArgument);
  EXPECT_EQ(errno, 1234);
}

TEST(ConsoleDescriptors, StatusTerminalCloseAndSeekNeedNoKernel) {
  for (int32_t d : {0, 1, 2}) {
    struct stat st;
    std::memset(&st, 0xAB, sizeof st);
    struct stat untouched = st;
    ASSERT_EQ(VIZEZ::io::Fstat(d, &st), 0);
    EXPECT_EQ(st.st_mode, 0x2000u);
    EXPECT_EQ(st.st_blksize, 1024);
    EXPECT_EQ(st.st_dev, 0u);
    EXPECT_EQ(st.st_ino, 0u);
    EXPECT_EQ(st.st_size, untouched.st_size);
    EXPECT_EQ(st.st_nlink, untouched.st_nlink);

    EXPECT_EQ(VIZEZ::io::Isatty(d), 1);
    EXPECT_EQ(VIZEZ::io::Lseek(d, 100, SEEK_SET), 0);
    EXPECT_EQ(VIZEZ::io::Close(d), 0);
  }
  errno = 77;
  EXPECT_EQ(VIZEZ::io::Isatty(3), 0);
  EXPECT_EQ(VIZEZ::io::Isatty(40), 0);
  EXPECT_EQ(errno, 77);
  EXPECT_TRUE(Kernel().Calls().empty());
}

TEST(ConsoleDescriptors, NegativeDescriptorIsRefused) {
  struct stat st {};
  char c = 0;
  struct Case {
    const char* op;
    int64_t (*run)(struct stat*, char*);
  };
  const Case cases[] = {
      {"write", [](struct stat*, char*) -> int64_t { return VIZEZ::io::Write(-1, "x", 1); }},
      {"read", [](struct stat*, char* p) -> int64_t { return VIZEZ::io::Read(-1, p, 1); }},
      {"close", [](struct stat*, char*) -> int64_t { return VIZEZ::io::Close(-1); }},
      {"lseek", [](struct stat*, char*) -> int64_t { return VIZEZ::io::Lseek(-1, 0, SEEK_SET); }},
      {"fstat", [](struct stat* s, char*) -> int64_t { return VIZEZ::io::Fstat(-1, s); }},
  };
  for (const Case& k : cases) {
    errno = 0;
    EXPECT_EQ(k.run(&st, &c), -1) << k.op;
    EXPECT_EQ(errno, EBADF) << k.op;
  }
  EXPECT_EQ(VIZEZ::io::Isatty(-1), 0);
  EXPECT_TRUE(Kernel().Calls().empty());
}

TEST(StdStreams, StandardInputReadsEditedLines) {
  Kernel().FeedConsole("ab\bc\n42 x\n");
  std::string line;
  ASSERT_TRUE(std::getline(VIZEZ::StdIn(), line));
  EXPECT_EQ(line, "ac");
  int n = 0;
  VIZEZ::StdIn() >> n;
  EXPECT_EQ(n, 42);
  // The stream took only what it consumed: the rest of the line is still
  // there, and nothing beyond it was requested.
  EXPECT_EQ(VIZEZ::StdIn().get(), ' ');
  EXPECT_EQ(VIZEZ::StdIn().get(), 'x');
  EXPECT_EQ(VIZEZ::StdIn().get(), '\n');
  EXPECT_EQ(ConsoleReads(), 10);
  EXPECT_EQ(VIZEZ::StdIn().get(), std::char_traits<char>::eof());
}

TEST(StdStreams, StandardOutputKeepsTheOrderOfWrites) {
  VIZEZ::StdOut() << "one " << 2;
  VIZEZ::io::Write(2, " three", 6);
  VIZEZ::StdOut() << ' ' << "four\n";
  EXPECT_EQ(Kernel().ConsoleOutput(), "one 2 three four\n");
}

}  // namespace
