/*
 * Checks a bounded hand-over of sensor records and console text between two threads: what goes in
 * comes out unchanged and in order, and what does not fit is refused and counted. MakeRecord
 * derives a record's values from its number, so a mixed-up slot shows in a comparison, and
 * Readable tells whether the wake descriptor is signalled. The first three tests push and pop on
 * one thread, which fixes each outcome. The last one gives the consumer its own thread, whose loop
 * must call Sleep before it looks for records and Drained afterwards.
 */
#include "host/live/record_handover.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <string>
#include <thread>

#include "tests/support/alloc_counter.h"

namespace live {
namespace {

robot::SensorRecord MakeRecord(uint64_t number, std::size_t entries) {
  robot::SensorRecord record;
  record.record = number;
  for (std::size_t i = 0; i < entries; ++i) {
    robot::Entry entry;
    entry.locator = "PRM:/r" + std::to_string(i) + "/c1-Joint2:" + std::to_string(number);
    entry.locatorIndex = static_cast<uint32_t>(i);
    entry.frameNumber = static_cast<uint32_t>(number * 4);
    for (std::size_t k = 0; k < robot::kFramesPerEntry; ++k) {
      // The product is computed in uint64_t and wraps; the cast keeps the low 32 bits, so number 9
      // and k 3 give -9003.
      entry.frames[k] = {static_cast<int32_t>(-1000 * number - k), static_cast<uint16_t>(k),
                         static_cast<int16_t>(-static_cast<int>(i)), static_cast<int32_t>(i * k),
                         65535};
    }
    record.entries.push_back(entry);
  }
  return record;
}

bool Readable(int fd) {
  // A timeout of 0 makes poll return at once, so this samples the descriptor without waiting for
  // it.
  pollfd p{fd, POLLIN, 0};
  return poll(&p, 1, 0) == 1;
}

TEST(RecordHandover, RecordsComeOutAsPutInUntilTheSlotsAreFull) {
  RecordHandover handover(3, 1024);  // rounded up to 4 slots
  robot::SensorRecord largest = MakeRecord(9, robot::kMaxEntries);
  largest.entries[0].locator = std::string(robot::kMaxLocatorLength, 'L');
  EXPECT_TRUE(handover.PushRecord(largest, 100, RecordHandover::Wake::kNo));
  for (uint64_t n = 1; n <= 4; ++n) {
    // The largest record holds one of the four slots, so 1, 2 and 3 fit and 4 is refused.
    EXPECT_EQ(handover.PushRecord(MakeRecord(n, 34), 100 + n, RecordHandover::Wake::kNo), n < 4);
  }
  robot::SensorRecord tooLarge = MakeRecord(5, robot::kMaxEntries + 1);
  EXPECT_FALSE(handover.PushRecord(tooLarge, 200, RecordHandover::Wake::kNo));
  // Record 4 and the oversized one. Taking the count also resets it, hence 0 on the second call.
  EXPECT_EQ(handover.TakeLostRecords(), 2u);
  EXPECT_EQ(handover.TakeLostRecords(), 0u);

  robot::SensorRecord out;
  uint64_t micros = 0;
  ASSERT_TRUE(handover.PopRecord(out, micros));
  EXPECT_EQ(out, largest);
  EXPECT_EQ(micros, 100u);
  // The same `out` is refilled after the largest record, so entries left over from it would break
  // the equality.
  for (uint64_t n = 1; n <= 3; ++n) {
    ASSERT_TRUE(handover.PopRecord(out, micros));
    EXPECT_EQ(out, MakeRecord(n, 34));
    EXPECT_EQ(micros, 100 + n);
  }
  EXPECT_FALSE(handover.PopRecord(out, micros));
  // Room again once taken.
  EXPECT_TRUE(handover.PushRecord(MakeRecord(6, 1), 300, RecordHandover::Wake::kNo));
}

TEST(RecordHandover, PushingNeitherAllocatesNorWakesAnAwakeConsumer) {
  RecordHandover handover(4, 4096);
  // Built before the counter starts, because building the record and the text may allocate.
  const robot::SensorRecord record = MakeRecord(1, 34);
  const std::string text(300, 'x');
  {
    testsupport::AllocationCounter counter;
    EXPECT_TRUE(handover.PushRecord(record, 1, RecordHandover::Wake::kIfWaiting));
    EXPECT_TRUE(handover.PushConsole(text, 2, ConsoleGap::kNone, RecordHandover::Wake::kIfWaiting));
    EXPECT_EQ(counter.Allocations(), 0u);
  }
  EXPECT_FALSE(Readable(handover.WakeFd()));

  // From here the consumer counts as waiting, yet a kNo push stays silent; the kIfWaiting push
  // after it signals.
  handover.Sleep();
  EXPECT_TRUE(handover.PushRecord(record, 3, RecordHandover::Wake::kNo));
  EXPECT_FALSE(Readable(handover.WakeFd()));
  EXPECT_TRUE(handover.PushRecord(record, 4, RecordHandover::Wake::kIfWaiting));
  EXPECT_TRUE(Readable(handover.WakeFd()));
  handover.Drained();
  EXPECT_FALSE(Readable(handover.WakeFd()));
  // Awake again: no more wake-ups until the next Sleep().
  EXPECT_TRUE(handover.PushConsole("y", 5, ConsoleGap::kNone, RecordHandover::Wake::kIfWaiting));
  EXPECT_FALSE(Readable(handover.WakeFd()));
}

TEST(RecordHandover, ConsolePiecesWrapAroundTheRingIntact) {
  RecordHandover handover(1, 64);
  std::string text;
  uint64_t micros = 0;
  ConsoleGap gap = ConsoleGap::kNone;
  // Pieces of 30 bytes plus their header in a 64-byte ring: each push after
  // the first wraps, and a second one in a row does not fit.
  for (int i = 0; i < 10; ++i) {
    const std::string piece(30, static_cast<char>('a' + i));
    // Alternating the gap from piece to piece exposes a stale header read from the previous round.
    const ConsoleGap put = i % 2 ? ConsoleGap::kMidLine : ConsoleGap::kAtLineStart;
    ASSERT_TRUE(handover.PushConsole(piece, 10 + i, put, RecordHandover::Wake::kNo));
    EXPECT_FALSE(handover.PushConsole(piece, 10 + i, put, RecordHandover::Wake::kNo));
    ASSERT_TRUE(handover.PopConsole(text, micros, gap));
    EXPECT_EQ(text, piece);
    EXPECT_EQ(micros, 10u + i);
    EXPECT_EQ(gap, put);
  }
  EXPECT_FALSE(handover.PopConsole(text, micros, gap));
  // One refused push in each of the ten rounds: the count is of pieces, not of their 300 bytes.
  EXPECT_EQ(handover.TakeLostConsole(), 10u);
}

// The consumer on its own thread, sleeping on the descriptor as the server
// does: every record pushed arrives, in order, or is counted lost.
TEST(RecordHandover, ThreadsHandOverEveryRecordInOrderOrCountTheLoss) {
  RecordHandover handover(8, 256);
  constexpr uint64_t kRecords = 20000;
  uint64_t received = 0;
  bool ordered = true;
  std::thread consumer([&] {
    robot::SensorRecord record;
    uint64_t micros = 0;
    uint64_t last = 0;
    uint64_t lost = 0;
    while (received + lost < kRecords) {
      // Sleep comes before the pops so that a push landing after the last empty pop still signals
      // the descriptor. The other way round, that wake-up could be missed.
      handover.Sleep();
      bool any = false;
      while (handover.PopRecord(record, micros)) {
        any = true;
        ordered = ordered && record.record > last && micros == record.record;
        last = record.record;
        ++received;
      }
      lost += handover.TakeLostRecords();
      // Waits only after a pass that found nothing, and not once all records are accounted for,
      // since no further push would end the wait.
      if (!any && received + lost < kRecords) {
        pollfd p{handover.WakeFd(), POLLIN, 0};
        poll(&p, 1, 1000);
      }
      handover.Drained();
    }
  });
  const robot::SensorRecord record = MakeRecord(0, 4);
  robot::SensorRecord numbered = record;
  for (uint64_t n = 1; n <= kRecords; ++n) {
    numbered.record = n;
    // The result is ignored: a refused push turns up in TakeLostRecords on the consumer's side.
    handover.PushRecord(numbered, n, RecordHandover::Wake::kIfWaiting);
  }
  // `ordered` and `received` are plain variables written by the consumer, so they may be read only
  // after the join.
  consumer.join();
  EXPECT_TRUE(ordered);
  // With every record lost, `ordered` would hold trivially.
  EXPECT_GT(received, 0u);
}

}  // namespace
}  // namespace live
