// The one way from the robot's stream to its ROS 2 messages, for every sink
// that speaks them (the MCAP recorder, the live server): a record becomes a
// SensorFrame per primitive and frame on the channels of the model
// (channel_model.h), console text a Log per line on /console, and each
// message goes to a visitor with its channel, its log time and its payload
// (payload.h), which the visitor encodes where and if it wants.
//
//   ros::StreamEncoder encoder;
//   encoder.EncodeRecord(record, frame0Micros,
//                        [&](const ros::Channel& channel, uint64_t logTimeNanos,
//                            const auto& payload) { ... });
//   // encoder.Channels() may have grown: the new ones come before their messages.
//
// With EncoderOptions::standard the stream also goes out in the standard
// messages of ROS 2 tools (standard_channels.h): the latched ones before
// the first message of the run, the others after each frame's SensorFrames.
//
// A channel the stream gains is added here once: a fixed channel in the
// model, and its messages in EncodeRecord's frame loop (a message per
// frame) or in EmitLine (a message per console line).
#ifndef HOST_ROS_STREAM_ENCODER_H_
#define HOST_ROS_STREAM_ENCODER_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "host/robot/sensor_record.h"
#include "host/ros/channel_model.h"
#include "host/ros/console_log.h"
#include "host/ros/messages.h"
#include "host/ros/payload.h"
#include "host/ros/standard_channels.h"
#include "wire/stream_clock.h"

namespace ros {

inline constexpr std::string_view kNoChannelIdFault = "more primitives than 16-bit channel ids";

struct EncoderOptions {
  // The standard channels besides the robot's own SensorFrame and console.
  bool standard = false;
  // And /clock with them: the run is on the simulated clock.
  ClockChannel clock = ClockChannel::kNone;
};

class StreamEncoder {
 public:
  // The console's channel, then one per locator in order.
  explicit StreamEncoder(const std::vector<std::string>& locators = {}, EncoderOptions options = {})
      : model_(locators), standard_(options.clock), withStandard_(options.standard) {}

  // Every log time and stamp is the run's clock plus this, the run's time
  // origin in nanoseconds since the Unix epoch (0: times since the run began).
  void SetTimeOrigin(uint64_t unixNanos) { originNanos_ = unixNanos; }
  uint64_t TimeOrigin() const { return originNanos_; }
  // The log time of the kernel clock's micros.
  uint64_t LogTime(uint64_t micros) const { return originNanos_ + micros * 1'000; }

  // In order of their ids, which start at 1; only ever grows at the end.
  const std::vector<Channel>& Channels() const { return model_.Channels(); }
  const Channel& Console() const { return model_.Console(); }

  // The record's messages, frame by frame and each entry's in the record's
  // order, as a live viewer gets them: onFrame(logTimeNanos) before each
  // frame's, then onMessage(channel, logTimeNanos, payload) for each. Frame
  // k is at frame0Micros + k frame periods, its number the entry's
  // frameNumber + k. The channels of locators not seen before are made
  // before any message is visited. Returns "" or, when an entry got no
  // channel (every 16-bit id is taken) and was left out, what is wrong.
  template <typename OnFrame, typename OnMessage>
  std::string EncodeRecord(const robot::SensorRecord& record, uint64_t frame0Micros,
                           OnFrame&& onFrame, OnMessage&& onMessage);
  template <typename OnMessage>
  std::string EncodeRecord(const robot::SensorRecord& record, uint64_t frame0Micros,
                           OnMessage&& onMessage) {
    return EncodeRecord(
        record, frame0Micros, [](uint64_t) {}, onMessage);
  }

  // How console lines become Log messages: one a line (what a live
  // viewer's console shows as it comes), or the lines one piece of text
  // completes in one message, joined by line ends (a recording: the
  // console's tap hands its text over a clock time at a time, and a file
  // indexes every message, so a report of a hundred lines costs one index
  // entry, not a hundred). A joined message holds at most kMaxJoinedLog
  // bytes; more lines go on in the next.
  enum class ConsoleMessages : uint8_t { kPerLine, kPerPiece };
  static constexpr std::size_t kMaxJoinedLog = 64 * 1024;
  void SetConsoleMessages(ConsoleMessages messages) { consoleMessages_ = messages; }

  // Visits a Log message for each line the text completes (or for them
  // together), stamped at nowMicros: a line's time is when it ended. The latched
  // messages come before the run's first line if it comes before the first
  // record: the visitor may then be handed channels made since it last
  // looked.
  template <typename OnMessage>
  void EncodeConsole(std::string_view text, uint64_t nowMicros, OnMessage&& onMessage) {
    if (consoleMessages_ == ConsoleMessages::kPerLine) {
      lines_.Split(text, [&](std::string_view line) { EmitLine(line, nowMicros, onMessage); });
      return;
    }
    joined_.clear();
    bool any = false;
    lines_.Split(text, [&](std::string_view line) {
      if (any && joined_.size() + 1 + line.size() > kMaxJoinedLog) {
        EmitLine(joined_, nowMicros, onMessage);
        joined_.clear();
        any = false;
      }
      if (any) joined_ += '\n';
      joined_.append(line);
      any = true;
    });
    if (any) EmitLine(joined_, nowMicros, onMessage);
  }
  // Visits the unfinished line, if any, stamped at nowMicros: nothing more
  // comes to end it.
  template <typename OnMessage>
  void FinishConsole(uint64_t nowMicros, OnMessage&& onMessage) {
    lines_.SplitRest([&](std::string_view line) { EmitLine(line, nowMicros, onMessage); });
  }
  // Forgets the unfinished line: the text that completed it was lost.
  void DropUnfinishedLine() { lines_.Drop(); }

 private:
  // Looks up each entry's channel into entryChannels_.
  std::string Resolve(const robot::SensorRecord& record);
  template <typename OnMessage>
  void EmitLine(std::string_view line, uint64_t nowMicros, OnMessage& onMessage);

  ChannelModel model_;
  StandardChannels standard_;
  bool withStandard_ = false;
  ConsoleLog lines_;
  ConsoleMessages consoleMessages_ = ConsoleMessages::kPerLine;
  std::string joined_;  // the lines of one piece, kPerPiece
  // The channel id of each entry of the last record, by position (0: none):
  // a source sends its primitives in the same order record after record, so
  // a check of the locator replaces a lookup.
  struct KnownChannel {
    std::string locator;
    uint16_t id = 0;
  };
  std::vector<KnownChannel> entryChannels_;
  std::vector<uint8_t> scratch_;  // a payload's bytes, for a visitor that asks
  uint64_t originNanos_ = 0;
};

template <typename OnFrame, typename OnMessage>
std::string StreamEncoder::EncodeRecord(const robot::SensorRecord& record, uint64_t frame0Micros,
                                        OnFrame&& onFrame, OnMessage&& onMessage) {
  std::string fault = Resolve(record);
  if (withStandard_ && !standard_.Resolve(record, model_)) fault = kNoChannelIdFault;
  if (record.entries.empty()) return fault;
  const std::vector<Channel>& channels = model_.Channels();
  EntryFrame frame;
  frame.record = record.record;
  for (uint32_t k = 0; k < robot::kFramesPerEntry; ++k) {
    const uint64_t nanos = LogTime(frame0Micros + k * kFramePeriodMicros);
    frame.stamp = TimeOfNanos(nanos);
    frame.k = k;
    onFrame(nanos);
    if (k == 0 && withStandard_) standard_.EmitLatched(frame.stamp, nanos, model_, onMessage);
    const KnownChannel* known = entryChannels_.data();
    for (const robot::Entry& entry : record.entries) {
      const uint16_t id = (known++)->id;
      if (id == 0) continue;
      frame.entry = &entry;
      onMessage(channels[id - 1u], nanos, Payload<EntryFrame>(frame, scratch_));
    }
    if (withStandard_) standard_.EmitFrame(record, k, frame.stamp, nanos, model_, onMessage);
  }
  return fault;
}

template <typename OnMessage>
void StreamEncoder::EmitLine(std::string_view line, uint64_t nowMicros, OnMessage& onMessage) {
  const uint64_t nanos = LogTime(nowMicros);
  // Before the first record there are ids for the latched channels.
  if (withStandard_ && !standard_.LatchedDone() && standard_.MakeLatched(model_)) {
    standard_.EmitLatched(TimeOfNanos(nanos), nanos, model_, onMessage);
  }
  LogMessage log;
  log.stamp = TimeOfNanos(nanos);
  log.name = ConsoleLog::kLoggerName;
  log.msg = line;
  onMessage(model_.Console(), nanos, Payload<LogMessage>(log, scratch_));
}

}  // namespace ros

#endif  // HOST_ROS_STREAM_ENCODER_H_
