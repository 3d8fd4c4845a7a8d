// A recording held whole in memory, as a file's replay keeps it: its
// locators, and its records as entries of whole frames in the order they
// came. The replay's reader fills it once, checking the file as it goes; the
// replay then hands the records out from here, looping if asked.
#ifndef HOST_ROBOT_STORED_RECORDING_H_
#define HOST_ROBOT_STORED_RECORDING_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "host/robot/sensor_record.h"

namespace robot {

enum class Loop {
  kOnce,     // the source ends after the file's last record
  kForever,  // the file's first record follows its last
};

class StoredRecording {
 public:
  struct StoredEntry {
    uint32_t locatorIndex;
    uint32_t frameNumber;  // frame 0's; frame k's is this + k
    std::array<Frame, kFramesPerEntry> frames;
  };

  explicit StoredRecording(Loop loop) : loop_(loop) {}

  // The locators in the order they were added; an entry's locatorIndex is a
  // position here.
  const std::vector<std::string>& Locators() const { return locators_; }

  // Appends a locator and returns its index. The reader refuses a repeated
  // locator and keeps to kMaxEntries.
  uint32_t AddLocator(std::string_view locator);

  // Starts a record after the last one. The reader keeps the record numbers
  // increasing, which Next relies on.
  void BeginRecord(uint64_t record);

  // Appends an entry to the record last begun.
  void AddEntry(uint32_t locatorIndex, uint32_t frameNumber,
                const std::array<Frame, kFramesPerEntry>& frames = {});

  std::size_t RecordCount() const { return records_.size(); }

  // The number of the record last begun, and its entries, for a reader that
  // completes an entry's frames after adding it. Only with RecordCount() > 0.
  uint64_t LastRecord() const;
  std::span<StoredEntry> LastRecordEntries();

  // The records in order. With Loop::kForever the first follows the last,
  // every record number raised by the recording's span of record numbers
  // (last - first + 1) and every frame number by its span of frame numbers
  // (last record's + 4 - first record's, of entry 0, modulo 2^32) per pass,
  // so both keep going on; it ends only when a record number would pass
  // 2^64 - 1. An empty recording gives nothing.
  bool Next(SensorRecord& record);
  // Next gives record i next, numbered as the first pass numbers it.
  void SeekTo(std::size_t i);

  // For a reader that holds only some of a file's records at a time: the
  // record at position i with its numbers raised by the offsets, its number
  // and its entry 0's frame number, and the first n records let go.
  void CopyRecord(std::size_t i, uint64_t recordOffset, uint32_t frameOffset,
                  SensorRecord& record) const;
  uint64_t RecordNumber(std::size_t i) const { return records_[i].record; }
  uint32_t FirstFrameNumber(std::size_t i) const {
    return entries_[records_[i].firstEntry].frameNumber;
  }
  void DropFirst(std::size_t n);

 private:
  struct StoredRecord {
    uint64_t record;
    std::size_t firstEntry;
    std::size_t entryCount;
  };

  Loop loop_;
  std::vector<std::string> locators_;
  std::vector<StoredEntry> entries_;
  std::vector<StoredRecord> records_;
  std::size_t next_ = 0;
  uint64_t recordOffset_ = 0;
  uint32_t frameOffset_ = 0;
};

}  // namespace robot

#endif  // HOST_ROBOT_STORED_RECORDING_H_
