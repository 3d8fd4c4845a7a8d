/*
 * Turns samples from a DDS reader into robot records with increasing numbers and stable locator
 * indices. HasRecord and Next both go through TakeGood, which reads into sample_, lets Check judge
 * it, then has Fill convert it or Refuse count it; HandedOut gathers the figures the destructor
 * prints. A refused sample leaves record numbers and locators as they were. MatchedChanged and the
 * log tap run on the middleware's threads, and the tap passes its count over through an atomic.
 */
#include "host/dds/dds_source.h"

#include <dds/dds.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <limits>

#include "host/robot/robot_model.h"

namespace host {
namespace {

int64_t ClockNanos(clockid_t clock) {
  timespec now{};
  clock_gettime(clock, &now);
  return static_cast<int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// Latencies kept for the summary: a day of records in real time.
constexpr size_t kMaxLatencies = 1u << 22;
// Refusals shown one by one; the rest are counted.
constexpr uint64_t kShownRefusals = 20;

}  // namespace

struct DdsSource::LogTap {
  static void Write(void* self, const dds_log_data_t* data);
};

std::unique_ptr<DdsSource> DdsSource::Create(DdsSourceSettings settings, std::string& error) {
  std::unique_ptr<DdsSource> source(new DdsSource(std::move(settings)));
  // Both callbacks keep this raw pointer. It stays good after the return, since only the
  // unique_ptr moves, not the object.
  DdsSource* self = source.get();
  source->reader_ = DdsRecordReader::Create(
      self->settings_.domain, self->settings_.topic,
      [self](uint32_t matched) { self->MatchedChanged(matched); }, error);
  if (source->reader_ == nullptr) return nullptr;
  dds_set_log_sink(&LogTap::Write, self);
  return source;
}

void DdsSource::LogTap::Write(void* self, const dds_log_data_t* data) {
  auto* source = static_cast<DdsSource*>(self);
  std::string_view line(data->message, data->size);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\0')) line.remove_suffix(1);
  // The middleware's words for a sample over the cap, of this topic's type.
  const std::string tail = " " + source->settings_.topic + "/vizez::SensorRecord";
  // The length test keeps the substr offset from wrapping on a short line. The blank that starts
  // tail stops topic "b" from matching a line about topic "ab".
  if (line.rfind("dropping oversize (", 0) == 0 && line.size() >= tail.size() &&
      line.substr(line.size() - tail.size()) == tail) {
    source->oversize_.fetch_add(1, std::memory_order_relaxed);
    return;
  }
  const std::string text = std::string(line) + "\n";
  std::fwrite(text.data(), 1, text.size(), stderr);
}

DdsSource::DdsSource(DdsSourceSettings settings) : settings_(std::move(settings)) {
  for (const robot::Primitive& p : robot::kPrimitives) {
    // The index is the position the locator is about to take, so it is read before the vector
    // grows. Fill keeps the same pairing.
    index_.emplace(std::string(p.locator), static_cast<uint32_t>(locators_.size()));
    locators_.emplace_back(p.locator);
  }
  sample_.entries.reserve(robot::kMaxEntries + 1);
  held_.entries.reserve(robot::kMaxEntries);
  seen_.reserve(robot::kMaxEntries);
}

// The log sink holds a pointer to this object, so it is reset before the members go. TakeOversize
// comes after that and before the summary, so the last size drops are in the refused count.
DdsSource::~DdsSource() {
  if (reader_ == nullptr) return;  // never made
  reader_.reset();                 // no more news from the middleware's thread
  dds_set_log_sink(nullptr, nullptr);
  TakeOversize();
  std::string line = "dds:" + settings_.topic + ": " + std::to_string(taken_) + " records taken, " +
                     std::to_string(refused_) + " samples refused";
  if (!latencyMicros_.empty()) {
    std::vector<uint32_t>& l = latencyMicros_;
    const auto at = [&](size_t rank) {
      std::nth_element(l.begin(), l.begin() + static_cast<std::ptrdiff_t>(rank), l.end());
      return l[rank];
    };
    // With 200 latencies the ranks are 100 and 198; with one, both are 0. nth_element reorders the
    // vector, which does not matter to the second call.
    const uint32_t median = at(l.size() / 2);
    const uint32_t p99 = at(std::min(l.size() - 1, l.size() * 99 / 100));
    line += "; from the publisher's tap: median " + std::to_string(median) +
            " us, 99th percentile " + std::to_string(p99) + " us";
  }
  if (taken_ >= 2 && lastOutNanos_ > firstOutNanos_) {
    // N records span N - 1 intervals: 101 records over 2 s make 50 records/s.
    const double rate =
        static_cast<double>(taken_ - 1) * 1e9 / static_cast<double>(lastOutNanos_ - firstOutNanos_);
    line += "; " + std::to_string(static_cast<uint64_t>(rate)) + " records/s";
  }
  Say(line);
}

void DdsSource::Say(const std::string& line) const {
  const std::string text = line + "\n";
  if (settings_.diagnostics) {
    settings_.diagnostics(text);
  } else {
    std::fwrite(text.data(), 1, text.size(), stderr);
  }
}

void DdsSource::MatchedChanged(uint32_t matched) {
  if (matched == 0) {
    // Silent before the first publisher, and silent again on a repeated zero, because lost_ is
    // then already set.
    if (hadPublisher_ && !lost_)
      Say("dds:" + settings_.topic + ": no publisher any more; waiting for one");
    lost_ = hadPublisher_;
  } else {
    if (lost_) Say("dds:" + settings_.topic + ": a publisher is back");
    lost_ = false;
    hadPublisher_ = true;
  }
}

// When waiting, a held record stays until Next takes it, so none is skipped. Otherwise each good
// sample overwrites held_, and holding_ stays true if an earlier one was not yet taken.
// Overwritten records have advanced lastOut_ but are not counted in taken_.
bool DdsSource::HasRecord() {
  if (settings_.wait) {
    if (!holding_) holding_ = TakeGood(held_);
  } else {
    while (TakeGood(held_)) holding_ = true;
  }
  return holding_;
}

bool DdsSource::Next(robot::SensorRecord& record) {
  if (holding_) {
    // The swap leaves the caller's old buffers in held_ for the next Fill to reuse.
    std::swap(record, held_);
    holding_ = false;
    HandedOut();
    return true;
  }
  for (;;) {
    if (TakeGood(record)) {
      HandedOut();
      return true;
    }
    // Asked only after a take came up empty, so a good sample already there is still handed out
    // when the run is to end.
    if (settings_.stopWaiting && settings_.stopWaiting()) return false;
    reader_->Wait(kWaitSliceNanos);
  }
}

void DdsSource::HandedOut() {
  ++taken_;
  const int64_t now = ClockNanos(CLOCK_MONOTONIC);
  if (taken_ == 1) firstOutNanos_ = now;
  lastOutNanos_ = now;
  if (latencyMicros_.size() < kMaxLatencies) {
    // The publisher's wall clock may differ from this one: a tap time ahead of ours becomes 0, and
    // the upper bound is about 71 minutes.
    const int64_t micros = (ClockNanos(CLOCK_REALTIME) - pendingTapNanos_) / 1000;
    latencyMicros_.push_back(static_cast<uint32_t>(
        std::clamp<int64_t>(micros, 0, std::numeric_limits<uint32_t>::max())));
  }
}

bool DdsSource::TakeGood(robot::SensorRecord& record) {
  TakeOversize();
  while (reader_->Take(sample_)) {
    ++samples_;
    const std::string fault = Check();
    if (fault.empty()) {
      Fill(record);
      return true;
    }
    Refuse(fault);
  }
  return false;
}

void DdsSource::TakeOversize() {
  // The exchange reads and clears in one step, so a drop counted meanwhile on another thread is
  // kept for the next call.
  for (uint64_t n = oversize_.exchange(0, std::memory_order_relaxed); n > 0; --n) {
    ++samples_;
    Refuse("larger than " + std::to_string(kMaxDdsSampleSize) + " bytes");
  }
}

void DdsSource::Refuse(const std::string& fault) {
  ++refused_;
  if (refused_ <= kShownRefusals) {
    Say("dds:" + settings_.topic + ": sample " + std::to_string(samples_) + ": " + fault);
  }
  // The 20th refusal is shown and then followed by this notice; the 21st only raises the count.
  if (refused_ == kShownRefusals) {
    Say("dds:" + settings_.topic + ": further refused samples are counted, not shown");
  }
}

std::string DdsSource::Check() {
  const std::string r = std::to_string(sample_.record);
  if (sample_.entryCount > robot::kMaxEntries) {
    return "record " + r + " has more than " + std::to_string(robot::kMaxEntries) + " locators";
  }
  if (sample_.entryCount == 0) return "record " + r + " has no locators";
  size_t unknown = 0;
  // These views point into sample_.entries, so they must not outlive the sample being checked.
  seen_.clear();
  for (const DdsSample::Entry& entry : sample_.entries) {
    if (const std::string_view fault = robot::CheckLocator(entry.locator); !fault.empty()) {
      return std::string(fault);
    }
    const std::string_view locator = entry.locator;
    // seen_ is kept sorted, so a binary search finds both a duplicate and the place to insert.
    const auto at = std::lower_bound(seen_.begin(), seen_.end(), locator);
    if (at != seen_.end() && *at == locator) {
      return "second row for frame 0 of " + entry.locator + " in record " + r;
    }
    seen_.insert(at, locator);
    if (index_.find(locator) == index_.end()) ++unknown;
  }
  const auto publisher = publishers_.find(sample_.publisher);
  // Compares the publisher's own numbers, before any offset: after 7, a 7 or a 6 is refused and a
  // 9 passes.
  if (publisher != publishers_.end() && sample_.record <= publisher->second.last) {
    return "record " + r + " after record " + std::to_string(publisher->second.last) +
           ": record numbers must increase";
  }
  // Raising a record number past the last one handed out has nowhere to go
  // after the largest: wrapping to 0 would make the robot's numbers go back.
  if (anyRecord_ && lastOut_ == std::numeric_limits<uint64_t>::max()) {
    return "record " + r + " after record " + std::to_string(lastOut_) +
           ": no record number is left";
  }
  const size_t learned = publisher == publishers_.end() ? 0 : publisher->second.learned;
  // Only samples that pass here add to learned, so it stays within the limit and the subtraction
  // cannot wrap. With 250 of 256 learned, 6 unknown locators pass and 7 are refused.
  if (unknown > kMaxDdsLocatorsPerPublisher - learned) {
    return "record " + r + " brings its publisher to more than " +
           std::to_string(kMaxDdsLocatorsPerPublisher) + " new locators";
  }
  if (unknown > kMaxDdsLocators - locators_.size()) {
    return "record " + r + " brings the topic to more than " + std::to_string(kMaxDdsLocators) +
           " locators";
  }
  return "";
}

void DdsSource::Fill(robot::SensorRecord& record) {
  // Bounds the map. A forgotten publisher starts again at offset 0 and is raised anew if its
  // number does not exceed lastOut_.
  if (publishers_.size() > 1024) publishers_.clear();
  Publisher& from = publishers_[sample_.publisher];
  from.last = sample_.record;
  // The robot's records keep increasing whoever publishes them.
  uint64_t out = sample_.record + from.offset;
  // The first test catches a sum that wrapped. If 500 was the last number out and a restarted
  // publisher sends 0, raised and offset are both 501, and its record 1 goes out as 502. lastOut_
  // + 1 cannot wrap, since Check refuses once the largest number is out.
  if (out < sample_.record || (anyRecord_ && out <= lastOut_)) {
    const uint64_t raised = anyRecord_ ? lastOut_ + 1 : 0;
    from.offset = raised - sample_.record;
    out = raised;
  }
  anyRecord_ = true;
  lastOut_ = out;
  pendingTapNanos_ = sample_.sourceNanos;

  record.record = out;
  record.entries.resize(sample_.entries.size());
  for (size_t j = 0; j < sample_.entries.size(); ++j) {
    const DdsSample::Entry& in = sample_.entries[j];
    robot::Entry& entry = record.entries[j];
    auto known = index_.find(in.locator);
    if (known == index_.end()) {
      // New locators are only appended, so indices already given out stay valid.
      known = index_.emplace(in.locator, static_cast<uint32_t>(locators_.size())).first;
      locators_.push_back(in.locator);
      ++from.learned;
    }
    entry.locator = in.locator;
    entry.locatorIndex = known->second;
    entry.frameNumber = sample_.frameNumber;
    entry.frames = in.frames;
  }
}

}  // namespace host
