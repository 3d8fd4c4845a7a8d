/*
 * Tells kernel time either from a stored count that AdvanceTo moves or from monotonic time since
 * construction, scaled by a rate that waits are divided by in turn.
 */
#include "host/kernel/clock.h"

#include <time.h>

#include <cmath>

namespace host {
namespace {

uint64_t MonotonicNanos() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<uint64_t>(now.tv_sec) * 1000000000u + static_cast<uint64_t>(now.tv_nsec);
}

}  // namespace

// Zero, negative and NaN rates all become 1.0.
Clock::Clock(ClockMode mode, double rate) : mode_(mode), rate_(rate > 0 ? rate : 1.0) {
  if (mode_ == ClockMode::kReal) startNanos_ = MonotonicNanos();
}

uint64_t Clock::NowMicros() const {
  if (mode_ == ClockMode::kVirtual) return virtualMicros_;
  const uint64_t nanos = MonotonicNanos() - startNanos_;
  if (rate_ == 1.0) return nanos / 1000u;
  return static_cast<uint64_t>(static_cast<double>(nanos) * rate_ / 1000.0);
}

uint64_t Clock::WallMicrosUntil(uint64_t due) const {
  const uint64_t now = NowMicros();
  if (due <= now) return 0;
  if (rate_ == 1.0) return due - now;
  // At rate 2.0, 5 microseconds to go are 2.5 of the machine's, so 3.
  return static_cast<uint64_t>(std::ceil(static_cast<double>(due - now) / rate_));
}

void Clock::AdvanceTo(uint64_t micros) {
  if (mode_ == ClockMode::kVirtual && micros > virtualMicros_) virtualMicros_ = micros;
}

}  // namespace host
