// One sensor-frame record as the robot's sources produce it: for each
// primitive, four consecutive 8 ms frames of readings.
#ifndef HOST_ROBOT_SENSOR_RECORD_H_
#define HOST_ROBOT_SENSOR_RECORD_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace robot {

inline constexpr std::size_t kFramesPerEntry = 4;
// Frame numbers advance by this much from one record to the next.
inline constexpr uint32_t kFramesPerRecord = kFramesPerEntry;
// The most entries a record may have: bounds the size of a published record.
inline constexpr std::size_t kMaxEntries = 256;
// A locator fills the virtual robot's 128-byte open request with its terminator.
inline constexpr std::size_t kMaxLocatorLength = 127;

struct Frame {
  int32_t value = 0;
  uint16_t signal = 0;
  int16_t pwm = 0;
  int32_t refValue = 0;
  uint16_t refSignal = 0;

  friend bool operator==(const Frame&, const Frame&) = default;
};

struct Entry {
  std::string locator;
  // Position of locator in the producing source's Locators(), so that a
  // publisher maps entries to primitive identifiers without a lookup.
  uint32_t locatorIndex = 0;
  // Frame k of the entry is frame number frameNumber + k (modulo 2^32).
  uint32_t frameNumber = 0;
  std::array<Frame, kFramesPerEntry> frames{};

  friend bool operator==(const Entry&, const Entry&) = default;
};

struct SensorRecord {
  // Sequence number; increases from one record of a source to the next.
  uint64_t record = 0;
  std::vector<Entry> entries;

  friend bool operator==(const SensorRecord&, const SensorRecord&) = default;
};

// What is wrong with a locator, or "" when it is usable: not empty, at most
// kMaxLocatorLength characters, printable ASCII without blanks or commas.
std::string_view CheckLocator(std::string_view locator);

}  // namespace robot

#endif  // HOST_ROBOT_SENSOR_RECORD_H_
