/*
 * Moves records and console text between two threads through two rings, one of fixed slots and one
 * of bytes. Positions are 64-bit counts that only grow and are masked on access, so head minus
 * tail is what a ring holds. A push fills its space, then publishes it by storing the head; a pop
 * copies out, then frees the space by storing the tail. Both pushes end in the same wake-up check,
 * which pairs with the consumer's Sleep() and Drained().
 */
#include "host/live/record_handover.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cstring>

namespace live {

// A power of two less one serves as the mask, so position & mask is the index: 100 slots become
// 128 with mask 127, and position 130 lands in slot 2. The masks must be initialised before the
// arrays sized from them, which the member order in the class ensures.
RecordHandover::RecordHandover(std::size_t recordSlots, std::size_t consoleBytes)
    : recordMask_(std::bit_ceil(std::max<std::size_t>(recordSlots, 1)) - 1),
      // Left uninitialised on purpose (HandedRecord is trivial): a slot's
      // pages are touched only when a record of that size is first copied in.
      records_(new HandedRecord[recordMask_ + 1]),
      consoleMask_(std::bit_ceil(std::max(consoleBytes, sizeof(ConsoleHeader) + 1)) - 1),
      console_(new char[consoleMask_ + 1]),
      wakeFd_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

RecordHandover::~RecordHandover() {
  if (wakeFd_ >= 0) close(wakeFd_);
}

bool RecordHandover::PushRecord(const robot::SensorRecord& record, uint64_t frame0Micros,
                                Wake wake) {
  // Relaxed is enough: only this thread stores the head.
  const uint64_t head = recordHead_.load(std::memory_order_relaxed);
  // The consumer's position is read again only when the one seen last says
  // the ring is full: it sits on the consumer's cache line.
  if (head - recordTailSeen_ > recordMask_) {
    recordTailSeen_ = recordTail_.load(std::memory_order_acquire);
  }
  // With 256 slots the mask is 255, so head 256 and tail 0 mean full. The entry count is checked
  // before anything is written, since a slot's entries are a fixed array.
  if (head - recordTailSeen_ > recordMask_ || record.entries.size() > robot::kMaxEntries) {
    lostRecords_.fetch_add(1, std::memory_order_relaxed);
    return false;
  }
  HandedRecord& slot = records_[head & recordMask_];
  slot.record = record.record;
  slot.frame0Micros = frame0Micros;
  slot.entryCount = static_cast<uint32_t>(record.entries.size());
  for (std::size_t i = 0; i < record.entries.size(); ++i) {
    const robot::Entry& from = record.entries[i];
    HandedEntry& to = slot.entries[i];
    to.locatorIndex = from.locatorIndex;
    to.frameNumber = from.frameNumber;
    // Sources check locators to this length; a longer one is cut, not overrun.
    to.locatorSize = static_cast<uint8_t>(std::min(from.locator.size(), sizeof to.locator));
    std::memcpy(to.locator, from.locator.data(), to.locatorSize);
    std::memcpy(to.frames, from.frames.data(), sizeof to.frames);
  }
  // Release makes the filled slot visible to a consumer that acquires this head; stored any
  // earlier, it could expose a half-written record.
  recordHead_.store(head + 1, std::memory_order_release);
  WakeIf(wake);
  return true;
}

bool RecordHandover::PopRecord(robot::SensorRecord& record, uint64_t& frame0Micros) {
  const uint64_t tail = recordTail_.load(std::memory_order_relaxed);
  if (tail == recordHead_.load(std::memory_order_acquire)) return false;
  const HandedRecord& slot = records_[tail & recordMask_];
  record.record = slot.record;
  frame0Micros = slot.frame0Micros;
  record.entries.resize(slot.entryCount);
  for (std::size_t i = 0; i < slot.entryCount; ++i) {
    const HandedEntry& from = slot.entries[i];
    robot::Entry& to = record.entries[i];
    to.locator.assign(from.locator, from.locatorSize);
    to.locatorIndex = from.locatorIndex;
    to.frameNumber = from.frameNumber;
    std::memcpy(to.frames.data(), from.frames, sizeof from.frames);
  }
  // The slot is given back only after the last copy, because the producer may overwrite it from
  // here on.
  recordTail_.store(tail + 1, std::memory_order_release);
  return true;
}

// Copies in two parts when the range passes the ring's end: in a 16-byte ring, 5 bytes at position
// 30 start at index 14, so 2 go there and 3 to the front. The caller has already made sure of the
// room.
void RecordHandover::CopyIn(uint64_t at, const void* from, std::size_t size) {
  const std::size_t start = at & consoleMask_;
  const std::size_t first = std::min(size, consoleMask_ + 1 - start);
  std::memcpy(console_.get() + start, from, first);
  std::memcpy(console_.get(), static_cast<const char*>(from) + first, size - first);
}

void RecordHandover::CopyOut(uint64_t at, void* to, std::size_t size) const {
  const std::size_t start = at & consoleMask_;
  const std::size_t first = std::min(size, consoleMask_ + 1 - start);
  std::memcpy(to, console_.get() + start, first);
  std::memcpy(static_cast<char*>(to) + first, console_.get(), size - first);
}

bool RecordHandover::PushConsole(std::string_view text, uint64_t nowMicros, ConsoleGap gap,
                                 Wake wake) {
  const uint64_t head = consoleHead_.load(std::memory_order_relaxed);
  // Header and text go in together or not at all, so a piece larger than the whole ring fails even
  // when the ring is empty.
  const std::size_t need = sizeof(ConsoleHeader) + text.size();
  // A tail seen earlier can only lag behind the real one, so it understates the free space and
  // never lets unread bytes be overwritten.
  if (need > consoleMask_ + 1 - (head - consoleTailSeen_)) {
    consoleTailSeen_ = consoleTail_.load(std::memory_order_acquire);
  }
  if (need > consoleMask_ + 1 - (head - consoleTailSeen_)) {
    lostConsole_.fetch_add(1, std::memory_order_relaxed);
    return false;
  }
  const ConsoleHeader header{static_cast<uint32_t>(text.size()), gap, nowMicros};
  CopyIn(head, &header, sizeof header);
  CopyIn(head + sizeof header, text.data(), text.size());
  // One store publishes header and text together, so the consumer never finds a header without its
  // text.
  consoleHead_.store(head + need, std::memory_order_release);
  WakeIf(wake);
  return true;
}

bool RecordHandover::PopConsole(std::string& text, uint64_t& nowMicros, ConsoleGap& gap) {
  const uint64_t tail = consoleTail_.load(std::memory_order_relaxed);
  if (tail == consoleHead_.load(std::memory_order_acquire)) return false;
  ConsoleHeader header;
  CopyOut(tail, &header, sizeof header);
  text.resize(header.size);
  CopyOut(tail + sizeof header, text.data(), header.size);
  nowMicros = header.micros;
  gap = header.gap;
  consoleTail_.store(tail + sizeof header + header.size, std::memory_order_release);
  return true;
}

uint64_t RecordHandover::TakeLostRecords() {
  // Reading and zeroing are one step: a loss counted meanwhile falls into this call or the next,
  // not between them.
  return lostRecords_.exchange(0, std::memory_order_relaxed);
}

uint64_t RecordHandover::TakeLostConsole() {
  return lostConsole_.exchange(0, std::memory_order_relaxed);
}

// Each side stores, fences, then loads what the other stores: either the
// producer sees the consumer asleep and wakes it, or the consumer's last look
// after Sleep() sees the push.
void RecordHandover::WakeIf(Wake wake) {
  if (wake == Wake::kNo) return;
  std::atomic_thread_fence(std::memory_order_seq_cst);
  if (!sleeping_.load(std::memory_order_seq_cst)) return;
  // The exchange lets one push claim the wake-up; later pushes see false and skip the system call
  // until the next Sleep().
  if (sleeping_.exchange(false, std::memory_order_seq_cst)) {
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = write(wakeFd_, &one, sizeof one);
  }
}

void RecordHandover::Sleep() {
  sleeping_.store(true, std::memory_order_seq_cst);
  std::atomic_thread_fence(std::memory_order_seq_cst);
}

void RecordHandover::Drained() {
  // Clearing the flag also covers a consumer that woke for another reason, so later pushes make no
  // needless write. The descriptor is non-blocking, so the read returns at once even when nothing
  // was written.
  sleeping_.store(false, std::memory_order_seq_cst);
  uint64_t count = 0;
  [[maybe_unused]] const ssize_t n = read(wakeFd_, &count, sizeof count);
}

}  // namespace live
