// Where the sensor publisher takes its records from.
#ifndef HOST_ROBOT_RECORD_SOURCE_H_
#define HOST_ROBOT_RECORD_SOURCE_H_

#include <string>
#include <vector>

#include "host/robot/sensor_record.h"

namespace robot {

class RecordSource {
 public:
  virtual ~RecordSource() = default;

  // Every locator that this source's records carry, each once; an entry's
  // locatorIndex is its position here. Fixed for the source's lifetime, so a
  // publisher opens these primitives once before the first record.
  virtual const std::vector<std::string>& Locators() const = 0;

  // Fills record with the next record and returns true, or returns false when
  // the source has no more (record is then unchanged). Reuses record's storage:
  // once its entries have grown to a source's largest record, it allocates
  // nothing more.
  virtual bool Next(SensorRecord& record) = 0;
};

}  // namespace robot

#endif  // HOST_ROBOT_RECORD_SOURCE_H_
