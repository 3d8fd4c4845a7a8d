// The robot's stream as the live server's feed: records and console text
// handed over by the kernel thread (host/sinks/sink_handover.h) become the ROS 2
// channels and messages of host/ros, the same ones a recording holds, and
// go to the clients subscribed to them. Runs on the server's network thread.
//
// Each sensor frame is preceded by a Time message with its stamp, so that a
// client that stamps messages with the server's clock (the "time"
// capability) plots every frame at its own time. Records the hand-over had
// to leave out (the network thread fell behind the robot) are reported to
// every client in a throttled warning.
//
// Records and console text are taken whether or not a client is connected:
// each primitive's channel keeps its newest record's frames and the
// console's the last screen of lines, which a client that subscribes later
// is sent at once (LiveServer::KeepLatest), the robot quiet or not.
#ifndef HOST_LIVE_STREAM_FEED_H_
#define HOST_LIVE_STREAM_FEED_H_

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/live/live_server.h"
#include "host/robot/sensor_record.h"
#include "host/ros/stream_encoder.h"
#include "host/sinks/sink_handover.h"

namespace live {

// Metadata of a primitive's advertised channel besides the model's: the
// stream's clock, in microseconds.
inline constexpr std::string_view kFramePeriodKey = "frame_period_us";
inline constexpr std::string_view kRecordPeriodKey = "record_period_us";
// The log time (and stamp) of the run's first frame, in nanoseconds since
// the Unix epoch: where a viewer's time axis starts, however late it joins.
inline constexpr std::string_view kFirstFrameKey = "first_frame_ns";

// The console lines a client that subscribes to the console is sent first.
inline constexpr std::size_t kConsoleScreenLines = 60;

// The status id of the warning about records left out.
inline constexpr std::string_view kLostStatusId = "robothost.lost";

class StreamFeed : public Feed {
 public:
  // What a Drain step moves at most: the clients' writes get a turn before
  // a burst of records fills their outboxes, and a step's messages go out in
  // one write.
  static constexpr std::size_t kRecordsPerStep = 64;
  static constexpr std::size_t kMessagesPerStep = 256;
  static constexpr std::size_t kConsolePiecesPerStep = 64;

  explicit StreamFeed(host::SinkHandover& handover, ros::EncoderOptions messages = {},
                      std::chrono::milliseconds warningInterval = std::chrono::seconds(1));

  // Before the server runs: the run's time origin (StreamEncoder::SetTimeOrigin).
  void SetTimeOrigin(uint64_t unixNanos) { encoder_.SetTimeOrigin(unixNanos); }

  bool Drain(LiveServer& server) override;
  int WakeFd() const override { return handover_.WakeFd(); }
  void Sleep() override { handover_.Sleep(); }
  void Woken() override { handover_.Drained(); }

  // Drains everything and sends the console's unfinished line: the robot
  // has stopped and nothing more comes.
  void Finish(LiveServer& server);

 private:
  // Returns the messages it sent.
  std::size_t Forward(LiveServer& server, uint64_t frame0Micros);
  // The encoder's visitor for console lines: returns the lines it saw.
  auto LineSender(LiveServer& server, std::size_t& lines);
  void Announce(LiveServer& server);
  void ReportLoss(LiveServer& server);

  host::SinkHandover& handover_;
  std::chrono::milliseconds warningInterval_;
  ros::StreamEncoder encoder_;
  std::size_t announced_ = 0;  // channels of encoder_ the server has
  robot::SensorRecord record_;
  std::string piece_;
  std::optional<uint64_t> firstFrameNanos_;  // the log time of the first record's frame 0
  // The rest of a line whose start was left out is being dropped.
  bool skippingLine_ = false;
  uint64_t consoleMicros_ = 0;  // the last console piece's
  // Left out and not yet reported.
  uint64_t lost_ = 0;
  uint64_t lostConsole_ = 0;
  std::chrono::steady_clock::time_point lastWarning_{};
};

}  // namespace live

#endif  // HOST_LIVE_STREAM_FEED_H_
