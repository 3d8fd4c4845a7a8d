// The one hand-over between the robot's kernel thread (the producer) and a
// sink's own thread (the consumer): records and console text, in the order
// they were pushed, through one ring of bytes allocated up front. Pushing
// copies and publishes; it never allocates or takes a lock.
//
// What happens when the consumer is behind is the sink's choice, made once:
//   - Overflow::kBackPressure (files): the push waits until there is room,
//     at most kMaxBackPressure; a recording loses nothing, and the kernel
//     thread waits only while the file is that far behind. A push that still
//     finds no room fails, and the sink fails with it.
//   - Overflow::kDrop (the network): the push fails at once and the loss is
//     counted (TakeLostRecords, TakeLostConsole).
//
// The consumer sleeps on a descriptor (WakeFd) that a push wakes only when
// the consumer has said it sleeps, so that a consumer that keeps up costs
// the kernel thread no system call. A thread of its own uses WaitForItems;
// an event loop (the live server) calls Sleep, looks a last time, waits for
// WakeFd to become readable and calls Drained.
#ifndef HOST_SINKS_SINK_HANDOVER_H_
#define HOST_SINKS_SINK_HANDOVER_H_

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "host/robot/sensor_record.h"

namespace host {

// How long a consumer that found nothing looks again before it sleeps: a
// robot on the virtual clock pushes every few microseconds, and a look a
// moment later finds more without its paying for a wake-up; in real time
// the second look finds nothing and the consumer sleeps until woken.
inline constexpr std::chrono::milliseconds kHandoverLinger{1};

enum class Overflow : uint8_t { kBackPressure, kDrop };

// A console piece's relation to the pieces before it.
enum class ConsoleGap : uint8_t {
  kNone,         // follows the previous piece handed over
  kAtLineStart,  // pieces were left out; they ended with a line end
  kMidLine,      // pieces were left out; this one starts inside a line
};

class SinkHandover {
 public:
  // The longest a push waits for room under kBackPressure.
  static constexpr std::chrono::milliseconds kMaxBackPressure{10'000};

  // bytes is rounded up to a power of two, and to room for the largest
  // record (kMaxEntries entries of kMaxLocatorLength characters, 50 KiB).
  SinkHandover(std::size_t bytes, Overflow overflow,
               std::chrono::milliseconds maxWait = kMaxBackPressure);
  ~SinkHandover();
  SinkHandover(const SinkHandover&) = delete;
  SinkHandover& operator=(const SinkHandover&) = delete;

  enum class Wake : uint8_t { kIfWaiting, kNo };

  // A file sink's fault when a push found no room in time:
  //   PATH: cannot write: the recording fell behind the robot by more than 10 s
  static std::string FellBehind(std::string_view path);

  // Kernel thread. false: the item was not handed over (no room in time, or
  // a record of more than kMaxEntries entries); the loss is counted.
  // wallNanos rides along for a sink that wants the wall clock of the hand-out.
  bool PushRecord(const robot::SensorRecord& record, uint64_t frame0Micros, Wake wake,
                  int64_t wallNanos = 0);
  // Pieces of one time that follow each other with no gap are joined into
  // one item, published with the next item of another kind or time, by
  // Flush or by Close: the console writes a record's report in hundreds of
  // pieces.
  bool PushConsole(std::string_view text, uint64_t nowMicros, ConsoleGap gap, Wake wake);
  // Publishes a console item still being joined.
  void Flush(Wake wake);
  // Nothing more comes: publishes what is held and wakes the consumer.
  void Close();

  // Consumer thread.
  enum class Kind : uint8_t { kRecord, kConsole };
  struct Item {
    Kind kind = Kind::kRecord;
    uint64_t micros = 0;  // a record's frame0Micros, a console piece's time
    int64_t wallNanos = 0;
    ConsoleGap gap = ConsoleGap::kNone;
  };
  // The next item: a record is rebuilt into record (its storage reused from
  // call to call), console text into text. false: nothing is published.
  bool Pop(Item& item, robot::SensorRecord& record, std::string& text);
  // Close was called and every item has been popped.
  bool Ended() const;
  // Items lost since the last call.
  uint64_t TakeLostRecords();
  uint64_t TakeLostConsole();

  // Until an item can be popped or the producer has closed: lingers once,
  // then sleeps on WakeFd.
  void WaitForItems();
  int WakeFd() const { return wakeFd_; }
  void Sleep();
  void Drained();

 private:
  struct Header {
    uint32_t size;  // of the item, this header included
    Kind kind;
    ConsoleGap gap;
    uint16_t unused;
    uint32_t entries;
    uint64_t micros;
    int64_t wallNanos;
    uint64_t record;
  };
  struct EntryHeader {
    uint32_t locatorIndex;
    uint32_t frameNumber;
    uint8_t locatorSize;
  };
  static constexpr std::size_t kEntryHeaderBytes = 9;
  static constexpr std::size_t kFrameBytes = sizeof(robot::Entry::frames);

  // Room for size bytes at head_, waiting under kBackPressure; false if none.
  bool Reserve(std::size_t size);
  void Publish(Wake wake);
  void WakeIf(Wake wake);
  void CopyIn(uint64_t at, const void* from, std::size_t size);
  void CopyOut(uint64_t at, void* to, std::size_t size) const;
  bool Published() const;

  static constexpr std::size_t kLine = 64;
  const std::size_t mask_;
  const Overflow overflow_;
  const std::chrono::milliseconds maxWait_;
  std::unique_ptr<char[]> ring_;
  int wakeFd_ = -1;  // the consumer's
  int roomFd_ = -1;  // the producer's, under kBackPressure

  // The producer's: where the next item goes, the console item being
  // joined (from open_ to head_, not yet published) and the last look at
  // the tail.
  uint64_t head_ = 0;
  uint64_t open_ = UINT64_MAX;
  uint64_t openMicros_ = 0;
  uint64_t tailSeen_ = 0;

  alignas(kLine) std::atomic<uint64_t> published_{0};  // written by the producer
  std::atomic<bool> closed_{false};
  std::atomic<uint64_t> lostRecords_{0};
  std::atomic<uint64_t> lostConsole_{0};
  alignas(kLine) std::atomic<uint64_t> tail_{0};  // written by the consumer
  alignas(kLine) std::atomic<bool> sleeping_{false};
  std::atomic<bool> producerWaits_{false};
};

}  // namespace host

#endif  // HOST_SINKS_SINK_HANDOVER_H_
