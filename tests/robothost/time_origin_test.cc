/*
 * Turns texts into a TimeOrigin and its nanoseconds back into text. ParseTimeOrigin gives kNow, or
 * kFixed with the nanoseconds since 1970 in UTC, or nothing for a text it refuses.
 */
#include "host/system/time_origin.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace host {
namespace {

constexpr uint64_t k2026 = 1'767'225'600ull * 1'000'000'000;  // 2026-01-01T00:00:00Z

TEST(TimeOriginTest, ReadsNowDatesAndSecondsAndRefusesTheRest) {
  struct Case {
    const char* text;
    std::optional<uint64_t> nanos;  // nothing: refused
  };
  // The offset is taken off to reach UTC: 02:30 at +02:30 is midnight, and 19:00 at -05:00 is
  // midnight of the next day. The last second taken is 2147483647, so 03:14:07 in 2038 passes and
  // 03:14:08 does not.
  const Case cases[] = {
      {"2026-01-01T00:00:00Z", k2026},
      {"2026-01-01t00:00:00z", k2026},
      {"2026-01-01 02:30:00+02:30", k2026},
      {"2025-12-31T19:00:00-05:00", k2026},
      {"2026-01-01T00:00:00.5Z", k2026 + 500'000'000},
      {"2026-01-01T00:00:00,000000001Z", k2026 + 1},
      {"2024-02-29T00:00:00Z", 1'709'164'800ull * 1'000'000'000},
      {"1970-01-01T00:00:00Z", 0},
      {"1767225600", k2026},
      {"1767225600.25", k2026 + 250'000'000},
      {"0", 0},
      // Refused: no zone (the machine's would be guessed), impossible dates,
      // before 1970 or past what a stamp's int32 seconds hold, stray text.
      {"2026-01-01T00:00:00", std::nullopt},
      {"2025-02-29T00:00:00Z", std::nullopt},
      {"2026-13-01T00:00:00Z", std::nullopt},
      {"2026-01-01T24:00:00Z", std::nullopt},
      {"1969-12-31T23:59:59Z", std::nullopt},
      {"2038-01-19T03:14:07Z", 2'147'483'647ull * 1'000'000'000},
      {"2038-01-19T03:14:08Z", std::nullopt},
      {"2026-01-01T00:00:00.Z", std::nullopt},
      {"2026-01-01T00:00:00.1234567891Z", std::nullopt},
      {"2026-01-01T00:00:00Z ", std::nullopt},
      {"2147483648", std::nullopt},
      {"1.", std::nullopt},
      {"-1", std::nullopt},
      {"", std::nullopt},
      {"Now", std::nullopt},
  };
  for (const Case& c : cases) {
    const std::optional<TimeOrigin> origin = ParseTimeOrigin(c.text);
    ASSERT_EQ(origin.has_value(), c.nanos.has_value()) << c.text;
    // The line above made sure that both sides agree, so an empty origin is an expected refusal.
    if (!origin) continue;
    EXPECT_EQ(origin->kind, TimeOrigin::Kind::kFixed) << c.text;
    EXPECT_EQ(origin->unixNanos, *c.nanos) << c.text;
  }
  EXPECT_EQ(ParseTimeOrigin("now")->kind, TimeOrigin::Kind::kNow);
}

TEST(TimeOriginTest, FormatsWhatItReads) {
  // The round trip works for texts in the formatter's own form: T and Z in capitals, UTC, no
  // trailing zeros in the fraction.
  for (const char* text : {"2026-01-01T00:00:00Z", "2024-02-29T23:59:59.5Z",
                           "2038-01-19T03:14:07.999999999Z", "1970-01-01T00:00:00.000000001Z"}) {
    const std::optional<TimeOrigin> origin = ParseTimeOrigin(text);
    ASSERT_TRUE(origin.has_value()) << text;
    EXPECT_EQ(FormatIso8601(origin->unixNanos), text);
  }
}

}  // namespace
}  // namespace host
