/*
 * Fills a batch with console text and sensor records, replays it through two callbacks and
 * compares the calls as lines of text. Both callbacks append to one list, so the comparison covers
 * the order between records and console text as well as the content. Clearing and growth past the
 * reserved size are checked through the same list.
 */
#include "host/mcap/record_batch.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// What Replay hands back, one line per call.
std::vector<std::string> Replayed(const mcap::RecordBatch& batch) {
  std::vector<std::string> seen;
  robot::SensorRecord record;
  batch.Replay(
      record,
      [&](const robot::SensorRecord& r, uint64_t micros) {
        // Every field goes into the line, so a value lost or swapped in the batch shows up as a
        // text difference.
        std::string line = "record " + std::to_string(r.record) + " @" + std::to_string(micros);
        for (const robot::Entry& e : r.entries) {
          line += " " + e.locator + "#" + std::to_string(e.locatorIndex) + ":" +
                  std::to_string(e.frameNumber);
          for (const robot::Frame& f : e.frames) {
            line += "," + std::to_string(f.value) + "/" + std::to_string(f.signal) + "/" +
                    std::to_string(f.pwm) + "/" + std::to_string(f.refValue) + "/" +
                    std::to_string(f.refSignal);
          }
        }
        seen.push_back(line);
      },
      [&](std::string_view text, uint64_t micros) {
        seen.push_back("console @" + std::to_string(micros) + " [" + std::string(text) + "]");
      });
  return seen;
}

robot::SensorRecord Record(uint64_t number) {
  robot::SensorRecord record;
  record.record = number;
  robot::Entry entry;
  entry.locator = "PRM:/a1-Sensor:a1";
  entry.locatorIndex = 3;
  entry.frameNumber = 40;
  // Negative, large and 65535 values show a field stored too narrow or with the wrong sign; k
  // makes the four frames differ.
  for (int k = 0; k < 4; ++k) entry.frames[k] = {-7 - k, 1, -2, 100000 + k, 65535};
  record.entries.push_back(entry);
  entry.locator = "PRM:/b2";
  entry.locatorIndex = 0;
  // The second entry keeps frame number 40 and the frames of the first, as only its locator and
  // index were changed.
  record.entries.push_back(entry);
  return record;
}

// Pieces of one time come back as one text; a new time, or a record in
// between, starts another; the order of everything is kept.
TEST(RecordBatchTest, ReplaysInOrderJoiningConsoleTextOfOneTime) {
  mcap::RecordBatch batch;
  batch.AddConsole("Hit ", 5);
  // An empty piece must neither end the joined text nor cause a call of its own.
  batch.AddConsole("", 5);
  batch.AddConsole("return\n", 5);
  batch.AddConsole("x", 6);
  batch.AddRecord(Record(9), 6);
  batch.AddConsole("y", 6);
  batch.AddConsole("z\n", 6);
  EXPECT_EQ(Replayed(batch),
            (std::vector<std::string>{
                "console @5 [Hit return\n]",
                "console @6 [x]",
                "record 9 @6 PRM:/a1-Sensor:a1#3:40,-7/1/-2/100000/65535,-8/1/-2/100001/65535,"
                "-9/1/-2/100002/65535,-10/1/-2/100003/65535 PRM:/b2#0:40,-7/1/-2/100000/65535,"
                "-8/1/-2/100001/65535,-9/1/-2/100002/65535,-10/1/-2/100003/65535",
                "console @6 [yz\n]",
            }));

  // Cleared, nothing is left to join with.
  batch.Clear();
  EXPECT_TRUE(batch.Empty());
  batch.AddConsole("after", 6);
  EXPECT_EQ(Replayed(batch), (std::vector<std::string>{"console @6 [after]"}));
}

// Past its reserve the storage grows, and what was added stays.
TEST(RecordBatchTest, GrowsPastItsReserve) {
  mcap::RecordBatch batch;
  // The pieces add up to 3890 bytes (10 * 2 + 90 * 3 + 900 * 4), far past 16.
  batch.Reserve(16);
  std::string expected;
  for (int i = 0; i < 1000; ++i) {
    const std::string piece = std::to_string(i) + ";";
    batch.AddConsole(piece, 1);
    expected += piece;
  }
  EXPECT_EQ(Replayed(batch), (std::vector<std::string>{"console @1 [" + expected + "]"}));
}

}  // namespace
