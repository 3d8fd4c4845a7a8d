#include "host/live/stream_feed.h"

#include <algorithm>
#include <utility>

namespace live {

StreamFeed::StreamFeed(host::SinkHandover& handover, ros::EncoderOptions messages,
                       std::chrono::milliseconds warningInterval)
    : handover_(handover), warningInterval_(warningInterval), encoder_({}, messages) {}

auto StreamFeed::LineSender(LiveServer& server, std::size_t& lines) {
  return [this, &server, &lines](const ros::Channel& channel, uint64_t logTimeNanos,
                                 const auto& payload) {
    // The latched channels may come with the run's first line.
    Announce(server);
    ++lines;
    if (!server.Wanted(channel.id)) return;
    const std::span<const uint8_t> bytes = payload.Bytes();
    server.Publish(channel.id, logTimeNanos,
                   {reinterpret_cast<const char*>(bytes.data()), bytes.size()});
  };
}

bool StreamFeed::Drain(LiveServer& server) {
  Announce(server);  // the console's channel, before any record
  // Records and console text in the order the robot made them, with one
  // budget for a step.
  std::size_t records = 0;
  std::size_t sent = 0;
  std::size_t pieces = 0;
  std::size_t lines = 0;
  host::SinkHandover::Item item;
  while (records < kRecordsPerStep && sent < kMessagesPerStep && pieces < kConsolePiecesPerStep &&
         lines < kMessagesPerStep && handover_.Pop(item, record_, piece_)) {
    if (item.kind == host::SinkHandover::Kind::kRecord) {
      ++records;
      sent += Forward(server, item.micros);
      continue;
    }
    ++pieces;
    consoleMicros_ = item.micros;
    // Only whole lines go out: a line partly left out is not shown.
    std::string_view text = piece_;
    if (item.gap != host::ConsoleGap::kNone) encoder_.DropUnfinishedLine();
    if (item.gap == host::ConsoleGap::kMidLine) skippingLine_ = true;
    if (skippingLine_) {
      const std::size_t end = text.find('\n');
      if (end == std::string_view::npos) continue;
      text.remove_prefix(end + 1);
      skippingLine_ = false;
    }
    encoder_.EncodeConsole(text, item.micros, LineSender(server, lines));
  }

  ReportLoss(server);
  return records + pieces > 0;
}

void StreamFeed::Finish(LiveServer& server) {
  while (Drain(server)) {
  }
  std::size_t lines = 0;
  encoder_.FinishConsole(consoleMicros_, LineSender(server, lines));
  // The last warning, however soon after the one before.
  lastWarning_ = {};
  ReportLoss(server);
}

std::size_t StreamFeed::Forward(LiveServer& server, uint64_t frame0Micros) {
  // Channels are learnt, and their newest messages kept, with nobody to send
  // to, so that a client that connects later is told of every one and shown
  // the newest record at once; the encoder has made a record's new channels
  // by its first frame. Only what is sent or kept is encoded; the time goes
  // to every client, each frame's before it. An entry with no channel id
  // left is not sent.
  if (!firstFrameNanos_) firstFrameNanos_ = encoder_.LogTime(frame0Micros);
  std::size_t sent = 0;
  (void)encoder_.EncodeRecord(
      record_, frame0Micros,
      [&](uint64_t logTimeNanos) {
        Announce(server);
        server.AdvanceTime(logTimeNanos);
        ++sent;
      },
      [&](const ros::Channel& channel, uint64_t logTimeNanos, const auto& payload) {
        if (!server.Wanted(channel.id)) return;
        const std::span<const uint8_t> bytes = payload.Bytes();
        server.Publish(channel.id, logTimeNanos,
                       {reinterpret_cast<const char*>(bytes.data()), bytes.size()});
        ++sent;
      });
  return sent;
}

void StreamFeed::Announce(LiveServer& server) {
  const std::vector<ros::Channel>& channels = encoder_.Channels();
  if (announced_ == channels.size()) return;
  std::vector<Channel> added;
  for (std::size_t i = announced_; i < channels.size(); ++i) {
    const ros::Channel& from = channels[i];
    Channel& to = added.emplace_back();
    to.id = from.id;
    to.topic = from.topic;
    to.encoding = std::string(from.messageEncoding);
    to.schemaName = std::string(from.schema->name);
    to.schemaEncoding = std::string(from.schema->encoding);
    to.schema = std::string(from.schema->text);
    to.metadata = from.metadata;
    if (from.schema->name == ros::kSensorFrameType) {
      // A viewer lays out its plots by the stream's clock, which the stamps
      // of one record do not tell.
      to.metadata.emplace_back(kFramePeriodKey, std::to_string(kFramePeriodMicros));
      to.metadata.emplace_back(kRecordPeriodKey, std::to_string(kRecordPeriodMicros));
      if (firstFrameNanos_) {
        to.metadata.emplace_back(kFirstFrameKey, std::to_string(*firstFrameNanos_));
      }
      std::sort(to.metadata.begin(), to.metadata.end());
    }
  }
  announced_ = channels.size();
  server.AddChannels(added);
  // A primitive's channel keeps its newest record (a message per frame),
  // the console its last screen.
  for (const Channel& channel : added) {
    const bool console = channel.id == encoder_.Console().id;
    server.KeepLatest(channel.id, console ? kConsoleScreenLines : kFramesPerRecord);
  }
}

void StreamFeed::ReportLoss(LiveServer& server) {
  lost_ += handover_.TakeLostRecords();
  lostConsole_ += handover_.TakeLostConsole();
  if (server.Clients() == 0) {
    // Nobody missed them.
    lost_ = 0;
    lostConsole_ = 0;
  }
  if (lost_ == 0 && lostConsole_ == 0) return;
  const auto now = std::chrono::steady_clock::now();
  if (now - lastWarning_ < warningInterval_) return;
  lastWarning_ = now;
  std::string text = "The live server fell behind the robot: " + std::to_string(lost_) + " records";
  if (lostConsole_ != 0) {
    text += " and " + std::to_string(lostConsole_) + " pieces of console text";
  }
  text += " were left out";
  lost_ = 0;
  lostConsole_ = 0;
  server.WarnAll(kLostStatusId, text);
}

}  // namespace live
