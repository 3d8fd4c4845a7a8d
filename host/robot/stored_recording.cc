/*
 * Keeps all entries in one flat list, where each record is a slice given by first entry and count.
 * Filling runs AddLocator, BeginRecord, AddEntry, since an entry joins the record last begun and
 * names its locator by index. Next walks a cursor over the records and has CopyRecord rebuild each
 * one, raised by offsets that grow with every pass.
 */
#include "host/robot/stored_recording.h"

#include <cassert>
#include <limits>

namespace robot {

uint32_t StoredRecording::AddLocator(std::string_view locator) {
  assert(locators_.size() < kMaxEntries);
  locators_.emplace_back(locator);
  return static_cast<uint32_t>(locators_.size() - 1);
}

void StoredRecording::BeginRecord(uint64_t record) {
  assert(records_.empty() || record > records_.back().record);
  records_.push_back({record, entries_.size(), 0});
}

void StoredRecording::AddEntry(uint32_t locatorIndex, uint32_t frameNumber,
                               const std::array<Frame, kFramesPerEntry>& frames) {
  assert(!records_.empty() && locatorIndex < locators_.size());
  entries_.push_back({locatorIndex, frameNumber, frames});
  ++records_.back().entryCount;
}

uint64_t StoredRecording::LastRecord() const {
  assert(!records_.empty());
  return records_.back().record;
}

// The span points into entries_, so a later AddEntry or DropFirst can invalidate it.
std::span<StoredRecording::StoredEntry> StoredRecording::LastRecordEntries() {
  assert(!records_.empty());
  const StoredRecord& last = records_.back();
  return std::span(entries_).subspan(last.firstEntry, last.entryCount);
}

bool StoredRecording::Next(SensorRecord& record) {
  if (records_.empty()) return false;
  if (next_ == records_.size()) {
    if (loop_ == Loop::kOnce) return false;
    const StoredRecord& first = records_.front();
    const StoredRecord& last = records_.back();
    // The frame span is taken from entry 0, which every reader gives a record.
    assert(first.entryCount > 0 && last.entryCount > 0);
    const uint64_t currentLast = last.record + recordOffset_;
    const uint64_t spanLess1 = last.record - first.record;
    // Tests the coming pass's last number before any state changes, so a pass is given whole or
    // not at all, and later calls return false too.
    if (spanLess1 >= std::numeric_limits<uint64_t>::max() - currentLast) return false;
    // Records 5, 7, 9 give 9 - 5 + 1 = 5, so the second pass is numbered 10, 12, 14.
    recordOffset_ += spanLess1 + 1;
    frameOffset_ += entries_[last.firstEntry].frameNumber + kFramesPerRecord -
                    entries_[first.firstEntry].frameNumber;
    next_ = 0;
  }
  CopyRecord(next_++, recordOffset_, frameOffset_, record);
  return true;
}

void StoredRecording::SeekTo(std::size_t i) {
  // A position past the end becomes the end, where Next stops or starts another pass.
  next_ = i < records_.size() ? i : records_.size();
  recordOffset_ = 0;
  frameOffset_ = 0;
}

void StoredRecording::CopyRecord(std::size_t i, uint64_t recordOffset, uint32_t frameOffset,
                                 SensorRecord& record) const {
  const StoredRecord& stored = records_[i];
  record.record = stored.record + recordOffset;
  record.entries.resize(stored.entryCount);
  for (std::size_t j = 0; j < stored.entryCount; ++j) {
    const StoredEntry& from = entries_[stored.firstEntry + j];
    Entry& entry = record.entries[j];
    entry.locator = locators_[from.locatorIndex];
    entry.locatorIndex = from.locatorIndex;
    entry.frameNumber = from.frameNumber + frameOffset;
    entry.frames = from.frames;
  }
}

void StoredRecording::DropFirst(std::size_t n) {
  if (n == 0) return;
  // Taken before the erasures, while records_[n] still marks the first entry to keep; n may be at
  // most the record count.
  const std::size_t firstKept = n < records_.size() ? records_[n].firstEntry : entries_.size();
  entries_.erase(entries_.begin(), entries_.begin() + static_cast<std::ptrdiff_t>(firstKept));
  records_.erase(records_.begin(), records_.begin() + static_cast<std::ptrdiff_t>(n));
  for (StoredRecord& record : records_) record.firstEntry -= firstKept;
  // Keeps the cursor on the same record: 5 becomes 2 after dropping 3.
  next_ = next_ > n ? next_ - n : 0;
}

}  // namespace robot
