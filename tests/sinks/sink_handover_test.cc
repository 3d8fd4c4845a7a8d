#include "host/sinks/sink_handover.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/alloc_counter.h"

namespace host {
namespace {

using Wake = SinkHandover::Wake;
using Kind = SinkHandover::Kind;

// Every field derived from the number, so that a torn or misplaced copy
// shows as a record that differs from the one made again from its number.
robot::SensorRecord MakeRecord(uint64_t number, std::size_t entries) {
  robot::SensorRecord record;
  record.record = number;
  for (std::size_t i = 0; i < entries; ++i) {
    robot::Entry entry;
    entry.locator = "PRM:/r" + std::to_string(i) + "/c1-Joint2:" + std::to_string(number);
    entry.locatorIndex = static_cast<uint32_t>(i + number);
    entry.frameNumber = static_cast<uint32_t>(number * 4);
    for (std::size_t k = 0; k < robot::kFramesPerEntry; ++k) {
      entry.frames[k] = {static_cast<int32_t>(-1000 * number - k), static_cast<uint16_t>(k + i),
                         static_cast<int16_t>(-static_cast<int>(i)),
                         static_cast<int32_t>(number * k), static_cast<uint16_t>(65535 - i)};
    }
    record.entries.push_back(entry);
  }
  return record;
}

std::string PieceOf(uint64_t number) {
  return "line " + std::to_string(number) + std::string(number % 37, '.') + "\n";
}

bool Readable(int fd) {
  pollfd p{fd, POLLIN, 0};
  return poll(&p, 1, 0) == 1;
}

struct Popped {
  SinkHandover::Item item;
  robot::SensorRecord record;
  std::string text;
};

std::vector<Popped> PopAll(SinkHandover& handover) {
  std::vector<Popped> all;
  Popped next;
  while (handover.Pop(next.item, next.record, next.text)) all.push_back(next);
  return all;
}

TEST(SinkHandover, ItemsComeOutInTheOrderPushedAndPiecesOfOneTimeAreJoined) {
  SinkHandover handover(0, Overflow::kDrop);
  robot::SensorRecord largest = MakeRecord(9, robot::kMaxEntries);
  for (robot::Entry& entry : largest.entries) {
    entry.locator = std::string(robot::kMaxLocatorLength, 'L');
  }
  EXPECT_TRUE(handover.PushConsole("a report ", 5, ConsoleGap::kMidLine, Wake::kNo));
  EXPECT_TRUE(handover.PushConsole("in pieces\n", 5, ConsoleGap::kNone, Wake::kNo));
  // Not yet published: a third piece of the same time may follow.
  robot::SensorRecord unused;
  std::string text;
  SinkHandover::Item item;
  EXPECT_FALSE(handover.Pop(item, unused, text));
  EXPECT_TRUE(handover.PushRecord(largest, 100, Wake::kNo, -7));
  EXPECT_TRUE(handover.PushConsole("later\n", 6, ConsoleGap::kNone, Wake::kNo));
  EXPECT_TRUE(handover.PushConsole("a gap\n", 6, ConsoleGap::kAtLineStart, Wake::kNo));
  EXPECT_TRUE(handover.PushRecord(MakeRecord(10, 0), 200, Wake::kNo));
  EXPECT_FALSE(handover.PushRecord(MakeRecord(11, robot::kMaxEntries + 1), 300, Wake::kNo));
  handover.Flush(Wake::kNo);

  const std::vector<Popped> all = PopAll(handover);
  ASSERT_EQ(all.size(), 5u);
  EXPECT_EQ(all[0].item.kind, Kind::kConsole);
  EXPECT_EQ(all[0].text, "a report in pieces\n");
  EXPECT_EQ(all[0].item.micros, 5u);
  EXPECT_EQ(all[0].item.gap, ConsoleGap::kMidLine);
  EXPECT_EQ(all[1].item.kind, Kind::kRecord);
  EXPECT_EQ(all[1].record, largest);
  EXPECT_EQ(all[1].item.micros, 100u);
  EXPECT_EQ(all[1].item.wallNanos, -7);
  EXPECT_EQ(all[2].text, "later\n");
  EXPECT_EQ(all[3].text, "a gap\n");
  EXPECT_EQ(all[3].item.gap, ConsoleGap::kAtLineStart);
  EXPECT_EQ(all[4].record, MakeRecord(10, 0));
  EXPECT_EQ(handover.TakeLostRecords(), 1u);
  EXPECT_EQ(handover.TakeLostRecords(), 0u);
  EXPECT_FALSE(handover.Ended());
  handover.Close();
  EXPECT_TRUE(handover.Ended());
}

TEST(SinkHandover, DropPolicyCountsWhatFindsNoRoomAndTakesMoreOnceThereIs) {
  SinkHandover handover(0, Overflow::kDrop);  // the smallest ring: 64 KiB
  robot::SensorRecord record = MakeRecord(1, robot::kMaxEntries);
  for (robot::Entry& entry : record.entries) {
    entry.locator = std::string(robot::kMaxLocatorLength, 'L');  // 50 KiB in all
  }
  uint64_t pushed = 0;
  while (handover.PushRecord(record, 1, Wake::kNo)) ++pushed;
  EXPECT_EQ(pushed, 1u);
  EXPECT_FALSE(handover.PushConsole(std::string(30'000, 'x'), 2, ConsoleGap::kNone, Wake::kNo));
  EXPECT_EQ(handover.TakeLostRecords(), 1u);
  EXPECT_EQ(handover.TakeLostConsole(), 1u);
  EXPECT_EQ(PopAll(handover).size(), pushed);
  EXPECT_TRUE(handover.PushRecord(record, 3, Wake::kNo));
}

TEST(SinkHandover, PushingNeitherAllocatesNorWakesAnAwakeConsumer) {
  SinkHandover handover(1 << 20, Overflow::kBackPressure);
  const robot::SensorRecord record = MakeRecord(1, 34);
  const std::string text(300, 'x');
  {
    testsupport::AllocationCounter counter;
    for (int i = 0; i < 100; ++i) {
      EXPECT_TRUE(handover.PushRecord(record, 1, Wake::kIfWaiting));
      EXPECT_TRUE(handover.PushConsole(text, 2, ConsoleGap::kNone, Wake::kIfWaiting));
    }
    EXPECT_EQ(counter.Allocations(), 0u);
  }
  EXPECT_FALSE(Readable(handover.WakeFd()));

  handover.Sleep();
  EXPECT_TRUE(handover.PushRecord(record, 3, Wake::kNo));
  EXPECT_FALSE(Readable(handover.WakeFd()));
  EXPECT_TRUE(handover.PushRecord(record, 4, Wake::kIfWaiting));
  EXPECT_TRUE(Readable(handover.WakeFd()));
  handover.Drained();
  EXPECT_FALSE(Readable(handover.WakeFd()));
  EXPECT_TRUE(handover.PushConsole("y", 5, ConsoleGap::kNone, Wake::kIfWaiting));
  EXPECT_FALSE(Readable(handover.WakeFd()));
  // The end wakes the consumer whether it sleeps or not.
  handover.Close();
  EXPECT_TRUE(Readable(handover.WakeFd()));
}

TEST(SinkHandover, BackPressureWaitsNoLongerThanItsBound) {
  SinkHandover handover(0, Overflow::kBackPressure, std::chrono::milliseconds(50));
  const robot::SensorRecord record = MakeRecord(1, 100);
  const auto start = std::chrono::steady_clock::now();
  while (handover.PushRecord(record, 1, Wake::kNo)) {
  }
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(50));
  EXPECT_EQ(handover.TakeLostRecords(), 1u);
  // The items pushed before are still whole and in order.
  for (const Popped& popped : PopAll(handover)) EXPECT_EQ(popped.record, record);
}

// One console write larger than the whole ring (an object can print that
// much at one time) still arrives, in parts of the same time, byte for byte.
TEST(SinkHandover, ConsoleTextLargerThanTheRingArrivesWhole) {
  SinkHandover handover(0, Overflow::kBackPressure);  // 64 KiB
  std::string text;
  for (uint64_t i = 0; text.size() < 300 * 1024; ++i) text += PieceOf(i);
  std::string received;
  std::thread consumer([&] {
    Popped next;
    while (!handover.Ended()) {
      handover.WaitForItems();
      while (handover.Pop(next.item, next.record, next.text)) {
        EXPECT_EQ(next.item.kind, Kind::kConsole);
        EXPECT_EQ(next.item.micros, 7u);
        received += next.text;
      }
    }
  });
  EXPECT_TRUE(handover.PushConsole(text, 7, ConsoleGap::kNone, Wake::kIfWaiting));
  handover.Close();
  consumer.join();
  EXPECT_EQ(handover.TakeLostConsole(), 0u);
  EXPECT_EQ(received, text);
}

struct Crossing {
  Overflow overflow;
  const char* name;
};

class SinkHandoverThreads : public testing::TestWithParam<Crossing> {};

// A producer as fast as it can go and a consumer that sleeps on the
// descriptor: every record and piece arrives whole and in order, and what
// did not arrive was counted (nothing, under back-pressure).
TEST_P(SinkHandoverThreads, EveryItemArrivesWholeInOrderOrIsCounted) {
  SinkHandover handover(0, GetParam().overflow);
  constexpr uint64_t kRecords = 20'000;
  uint64_t records = 0;
  uint64_t pieces = 0;
  uint64_t torn = 0;
  uint64_t disordered = 0;
  std::thread consumer([&] {
    Popped next;
    uint64_t lastRecord = 0;
    uint64_t lastPiece = 0;
    while (!handover.Ended()) {
      handover.WaitForItems();
      while (handover.Pop(next.item, next.record, next.text)) {
        if (next.item.kind == Kind::kRecord) {
          const uint64_t n = next.record.record;
          if (next.record != MakeRecord(n, n % 7) || next.item.micros != n) ++torn;
          if (n <= lastRecord) ++disordered;
          lastRecord = n;
          ++records;
        } else {
          // Both pieces of one time joined, or one when the other was lost.
          const uint64_t n = next.item.micros;
          const std::string piece = PieceOf(n);
          if (next.text == piece + piece) {
            pieces += 2;
          } else if (next.text == piece) {
            pieces += 1;
          } else {
            ++torn;
          }
          // A piece that found no room beside the one before it starts an
          // item of its own, of the same time.
          if (n < lastPiece) ++disordered;
          lastPiece = n;
        }
      }
    }
  });
  uint64_t recordsPushed = 0;
  uint64_t piecesPushed = 0;
  for (uint64_t n = 1; n <= kRecords; ++n) {
    // Two pieces of one time, to be joined into one.
    const std::string piece = PieceOf(n);
    piecesPushed += handover.PushConsole(piece, n, ConsoleGap::kNone, Wake::kNo);
    piecesPushed += handover.PushConsole(piece, n, ConsoleGap::kNone, Wake::kNo);
    recordsPushed += handover.PushRecord(MakeRecord(n, n % 7), n, Wake::kIfWaiting);
  }
  handover.Close();
  consumer.join();
  EXPECT_EQ(torn, 0u);
  EXPECT_EQ(disordered, 0u);
  EXPECT_EQ(records, recordsPushed);
  EXPECT_EQ(records + handover.TakeLostRecords(), kRecords);
  EXPECT_EQ(pieces, piecesPushed);
  EXPECT_EQ(pieces + handover.TakeLostConsole(), 2 * kRecords);
  if (GetParam().overflow == Overflow::kBackPressure) {
    EXPECT_EQ(records, kRecords);
    EXPECT_EQ(pieces, 2 * kRecords);
  }
}

INSTANTIATE_TEST_SUITE_P(Policies, SinkHandoverThreads,
                         testing::Values(Crossing{Overflow::kBackPressure, "BackPressure"},
                                         Crossing{Overflow::kDrop, "Drop"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace host
