// The kernel's clock: microseconds since boot, real or virtual.
//
// Either clock can be stopped (the run is paused: no timer comes due, so
// nothing on the robot's time happens), let run for a span and stop again
// by itself (a step), and a real clock's rate changed while it runs; each
// change starts from the time it reads then, so the clock never jumps.
#ifndef HOST_KERNEL_CLOCK_H_
#define HOST_KERNEL_CLOCK_H_

#include <cstdint>
#include <limits>

namespace host {

enum class ClockMode {
  kReal,     // the machine's monotonic clock, at a rate
  kVirtual,  // stands still while any object can run; jumps to the next timer when all are idle
};

class Clock {
 public:
  // rate: real mode only, how many microseconds of the kernel's clock pass
  // in one of the machine's (2.0: timers fire twice as often); positive.
  explicit Clock(ClockMode mode, double rate = 1.0);
  ClockMode Mode() const { return mode_; }
  uint64_t NowMicros() const;
  // Real mode: the machine's microseconds until the clock reads due (0 when
  // it does already), rounded up so that a wait of that long gets there. A
  // step's end comes first when it is earlier; stopped, there is no such
  // wait (UINT64_MAX).
  uint64_t WallMicrosUntil(uint64_t due) const;
  // Virtual clock only: moves time forward (never back), never past a
  // step's end, not at all while stopped.
  void AdvanceTo(uint64_t micros);

  void Stop();
  // Runs on with no end.
  void Start();
  // Runs on for micros, then stands still at that time (Stopped).
  void RunFor(uint64_t micros);
  // Stopped, or at the end of the span RunFor gave.
  bool Stopped() const { return stopped_ || (until_ != kNoEnd && NowMicros() >= until_); }
  // A span RunFor gave has not ended yet.
  bool Stepping() const { return !stopped_ && until_ != kNoEnd && NowMicros() < until_; }
  // At the end of RunFor's span: stopped, from now on in Stop's way.
  bool StepEnded() const { return !stopped_ && until_ != kNoEnd && NowMicros() >= until_; }
  double Rate() const { return rate_; }
  // Real mode: the new rate counts from now on. Positive.
  void SetRate(double rate);

 private:
  static constexpr uint64_t kNoEnd = std::numeric_limits<uint64_t>::max();
  // The time the clock reads now and the machine's, as the base of what
  // comes next.
  void Rebase();

  ClockMode mode_;
  double rate_ = 1.0;
  uint64_t startNanos_ = 0;  // the machine's when the clock read baseMicros_
  uint64_t baseMicros_ = 0;
  uint64_t virtualMicros_ = 0;
  uint64_t until_ = kNoEnd;
  bool stopped_ = false;
};

}  // namespace host

#endif  // HOST_KERNEL_CLOCK_H_
