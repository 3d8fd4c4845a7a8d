/*
 * Converts between date texts and nanoseconds since the Unix epoch, in both directions. Parsing
 * chooses between two grammars, then walks the text with small readers that share one position:
 * each moves it past what it accepted, and the parser finally requires it to be at the end, so
 * trailing text is refused. Both grammars finish in FromSeconds, which enforces the range. Neither
 * direction consults the machine's time zone.
 */
#include "host/system/time_origin.h"

#include <charconv>
#include <chrono>
#include <cstdio>
#include <ctime>

namespace host {
namespace {

constexpr uint64_t kNanosPerSecond = 1'000'000'000;
// 2038-01-19T03:14:07Z: a message's stamp counts its seconds in an int32.
constexpr uint64_t kMaxSeconds = INT32_MAX;

// Reads exactly n digits at text[at...] into value.
bool Digits(std::string_view text, std::size_t& at, std::size_t n, int& value) {
  // On failure at stays where it was, though value may already hold the digits read so far.
  if (text.size() < at + n) return false;
  value = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const char c = text[at + i];
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  at += n;
  return true;
}

bool Expect(std::string_view text, std::size_t& at, char c) {
  if (at >= text.size() || text[at] != c) return false;
  ++at;
  return true;
}

// ".ddd" (1 to 9 digits) as nanoseconds; nothing there is 0.
bool Fraction(std::string_view text, std::size_t& at, uint64_t& nanos) {
  nanos = 0;
  // A comma is accepted as the decimal mark as well as a point.
  if (at >= text.size() || (text[at] != '.' && text[at] != ',')) return true;
  ++at;
  std::size_t digits = 0;
  while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
    // A tenth digit is refused, not rounded, which keeps nanos below one second.
    if (++digits > 9) return false;
    nanos = nanos * 10 + static_cast<uint64_t>(text[at++] - '0');
  }
  if (digits == 0) return false;
  // Scales to nine places: ".25" has read 25 from two digits, and seven more factors of ten make
  // it 250'000'000.
  for (; digits < 9; ++digits) nanos *= 10;
  return true;
}

// Days since 1970-01-01 of a proleptic Gregorian date (Howard Hinnant's
// days_from_civil): no time zone or locale is consulted.
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  // The year is counted from March, so January and February belong to the year before and a leap
  // day comes last.
  y -= m <= 2 ? 1 : 0;
  // Division truncates toward zero, so negative years are shifted first to round down: January of
  // year 0 has y = -1 here and falls in era -1.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  // March is month 0 here: 1 March gives day 0 and 29 February day 365.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // 146097 is the number of days in 400 years, and 719468 moves day 0 from 0000-03-01 to
  // 1970-01-01. For that date era is 4 and doe 135080: 584388 + 135080 - 719468 = 0.
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

bool DaysInMonthOk(int y, int m, int d) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month is tested first because it indexes kDays below.
  if (m < 1 || m > 12 || d < 1) return false;
  const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  return d <= kDays[m - 1] + (m == 2 && leap ? 1 : 0);
}

std::optional<uint64_t> FromSeconds(int64_t seconds, uint64_t nanos) {
  // Tested after the zone offset is applied: 1970-01-01T00:00:00+01:00 is -3600 seconds and is
  // refused, although its written date is not before 1970.
  if (seconds < 0 || static_cast<uint64_t>(seconds) > kMaxSeconds) return std::nullopt;
  const uint64_t whole = static_cast<uint64_t>(seconds) * kNanosPerSecond;
  if (whole > UINT64_MAX - nanos) return std::nullopt;
  return whole + nanos;
}

std::optional<uint64_t> ParseIso(std::string_view text) {
  std::size_t at = 0;
  int year = 0;
  int month = 0;
  int day = 0;
  int hour = 0;
  int minute = 0;
  int second = 0;
  uint64_t nanos = 0;
  if (!Digits(text, at, 4, year) || !Expect(text, at, '-') || !Digits(text, at, 2, month) ||
      !Expect(text, at, '-') || !Digits(text, at, 2, day) || !DaysInMonthOk(year, month, day)) {
    return std::nullopt;
  }
  if (at >= text.size() || (text[at] != 'T' && text[at] != 't' && text[at] != ' ')) {
    return std::nullopt;
  }
  ++at;
  // A leap second written as :60 is refused, since seconds end at 59.
  if (!Digits(text, at, 2, hour) || !Expect(text, at, ':') || !Digits(text, at, 2, minute) ||
      !Expect(text, at, ':') || !Digits(text, at, 2, second) || hour > 23 || minute > 59 ||
      second > 59 || !Fraction(text, at, nanos)) {
    return std::nullopt;
  }
  int64_t offset = 0;  // seconds east of UTC
  if (at < text.size() && (text[at] == 'Z' || text[at] == 'z')) {
    ++at;
  } else if (at < text.size() && (text[at] == '+' || text[at] == '-')) {
    const int sign = text[at++] == '+' ? 1 : -1;
    int offsetHours = 0;
    int offsetMinutes = 0;
    if (!Digits(text, at, 2, offsetHours) || !Expect(text, at, ':') ||
        !Digits(text, at, 2, offsetMinutes) || offsetHours > 23 || offsetMinutes > 59) {
      return std::nullopt;
    }
    // The sign covers hours and minutes alike: -03:30 is -12600.
    offset = sign * (offsetHours * 3600 + offsetMinutes * 60);
  } else {
    return std::nullopt;  // a time without a zone would mean the machine's
  }
  if (at != text.size()) return std::nullopt;
  // Subtracting the offset leads from local time to UTC: 09:30 at +02:00 is 34200 - 7200 = 27000
  // seconds, 07:30 UTC.
  const int64_t seconds =
      DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * 86400 +
      hour * 3600 + minute * 60 + second - offset;
  return FromSeconds(seconds, nanos);
}

std::optional<uint64_t> ParseUnixSeconds(std::string_view text) {
  uint64_t seconds = 0;
  const char* end = text.data() + text.size();
  // For an unsigned value from_chars takes no sign and no leading space, and it reports a number
  // too large for 64 bits as an error.
  const auto [stop, error] = std::from_chars(text.data(), end, seconds);
  if (error != std::errc() || stop == text.data()) return std::nullopt;
  std::size_t at = static_cast<std::size_t>(stop - text.data());
  uint64_t nanos = 0;
  if (!Fraction(text, at, nanos) || at != text.size() || seconds > kMaxSeconds) {
    return std::nullopt;
  }
  return FromSeconds(static_cast<int64_t>(seconds), nanos);
}

}  // namespace

std::optional<TimeOrigin> ParseTimeOrigin(std::string_view text) {
  if (text == "now") return TimeOrigin{TimeOrigin::Kind::kNow, 0};
  // Unix seconds take no sign, so a '-' can only belong to a date; "-5" goes to ParseIso and fails
  // there.
  const std::optional<uint64_t> nanos =
      text.find('-') == std::string_view::npos ? ParseUnixSeconds(text) : ParseIso(text);
  if (!nanos) return std::nullopt;
  return TimeOrigin{TimeOrigin::Kind::kFixed, *nanos};
}

uint64_t UnixNanosNow() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                   std::chrono::system_clock::now().time_since_epoch())
                                   .count());
}

std::string FormatIso8601(uint64_t unixNanos) {
  const auto seconds = static_cast<std::time_t>(unixNanos / kNanosPerSecond);
  const uint64_t nanos = unixNanos % kNanosPerSecond;
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char text[64];
  const int n =
      std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d", utc.tm_year + 1900,
                    utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec);
  std::string iso(text, static_cast<std::size_t>(n));
  if (nanos != 0) {
    // Padding to nine digits keeps the place value: 500'000'000 becomes ".500000000" and is
    // trimmed to ".5". Since nanos is not 0, the trimming stops at a digit before it reaches the
    // point.
    std::snprintf(text, sizeof text, ".%09llu", static_cast<unsigned long long>(nanos));
    std::string fraction = text;
    while (fraction.back() == '0') fraction.pop_back();
    iso += fraction;
  }
  return iso + "Z";
}

}  // namespace host
