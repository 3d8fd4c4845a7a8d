// Records replayed from an MCAP file that robothost recorded (or any file
// in the same form): the messages of its robothost_msgs/msg/SensorFrame
// channels, whose "locator" metadata names the primitives, grouped back
// into records by their record field. Other channels (the console) are
// skipped. The whole file is read and checked when the replay is made, so a
// bad file is refused before anything runs; a file is read a record at a
// time, so its size has no bound, while an input without a size (a FIFO, a
// device) is gathered to a bound, record by record.
#ifndef HOST_MCAP_MCAP_REPLAY_H_
#define HOST_MCAP_MCAP_REPLAY_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "host/mcap/reader.h"
#include "host/robot/csv_format.h"
#include "host/robot/record_source.h"
#include "host/robot/stored_recording.h"

namespace mcap {

class McapReplay final : public robot::RecordSource {
 public:
  // Reads and checks the file at path. On failure returns null and sets
  // error to "PATH: cannot read: REASON", "PATH: byte N: WHAT IS WRONG"
  // (Parse lists what) or, for an input that is not a regular file,
  // "PATH: larger than N bytes" as soon as a record's length would take it
  // past maxBytes, before the record is read.
  static std::unique_ptr<McapReplay> Load(const std::string& path, robot::Loop loop,
                                          std::string& error,
                                          std::size_t maxBytes = robot::kCsvLimits.maxBytes);

  // The same for bytes already read; name stands for the file in messages.
  // What is wrong, besides the faults of the container (reader.h):
  //   Schema robothost_msgs/msg/SensorFrame has another definition than this program's
  //   Channel C (TOPIC) is not in cdr
  //   Channel C (TOPIC) has no locator | ...: LOCATOR: <CheckLocator's fault>
  //   Channel C (TOPIC) has the locator of channel D
  //   Channel C (TOPIC): more than 256 locators in the file
  //   a SensorFrame of N bytes, too short for a SensorFrame | not a plain CDR payload
  //   record R after record P: record numbers must increase
  //   record R has more than 256 locators
  //   a fifth frame of LOCATOR in record R
  //   frame_number: frame K of LOCATOR in record R is N, expected M (frame 0's + K)
  //   LOCATOR in record R has K frames, not 4
  //   no SensorFrame messages in the file
  static std::unique_ptr<McapReplay> Parse(std::span<const uint8_t> file, std::string_view name,
                                           robot::Loop loop, std::string& error);

  // The locators of the file's SensorFrame channels in the order of their
  // Channel records.
  const std::vector<std::string>& Locators() const override { return recording_.Locators(); }

  // As CsvReplay::Next: in order, and with Loop::kForever again from the
  // first, record and frame numbers raised by the file's spans per pass. A
  // file read from disk is read again as the records are asked for, so a
  // chunk's records are held at a time, not the file's; should it change
  // after it was checked, the replay ends at the first fault.
  bool Next(robot::SensorRecord& record) override;

  std::size_t RecordCount() const { return pass_ != nullptr ? count_ : recording_.RecordCount(); }
  std::size_t SeekableRecords() const override { return RecordCount(); }
  // A file read as the records are asked for is read again from its start
  // up to record i.
  void SeekTo(std::size_t i) override;

  // The time origin of the run that recorded the file (its robothost
  // Metadata record), which a replay keeps.
  std::optional<uint64_t> TimeOrigin() const override { return timeOrigin_; }

  ~McapReplay() override;

 private:
  class Collector;
  struct Pass;

  static std::unique_ptr<McapReplay> Stream(int fd, uint64_t size, std::string_view name,
                                            robot::Loop loop, std::string& error);

  explicit McapReplay(robot::Loop loop);
  static std::unique_ptr<McapReplay> Take(Input& input, std::string_view name, robot::Loop loop,
                                          std::string& error);

  // Held whole (Parse), or the records read and not yet handed out.
  robot::StoredRecording recording_;
  robot::Loop loop_;
  // A file read as the records are asked for: what its check found, and
  // the pass in hand.
  int fd_ = -1;
  uint64_t size_ = 0;
  std::size_t count_ = 0;
  uint64_t firstRecord_ = 0;
  uint64_t lastRecord_ = 0;
  uint32_t firstFrame_ = 0;
  uint32_t lastFrame_ = 0;
  std::unique_ptr<Pass> pass_;
  std::size_t handed_ = 0;  // of the records held
  uint64_t recordOffset_ = 0;
  uint32_t frameOffset_ = 0;
  bool changed_ = false;
  std::optional<uint64_t> timeOrigin_;
  robot::SensorRecord skipped_;  // SeekTo's, reused
};

// True when path names an MCAP file: it ends in ".mcap".
bool IsMcapPath(std::string_view path);

}  // namespace mcap

#endif  // HOST_MCAP_MCAP_REPLAY_H_
