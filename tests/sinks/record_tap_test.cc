/*
 * Checks how a tap passes records and console text on to several sinks, how it times them, and
 * what it does when one fails. The tap owns its sinks and may destroy them early, so each
 * ScriptedSink writes what it sees into a Seen that belongs to the test. Faults are scripted as
 * strings the sink returns, where an empty one means success, and come back through the tap's
 * fault report.
 */
#include "host/sinks/record_tap.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using host::RecordTap;

// What one sink saw, kept by the test after the tap has let the sink go.
struct Seen {
  std::vector<uint64_t> records;  // each record's number
  std::vector<uint64_t> stamps;   // its frame0Micros
  std::string console;
  int closes = 0;
};

class ScriptedSink : public host::RecordSink {
 public:
  // By default the sink never fails: failAt counts only when failOnRecord has a text, so its
  // default of 0 does not make record 0 fail.
  ScriptedSink(Seen* seen, std::string failOnRecord = "", uint64_t failAt = 0,
               std::string failOnClose = "")
      : seen_(seen),
        failOnRecord_(std::move(failOnRecord)),
        failAt_(failAt),
        failOnClose_(std::move(failOnClose)) {}
  std::string WriteRecord(const robot::SensorRecord& record, uint64_t frame0Micros) override {
    // Noted before the result is decided, so the record that fails is in the list too.
    seen_->records.push_back(record.record);
    seen_->stamps.push_back(frame0Micros);
    return !failOnRecord_.empty() && record.record == failAt_ ? failOnRecord_ : "";
  }
  void WriteConsole(std::string_view text, uint64_t) override { seen_->console += text; }
  std::string Close() override {
    ++seen_->closes;
    return failOnClose_;
  }

 private:
  Seen* seen_;
  std::string failOnRecord_;
  uint64_t failAt_;
  std::string failOnClose_;
};

robot::SensorRecord Numbered(uint64_t n) {
  robot::SensorRecord record;
  record.record = n;
  return record;
}

TEST(RecordTapTest, StampsEveryRecordARecordPeriodAfterTheFirstHoweverLateItCame) {
  // Declared before the tap, so that it is still there when the tap destroys the sink pointing to
  // it.
  Seen seen;
  RecordTap tap;
  tap.Add(std::make_unique<ScriptedSink>(&seen));
  // The publisher asks late, early, and late again: the stream's clock does
  // not follow it.
  const uint64_t asked[] = {5'000, 45'000, 60'000, 200'000};
  for (uint64_t i = 0; i < 4; ++i) ASSERT_TRUE(tap.Record(Numbered(i), asked[i]));
  // Only the first request sets the clock; each later stamp is 32000 microseconds after the one
  // before, whatever was asked: 5000, 37000, 69000, 101000.
  EXPECT_EQ(seen.stamps, (std::vector<uint64_t>{5'000, 37'000, 69'000, 101'000}));
  EXPECT_EQ(tap.Records(), 4u);
}

TEST(RecordTapTest, ASinkThatFailsGetsNothingMoreAndTheOthersGoOn) {
  Seen good;
  Seen failing;
  std::vector<std::string> faults;
  RecordTap tap;
  tap.SetFaultReport([&](const std::string& fault) { faults.push_back(fault); });
  tap.Add(std::make_unique<ScriptedSink>(&failing, "out.csv: cannot write: No space left", 1),
          "--record ");
  tap.Add(std::make_unique<ScriptedSink>(&good));
  EXPECT_TRUE(tap.Record(Numbered(0), 0));
  // The result speaks for this record alone: the next one returns true again, as the sink that
  // failed is gone by then, while Failed() remembers.
  EXPECT_FALSE(tap.Record(Numbered(1), 0));
  tap.Console("text", 0);
  EXPECT_TRUE(tap.Record(Numbered(2), 0));
  EXPECT_TRUE(tap.Failed());
  // The label given to Add is put straight in front of the sink's message, so it brings its own
  // trailing space.
  EXPECT_EQ(faults, (std::vector<std::string>{"--record out.csv: cannot write: No space left"}));
  EXPECT_EQ(failing.records, (std::vector<uint64_t>{0, 1}));
  EXPECT_EQ(failing.console, "");
  EXPECT_EQ(good.records, (std::vector<uint64_t>{0, 1, 2}));
  EXPECT_EQ(good.console, "text");
  // False although the remaining sink closes well, because the earlier failure still counts.
  EXPECT_FALSE(tap.Close());
  EXPECT_EQ(failing.closes, 0) << "a failed sink is let go unclosed";
  EXPECT_EQ(good.closes, 1);
}

TEST(RecordTapTest, ClosesEverySinkOnceAndReportsWhatFailedThen) {
  Seen a;
  Seen b;
  std::vector<std::string> faults;
  {
    RecordTap tap;
    tap.SetFaultReport([&](const std::string& fault) { faults.push_back(fault); });
    tap.Add(std::make_unique<ScriptedSink>(&a, "", 0, "a.mcap: cannot write: Disk quota exceeded"),
            "--record ");
    tap.Add(std::make_unique<ScriptedSink>(&b));
    tap.Add(nullptr);  // a sink that was not made is no sink
    EXPECT_FALSE(tap.Close());
    // The second call repeats the result but neither closes a sink again nor reports the fault
    // twice.
    EXPECT_FALSE(tap.Close());
  }
  // Read after the tap's scope has ended, so a destructor that closed the sinks once more would
  // make this 2.
  EXPECT_EQ(a.closes, 1);
  EXPECT_EQ(b.closes, 1);
  EXPECT_EQ(faults,
            (std::vector<std::string>{"--record a.mcap: cannot write: Disk quota exceeded"}));
}

}  // namespace
