/*
 * Real time is computed on demand as a base reading plus the scaled monotonic time since that base
 * was taken, while virtual time is a stored number that moves only through AdvanceTo. Both are
 * capped by until_, the end of a step. Stop, Start, RunFor and SetRate rebase before they change
 * state, so time already passed keeps its old rate.
 */
#include "host/kernel/clock.h"

#include <time.h>

#include <algorithm>
#include <cmath>

namespace host {
namespace {

uint64_t MonotonicNanos() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<uint64_t>(now.tv_sec) * 1000000000u + static_cast<uint64_t>(now.tv_nsec);
}

}  // namespace

Clock::Clock(ClockMode mode, double rate) : mode_(mode), rate_(rate > 0 ? rate : 1.0) {
  if (mode_ == ClockMode::kReal) startNanos_ = MonotonicNanos();
}

uint64_t Clock::NowMicros() const {
  if (mode_ == ClockMode::kVirtual) return virtualMicros_;
  if (stopped_) return baseMicros_;
  const uint64_t nanos = MonotonicNanos() - startNanos_;
  const uint64_t passed = rate_ == 1.0
                              ? nanos / 1000u
                              : static_cast<uint64_t>(static_cast<double>(nanos) * rate_ / 1000.0);
  return std::min(baseMicros_ + passed, until_);
}

uint64_t Clock::WallMicrosUntil(uint64_t due) const {
  if (Stopped()) return kNoEnd;
  due = std::min(due, until_);
  const uint64_t now = NowMicros();
  if (due <= now) return 0;
  if (rate_ == 1.0) return due - now;
  // At rate 2.0, 5 microseconds to go give 2.5, rounded up to 3.
  return static_cast<uint64_t>(std::ceil(static_cast<double>(due - now) / rate_));
}

void Clock::AdvanceTo(uint64_t micros) {
  if (mode_ != ClockMode::kVirtual || stopped_) return;
  micros = std::min(micros, until_);
  if (micros > virtualMicros_) virtualMicros_ = micros;
}

void Clock::Rebase() {
  if (mode_ == ClockMode::kReal) {
    // Must precede the startNanos_ update, which NowMicros still needs; while stopped it returns
    // the base unchanged, so paused time is dropped.
    baseMicros_ = NowMicros();
    startNanos_ = MonotonicNanos();
  }
}

void Clock::Stop() {
  Rebase();
  stopped_ = true;
  until_ = kNoEnd;
}

void Clock::Start() {
  Rebase();
  stopped_ = false;
  until_ = kNoEnd;
}

void Clock::RunFor(uint64_t micros) {
  Rebase();
  stopped_ = false;
  const uint64_t now = NowMicros();
  // Saturates one below kNoEnd, which would mean no step at all.
  until_ = micros > kNoEnd - 1 - now ? kNoEnd - 1 : now + micros;
}

void Clock::SetRate(double rate) {
  if (!(rate > 0)) return;
  Rebase();
  rate_ = rate;
}

}  // namespace host
