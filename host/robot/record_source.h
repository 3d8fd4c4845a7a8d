// Where the sensor publisher takes its records from.
#ifndef HOST_ROBOT_RECORD_SOURCE_H_
#define HOST_ROBOT_RECORD_SOURCE_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/robot/sensor_record.h"

namespace robot {

class RecordSource {
 public:
  virtual ~RecordSource() = default;

  // Every locator that this source's records carry, each once; an entry's
  // locatorIndex is its position here. A publisher opens these primitives
  // once before the first record. A file's or the synthetic robot's are
  // fixed for the source's lifetime; a source that learns locators from its
  // records (a network source) appends them, before the Next that gives the
  // first record with them, and never changes or drops one.
  virtual const std::vector<std::string>& Locators() const = 0;

  // Whether Next would now give a record (or tell the end) without waiting.
  // A live source says false while nothing new has come: in real time
  // nothing is handed out that period; under the virtual clock Next then
  // waits for the next record.
  virtual bool HasRecord() { return true; }

  // Fills record with the next record and returns true, or returns false when
  // the source has no more (record is then unchanged). Reuses record's storage:
  // once its entries have grown to a source's largest record, it allocates
  // nothing more.
  virtual bool Next(SensorRecord& record) = 0;

  // The time origin (nanoseconds since the Unix epoch) of the run that made
  // the records, when the source knows it (a recording that says so): a run
  // that replays them keeps it, so their times stay the dates they were.
  virtual std::optional<uint64_t> TimeOrigin() const { return std::nullopt; }

  // A file's replay can be sought: the records of one pass through it. 0
  // for a source that cannot (a live one).
  virtual std::size_t SeekableRecords() const { return 0; }
  // Makes the file's record at position i (below SeekableRecords()) the one
  // Next gives next, with the record and frame numbers the file has: a
  // loop's passes count again from the first.
  virtual void SeekTo(std::size_t /*i*/) {}
};

}  // namespace robot

#endif  // HOST_ROBOT_RECORD_SOURCE_H_
