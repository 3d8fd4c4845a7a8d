#include "host/kernel/clock.h"

#include <time.h>

namespace host {
namespace {

uint64_t MonotonicNanos() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<uint64_t>(now.tv_sec) * 1000000000u + static_cast<uint64_t>(now.tv_nsec);
}

}  // namespace

Clock::Clock(ClockMode mode) : mode_(mode) {
  if (mode_ == ClockMode::Real) startNanos_ = MonotonicNanos();
}

uint64_t Clock::NowMicros() const {
  if (mode_ == ClockMode::Virtual) return virtualMicros_;
  return (MonotonicNanos() - startNanos_) / 1000u;
}

void Clock::AdvanceTo(uint64_t micros) {
  if (mode_ == ClockMode::Virtual && micros > virtualMicros_) virtualMicros_ = micros;
}

}  // namespace host
