#include "host/mcap/mcap_replay.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <limits>
#include <optional>

#include "host/mcap/format.h"
#include "host/mcap/reader.h"
#include "host/ros/channel_model.h"
#include "host/ros/messages.h"

namespace mcap {
namespace {

std::string CannotRead(const std::string& path, int error) {
  return path + ": cannot read: " + std::strerror(error);
}

// Reads up to out.size() bytes, fewer only at the end of the input; false
// with errno set when a read fails.
bool ReadUpTo(int fd, std::span<uint8_t> out, std::size_t& got) {
  got = 0;
  while (got < out.size()) {
    const ssize_t n = read(fd, out.data() + got, out.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return true;
}

// Gathers an input that has no size (a FIFO, a device) record by record, to
// at most maxBytes: a record that would pass the bound is refused from its
// length alone, before it is read, and an input that does not begin as an
// MCAP file is not read on. What is gathered goes to the reader whole, which
// tells what is wrong with a cut or foreign file.
bool Gather(int fd, const std::string& path, std::size_t maxBytes, std::vector<uint8_t>& bytes,
            std::string& error) {
  const auto take = [&](uint64_t n) {
    if (n > maxBytes - bytes.size()) {
      error = path + ": larger than " + std::to_string(maxBytes) + " bytes";
      return -1;
    }
    const std::size_t at = bytes.size();
    bytes.resize(at + static_cast<std::size_t>(n));
    std::size_t got = 0;
    if (!ReadUpTo(fd, std::span(bytes).subspan(at), got)) {
      error = CannotRead(path, errno);
      return -1;
    }
    bytes.resize(at + got);
    return got == n ? 1 : 0;  // 0: the input ended
  };
  int more = take(kMagic.size());
  if (more <= 0 || !std::equal(kMagic.begin(), kMagic.end(), bytes.begin())) return more >= 0;
  while (more > 0) {
    const std::size_t at = bytes.size();
    more = take(kRecordPrefixSize);
    if (more <= 0) break;
    const uint8_t op = bytes[at];
    uint64_t length = 0;
    std::memcpy(&length, bytes.data() + at + 1, sizeof length);
    more = take(length);
    // After the Footer only the closing magic is left, and a byte more
    // shows that something follows it.
    if (more > 0 && op == static_cast<uint8_t>(Op::kFooter)) {
      more = take(kMagic.size());
      uint8_t probe = 0;
      std::size_t got = 0;
      if (more > 0 && ReadUpTo(fd, std::span(&probe, 1), got) && got == 1) {
        if (bytes.size() == maxBytes) {
          error = path + ": larger than " + std::to_string(maxBytes) + " bytes";
          return false;
        }
        bytes.push_back(probe);
      }
      break;
    }
  }
  return more >= 0;
}

}  // namespace

// The case must match, and ".mcap" alone is not accepted, since something has to stand before the
// extension.
bool IsMcapPath(std::string_view path) {
  constexpr std::string_view kExtension = ".mcap";
  return path.size() > kExtension.size() &&
         path.substr(path.size() - kExtension.size()) == kExtension;
}

// Takes the file's messages and builds the records as they come.
class McapReplay::Collector : public Visitor {
 public:
  // again: the file is read once more, its locators already in recording.
  explicit Collector(robot::StoredRecording& recording, bool again = false)
      : recording_(recording), again_(again) {}

  // The run's time origin the file names, if it names one.
  std::string OnMetadata(
      std::string_view name,
      const std::vector<std::pair<std::string_view, std::string_view>>& entries) override {
    if (name != kRunMetadataName) return "";
    for (const auto& [key, value] : entries) {
      uint64_t nanos = 0;
      const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), nanos);
      if (key == kTimeOriginKey && error == std::errc() && end == value.data() + value.size()) {
        timeOrigin_ = nanos;
      }
    }
    return "";
  }
  std::optional<uint64_t> TimeOrigin() const { return timeOrigin_; }

  std::string OnChannel(const Channel& channel, const Schema* schema) override {
    if (schema == nullptr || schema->name != ros::kSensorFrameType) return "";
    const std::string name = "Channel " + std::to_string(channel.id) + " (" + channel.topic + ")";
    if (schema->encoding != ros::kSchemaEncoding || schema->data != ros::SensorFrameSchema()) {
      return "Schema " + std::string(ros::kSensorFrameType) +
             " has another definition than this program's";
    }
    if (channel.messageEncoding != ros::kMessageEncoding) return name + " is not in cdr";
    const std::string* locator = nullptr;
    for (const auto& [key, value] : channel.metadata) {
      if (key == ros::kLocatorKey) locator = &value;
    }
    if (locator == nullptr) return name + " has no locator";
    if (const std::string_view fault = robot::CheckLocator(*locator); !fault.empty()) {
      return name + ": " + *locator + ": " + std::string(fault);
    }
    const std::vector<std::string>& locators = recording_.Locators();
    if (again_) {
      const auto known = std::find(locators.begin(), locators.end(), *locator);
      if (known == locators.end()) return name + ": a locator the file did not have before";
      if (indexOf_.size() <= channel.id) indexOf_.resize(std::size_t{channel.id} + 1, 0);
      indexOf_[channel.id] = static_cast<uint32_t>(known - locators.begin()) + 1;
      return "";
    }
    for (std::size_t i = 0; i < locators.size(); ++i) {
      if (locators[i] == *locator) {
        return name + " has the locator of channel " + std::to_string(channelOfLocator_[i]);
      }
    }
    // The publisher carries no more locators than a record's entries.
    if (locators.size() == robot::kMaxEntries) {
      return name + ": more than " + std::to_string(robot::kMaxEntries) + " locators in the file";
    }
    if (indexOf_.size() <= channel.id) indexOf_.resize(std::size_t{channel.id} + 1, 0);
    indexOf_[channel.id] = recording_.AddLocator(*locator) + 1;
    channelOfLocator_.push_back(channel.id);
    return "";
  }

  // Frames of one record must come together, but its locators may be interleaved; within a locator
  // the frames must be in order.
  std::string OnMessage(const MessageView& message) override {
    if (message.channelId >= indexOf_.size() || indexOf_[message.channelId] == 0) return "";
    const uint32_t locatorIndex = indexOf_[message.channelId] - 1;
    ros::SensorFrame frame;
    if (std::string fault = ros::DecodeSensorFrame(message.data, frame); !fault.empty()) {
      return "a SensorFrame: " + fault;
    }
    if (recording_.RecordCount() == 0 || frame.record != recording_.LastRecord()) {
      // The record in hand is checked before BeginRecord replaces it as the last one. A missing
      // frame is thus reported ahead of a record number that goes back.
      if (std::string fault = CloseRecord(); !fault.empty()) return fault;
      if (recording_.RecordCount() != 0 && frame.record < recording_.LastRecord()) {
        return "record " + std::to_string(frame.record) + " after record " +
               std::to_string(recording_.LastRecord()) + ": record numbers must increase";
      }
      recording_.BeginRecord(frame.record);
      // Makes every slot stale at once, without clearing slotOf_. The first record has generation
      // 1, so a new Slot with 0 never looks current.
      ++generation_;
    }
    if (slotOf_.size() <= locatorIndex) slotOf_.resize(std::size_t{locatorIndex} + 1);
    Slot& slot = slotOf_[locatorIndex];
    // The locator's first frame in this record opens an entry, and its frame number becomes the
    // base for the rest.
    if (slot.generation != generation_) {
      const std::size_t entryCount = recording_.LastRecordEntries().size();
      if (entryCount == robot::kMaxEntries) {
        return "record " + std::to_string(frame.record) + " has more than " +
               std::to_string(robot::kMaxEntries) + " locators";
      }
      // The count before AddEntry is the position the new entry will take.
      slot = {generation_, entryCount, 0};
      recording_.AddEntry(locatorIndex, frame.frameNumber);
    }
    robot::StoredRecording::StoredEntry& entry = recording_.LastRecordEntries()[slot.entry];
    const std::string& locator = recording_.Locators()[locatorIndex];
    const std::string where = locator + " in record " + std::to_string(frame.record);
    if (slot.frames == robot::kFramesPerEntry) return "a fifth frame of " + where;
    // With a base of 100 and two frames already in, the next must be 102. The first frame is
    // compared with its own number.
    const uint32_t expected = entry.frameNumber + slot.frames;
    if (frame.frameNumber != expected) {
      return "frame_number: frame " + std::to_string(slot.frames) + " of " + where + " is " +
             std::to_string(frame.frameNumber) + ", expected " + std::to_string(expected) +
             " (frame 0's + " + std::to_string(slot.frames) + ")";
    }
    entry.frames[slot.frames++] = frame.frame;
    return "";
  }

  // Checks that every entry of the record in hand has all its frames.
  std::string CloseRecord() {
    if (recording_.RecordCount() == 0) return "";
    for (const robot::StoredRecording::StoredEntry& entry : recording_.LastRecordEntries()) {
      // Each entry of the last record had its slot set when it was added, so no generation check
      // is needed.
      const uint32_t frames = slotOf_[entry.locatorIndex].frames;
      if (frames != robot::kFramesPerEntry) {
        return recording_.Locators()[entry.locatorIndex] + " in record " +
               std::to_string(recording_.LastRecord()) + " has " + std::to_string(frames) +
               " frames, not " + std::to_string(robot::kFramesPerEntry);
      }
    }
    return "";
  }

 private:
  // A locator's entry in the record in hand, when the generation is the
  // record's: its position in the record and how many of its frames came.
  struct Slot {
    uint64_t generation = 0;
    std::size_t entry = 0;
    uint32_t frames = 0;
  };
  robot::StoredRecording& recording_;
  bool again_;
  std::optional<uint64_t> timeOrigin_;
  // Per channel id, 1 + the locator's index, or 0 for a channel skipped.
  std::vector<uint32_t> indexOf_;
  // Runs parallel to the recording's locators and is used to name the earlier channel when a
  // locator comes twice.
  std::vector<uint16_t> channelOfLocator_;
  // Per locator index.
  std::vector<Slot> slotOf_;
  uint64_t generation_ = 0;
};

std::unique_ptr<McapReplay> McapReplay::Load(const std::string& path, robot::Loop loop,
                                             std::string& error, std::size_t maxBytes) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    error = CannotRead(path, errno);
    return nullptr;
  }
  struct stat st {};
  if (fstat(fd, &st) != 0) {
    error = CannotRead(path, errno);
    close(fd);
    return nullptr;
  }
  std::unique_ptr<McapReplay> replay;
  if (S_ISREG(st.st_mode)) {
    // A file of known size is checked a record at a time, and then read
    // again as the records are asked for, whatever its size.
    replay = Stream(fd, static_cast<uint64_t>(st.st_size), path, loop, error);
    if (replay != nullptr) return replay;  // it keeps the file open
  } else if (S_ISDIR(st.st_mode)) {
    error = CannotRead(path, EISDIR);
  } else {
    std::vector<uint8_t> bytes;
    if (Gather(fd, path, maxBytes, bytes, error)) replay = Parse(bytes, path, loop, error);
  }
  close(fd);
  return replay;
}

// The file read once more, from its start.
struct McapReplay::Pass {
  Pass(int fd, uint64_t size, robot::StoredRecording& recording)
      : input(fd, size), collector(recording, true), reader(input, collector) {}
  FdInput input;
  Collector collector;
  SteppedReader reader;
  bool ended = false;
};

McapReplay::McapReplay(robot::Loop loop) : recording_(loop), loop_(loop) {}

McapReplay::~McapReplay() {
  pass_.reset();
  if (fd_ >= 0) close(fd_);
}

std::unique_ptr<McapReplay> McapReplay::Stream(int fd, uint64_t size, std::string_view name,
                                               robot::Loop loop, std::string& error) {
  std::unique_ptr<McapReplay> replay(new McapReplay(loop));
  robot::StoredRecording& held = replay->recording_;
  FdInput input(fd, size);
  Collector collector(held);
  SteppedReader reader(input, collector);
  // Every record but the one in hand is whole: the first is noted, the
  // others let go, so the check holds a chunk's records at most.
  bool first = false;
  const auto note = [&](std::size_t whole) {
    if (whole == 0) return;
    if (!first) {
      first = true;
      replay->firstRecord_ = held.RecordNumber(0);
      replay->firstFrame_ = held.FirstFrameNumber(0);
    }
    replay->lastRecord_ = held.RecordNumber(whole - 1);
    replay->lastFrame_ = held.FirstFrameNumber(whole - 1);
    replay->count_ += whole;
    held.DropFirst(whole);
  };
  while (reader.Step()) note(held.RecordCount() > 0 ? held.RecordCount() - 1 : 0);
  std::string fault = reader.Fault();
  if (fault.empty()) {
    const std::string atEnd = "byte " + std::to_string(size) + ": ";
    if (std::string last = collector.CloseRecord(); !last.empty()) {
      fault = atEnd + last;
    } else if (held.RecordCount() == 0 && replay->count_ == 0) {
      fault = atEnd + "no SensorFrame messages in the file";
    }
  }
  if (!fault.empty()) {
    error = std::string(name) + ": " + fault;
    return nullptr;
  }
  note(held.RecordCount());
  replay->timeOrigin_ = collector.TimeOrigin();
  replay->fd_ = fd;
  replay->size_ = size;
  replay->pass_ = std::make_unique<Pass>(fd, size, held);
  return replay;
}

bool McapReplay::Next(robot::SensorRecord& record) {
  if (pass_ == nullptr) return recording_.Next(record);
  for (;;) {
    // The last record held may still be growing until the next begins.
    std::size_t whole = recording_.RecordCount();
    if (!pass_->ended && whole > 0) --whole;
    if (handed_ < whole) {
      recording_.CopyRecord(handed_++, recordOffset_, frameOffset_, record);
      return true;
    }
    if (!pass_->ended) {
      recording_.DropFirst(handed_);
      handed_ = 0;
      if (!pass_->reader.Step()) {
        pass_->ended = true;
        // The file was checked whole: a fault now means it changed since,
        // and the replay ends where it was read.
        if (!pass_->reader.Fault().empty() || !pass_->collector.CloseRecord().empty()) {
          recording_.DropFirst(recording_.RecordCount());
          changed_ = true;
        }
      }
      continue;
    }
    if (loop_ == robot::Loop::kOnce || changed_) return false;
    // As a recording held whole loops (stored_recording.h).
    const uint64_t currentLast = lastRecord_ + recordOffset_;
    const uint64_t spanLess1 = lastRecord_ - firstRecord_;
    if (spanLess1 >= std::numeric_limits<uint64_t>::max() - currentLast) return false;
    recordOffset_ += spanLess1 + 1;
    frameOffset_ += lastFrame_ + robot::kFramesPerRecord - firstFrame_;
    recording_.DropFirst(recording_.RecordCount());
    handed_ = 0;
    pass_.reset();
    pass_ = std::make_unique<Pass>(fd_, size_, recording_);
  }
}

void McapReplay::SeekTo(std::size_t i) {
  if (pass_ == nullptr) {
    recording_.SeekTo(i);
    return;
  }
  if (changed_) return;
  recordOffset_ = 0;
  frameOffset_ = 0;
  recording_.DropFirst(recording_.RecordCount());
  handed_ = 0;
  pass_.reset();
  pass_ = std::make_unique<Pass>(fd_, size_, recording_);
  for (std::size_t k = 0; k < i && Next(skipped_); ++k) {
  }
}

std::unique_ptr<McapReplay> McapReplay::Parse(std::span<const uint8_t> file, std::string_view name,
                                              robot::Loop loop, std::string& error) {
  SpanInput input(file);
  return Take(input, name, loop, error);
}

std::unique_ptr<McapReplay> McapReplay::Take(Input& input, std::string_view name, robot::Loop loop,
                                             std::string& error) {
  std::unique_ptr<McapReplay> replay(new McapReplay(loop));
  Collector collector(replay->recording_);
  std::string fault = Read(input, collector);
  if (fault.empty()) {
    // What is wrong with the file as a whole is told at its end.
    const std::string atEnd = "byte " + std::to_string(input.Size()) + ": ";
    if (std::string last = collector.CloseRecord(); !last.empty()) {
      fault = atEnd + last;
    } else if (replay->recording_.RecordCount() == 0) {
      fault = atEnd + "no SensorFrame messages in the file";
    }
  }
  if (!fault.empty()) {
    error = std::string(name) + ": " + fault;
    return nullptr;
  }
  replay->timeOrigin_ = collector.TimeOrigin();
  return replay;
}

}  // namespace mcap
