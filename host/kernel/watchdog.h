// The watchdog: a thread of its own that notices an object that has held the
// processor too long.
//
// The kernel thread tells it each time the processor passes to an object or
// back to the kernel (Running). A turn that lasts the limit is reported once
// (Hooks::stuck). An object that holds the processor for more than
// kHogPercent of a window of kHogWindowMicros, in turns each under the
// limit, is reported once too (Hooks::hog): each tick counts for the object
// that runs at it. After an end signal (NoteEndSignal) the watchdog asks the
// kernel to end the running object (Hooks::end), again each tick until its
// turn is over, when it was reported, or when the shutdown has taken
// kEndShutdownMicros, so that the run ends in bounded time whatever an
// object does. The hooks run on the watchdog's thread.
#ifndef HOST_KERNEL_WATCHDOG_H_
#define HOST_KERNEL_WATCHDOG_H_

#include <atomic>
#include <cstdint>
#include <functional>
#include <thread>

namespace host {

// What the object runs in a turn, for the report: a selector, or one of
// these.
inline constexpr int64_t kRunsPrologue = -1;
inline constexpr int64_t kRunsStaticCode = -2;

struct WatchdogTurn {
  const void* object = nullptr;
  int64_t entry = 0;
  uint64_t serial = 0;  // tells turns apart
};

class Watchdog {
 public:
  static constexpr uint64_t kHogWindowMicros = 5'000'000;
  static constexpr unsigned kHogPercent = 80;
  static constexpr uint64_t kEndShutdownMicros = 2'000'000;

  struct Hooks {
    std::function<void(const WatchdogTurn&)> stuck;
    std::function<void(const WatchdogTurn&)> end;
    // The object, and its share of the window in percent.
    std::function<void(const void* object, unsigned percent)> hog;
  };
  // limitMicros 0: no thread, nothing is watched.
  Watchdog(uint64_t limitMicros, Hooks hooks);
  ~Watchdog();
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;

  uint64_t LimitMicros() const { return limit_; }

  // The kernel thread: the processor passes to object (null: to the
  // kernel). Cheap: plain stores. The serial is odd while the turn's fields
  // change, so that the watchdog never reads half of one.
  void Running(const void* object, int64_t entry) {
    const uint64_t serial = serial_.load(std::memory_order_relaxed);
    serial_.store(serial + 1, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
    entry_.store(entry, std::memory_order_relaxed);
    object_.store(object, std::memory_order_relaxed);
    serial_.store(serial + 2, std::memory_order_release);
  }
  // The turn that runs now (for the kernel's side of Hooks::end).
  uint64_t Serial() const { return serial_.load(std::memory_order_acquire); }

  // Async-signal-safe: SIGINT or SIGTERM came.
  static void NoteEndSignal();
  static void ClearEndSignals();

 private:
  void Watch();

  const uint64_t limit_;
  Hooks hooks_;
  std::atomic<const void*> object_{nullptr};
  std::atomic<int64_t> entry_{0};
  std::atomic<uint64_t> serial_{0};
  std::atomic<bool> stop_{false};
  int wake_[2] = {-1, -1};
  std::thread thread_;
};

}  // namespace host

#endif  // HOST_KERNEL_WATCHDOG_H_
