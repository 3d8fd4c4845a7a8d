// The hand-over from the robot's kernel thread to the live server's network
// thread: one producer, one consumer, fixed memory, and a producer that
// never waits. Pushing copies into a slot allocated up front (no allocation,
// no lock) and fails, counting the loss, when the consumer is that far
// behind. The wake-up is the only system call, and it happens only when the
// consumer is asleep waiting for it.
#ifndef HOST_LIVE_RECORD_HANDOVER_H_
#define HOST_LIVE_RECORD_HANDOVER_H_

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <type_traits>

#include "host/robot/sensor_record.h"

namespace live {

// A console piece's relation to the pieces before it.
enum class ConsoleGap : uint8_t {
  kNone,         // follows the previous piece handed over
  kAtLineStart,  // pieces were left out; they ended with a line end
  kMidLine,      // pieces were left out; this one starts inside a line
};

class RecordHandover {
 public:
  // recordSlots and consoleBytes are rounded up to powers of two.
  RecordHandover(std::size_t recordSlots, std::size_t consoleBytes);
  ~RecordHandover();
  RecordHandover(const RecordHandover&) = delete;
  RecordHandover& operator=(const RecordHandover&) = delete;

  enum class Wake { kIfWaiting, kNo };

  // Kernel thread. false: no room (or a record larger than a slot); the
  // loss is counted.
  bool PushRecord(const robot::SensorRecord& record, uint64_t frame0Micros, Wake wake);
  bool PushConsole(std::string_view text, uint64_t nowMicros, ConsoleGap gap, Wake wake);

  // Network thread.
  bool PopRecord(robot::SensorRecord& record, uint64_t& frame0Micros);
  bool PopConsole(std::string& text, uint64_t& nowMicros, ConsoleGap& gap);
  // Records and console pieces lost since the last call.
  uint64_t TakeLostRecords();
  uint64_t TakeLostConsole();

  // The consumer's wake-up: a descriptor that becomes readable after a push
  // with Wake::kIfWaiting while the consumer waits. The consumer calls
  // Sleep() before its last look at the queues and then waits on WakeFd();
  // Drained() reads the descriptor empty after the wake-up.
  int WakeFd() const { return wakeFd_; }
  void Sleep();
  void Drained();

 private:
  struct HandedEntry {
    uint32_t locatorIndex;
    uint32_t frameNumber;
    uint8_t locatorSize;
    char locator[robot::kMaxLocatorLength];
    // The frames' bytes: an array of Frame would be initialised, and with
    // it every slot of the ring, up front.
    unsigned char frames[sizeof(std::array<robot::Frame, robot::kFramesPerEntry>)];
  };
  static_assert(std::is_trivially_copyable_v<robot::Frame>);
  struct HandedRecord {
    uint64_t record;
    uint64_t frame0Micros;
    uint32_t entryCount;
    HandedEntry entries[robot::kMaxEntries];
  };
  static_assert(std::is_trivially_default_constructible_v<HandedRecord>);
  struct ConsoleHeader {
    uint32_t size;
    ConsoleGap gap;
    uint64_t micros;
  };

  void WakeIf(Wake wake);
  void CopyIn(uint64_t at, const void* from, std::size_t size);
  void CopyOut(uint64_t at, void* to, std::size_t size) const;

  static constexpr std::size_t kLine = 64;
  std::size_t recordMask_;
  std::unique_ptr<HandedRecord[]> records_;
  std::size_t consoleMask_;
  std::unique_ptr<char[]> console_;
  int wakeFd_ = -1;

  alignas(kLine) std::atomic<uint64_t> recordHead_{0};  // written by the producer
  std::atomic<uint64_t> consoleHead_{0};
  // The producer's last look at the tails.
  uint64_t recordTailSeen_ = 0;
  uint64_t consoleTailSeen_ = 0;
  std::atomic<uint64_t> lostRecords_{0};
  std::atomic<uint64_t> lostConsole_{0};
  alignas(kLine) std::atomic<uint64_t> recordTail_{0};  // written by the consumer
  std::atomic<uint64_t> consoleTail_{0};
  alignas(kLine) std::atomic<bool> sleeping_{false};
};

}  // namespace live

#endif  // HOST_LIVE_RECORD_HANDOVER_H_
