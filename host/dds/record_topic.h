// The record type's two forms on a DDS topic (sensor_record.idl), seen from
// C++: a writer of the published form and a reader of the reading form. The
// generated C stays behind these classes.
//
// Both ends are reliable and transient-local; the writer keeps the last 8
// records, which a subscriber that joins late still gets. The reader holds
// up to kDdsReaderHistory records not yet taken.
#ifndef HOST_DDS_RECORD_TOPIC_H_
#define HOST_DDS_RECORD_TOPIC_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/robot/sensor_record.h"

namespace host {

inline constexpr int32_t kDdsHistoryDepth = 8;
// A subscriber under the virtual clock takes every sample in turn: with a
// history of only 8 it lost every burst from a faster publisher that ran
// more than 8 ahead, and waited for the next one. 256 records of 34 entries
// are about 800 KiB.
inline constexpr int32_t kDdsReaderHistory = 256;
// The largest sample the middleware takes, serialised: the largest record
// (256 entries, each with a locator of 127 characters) is some 50,000
// bytes. A larger one is dropped unassembled, as if never sent; the reading
// form's sequence bounds (none) cannot limit what a peer sends.
inline constexpr uint32_t kMaxDdsSampleSize = 64 * 1024;

class DdsRecordWriter {
 public:
  // Joins the domain and makes the topic's writer. Null and error set to one
  // line on failure.
  static std::unique_ptr<DdsRecordWriter> Create(uint32_t domain, const std::string& topic,
                                                 std::string& error);
  ~DdsRecordWriter();
  DdsRecordWriter(const DdsRecordWriter&) = delete;
  DdsRecordWriter& operator=(const DdsRecordWriter&) = delete;

  // Sends record with frame 0 of every entry at frameNumber, stamped with
  // sourceNanos (the wall clock, as the DDS source timestamp). "" or what
  // went wrong. Allocates nothing once it has sent its largest record.
  std::string Write(const robot::SensorRecord& record, uint32_t frameNumber, uint64_t frame0Micros,
                    int64_t sourceNanos);
  // Waits until every matched reader has the records sent, at most
  // timeoutNanos.
  void WaitForAcknowledgements(int64_t timeoutNanos);

 private:
  struct Impl;
  explicit DdsRecordWriter(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// A sample as it came off the topic, before any check. Of a sample with
// more entries than a record may have, only the first kMaxEntries + 1 are
// kept (entryCount tells how many it had); of a locator, the first
// kMaxLocatorLength + 1 characters.
struct DdsSample {
  struct Entry {
    std::string locator;
    std::array<robot::Frame, robot::kFramesPerEntry> frames{};
  };
  uint64_t record = 0;
  uint32_t frameNumber = 0;
  uint64_t frame0Micros = 0;
  int64_t sourceNanos = 0;  // the writer's timestamp (wall clock)
  uint64_t publisher = 0;   // the writer it came from, as the reader knows it
  std::size_t entryCount = 0;
  std::vector<Entry> entries;
};

class DdsRecordReader {
 public:
  // matchedChanged gets the number of matched writers whenever it changes,
  // on a thread of the middleware's.
  static std::unique_ptr<DdsRecordReader> Create(
      uint32_t domain, const std::string& topic,
      std::function<void(uint32_t matched)> matchedChanged, std::string& error);
  ~DdsRecordReader();
  DdsRecordReader(const DdsRecordReader&) = delete;
  DdsRecordReader& operator=(const DdsRecordReader&) = delete;

  // Takes the oldest sample into out (reusing its storage) and returns
  // true, or returns false when none is there. Notices of a writer's end
  // carry no data and are passed over.
  bool Take(DdsSample& out);
  // Waits at most timeoutNanos for a sample.
  void Wait(int64_t timeoutNanos);

 private:
  struct Impl;
  explicit DdsRecordReader(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace host

#endif  // HOST_DDS_RECORD_TOPIC_H_
