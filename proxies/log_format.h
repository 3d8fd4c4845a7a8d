// The logger's formatter: vsnprintf's bytes, faster for the conversions the
// object's reports are made of.
#ifndef PROXIES_LOG_FORMAT_H_
#define PROXIES_LOG_FORMAT_H_

#include <cstdarg>
#include <cstddef>

// As vsnprintf(out, size, format, args): the same bytes in out (the text cut
// to size - 1 characters and a terminator; nothing written past it) and the
// same result. %d, %s, %c and %x, each with an optional width (and for %d
// and %x an optional 0 flag), and %% are formatted here; a format with any
// other conversion, flag, precision or length goes to vsnprintf whole.
int FormatLogText(char* out, size_t size, const char* format, va_list args)
    __attribute__((format(printf, 3, 0)));

#endif  // PROXIES_LOG_FORMAT_H_
