/*
 * Moves records and console text from one producer thread to one consumer thread through a ring of
 * bytes. Positions are byte counts that only grow and are masked on access. A push writes from
 * head_ on, Publish makes the bytes visible through published_, and Pop reads from tail_ and then
 * gives the room back by advancing it. An eventfd for each direction carries the wake-ups, and a
 * flag raised before sleeping tells the other side that a signal is needed.
 */
#include "host/sinks/sink_handover.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <thread>
#include <type_traits>

namespace host {
namespace {

// Frames cross the ring as raw bytes through memcpy, which is valid only for such a type.
static_assert(std::is_trivially_copyable_v<robot::Frame>);

// Room for the largest record whatever was asked for.
constexpr std::size_t kMinBytes = 64 * 1024;
// 40 is the size of Header and 9 is kEntryHeaderBytes, both private to the class. With this bound
// a record within the limits fits an empty ring of the smallest size.
static_assert(40 + robot::kMaxEntries *
                       (9 + robot::kMaxLocatorLength + sizeof(robot::Entry::frames)) <=
              kMinBytes);

// Adds one to the eventfd's counter; signals that come before the next Clear merge into one
// wake-up.
void Signal(int fd) {
  const uint64_t one = 1;
  [[maybe_unused]] const ssize_t n = write(fd, &one, sizeof one);
}

// One read takes the whole count back to zero, and as the descriptor is nonblocking it returns at
// once when nothing was signalled.
void Clear(int fd) {
  uint64_t count = 0;
  [[maybe_unused]] const ssize_t n = read(fd, &count, sizeof count);
}

}  // namespace

// A power of two lets a mask stand in for the modulo: 100000 bytes become 131072, with mask
// 131071. mask_ must stay declared before ring_, whose size is taken from it.
SinkHandover::SinkHandover(std::size_t bytes, Overflow overflow, std::chrono::milliseconds maxWait)
    : mask_(std::bit_ceil(std::max(bytes, kMinBytes)) - 1),
      overflow_(overflow),
      maxWait_(maxWait),
      // Left uninitialised on purpose: a page of the ring is touched only
      // when the producer first gets that far.
      ring_(new char[mask_ + 1]),
      wakeFd_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)),
      roomFd_(overflow == Overflow::kBackPressure ? eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC) : -1) {}

SinkHandover::~SinkHandover() {
  if (wakeFd_ >= 0) close(wakeFd_);
  if (roomFd_ >= 0) close(roomFd_);
}

// Splits the copy where the ring ends: in a ring of 65536 bytes, 10 bytes at position 65530 put 6
// at the end and 4 at the front.
void SinkHandover::CopyIn(uint64_t at, const void* from, std::size_t size) {
  const std::size_t start = at & mask_;
  const std::size_t first = std::min(size, mask_ + 1 - start);
  std::memcpy(ring_.get() + start, from, first);
  std::memcpy(ring_.get(), static_cast<const char*>(from) + first, size - first);
}

void SinkHandover::CopyOut(uint64_t at, void* to, std::size_t size) const {
  const std::size_t start = at & mask_;
  const std::size_t first = std::min(size, mask_ + 1 - start);
  std::memcpy(to, ring_.get() + start, first);
  std::memcpy(static_cast<char*>(to) + first, ring_.get(), size - first);
}

std::string SinkHandover::FellBehind(std::string_view path) {
  return std::string(path) + ": cannot write: the recording fell behind the robot by more than " +
         std::to_string(
             std::chrono::duration_cast<std::chrono::seconds>(kMaxBackPressure).count()) +
         " s";
}

// The bytes in use are head_ - tailSeen_. An old tailSeen_ can only make the room look smaller
// than it is, so a yes from it holds.
bool SinkHandover::Reserve(std::size_t size) {
  const auto fits = [&] { return size <= mask_ + 1 - (head_ - tailSeen_); };
  // The consumer's position is read again only when the one seen last says
  // there is no room: it sits on the consumer's cache line.
  if (fits()) return true;
  // Pairs with the release store in Pop: the consumer has finished copying bytes out before they
  // are written over here.
  tailSeen_ = tail_.load(std::memory_order_acquire);
  // An item larger than the whole ring is refused at once, as no wait could make room for it.
  if (fits() || overflow_ == Overflow::kDrop || size > mask_ + 1) return fits();
  // Behind: what is held goes to the consumer, which is woken to take it,
  // and the producer sleeps until the consumer has made room.
  Flush(Wake::kIfWaiting);
  const auto deadline = std::chrono::steady_clock::now() + maxWait_;
  for (;;) {
    // Raised again on each turn, because Pop lowers it when it signals, and before the tail is
    // read, or room made in between could go unsignalled.
    producerWaits_.store(true, std::memory_order_seq_cst);
    std::atomic_thread_fence(std::memory_order_seq_cst);
    tailSeen_ = tail_.load(std::memory_order_acquire);
    if (fits()) {
      producerWaits_.store(false, std::memory_order_relaxed);
      return true;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      producerWaits_.store(false, std::memory_order_relaxed);
      return false;
    }
    pollfd room{roomFd_, POLLIN, 0};
    // The added millisecond makes up for the rounding down of left; the cap has the tail looked at
    // again about once a second even without a signal.
    poll(&room, 1, static_cast<int>(std::min<int64_t>(left.count() + 1, 1000)));
    Clear(roomFd_);
  }
}

bool SinkHandover::PushRecord(const robot::SensorRecord& record, uint64_t frame0Micros, Wake wake,
                              int64_t wallNanos) {
  // Ends any joining, so that text after this record starts an item of its own and the order is
  // kept. The joined bytes lie before the record and are published with it.
  open_ = UINT64_MAX;
  std::size_t size = sizeof(Header);
  for (const robot::Entry& entry : record.entries) {
    size +=
        kEntryHeaderBytes + std::min(entry.locator.size(), robot::kMaxLocatorLength) + kFrameBytes;
  }
  // Decided before a byte is written, so a refused record leaves nothing half-made in the ring.
  if (record.entries.size() > robot::kMaxEntries || !Reserve(size)) {
    lostRecords_.fetch_add(1, std::memory_order_relaxed);
    return false;
  }
  const Header header{static_cast<uint32_t>(size),
                      Kind::kRecord,
                      ConsoleGap::kNone,
                      0,
                      static_cast<uint32_t>(record.entries.size()),
                      frame0Micros,
                      wallNanos,
                      record.record};
  uint64_t at = head_;
  CopyIn(at, &header, sizeof header);
  at += sizeof header;
  for (const robot::Entry& entry : record.entries) {
    // Sources check locators to this length; a longer one is cut, not overrun.
    const auto locatorSize =
        static_cast<uint8_t>(std::min(entry.locator.size(), robot::kMaxLocatorLength));
    const EntryHeader to{entry.locatorIndex, entry.frameNumber, locatorSize};
    // Copies the three fields (4 + 4 + 1 bytes) and leaves out the padding at the struct's end.
    CopyIn(at, &to, kEntryHeaderBytes);
    at += kEntryHeaderBytes;
    CopyIn(at, entry.locator.data(), locatorSize);
    at += locatorSize;
    CopyIn(at, entry.frames.data(), kFrameBytes);
    at += kFrameBytes;
  }
  head_ = at;
  Publish(wake);
  return true;
}

bool SinkHandover::PushConsole(std::string_view text, uint64_t nowMicros, ConsoleGap gap,
                               Wake wake) {
  // A piece larger than half the ring would never find room: it goes over in
  // parts, which the consumer sees as pieces of one time that follow each
  // other.
  const std::size_t maxPiece = (mask_ + 1) / 2;
  // With a ring of 65536 bytes, a text of 70000 is pushed as 32768, 32768 and 4464 bytes. Only the
  // first part carries the caller's gap, since the others follow it directly.
  while (text.size() > maxPiece) {
    if (!PushConsole(text.substr(0, maxPiece), nowMicros, gap, wake)) return false;
    text.remove_prefix(maxPiece);
    gap = ConsoleGap::kNone;
  }
  if (open_ != UINT64_MAX) {
    // The item's size once joined: its header, the text it already holds and the new text.
    const uint64_t joined = head_ - open_ + text.size();
    const auto fits = [&] { return text.size() <= mask_ + 1 - (head_ - tailSeen_); };
    if (!fits()) tailSeen_ = tail_.load(std::memory_order_acquire);
    if (gap == ConsoleGap::kNone && nowMicros == openMicros_ && joined <= UINT32_MAX && fits()) {
      CopyIn(head_, text.data(), text.size());
      head_ += text.size();
      const auto size = static_cast<uint32_t>(joined);
      // The header can still be changed in place because the consumer reads nothing beyond
      // published_, and this item has not been published.
      CopyIn(open_ + offsetof(Header, size), &size, sizeof size);
      if (wake == Wake::kIfWaiting) Flush(wake);
      return true;
    }
    Flush(Wake::kNo);
  }
  const std::size_t size = sizeof(Header) + text.size();
  if (size > UINT32_MAX || !Reserve(size)) {
    lostConsole_.fetch_add(1, std::memory_order_relaxed);
    return false;
  }
  const Header header{static_cast<uint32_t>(size), Kind::kConsole, gap, 0, 0, nowMicros, 0, 0};
  open_ = head_;
  openMicros_ = nowMicros;
  CopyIn(head_, &header, sizeof header);
  CopyIn(head_ + sizeof header, text.data(), text.size());
  head_ += size;
  // With kNo the item stays open for the next piece; asking for a wake-up publishes it and ends
  // the joining.
  if (wake == Wake::kIfWaiting) Flush(wake);
  return true;
}

void SinkHandover::Flush(Wake wake) {
  open_ = UINT64_MAX;
  Publish(wake);
}

void SinkHandover::Publish(Wake wake) {
  if (published_.load(std::memory_order_relaxed) != head_) {
    // The release makes the item's bytes visible to a consumer that reads this position with
    // acquire.
    published_.store(head_, std::memory_order_release);
  }
  // Also with nothing new: items published without a wake-up may wait.
  WakeIf(wake);
}

void SinkHandover::Close() {
  Flush(Wake::kNo);
  // Set after the last publish, so a consumer that sees closed_ also sees the final position, and
  // Ended cannot hold while items remain.
  closed_.store(true, std::memory_order_release);
  Signal(wakeFd_);
}

bool SinkHandover::Published() const {
  return tail_.load(std::memory_order_relaxed) != published_.load(std::memory_order_acquire);
}

bool SinkHandover::Ended() const {
  return closed_.load(std::memory_order_acquire) && !Published();
}

bool SinkHandover::Pop(Item& item, robot::SensorRecord& record, std::string& text) {
  const uint64_t tail = tail_.load(std::memory_order_relaxed);
  if (tail == published_.load(std::memory_order_acquire)) return false;
  Header header;
  CopyOut(tail, &header, sizeof header);
  item.kind = header.kind;
  item.micros = header.micros;
  item.wallNanos = header.wallNanos;
  item.gap = header.gap;
  uint64_t at = tail + sizeof header;
  if (header.kind == Kind::kConsole) {
    text.resize(header.size - sizeof header);
    CopyOut(at, text.data(), text.size());
  } else {
    record.record = header.record;
    record.entries.resize(header.entries);
    for (robot::Entry& entry : record.entries) {
      EntryHeader from;
      CopyOut(at, &from, kEntryHeaderBytes);
      at += kEntryHeaderBytes;
      entry.locatorIndex = from.locatorIndex;
      entry.frameNumber = from.frameNumber;
      entry.locator.resize(from.locatorSize);
      CopyOut(at, entry.locator.data(), from.locatorSize);
      at += from.locatorSize;
      CopyOut(at, entry.frames.data(), kFrameBytes);
      at += kFrameBytes;
    }
  }
  // Done only after everything is copied out: from here on the producer may write over these
  // bytes.
  tail_.store(tail + header.size, std::memory_order_release);
  if (overflow_ == Overflow::kBackPressure) {
    // As WakeIf, the other way round: either the producer sees the room, or
    // this sees it waiting.
    std::atomic_thread_fence(std::memory_order_seq_cst);
    if (producerWaits_.load(std::memory_order_seq_cst) &&
        producerWaits_.exchange(false, std::memory_order_seq_cst)) {
      Signal(roomFd_);
    }
  }
  return true;
}

uint64_t SinkHandover::TakeLostRecords() {
  // Reads and zeroes in one step, so a loss counted at the same moment goes to this call or the
  // next.
  return lostRecords_.exchange(0, std::memory_order_relaxed);
}

uint64_t SinkHandover::TakeLostConsole() {
  return lostConsole_.exchange(0, std::memory_order_relaxed);
}

// Each side stores, fences, then loads what the other stores: either the
// producer sees the consumer asleep and wakes it, or the consumer's last look
// after Sleep() sees the push.
void SinkHandover::WakeIf(Wake wake) {
  if (wake == Wake::kNo) return;
  std::atomic_thread_fence(std::memory_order_seq_cst);
  if (!sleeping_.load(std::memory_order_seq_cst)) return;
  // The exchange lowers the flag, so later pushes make no system call until the consumer announces
  // sleep again.
  if (sleeping_.exchange(false, std::memory_order_seq_cst)) Signal(wakeFd_);
}

// Only announces the sleep; the caller must look for items once more before it waits on the
// descriptor.
void SinkHandover::Sleep() {
  sleeping_.store(true, std::memory_order_seq_cst);
  std::atomic_thread_fence(std::memory_order_seq_cst);
}

void SinkHandover::Drained() {
  sleeping_.store(false, std::memory_order_seq_cst);
  Clear(wakeFd_);
}

void SinkHandover::WaitForItems() {
  const auto ready = [this] { return Published() || closed_.load(std::memory_order_acquire); };
  if (ready()) return;
  std::this_thread::sleep_for(kHandoverLinger);
  if (ready()) return;
  Sleep();
  // An item pushed before Sleep raised the flag brought no signal; without this look, poll could
  // wait on it without end.
  if (!ready()) {
    pollfd wake{wakeFd_, POLLIN, 0};
    poll(&wake, 1, -1);
  }
  Drained();
}

}  // namespace host
