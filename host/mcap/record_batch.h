// Records and console text as the tap hands them out, copied into one
// buffer in order, so that the kernel thread does no more than a copy and a
// thread of the recorder's own encodes them later.
#ifndef HOST_MCAP_RECORD_BATCH_H_
#define HOST_MCAP_RECORD_BATCH_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "host/robot/sensor_record.h"

namespace mcap {

class RecordBatch {
 public:
  void Clear() {
    used_ = 0;
    openConsole_ = kNone;
  }
  bool Empty() const { return used_ == 0; }
  std::size_t Size() const { return used_; }
  void Reserve(std::size_t bytes) {
    if (bytes_.size() < bytes) bytes_.resize(bytes);
  }

  void AddRecord(const robot::SensorRecord& record, uint64_t frame0Micros);
  void AddConsole(std::string_view text, uint64_t nowMicros);

  // Hands back what was added, in order: onRecord(record, frame0Micros) with
  // a record rebuilt in place (its storage reused from call to call), and
  // onConsole(text, nowMicros).
  template <typename OnRecord, typename OnConsole>
  void Replay(robot::SensorRecord& record, OnRecord&& onRecord, OnConsole&& onConsole) const;

 private:
  enum Kind : uint8_t { kRecord = 1, kConsole = 2 };
  template <typename T>
  static T Get(const uint8_t*& p);
  // Room for size more bytes: where they go. The storage only grows, so
  // adding costs a copy and no clearing of fresh bytes.
  uint8_t* Extend(std::size_t size);

  std::vector<uint8_t> bytes_;
  std::size_t used_ = 0;  // bytes_[0, used_) hold what was added
  // Console text of one time, added last, is one item that grows: the
  // console hands out a record's report in some 300 pieces.
  static constexpr std::size_t kNone = SIZE_MAX;
  std::size_t openConsole_ = kNone;  // where that item's header begins
  uint64_t openConsoleMicros_ = 0;
};

template <typename T>
T RecordBatch::Get(const uint8_t*& p) {
  T value;
  std::memcpy(&value, p, sizeof value);
  p += sizeof value;
  return value;
}

template <typename OnRecord, typename OnConsole>
void RecordBatch::Replay(robot::SensorRecord& record, OnRecord&& onRecord,
                         OnConsole&& onConsole) const {
  const uint8_t* p = bytes_.data();
  const uint8_t* const end = p + used_;
  while (p < end) {
    const auto kind = Get<uint8_t>(p);
    const auto micros = Get<uint64_t>(p);
    if (kind == kConsole) {
      const auto length = Get<uint32_t>(p);
      onConsole(std::string_view(reinterpret_cast<const char*>(p), length), micros);
      p += length;
      continue;
    }
    record.record = Get<uint64_t>(p);
    record.entries.resize(Get<uint32_t>(p));
    for (robot::Entry& entry : record.entries) {
      entry.locatorIndex = Get<uint32_t>(p);
      entry.frameNumber = Get<uint32_t>(p);
      const auto length = Get<uint16_t>(p);
      entry.locator.assign(reinterpret_cast<const char*>(p), length);
      p += length;
      for (robot::Frame& frame : entry.frames) {
        frame.value = Get<int32_t>(p);
        frame.signal = Get<uint16_t>(p);
        frame.pwm = Get<int16_t>(p);
        frame.refValue = Get<int32_t>(p);
        frame.refSignal = Get<uint16_t>(p);
      }
    }
    onRecord(static_cast<const robot::SensorRecord&>(record), micros);
  }
}

}  // namespace mcap

#endif  // HOST_MCAP_RECORD_BATCH_H_
