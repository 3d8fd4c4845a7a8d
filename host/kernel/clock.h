// The kernel's clock: microseconds since boot, real or virtual.
#ifndef HOST_KERNEL_CLOCK_H_
#define HOST_KERNEL_CLOCK_H_

#include <cstdint>

namespace host {

enum class ClockMode {
  Real,     // the machine's monotonic clock
  Virtual,  // stands still while any object can run; jumps to the next timer when all are idle
};

class Clock {
 public:
  explicit Clock(ClockMode mode);
  ClockMode Mode() const { return mode_; }
  uint64_t NowMicros() const;
  // Virtual clock only: moves time forward (never back).
  void AdvanceTo(uint64_t micros);

 private:
  ClockMode mode_;
  uint64_t startNanos_ = 0;
  uint64_t virtualMicros_ = 0;
};

}  // namespace host

#endif  // HOST_KERNEL_CLOCK_H_
