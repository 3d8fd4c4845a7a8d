// The kernel's clock: microseconds since boot, real or virtual.
#ifndef HOST_KERNEL_CLOCK_H_
#define HOST_KERNEL_CLOCK_H_

#include <cstdint>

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
  // it does already), rounded up so that a wait of that long gets there.
  uint64_t WallMicrosUntil(uint64_t due) const;
  // Virtual clock only: moves time forward (never back).
  void AdvanceTo(uint64_t micros);

 private:
  ClockMode mode_;
  double rate_ = 1.0;
  uint64_t startNanos_ = 0;
  uint64_t virtualMicros_ = 0;
};

}  // namespace host

#endif  // HOST_KERNEL_CLOCK_H_
