// --source dds:TOPIC: the virtual robot's records taken from a DDS topic
// (record_topic.h) instead of the synthetic robot or a file.
//
// Every sample is checked as a replayed file's record is, with the same
// limits and the same texts (host/robot/csv_replay.h), each refusal one line
// "dds:TOPIC: sample N: WHAT IS WRONG" on the diagnostics (N counts the
// samples taken, from 1). A refused sample is dropped and counted; the run
// goes on:
//   record R has more than 256 locators | record R has no locators
//   empty locator | locator longer than 127 characters |
//   locator with a character other than printable ASCII without blanks and commas
//   second row for frame 0 of LOCATOR in record R     (a locator twice)
//   record R after record P: record numbers must increase  (of one publisher)
//   record R after record 18446744073709551615: no record number is left
//                                   (once the robot's last number is the largest)
//   record R brings its publisher to more than 256 new locators
//                                   (those not in the robot model nor yet learned)
//   record R brings the topic to more than 4096 locators   (the model's and those learned)
//   larger than 65536 bytes   (serialised; the middleware drops such a
//                              sample unread, and it is counted when next
//                              the source takes samples)
// Record numbers increase per publisher. The records handed out keep the
// samples' numbers while they increase; a publisher that starts lower than
// the last record handed out (a restarted one) has its numbers raised by one
// offset, so the robot's records keep increasing.
//
// The locators: a network source cannot list its locators before the first
// sample, so Locators() starts as the robot model's primitives (which the
// publisher opens and the observer finds) and learns every other locator
// from the samples, appended in the order they first come.
//
// Pacing. Waiting (the virtual clock): records go in the order they came;
// HasRecord says whether the next is there, and Next waits for it however
// long, looking every 100 ms whether the run is to end (stopWaiting) and
// then returning false. Not waiting (real time): HasRecord takes every
// sample that came since it last asked and keeps the newest good one for
// Next; it says false when none came.
//
// When the last matched publisher goes away the diagnostics get
// "dds:TOPIC: no publisher any more; waiting for one", and
// "dds:TOPIC: a publisher is back" when one comes again, as it happens
// (also while the robot waits at its prompt). The source never
// ends on its own. When it goes, one line sums the run up: records taken,
// samples refused, and for the records taken the time from the publisher's
// tap to the hand-out (median and 99th percentile) and their rate.
#ifndef HOST_DDS_DDS_SOURCE_H_
#define HOST_DDS_DDS_SOURCE_H_

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "host/dds/record_topic.h"
#include "host/robot/record_source.h"

namespace host {

inline constexpr std::size_t kMaxDdsLocators = 4096;
// New locators one publisher may bring: a robot's source has at most a
// record's worth, and one publisher alone cannot fill the topic's bound
// for those that come after it.
inline constexpr std::size_t kMaxDdsLocatorsPerPublisher = robot::kMaxEntries;

struct DdsSourceSettings {
  uint32_t domain = 0;
  std::string topic;
  bool wait = false;                  // the virtual clock: Next waits for a sample
  std::function<bool()> stopWaiting;  // looked at while waiting; empty: never
  // Takes whole lines, also from a thread of the middleware's (the news of
  // publishers); empty: standard error.
  std::function<void(std::string_view)> diagnostics;
};

class DdsSource final : public robot::RecordSource {
 public:
  static constexpr int64_t kWaitSliceNanos = 100'000'000;

  // Joins the domain and makes the reader; null and error set on failure.
  static std::unique_ptr<DdsSource> Create(DdsSourceSettings settings, std::string& error);
  ~DdsSource() override;

  const std::vector<std::string>& Locators() const override { return locators_; }
  bool HasRecord() override;
  bool Next(robot::SensorRecord& record) override;

 private:
  struct Publisher {
    uint64_t last = 0;    // its last record number taken
    uint64_t offset = 0;  // added to its record numbers
    size_t learned = 0;   // locators it brought to the topic
  };

  explicit DdsSource(DdsSourceSettings settings);
  // Takes the next sample that passes the checks into record: false when
  // none is there.
  bool TakeGood(robot::SensorRecord& record);
  // Counts and names the samples the middleware dropped for their size.
  void TakeOversize();
  void Refuse(const std::string& fault);
  // "" or what is wrong with sample_; learns nothing.
  std::string Check();
  void Fill(robot::SensorRecord& record);
  // On the middleware's thread.
  void MatchedChanged(uint32_t matched);
  // Takes the middleware's log lines, on its threads: a sample of this
  // topic over kMaxDdsSampleSize is counted in oversize_, any other line
  // goes to standard error as it would have.
  struct LogTap;
  friend struct LogTap;
  void Say(const std::string& line) const;
  void HandedOut();

  DdsSourceSettings settings_;
  std::unique_ptr<DdsRecordReader> reader_;
  std::vector<std::string> locators_;
  std::map<std::string, uint32_t, std::less<>> index_;
  std::map<uint64_t, Publisher> publishers_;
  DdsSample sample_;
  std::vector<std::string_view> seen_;  // a sample's locators, sorted, for the check
  robot::SensorRecord held_;            // real time: the newest good record
  bool holding_ = false;
  bool anyRecord_ = false;
  uint64_t lastOut_ = 0;  // the last record number handed out
  // MatchedChanged's own.
  bool hadPublisher_ = false;
  bool lost_ = false;
  std::atomic<uint64_t> oversize_{0};
  uint64_t samples_ = 0;
  uint64_t taken_ = 0;
  uint64_t refused_ = 0;
  std::vector<uint32_t> latencyMicros_;
  int64_t firstOutNanos_ = 0;
  int64_t lastOutNanos_ = 0;
  int64_t pendingTapNanos_ = 0;
};

}  // namespace host

#endif  // HOST_DDS_DDS_SOURCE_H_
