/*
 * Samples, from a thread of its own, the turn that the kernel thread publishes, and turns the
 * samples into hook calls. Running, in the header, writes a turn between an odd and an even
 * serial; Watch reads it without a lock and discards a reading that changed underneath it. Each
 * round waits on a pipe, so that the signal handler and the destructor can cut the wait short. The
 * end flag and the wake descriptor are globals because a signal handler has no object to work on.
 */
#include "host/kernel/watchdog.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <utility>
#include <vector>

namespace host {
namespace {

volatile std::sig_atomic_t gEndSignals = 0;
// The running watchdog's wake pipe, written by the signal handler.
std::atomic<int> gWakeFd{-1};
constexpr int kEndTickMillis = 5;

}  // namespace

void Watchdog::NoteEndSignal() {
  gEndSignals = 1;
  const int fd = gWakeFd.load(std::memory_order_relaxed);
  if (fd >= 0) {
    const char byte = 1;
    // The pipe does not block: when it is full the write fails instead of stalling the handler,
    // and the bytes already in it wake the thread.
    [[maybe_unused]] const ssize_t n = write(fd, &byte, 1);
  }
}

void Watchdog::ClearEndSignals() {
  gEndSignals = 0;
}

Watchdog::Watchdog(uint64_t limitMicros, Hooks hooks)
    : limit_(limitMicros), hooks_(std::move(hooks)) {
  if (limit_ == 0) return;
  // Without a pipe Watch polls no descriptor and merely sleeps, so a signal or a stop is noticed
  // at the next tick.
  if (pipe2(wake_, O_NONBLOCK | O_CLOEXEC) != 0) wake_[0] = wake_[1] = -1;
  gWakeFd.store(wake_[1], std::memory_order_relaxed);
  thread_ = std::thread([this] { Watch(); });
}

Watchdog::~Watchdog() {
  if (!thread_.joinable()) return;
  stop_.store(true, std::memory_order_relaxed);
  if (wake_[1] >= 0) {
    const char byte = 0;
    [[maybe_unused]] const ssize_t n = write(wake_[1], &byte, 1);
  }
  thread_.join();
  int expected = wake_[1];
  // Cleared only while it still holds this watchdog's descriptor, so that one stored by another
  // watchdog stays; done before the close below.
  gWakeFd.compare_exchange_strong(expected, -1);
  for (const int fd : wake_) {
    if (fd >= 0) close(fd);
  }
}

void Watchdog::Watch() {
  using Clock = std::chrono::steady_clock;
  const auto limit = std::chrono::microseconds(limit_);
  const auto window = std::chrono::microseconds(kHogWindowMicros);
  const auto shutdownGrace = std::chrono::microseconds(kEndShutdownMicros);
  // Reports come between the limit and a tenth of it later.
  const int tickMillis = static_cast<int>(std::clamp<uint64_t>(limit_ / 10000, 5, 200));
  uint64_t serial = serial_.load(std::memory_order_acquire);
  Clock::time_point since = Clock::now();
  Clock::time_point lastTick = since;
  Clock::time_point windowStart = since;
  Clock::time_point signalSeen{};
  bool reported = false;
  // The window's time per object that ran at a tick, and the objects
  // reported for it: a handful of objects, so plain vectors.
  std::vector<std::pair<const void*, Clock::duration>> busy;
  std::vector<const void*> hogs;
  while (!stop_.load(std::memory_order_relaxed)) {
    pollfd fd{wake_[0], POLLIN, 0};
    // After an end signal each try to end an object may find it in a
    // library, where it cannot be ended: try often.
    const int wait = gEndSignals != 0 ? kEndTickMillis : tickMillis;
    if (poll(&fd, wake_[0] >= 0 ? 1 : 0, wait) > 0) {
      char drain[64];
      // Ends when the emptied pipe returns an error, which relies on O_NONBLOCK.
      while (read(wake_[0], drain, sizeof drain) > 0) {
      }
    }
    if (stop_.load(std::memory_order_relaxed)) return;
    const Clock::time_point now = Clock::now();
    const Clock::duration elapsed = now - lastTick;
    lastTick = now;
    const uint64_t current = serial_.load(std::memory_order_acquire);
    WatchdogTurn turn;
    turn.serial = current;
    // An odd serial means Running is halfway through: this tick then has no object and its time
    // counts for none.
    if ((current & 1) == 0) {
      turn.object = object_.load(std::memory_order_relaxed);
      turn.entry = entry_.load(std::memory_order_relaxed);
      // Read again: the object and the entry must belong to this turn.
      std::atomic_thread_fence(std::memory_order_acquire);
      if (serial_.load(std::memory_order_relaxed) != current) turn.object = nullptr;
    }
    if (turn.object != nullptr) {
      auto at = std::find_if(busy.begin(), busy.end(),
                             [&](const auto& b) { return b.first == turn.object; });
      if (at == busy.end()) at = busy.insert(busy.end(), {turn.object, Clock::duration{}});
      at->second += elapsed;
    }
    if (now - windowStart >= window) {
      const Clock::duration span = now - windowStart;
      for (const auto& [object, time] : busy) {
        // Over a span of 5 s, 4 s is exactly 80 percent and passes; 4.1 s is reported as 82.
        if (time * 100 <= span * kHogPercent ||
            std::find(hogs.begin(), hogs.end(), object) != hogs.end()) {
          continue;
        }
        hogs.push_back(object);
        if (hooks_.hog) hooks_.hog(object, static_cast<unsigned>(time * 100 / span));
      }
      busy.clear();
      windowStart = now;
    }
    // The limit runs from the tick that first saw this serial, not from the turn's true start.
    if (current != serial) {
      serial = current;
      since = now;
      reported = false;
    } else if (turn.object != nullptr && !reported && now - since >= limit) {
      reported = true;
      if (hooks_.stuck) hooks_.stuck(turn);
    }
    if (gEndSignals == 0) continue;
    // The shutdown grace counts from the first tick that sees the signal.
    if (signalSeen == Clock::time_point{}) signalSeen = now;
    if (turn.object == nullptr) continue;
    const bool hog = std::find(hogs.begin(), hogs.end(), turn.object) != hogs.end();
    if ((reported || hog || now - signalSeen >= shutdownGrace) && hooks_.end) hooks_.end(turn);
  }
}

}  // namespace host
