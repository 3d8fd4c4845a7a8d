// Host timers: "send me an empty message at selector S after T microseconds".
#ifndef HOST_KERNEL_TIMER_H_
#define HOST_KERNEL_TIMER_H_

#include <cstddef>
#include <cstdint>
#include <vector>

#include "wire/types.h"

namespace host {

inline constexpr size_t kMaxTimersPerObject = 64;

struct Timer {
  OID object = kNoOID;
  Selector selector = 0;
  uint64_t due = 0;
  uint64_t period = 0;    // 0: once
  uint64_t sequence = 0;  // orders timers due at the same time: first started first
  bool active = false;
  bool tickQueued = false;  // a tick waits in the object's queue
};

// Timers by (object, selector); one per pair. Ticks of timers due at the same
// time come in the order the timers were started, so a virtual-clock run is
// reproducible.
class TimerTable {
 public:
  // Starts or replaces the timer. Returns its index, or -1 when the object
  // has kMaxTimersPerObject timers already.
  int Start(OID object, Selector selector, uint64_t now, uint64_t delay, uint64_t period);
  // False when there was none.
  bool Cancel(OID object, Selector selector);
  void CancelAllOf(OID object);
  // The earliest due time of an active timer; false when none is active.
  bool NextDue(uint64_t* due) const;
  // The index of the active timer due first at or before now (ties by
  // sequence), or -1. A timer whose tick is still queued is skipped: a slow
  // object gets one tick, not a pile.
  int TakeDue(uint64_t now);
  // After its tick was queued: a periodic timer moves on, a single one ends.
  void Fired(int index, uint64_t now);
  Timer& At(int index) { return timers_[static_cast<size_t>(index)]; }
  bool AnyActive() const;

 private:
  std::vector<Timer> timers_;
  uint64_t sequence_ = 0;
};

}  // namespace host

#endif  // HOST_KERNEL_TIMER_H_
