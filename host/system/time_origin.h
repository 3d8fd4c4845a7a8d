// A run's time origin: the date its clock starts at, so that every message's
// log time and stamp is a real date (origin + the kernel's clock).
//
//   --time-origin now                      the wall clock when the run starts
//   --time-origin 2026-01-01T00:00:00Z     a fixed date (ISO 8601, UTC or an
//   --time-origin 2026-01-01T09:30:00.5+02:00   offset, fraction of a second)
//   --time-origin 1767225600.25            seconds since the Unix epoch
//
// Without it a run starts now, and a replayed recording that names the
// origin of the run that made it keeps that one.
#ifndef HOST_SYSTEM_TIME_ORIGIN_H_
#define HOST_SYSTEM_TIME_ORIGIN_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace host {

struct TimeOrigin {
  enum class Kind {
    kDefault,  // now, or the replayed recording's
    kNow,      // now, whatever the source
    kFixed,    // unixNanos
  };
  Kind kind = Kind::kDefault;
  uint64_t unixNanos = 0;
};

// "now", an ISO 8601 date and time, or Unix seconds with an optional
// fraction (up to nanoseconds); nothing for anything else, a date before
// 1970 or past 2038-01-19T03:14:07Z (a message stamp's int32 seconds).
std::optional<TimeOrigin> ParseTimeOrigin(std::string_view text);

// The wall clock now, in nanoseconds since the Unix epoch.
uint64_t UnixNanosNow();

// "2026-01-01T00:00:00.5Z", "2026-01-01T00:00:00.000000123Z": the fraction
// only when there is one, without trailing zeros.
std::string FormatIso8601(uint64_t unixNanos);

}  // namespace host

#endif  // HOST_SYSTEM_TIME_ORIGIN_H_
