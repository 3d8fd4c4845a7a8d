#include "host/live/stream_feed.h"

#include <array>
#include <utility>

#include "host/sinks/record_sink.h"

namespace live {

StreamFeed::StreamFeed(RecordHandover& handover, std::chrono::milliseconds warningInterval)
    : handover_(handover), warningInterval_(warningInterval), console_(model_.Console().id) {}

bool StreamFeed::Drain(LiveServer& server) {
  Announce(server);  // the console's channel, before any record
  consoleWanted_.store(server.Subscribed(model_.Console().id), std::memory_order_relaxed);
  std::size_t records = 0;
  std::size_t sent = 0;
  uint64_t frame0Micros = 0;
  while (records < kRecordsPerStep && sent < kMessagesPerStep &&
         handover_.PopRecord(record_, frame0Micros)) {
    ++records;
    lastMicros_ = frame0Micros;
    sent += Forward(server);
  }

  // The console has a budget of its own: records do not hold it up.
  std::size_t pieces = 0;
  std::size_t lines = 0;
  uint64_t micros = 0;
  ConsoleGap gap = ConsoleGap::kNone;
  const auto sendLine = [&](std::string_view line) {
    SendLine(server, line, micros);
    ++lines;
  };
  while (pieces < kConsolePiecesPerStep && lines < kMessagesPerStep &&
         handover_.PopConsole(piece_, micros, gap)) {
    ++pieces;
    consoleMicros_ = micros;
    // Only whole lines go out: a line partly left out is not shown.
    std::string_view text = piece_;
    if (gap != ConsoleGap::kNone) console_ = ros::ConsoleLog(model_.Console().id);
    if (gap == ConsoleGap::kMidLine) skippingLine_ = true;
    if (skippingLine_) {
      const std::size_t end = text.find('\n');
      if (end == std::string_view::npos) continue;
      text.remove_prefix(end + 1);
      skippingLine_ = false;
    }
    console_.Split(text, sendLine);
  }

  ReportLoss(server);
  return records + pieces > 0;
}

void StreamFeed::Finish(LiveServer& server) {
  while (Drain(server)) {
  }
  console_.SplitRest([&](std::string_view line) { SendLine(server, line, consoleMicros_); });
  // The last warning, however soon after the one before.
  lastWarning_ = {};
  ReportLoss(server);
}

std::size_t StreamFeed::Forward(LiveServer& server) {
  // The channels are learnt even with nobody to send to, so that a client
  // that connects later is told of every one at once.
  if (entryChannels_.size() < record_.entries.size()) entryChannels_.resize(record_.entries.size());
  for (std::size_t e = 0; e < record_.entries.size(); ++e) {
    const robot::Entry& entry = record_.entries[e];
    KnownChannel& known = entryChannels_[e];
    // A source sends its primitives in the same order record after record.
    if (known.id == 0 || known.locator != entry.locator) {
      const ros::Channel* channel = model_.ChannelOf(entry.locator);
      // No channel id left: the entry is not sent.
      known.id = channel ? channel->id : 0;
      known.locator = entry.locator;
    }
  }
  Announce(server);
  if (server.Clients() == 0 || record_.entries.empty()) return 0;
  // Only what some client subscribes to is encoded; the time goes to every
  // client, each frame's before it.
  std::array<uint8_t, ros::kSensorFramePayloadSize> payload;
  std::size_t sent = 0;
  for (std::size_t k = 0; k < robot::kFramesPerEntry; ++k) {
    const uint64_t nanos = (lastMicros_ + k * host::kFramePeriodMicros) * 1'000;
    server.AdvanceTime(nanos);
    ++sent;
    for (std::size_t e = 0; e < record_.entries.size(); ++e) {
      const uint16_t id = entryChannels_[e].id;
      if (id == 0 || !server.Subscribed(id)) continue;
      ros::EncodeSensorFrame(
          ros::ChannelModel::FrameOf(record_, record_.entries[e], k, lastMicros_), payload);
      server.Publish(id, nanos, {reinterpret_cast<const char*>(payload.data()), payload.size()});
      ++sent;
    }
  }
  return sent;
}

void StreamFeed::Announce(LiveServer& server) {
  const std::vector<ros::Channel>& channels = model_.Channels();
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
  }
  announced_ = channels.size();
  server.AddChannels(std::move(added));
}

void StreamFeed::SendLine(LiveServer& server, std::string_view line, uint64_t micros) {
  const uint16_t id = model_.Console().id;
  if (!server.Subscribed(id)) return;
  const ros::LogMessage log = ros::ConsoleLog::LogOf(line, micros);
  logPayload_.resize(ros::LogPayloadSize(log));
  ros::EncodeLog(log, std::span<uint8_t>(logPayload_));
  server.Publish(id, micros * 1'000,
                 {reinterpret_cast<const char*>(logPayload_.data()), logPayload_.size()});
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
