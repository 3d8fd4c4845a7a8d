// The DDS sink and source in one process: the sink's sending thread, the
// middleware's threads and the test's, as ThreadSanitizer sees them in
// make test-tsan. The domain is the process's own: loopback, no multicast,
// no peers and ports the system picks, so no other program finds it.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "host/dds/dds_sink.h"
#include "host/dds/dds_source.h"
#include "host/robot/robot_model.h"

namespace host {
namespace {

constexpr const char* kProcessOnly =
    "<CycloneDDS><Domain Id=\"any\"><General><Interfaces>"
    "<NetworkInterface address=\"127.0.0.1\"/></Interfaces>"
    "<AllowMulticast>false</AllowMulticast></General>"
    "<Discovery><ParticipantIndex>none</ParticipantIndex></Discovery></Domain></CycloneDDS>";

constexpr auto kBound = std::chrono::seconds(10);

// The source's lines, from whichever thread says them.
class Lines {
 public:
  void Add(std::string_view text) {
    const std::lock_guard<std::mutex> lock(mutex_);
    lines_.emplace_back(text);
    changed_.notify_all();
  }
  // Waits (kBound at most) until there are count lines; then all of them.
  std::vector<std::string> WaitFor(size_t count) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, kBound, [&] { return lines_.size() >= count; });
    return lines_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> lines_;
};

robot::SensorRecord MakeRecord(uint64_t number, size_t entries, size_t locatorLength) {
  robot::SensorRecord record;
  record.record = number;
  for (size_t i = 0; i < entries; ++i) {
    robot::Entry entry;
    entry.locator = "PRM:/e" + std::to_string(i) + "-";
    entry.locator.resize(locatorLength, static_cast<char>('a' + i % 26));
    entry.frameNumber = static_cast<uint32_t>(4 * number);
    for (size_t k = 0; k < robot::kFramesPerEntry; ++k) {
      entry.frames[k] = {static_cast<int32_t>(-1000 * number - k), static_cast<uint16_t>(i + k),
                         static_cast<int16_t>(-static_cast<int>(i)),
                         static_cast<int32_t>(number * k), static_cast<uint16_t>(65535 - i)};
    }
    record.entries.push_back(entry);
  }
  return record;
}

class DdsStreamTest : public ::testing::Test {
 protected:
  void SetUp() override { setenv("CYCLONEDDS_URI", kProcessOnly, 1); }

  std::unique_ptr<DdsSource> NewSource(bool wait) {
    DdsSourceSettings settings;
    settings.topic = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    settings.wait = wait;
    const auto deadline = std::chrono::steady_clock::now() + kBound;
    settings.stopWaiting = [deadline] { return std::chrono::steady_clock::now() > deadline; };
    settings.diagnostics = [this](std::string_view text) { lines_.Add(text); };
    std::string error;
    std::unique_ptr<DdsSource> source = DdsSource::Create(std::move(settings), error);
    EXPECT_NE(source, nullptr) << error;
    return source;
  }

  std::unique_ptr<DdsSink> NewSink() {
    std::string error;
    std::unique_ptr<DdsSink> sink =
        DdsSink::Create(0, ::testing::UnitTest::GetInstance()->current_test_info()->name(), error);
    EXPECT_NE(sink, nullptr) << error;
    return sink;
  }

  std::string Topic() const {
    return ::testing::UnitTest::GetInstance()->current_test_info()->name();
  }

  Lines lines_;
};

// What the source hands out is the record the sink was given, with the
// locators it learned appended to the robot model's; the largest record a
// robot makes fits the middleware's sample size bound.
TEST_F(DdsStreamTest, TheLargestRecordsArriveWholeAndInOrder) {
  std::unique_ptr<DdsSource> source = NewSource(true);
  std::unique_ptr<DdsSink> sink = NewSink();
  ASSERT_NE(source, nullptr);
  ASSERT_NE(sink, nullptr);
  const std::vector<robot::SensorRecord> sent = {
      MakeRecord(1, robot::kMaxEntries, robot::kMaxLocatorLength),
      MakeRecord(2, robot::kMaxEntries, robot::kMaxLocatorLength),
      MakeRecord(7, 3, robot::kMaxLocatorLength)};
  for (const robot::SensorRecord& record : sent) EXPECT_EQ(sink->WriteRecord(record, 5), "");
  EXPECT_EQ(sink->Close(), "");

  robot::SensorRecord got;
  for (const robot::SensorRecord& record : sent) {
    ASSERT_TRUE(source->Next(got)) << "record " << record.record << " did not come";
    EXPECT_EQ(got.record, record.record);
    ASSERT_EQ(got.entries.size(), record.entries.size());
    for (size_t j = 0; j < got.entries.size(); ++j) {
      const robot::Entry& entry = got.entries[j];
      EXPECT_EQ(entry.locator, record.entries[j].locator);
      EXPECT_EQ(entry.frameNumber, record.entries[j].frameNumber);
      EXPECT_EQ(entry.frames, record.entries[j].frames);
      ASSERT_LT(entry.locatorIndex, source->Locators().size());
      EXPECT_EQ(source->Locators()[entry.locatorIndex], entry.locator);
    }
  }
  EXPECT_EQ(source->Locators().size(), robot::kPrimitives.size() + robot::kMaxEntries);
  EXPECT_FALSE(source->HasRecord());
  source.reset();
  const std::vector<std::string> lines = lines_.WaitFor(2);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "dds:" + Topic() + ": no publisher any more; waiting for one\n");
  EXPECT_EQ(lines[1].rfind("dds:" + Topic() + ": 3 records taken, 0 samples refused; ", 0), 0u)
      << lines[1];
}

// In real time the source hands out the newest record that came, once.
TEST_F(DdsStreamTest, RealTimeHandsOutTheNewestOnce) {
  std::unique_ptr<DdsSource> source = NewSource(false);
  std::unique_ptr<DdsSink> sink = NewSink();
  ASSERT_NE(source, nullptr);
  ASSERT_NE(sink, nullptr);
  EXPECT_FALSE(source->HasRecord());
  for (uint64_t r = 1; r <= 3; ++r) EXPECT_EQ(sink->WriteRecord(MakeRecord(r, 2, 12), 0), "");
  // Close sends every record and waits until the reader has them.
  EXPECT_EQ(sink->Close(), "");
  ASSERT_TRUE(source->HasRecord());
  robot::SensorRecord got;
  ASSERT_TRUE(source->Next(got));
  EXPECT_EQ(got.record, 3u);
  EXPECT_FALSE(source->HasRecord());
  source.reset();
  const std::vector<std::string> lines = lines_.WaitFor(2);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1].rfind("dds:" + Topic() + ": 1 records taken, 0 samples refused", 0), 0u)
      << lines[1];
}

// A publisher that goes is said on the middleware's thread while the robot
// waits; the next one's lower numbers are raised past the last handed out.
TEST_F(DdsStreamTest, APublisherGoesAndTheNextOneIsRaised) {
  std::unique_ptr<DdsSource> source = NewSource(true);
  ASSERT_NE(source, nullptr);
  std::unique_ptr<DdsSink> first = NewSink();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->WriteRecord(MakeRecord(40, 2, 12), 0), "");
  robot::SensorRecord got;
  ASSERT_TRUE(source->Next(got));
  EXPECT_EQ(got.record, 40u);
  EXPECT_EQ(first->Close(), "");
  first.reset();
  EXPECT_EQ(
      lines_.WaitFor(1),
      std::vector<std::string>{"dds:" + Topic() + ": no publisher any more; waiting for one\n"});

  std::unique_ptr<DdsSink> second = NewSink();
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(lines_.WaitFor(2).back(), "dds:" + Topic() + ": a publisher is back\n");
  for (uint64_t r = 1; r <= 2; ++r) EXPECT_EQ(second->WriteRecord(MakeRecord(r, 2, 12), 0), "");
  for (uint64_t out = 41; out <= 42; ++out) {
    ASSERT_TRUE(source->Next(got));
    EXPECT_EQ(got.record, out);
  }
  EXPECT_EQ(second->Close(), "");
}

}  // namespace
}  // namespace host
