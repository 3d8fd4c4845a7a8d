/*
 * Keeps timers in a vector of slots, where a slot's index is the timer's handle. Start fills a
 * slot, TakeDue finds the next one due, and Fired marks its tick as queued. Until that mark is
 * cleared, the slot is left out of the due search; the scheduler clears it when the object takes
 * the tick.
 */
#include "host/kernel/timer.h"

namespace host {

int TimerTable::Start(OID object, Selector selector, uint64_t now, uint64_t delay,
                      uint64_t period) {
  int free = -1;
  size_t count = 0;
  for (size_t i = 0; i < timers_.size(); ++i) {
    Timer& t = timers_[i];
    if (t.active && t.object == object) {
      if (t.selector == selector) {
        free = static_cast<int>(i);
        break;
      }
      ++count;
    }
    // A queued tick still carries its slot's index, so such a slot is not free: taking the tick
    // would clear the flag of an unrelated new timer.
    if (!t.active && !t.tickQueued && free < 0) free = static_cast<int>(i);
  }
  const bool replacing = free >= 0 && timers_[static_cast<size_t>(free)].active;
  if (!replacing && count >= kMaxTimersPerObject) return -1;
  if (free < 0) {
    timers_.emplace_back();
    free = static_cast<int>(timers_.size() - 1);
  }
  Timer& t = timers_[static_cast<size_t>(free)];
  t.object = object;
  t.selector = selector;
  t.due = now + delay;
  t.period = period;
  t.sequence = sequence_++;
  t.active = true;
  return free;
}

bool TimerTable::Cancel(OID object, Selector selector) {
  for (Timer& t : timers_) {
    if (t.active && t.object == object && t.selector == selector) {
      t.active = false;
      return true;
    }
  }
  return false;
}

void TimerTable::CancelAllOf(OID object) {
  for (Timer& t : timers_) {
    // Inactive slots match too, since a one-shot timer with a queued tick is already inactive but
    // still holds its slot.
    if (t.object == object) {
      t.active = false;
      t.tickQueued = false;
    }
  }
}

bool TimerTable::NextDue(uint64_t* due) const {
  bool any = false;
  for (const Timer& t : timers_) {
    if (!t.active || t.tickQueued) continue;
    if (!any || t.due < *due) *due = t.due;
    any = true;
  }
  return any;
}

// Changes nothing, so a loop over it must call Fired each time or get the same index again.
int TimerTable::TakeDue(uint64_t now) {
  int best = -1;
  for (size_t i = 0; i < timers_.size(); ++i) {
    const Timer& t = timers_[i];
    if (!t.active || t.tickQueued || t.due > now) continue;
    if (best < 0) {
      best = static_cast<int>(i);
      continue;
    }
    const Timer& b = timers_[static_cast<size_t>(best)];
    if (t.due < b.due || (t.due == b.due && t.sequence < b.sequence)) best = static_cast<int>(i);
  }
  return best;
}

void TimerTable::Fired(int index, uint64_t now) {
  Timer& t = timers_[static_cast<size_t>(index)];
  t.tickQueued = true;
  if (t.period == 0) {
    t.active = false;
  } else {
    // A late tick does not make up for the ones it missed.
    t.due += t.period;
    // With due 1000, period 300 and now 1900, the step to 1300 is already past, so due becomes
    // 2200; with now 1200 it stays 1300.
    if (t.due <= now) t.due = now + t.period;
  }
}

bool TimerTable::AnyActive() const {
  for (const Timer& t : timers_) {
    if (t.active) return true;
  }
  return false;
}

}  // namespace host
