#include "host/live/live_sink.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "wire/stream_clock.h"

namespace live {

LiveSink::LiveSink(const ros::EncoderOptions& messages)
    : handover_(kHandoverBytes, host::Overflow::kDrop), feed_(handover_, messages) {}

std::unique_ptr<LiveSink> LiveSink::Start(const LiveSinkOptions& options, std::string& error) {
  std::unique_ptr<LiveSink> sink(new LiveSink(options.messages));
  // Before the network thread starts, which owns the feed from then on.
  sink->feed_.SetTimeOrigin(options.timeOriginNanos);
  sink->originNanos_ = options.timeOriginNanos;
  LiveServerOptions serverOptions;
  serverOptions.address = options.address;
  serverOptions.port = options.port;
  serverOptions.clientDataLimit = kClientDataLimit;
  serverOptions.http = options.http;
  serverOptions.maxClients = options.maxClients;
  serverOptions.log = options.log;
  serverOptions.feed = &sink->feed_;
  serverOptions.playback = [raw = sink.get()](const PlaybackRequest& request) {
    return raw->OnPlayback(request);
  };
  sink->server_ = LiveServer::Start(serverOptions, error);
  if (!sink->server_) return nullptr;
  sink->port_ = sink->server_->Port();
  return sink;
}

LiveSink::~LiveSink() {
  Close();
}

std::string LiveSink::WriteRecord(const robot::SensorRecord& record, uint64_t frame0Micros) {
  // Handed over with nobody connected too: the server keeps the newest
  // record for a client that connects while the robot is quiet.
  // A record left out is counted by the hand-over and reported to the
  // clients; the other sinks still get it.
  (void)handover_.PushRecord(record, frame0Micros, host::SinkHandover::Wake::kIfWaiting);
  return "";
}

void LiveSink::WriteConsole(std::string_view text, uint64_t nowMicros) {
  // The console's tap hands over the lines that ended at one time in one
  // piece, so a piece goes on as it is, without waking the network thread:
  // the next record, tick or client brings it along. It goes over with
  // nobody reading too, so that the server holds the console's last screen
  // for a client that comes (while an object waits at its prompt, say).
  if (text.empty()) return;
  PushConsole(text, nowMicros);
}

void LiveSink::PushConsole(std::string_view text, uint64_t nowMicros) {
  host::ConsoleGap gap = host::ConsoleGap::kNone;
  if (consoleLeftOut_) {
    gap = leftOutEndedLine_ ? host::ConsoleGap::kAtLineStart : host::ConsoleGap::kMidLine;
  }
  if (handover_.PushConsole(text, nowMicros, gap, host::SinkHandover::Wake::kNo)) {
    // Published at once, without a wake-up: the network thread's next look
    // takes it.
    handover_.Flush(host::SinkHandover::Wake::kNo);
    consoleLeftOut_ = false;
  } else {
    LeftOut(text);
  }
}

void LiveSink::Offer(const host::SteeringOffer& offer) {
  if (!server_) return;
  server_->Post([this, offer](LiveServer& server) {
    offer_ = offer;
    if (offer.speed) speed_ = static_cast<float>(offer.rate);
    PlaybackOffer playback;
    playback.offered = true;
    playback.controls = "pause resume";
    if (offer.speed) playback.controls += " speed";
    if (offer.records > 0) {
      playback.controls += " seek";
      playback.range = true;
      playback.startNanos = Nanos(offer.firstStampMicros);
      playback.endNanos =
          Nanos(offer.firstStampMicros + (offer.records - 1) * host::kRecordPeriodMicros);
    }
    server.SetPlaybackOffer(std::move(playback));
  });
}

std::string LiveSink::OnPlayback(const PlaybackRequest& request) {
  constexpr size_t kShownId = 64;
  const std::string which = "Playback control request \"" + request.id.substr(0, kShownId) + "\": ";
  if (!offer_.post) return which + "the robot is still booting";
  const uint64_t tag = nextTag_++;
  host::ControlCommand command;
  command.from = host::ControlFrom::kViewer;
  command.tag = tag;
  if (request.seek) {
    const uint64_t start = Nanos(offer_.firstStampMicros);
    const uint64_t end =
        offer_.records == 0
            ? start
            : Nanos(offer_.firstStampMicros + (offer_.records - 1) * host::kRecordPeriodMicros);
    if (offer_.records == 0) return which + "only a replay can seek";
    if (request.seekNanos < start || request.seekNanos > end) {
      return which + "the seek to " + std::to_string(request.seekNanos) +
             " ns is outside the data, " + std::to_string(start) + " to " + std::to_string(end) +
             " ns";
    }
    command.kind = host::ControlCommand::Kind::kSeek;
    command.micros = (request.seekNanos - start + 999) / 1000;
    offer_.post(command);
  }
  const float speed = std::clamp(request.speed, static_cast<float>(host::kMinRunRate),
                                 static_cast<float>(host::kMaxRunRate));
  if (offer_.speed && speed != speed_) {
    command.kind = host::ControlCommand::Kind::kRate;
    command.rate = speed;
    offer_.post(command);
  }
  command.kind =
      request.play ? host::ControlCommand::Kind::kResume : host::ControlCommand::Kind::kPause;
  answering_[tag] = request.id;
  offer_.post(command);
  return "";
}

void LiveSink::Steered(const host::ControlReport& report, uint64_t stampMicros) {
  if (!server_) return;
  server_->Post(
      [this, report, stampMicros](LiveServer& server) { OnSteered(server, report, stampMicros); });
}

void LiveSink::OnSteered(LiveServer& server, const host::ControlReport& report,
                         uint64_t stampMicros) {
  using Kind = host::ControlCommand::Kind;
  const host::ControlCommand& command = report.command;
  const bool viewer = command.from == host::ControlFrom::kViewer;
  if (offer_.speed) speed_ = static_cast<float>(report.rate);
  const auto state = [&](bool didSeek, std::string_view id) {
    const PlaybackStatus status =
        report.paused ? PlaybackStatus::kPaused : PlaybackStatus::kPlaying;
    server.SendPlaybackState(PlaybackStateMessage(status, Nanos(stampMicros), speed_, didSeek, id));
  };
  if (command.kind == Kind::kSeek) {
    if (!report.seeked) return;
    // What was handed out before the seek goes first; then the time jumps.
    while (feed_.Drain(server)) {
    }
    server.SeekTime(Nanos(stampMicros));
    if (viewer) {
      sought_.insert(command.tag);
    } else {
      state(true, "");
    }
    return;
  }
  if (command.kind == Kind::kRate) return;
  if (!viewer) {
    state(false, "");
    return;
  }
  const auto answering = answering_.find(command.tag);
  if (answering == answering_.end()) return;
  state(sought_.erase(command.tag) > 0, answering->second);
  answering_.erase(answering);
}

void LiveSink::Ended(uint64_t stampMicros) {
  if (!server_) return;
  server_->Post([this, stampMicros](LiveServer& server) {
    server.SendPlaybackState(
        PlaybackStateMessage(PlaybackStatus::kEnded, Nanos(stampMicros), speed_, false, ""));
  });
}

std::string LiveSink::Close() {
  if (!server_) return "";
  handover_.Close();
  server_->Post([this](LiveServer& server) { feed_.Finish(server); });
  server_->Stop();
  server_.reset();
  return "";
}

}  // namespace live
