// The logger's formatter against the C library's: the same bytes in the
// whole buffer (nothing past the terminator touched) and the same result,
// over edge values, widths, and texts at and past the 243-character cut.
#include "proxies/log_format.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr size_t kText = 244;  // the LogMessage's text field

void ExpectSame(size_t size, const char* format, ...) __attribute__((format(printf, 2, 3)));
void ExpectSame(size_t size, const char* format, ...) {
  std::vector<char> expected(kText + 16, 0x7F);
  std::vector<char> actual(kText + 16, 0x7F);
  va_list args;
  va_start(args, format);
  va_list again;
  va_copy(again, args);
  const int expectedResult = std::vsnprintf(expected.data(), size, format, args);
  const int actualResult = FormatLogText(actual.data(), size, format, again);
  va_end(again);
  va_end(args);
  EXPECT_EQ(actual, expected) << "format \"" << format << "\", size " << size << ": got \""
                              << std::string(actual.data(), std::min(size, kText)) << "\"";
  EXPECT_EQ(actualResult, expectedResult) << format;
}

TEST(LogFormat, GivesTheBytesOfTheCLibrary) {
  const std::string s243(243, 'a');
  const std::string s244(244, 'b');
  const std::string s300(300, 'c');
  // Out of the compiler's sight: a null text is a case, not a slip.
  const char* volatile noText = nullptr;
  for (const size_t size : {kText, size_t{1}, size_t{5}, size_t{0}}) {
    SCOPED_TRACE(size);
    // Integers at their edges, plain and in widths.
    ExpectSame(size, "%d %d %d %d %d", 0, 1, -1, INT_MAX, INT_MIN);
    ExpectSame(size, "%d %d %d %d %d %d %d %d %d", 9, 10, -99, 100, 999, -1000, 99999, 100000000,
               -999999999);
    ExpectSame(size, "[%2d] [%2d] [%2d] [%2d]", 7, -7, 33, -123456);
    ExpectSame(size, "%11d|%12d|%1d|%0d", INT_MIN, INT_MIN, -5, 42);
    ExpectSame(size, "%05d %05d %08d %02d", 42, -42, INT_MIN, -7);
    ExpectSame(size, "%x %x %x %08x %08x %3x", 0u, 255u, 0xFFFFFFFFu, 0x1Au, 0xDEADBEEFu, 0x5u);
    ExpectSame(size, "%c%c%3c|%1c", 'a', 0x7E, 'z', '!');
    ExpectSame(size, "100%% %s%%", "done");
    // Texts: empty, padded, at the cut and past it.
    ExpectSame(size, "%s|%5s|%2s|%s", "", "ab", "abc", "x");
    ExpectSame(size, "%s", s243.c_str());
    ExpectSame(size, "%s", s244.c_str());
    ExpectSame(size, "%s%d", s243.c_str(), 12345);
    ExpectSame(size, "%300s", "right");
    ExpectSame(size, "%d %s", -1, s300.c_str());
    ExpectSame(size, "plain text without conversions, and a long tail %s", s243.c_str());
    // The report's own fragments.
    ExpectSame(size, "ZOD-5 numData %d frameNumber %d\n", 34, 1234567);
    ExpectSame(size, "[%2d] val    %d %d %d %d\n", 3, -16997, 341082, INT_MIN, INT_MAX);
    ExpectSame(size, "[oid:%08x,prio:%d] %s\n", 0x10008u, -2, "text");
    // What goes to the C library: other conversions, flags, precisions,
    // lengths, a null text, a width beyond any report's.
    ExpectSame(size, "%-5d|%+d|% d|%#x|%X|%u|%i", 3, 4, 5, 6u, 0xABu, 7u, 8);
    ExpectSame(size, "%.3s|%5.1d|%ld|%lld|%hd", "abcdef", 9, 10L, 11LL, 12);
    ExpectSame(size, "[%d] then %.2s", 99, "xyz");
    ExpectSame(size, "%s", noText);
    ExpectSame(size, "%5000d", 1);
  }
}

}  // namespace
