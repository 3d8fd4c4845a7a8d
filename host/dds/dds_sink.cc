/*
 * Passes records from the thread calling WriteRecord to a sending thread through a ring with one
 * producer and one consumer, without a mutex. head_ and tail_ track its fill and events_ wakes the
 * sender. Troubles are only counted on the way and become text in Close, which the destructor also
 * calls.
 */
#include "host/dds/dds_sink.h"

#include <time.h>

namespace host {
namespace {

// Wall time rather than monotonic, so that a reader in another process can compare it with its own
// clock.
int64_t WallNanos() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

}  // namespace

std::unique_ptr<DdsSink> DdsSink::Create(uint32_t domain, const std::string& topic,
                                         std::string& error) {
  std::unique_ptr<DdsRecordWriter> writer = DdsRecordWriter::Create(domain, topic, error);
  if (writer == nullptr) return nullptr;
  return std::unique_ptr<DdsSink>(new DdsSink(topic, std::move(writer)));
}

DdsSink::DdsSink(std::string topic, std::unique_ptr<DdsRecordWriter> writer)
    : topic_(std::move(topic)),
      writer_(std::move(writer)),
      ring_(std::make_unique<std::array<Slot, kRingSize>>()) {
  for (Slot& slot : *ring_) slot.record.entries.reserve(robot::kMaxEntries);
  sender_ = std::thread([this] { Send(); });
}

DdsSink::~DdsSink() {
  Close();
}

std::string DdsSink::WriteRecord(const robot::SensorRecord& record, uint64_t frame0Micros) {
  const uint64_t head = head_.load(std::memory_order_relaxed);
  // The counters only grow, so their difference is the fill. With head 300 and tail 44 it is 256:
  // slot 300 % 256 = 44 still holds the oldest unsent record, and the new one is dropped.
  if (head - tail_.load(std::memory_order_acquire) == kRingSize) {
    ++dropped_;
    return "";
  }
  Slot& slot = (*ring_)[head % kRingSize];
  slot.record = record;
  slot.frame0Micros = frame0Micros;
  slot.tapNanos = WallNanos();
  // This release store publishes the slot; done before the copy, it would let the sender read a
  // half-written record.
  head_.store(head + 1, std::memory_order_release);
  events_.fetch_add(1, std::memory_order_release);
  events_.notify_one();
  return "";
}

void DdsSink::Send() {
  uint64_t tail = tail_.load(std::memory_order_relaxed);
  for (;;) {
    // Read before the ring is looked at: a record added after the inner loop has changed events_
    // by then, so the wait below returns at once.
    const uint64_t seen = events_.load(std::memory_order_acquire);
    while (tail != head_.load(std::memory_order_acquire)) {
      const Slot& slot = (*ring_)[tail % kRingSize];
      const auto& entries = slot.record.entries;
      const uint32_t frameNumber = entries.empty() ? 0 : entries.front().frameNumber;
      for (const robot::Entry& entry : entries) {
        // One count per record: entries at frames 5, 5, 6, 7 go out as 5 and add one.
        if (entry.frameNumber != frameNumber) {
          ++frameNumbersMerged_;
          break;
        }
      }
      const std::string fault =
          writer_->Write(slot.record, frameNumber, slot.frame0Micros, slot.tapNanos);
      if (!fault.empty() && refused_++ == 0) firstRefusal_ = fault;
      // From here WriteRecord may overwrite the slot, so this must follow Write.
      tail_.store(++tail, std::memory_order_release);
    }
    if (closing_.load(std::memory_order_acquire)) return;
    events_.wait(seen, std::memory_order_acquire);
  }
}

std::string DdsSink::Close() {
  if (closed_) return "";
  closed_ = true;
  closing_.store(true, std::memory_order_release);
  events_.fetch_add(1, std::memory_order_release);
  events_.notify_one();
  sender_.join();
  writer_->WaitForAcknowledgements(kLingerNanos);
  std::string faults;
  const auto add = [&](const std::string& what) {
    faults += (faults.empty() ? "dds: " + topic_ + ": " : "; ") + what;
  };
  if (dropped_ != 0) {
    add("records not sent, the sending thread having fallen behind: " + std::to_string(dropped_));
  }
  if (refused_ != 0) {
    add("records the middleware refused: " + std::to_string(refused_) +
        " (the first: " + firstRefusal_ + ")");
  }
  if (frameNumbersMerged_ != 0) {
    add("records sent with every entry at the first entry's frame number: " +
        std::to_string(frameNumbersMerged_));
  }
  writer_.reset();
  return faults;
}

}  // namespace host
