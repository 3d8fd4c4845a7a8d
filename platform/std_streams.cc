#include "platform/std_streams.h"

#include <streambuf>

#include "platform/kernel_calls.h"

namespace VIZEZ {
namespace {

// Unbuffered on purpose: text of the communication library and the logger's
// local printing reach the console in the order the object wrote them, and
// nothing is left behind in the object when an entry ends.
class ConsoleOutBuf : public std::streambuf {
 protected:
  int_type overflow(int_type ch) override {
    if (traits_type::eq_int_type(ch, traits_type::eof())) return traits_type::not_eof(ch);
    const char c = traits_type::to_char_type(ch);
    return ConsoleWrite(&c, 1) == 1 ? ch : traits_type::eof();
  }
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    if (n <= 0) return 0;
    const int32_t written = ConsoleWrite(s, static_cast<uint32_t>(n));
    return written < 0 ? 0 : written;
  }
};

// One byte per read request, as the console hands them out.
class ConsoleInBuf : public std::streambuf {
 protected:
  int_type underflow() override {
    if (ConsoleRead(&byte_, 1) != 1) return traits_type::eof();
    setg(&byte_, &byte_, &byte_ + 1);
    return traits_type::to_int_type(byte_);
  }

 private:
  char byte_ = 0;
};

}  // namespace

std::ostream& StdOut() {
  static ConsoleOutBuf buffer;
  static std::ostream stream(&buffer);
  return stream;
}

std::istream& StdIn() {
  static ConsoleInBuf buffer;
  static std::istream stream(&buffer);
  return stream;
}

}  // namespace VIZEZ
