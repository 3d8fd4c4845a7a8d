#include "platform/std_streams.h"

#include <algorithm>
#include <cstdint>
#include <streambuf>

#include "platform/io_backend.h"

namespace VIZEZ {
namespace {

constexpr int32_t kStdIn = 0;
constexpr int32_t kStdOut = 1;

// Unbuffered on purpose: text of the communication library and the logger's
// local printing reach the console in the order the object wrote them, and
// nothing is left behind in the object when an entry ends.
class ConsoleOutBuf : public std::streambuf {
 protected:
  int_type overflow(int_type ch) override {
    if (traits_type::eq_int_type(ch, traits_type::eof())) return traits_type::not_eof(ch);
    const char c = traits_type::to_char_type(ch);
    return io::Write(kStdOut, &c, 1) == 1 ? ch : traits_type::eof();
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    if (n <= 0) return 0;
    const auto length = static_cast<uint32_t>(std::min<std::streamsize>(n, INT32_MAX));
    const int32_t written = io::Write(kStdOut, s, length);
    return written < 0 ? 0 : written;
  }
};

// A get area of one byte: the stream takes from the backend exactly what it
// consumes, so a line typed ahead stays in the backend's line buffer.
class ConsoleInBuf : public std::streambuf {
 protected:
  int_type underflow() override {
    if (io::Read(kStdIn, &byte_, 1) != 1) return traits_type::eof();
    setg(&byte_, &byte_, &byte_ + 1);
    return traits_type::to_int_type(byte_);
  }

 private:
  char byte_ = 0;
};

}  // namespace

// Each use starts from a good state: one failed console write must not
// silence every later diagnostic, and end of input at one prompt must not
// make every later read fail without asking the console again.
std::ostream& StdOut() {
  static ConsoleOutBuf buffer;
  static std::ostream stream(&buffer);
  stream.clear();
  return stream;
}

std::istream& StdIn() {
  static ConsoleInBuf buffer;
  static std::istream stream(&buffer);
  stream.clear();
  return stream;
}

}  // namespace VIZEZ
