/*
 * Times the kernel thread's turns from a second thread by watching a serial number. Watch wakes at
 * least once per tick and compares the serial with the last one it saw: a change starts the clock
 * again, and an unchanged even serial means that the same turn still runs. The signal handler and
 * the destructor share one pipe to cut a tick short.
 */
#include "host/kernel/watchdog.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>

namespace host {
namespace {

volatile std::sig_atomic_t gEndSignals = 0;
// The running watchdog's wake pipe, written by the signal handler.
std::atomic<int> gWakeFd{-1};

}  // namespace

void Watchdog::NoteEndSignal() {
  // Set before the write, since the byte only wakes the thread and this flag carries the news. A
  // write that fails on a full pipe loses nothing: bytes already wait there.
  gEndSignals = 1;
  const int fd = gWakeFd.load(std::memory_order_relaxed);
  if (fd >= 0) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = write(fd, &byte, 1);
  }
}

void Watchdog::ClearEndSignals() {
  gEndSignals = 0;
}

Watchdog::Watchdog(uint64_t limitMicros, Hooks hooks)
    : limit_(limitMicros), hooks_(std::move(hooks)) {
  if (limit_ == 0) return;
  // Without a pipe both ends stay -1, and poll in Watch becomes a plain sleep of one tick.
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
  // Cleared only if it still holds this pipe, as another watchdog may have stored its own since.
  int expected = wake_[1];
  gWakeFd.compare_exchange_strong(expected, -1);
  for (const int fd : wake_) {
    if (fd >= 0) close(fd);
  }
}

void Watchdog::Watch() {
  using Clock = std::chrono::steady_clock;
  const auto limit = std::chrono::microseconds(limit_);
  // Reports come between the limit and a tenth of it later.
  const int tickMillis = static_cast<int>(std::clamp<uint64_t>(limit_ / 10000, 5, 200));
  uint64_t serial = serial_.load(std::memory_order_acquire);
  Clock::time_point since = Clock::now();
  bool reported = false;
  while (!stop_.load(std::memory_order_relaxed)) {
    pollfd fd{wake_[0], POLLIN, 0};
    if (poll(&fd, wake_[0] >= 0 ? 1 : 0, tickMillis) > 0) {
      char drain[64];
      while (read(wake_[0], drain, sizeof drain) > 0) {
      }
    }
    if (stop_.load(std::memory_order_relaxed)) return;
    const uint64_t now = serial_.load(std::memory_order_acquire);
    if (now != serial) {
      serial = now;
      since = Clock::now();
      reported = false;
      continue;
    }
    if ((serial & 1) != 0) continue;
    WatchdogTurn turn;
    turn.object = object_.load(std::memory_order_relaxed);
    turn.entry = entry_.load(std::memory_order_relaxed);
    turn.serial = serial;
    // Read again: the object and the entry must belong to this turn.
    std::atomic_thread_fence(std::memory_order_acquire);
    if (turn.object == nullptr || serial_.load(std::memory_order_relaxed) != serial) continue;
    if (!reported && Clock::now() - since >= limit) {
      reported = true;
      if (hooks_.stuck) hooks_.stuck(turn);
    }
    if (reported && gEndSignals != 0 && hooks_.end) hooks_.end(turn);
  }
}

}  // namespace host
