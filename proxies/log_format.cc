/*
 * Formats in one pass over the format string: literal runs and converted arguments go to an
 * Output, which stores what fits and counts everything, so the result is the full length even when
 * the text is cut. Numbers are built backwards in a small stack buffer and padded by PutNumber.
 * Arguments are read through a copy of the caller's list, so a conversion not handled here can
 * abandon the work at any point and give the whole format to vsnprintf.
 */
#include "proxies/log_format.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

// Keeps what fits (size - 1 characters) and counts everything.
class Output {
 public:
  // One character is held back for the terminator; with size 0 nothing is ever stored, not even by
  // End, so out may then be null.
  Output(char* out, size_t size) : p_(out), room_(size == 0 ? 0 : size - 1) {}
  void Put(char c) {
    if (room_ > 0) {
      *p_++ = c;
      --room_;
    }
    ++total_;
  }
  void Put(const char* s, size_t n) {
    const size_t kept = n < room_ ? n : room_;
    Copy(p_, s, kept);
    p_ += kept;
    room_ -= kept;
    total_ += n;
  }
  void Pad(char c, size_t n) {
    const size_t kept = n < room_ ? n : room_;
    // With size 0 the pointer may be null, which memset does not accept even for zero bytes.
    if (kept > 0) {
      std::memset(p_, c, kept);
      p_ += kept;
      room_ -= kept;
    }
    total_ += n;
  }
  void End(size_t size) {
    if (size > 0) *p_ = '\0';
  }
  size_t Total() const { return total_; }

 private:
  // Most pieces are a few characters: overlapping word moves copy them
  // without a call.
  static void Copy(char* d, const char* s, size_t n) {
    // For 11 characters the two moves cover bytes 0 to 7 and 3 to 10; bytes 3 to 7 are written
    // twice with the same values, and nothing past n is touched.
    if (n >= 8 && n <= 16) {
      uint64_t a;
      uint64_t b;
      std::memcpy(&a, s, 8);
      std::memcpy(&b, s + n - 8, 8);
      std::memcpy(d, &a, 8);
      std::memcpy(d + n - 8, &b, 8);
    } else if (n >= 4 && n < 8) {
      uint32_t a;
      uint32_t b;
      std::memcpy(&a, s, 4);
      std::memcpy(&b, s + n - 4, 4);
      std::memcpy(d, &a, 4);
      std::memcpy(d + n - 4, &b, 4);
    } else if (n > 16) {
      std::memcpy(d, s, n);
    } else {
      for (size_t i = 0; i < n; ++i) d[i] = s[i];
    }
  }

  char* p_;
  size_t room_;
  size_t total_ = 0;
};

// The magnitude's digits end at end and take count characters before it.
void PutNumber(Output& out, const char* end, size_t count, bool negative, unsigned width,
               bool zero) {
  // The sign counts towards the width, and zeros go after it but spaces before it: -42 in width 6
  // gives "-00042" with the 0 flag and "   -42" without.
  const size_t length = count + (negative ? 1 : 0);
  const size_t pad = width > length ? width - length : 0;
  if (!zero) out.Pad(' ', pad);
  if (negative) out.Put('-');
  if (zero) out.Pad('0', pad);
  out.Put(end - count, count);
}

// "00" to "99": a number's digits two at a time.
constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// The largest width formatted here; wider ones (no report has them) go to
// vsnprintf, which knows its own limits.
constexpr unsigned kMaxWidth = 4096;

}  // namespace

int FormatLogText(char* out, size_t size, const char* format, va_list args) {
  va_list own;
  // Reading own leaves args at its first argument, which the fallback needs to format from the
  // start.
  va_copy(own, args);
  Output o(out, size);
  for (const char* f = format;; ++f) {
    const char* plain = f;
    while (*f != '\0' && *f != '%') ++f;
    o.Put(plain, static_cast<size_t>(f - plain));
    if (*f == '\0') break;
    ++f;
    bool zero = false;
    unsigned width = 0;
    if (*f == '0') {
      zero = true;
      ++f;
    }
    while (*f >= '0' && *f <= '9' && width <= kMaxWidth) width = width * 10 + (*f++ - '0');
    // The digit loop stops once width passes the limit, so it never exceeds 40969 and cannot
    // overflow.
    if (width > kMaxWidth) goto fallback;
    switch (*f) {
      case 'd': {
        const int value = va_arg(own, int);
        const bool negative = value < 0;
        // Negating as unsigned also works for INT_MIN, whose magnitude does not fit an int.
        unsigned magnitude =
            negative ? 0u - static_cast<unsigned>(value) : static_cast<unsigned>(value);
        char digits[10];
        char* const end = digits + sizeof digits;
        char* d = end;
        // For 1234 the loop stores "34" and leaves 12, which the pair branch below puts in front;
        // a value below 10 gets one digit, so 0 prints as "0".
        while (magnitude >= 100) {
          const char* pair = kDigitPairs + 2 * (magnitude % 100);
          magnitude /= 100;
          *--d = pair[1];
          *--d = pair[0];
        }
        if (magnitude >= 10) {
          *--d = kDigitPairs[2 * magnitude + 1];
          *--d = kDigitPairs[2 * magnitude];
        } else {
          *--d = static_cast<char>('0' + magnitude);
        }
        PutNumber(o, end, static_cast<size_t>(end - d), negative, width, zero);
        break;
      }
      case 'x': {
        unsigned value = va_arg(own, unsigned);
        char digits[8];
        char* const end = digits + sizeof digits;
        char* d = end;
        do {
          *--d = "0123456789abcdef"[value & 0xF];
          value >>= 4;
        } while (value != 0);
        PutNumber(o, end, static_cast<size_t>(end - d), false, width, zero);
        break;
      }
      case 's': {
        const char* s = va_arg(own, const char*);
        if (zero || s == nullptr) goto fallback;
        const size_t length = std::strlen(s);
        if (width > length) o.Pad(' ', width - length);
        o.Put(s, length);
        break;
      }
      case 'c': {
        const int c = va_arg(own, int);
        if (zero) goto fallback;
        if (width > 1) o.Pad(' ', width - 1);
        o.Put(static_cast<char>(c));
        break;
      }
      case '%':
        if (zero || width != 0) goto fallback;
        o.Put('%');
        break;
      // A format that ends right after '%' also lands here, so f never moves past the terminator.
      default:
        goto fallback;
    }
  }
  va_end(own);
  o.End(size);
  return static_cast<int>(o.Total());

fallback:
  // What was written so far is a prefix of what vsnprintf writes.
  va_end(own);
  return std::vsnprintf(out, size, format, args);
}
