#include "host/live/live_sink.h"

#include <utility>

namespace live {

LiveSink::LiveSink() : handover_(kRecordSlots, kConsoleBytes), feed_(handover_) {}

std::unique_ptr<LiveSink> LiveSink::Start(const LiveSinkOptions& options, std::string& error) {
  std::unique_ptr<LiveSink> sink(new LiveSink());
  LiveServerOptions serverOptions;
  serverOptions.address = options.address;
  serverOptions.port = options.port;
  serverOptions.clientDataLimit = kClientDataLimit;
  serverOptions.http = options.http;
  serverOptions.feed = &sink->feed_;
  sink->server_ = LiveServer::Start(serverOptions, error);
  if (!sink->server_) return nullptr;
  sink->port_ = sink->server_->Port();
  return sink;
}

LiveSink::~LiveSink() { Close(); }

std::string LiveSink::WriteRecord(const robot::SensorRecord& record, uint64_t frame0Micros) {
  // Nobody to send to: not even a copy. A client that connects learns the
  // channels from the next record.
  if (server_->Clients() == 0) return "";
  // A record left out is counted by the hand-over and reported to the
  // clients; the other sinks still get it.
  (void)handover_.PushRecord(record, frame0Micros, RecordHandover::Wake::kIfWaiting);
  return "";
}

void LiveSink::WriteConsole(std::string_view text, uint64_t nowMicros) {
  if (text.empty()) return;
  ConsoleGap gap = ConsoleGap::kNone;
  if (consoleLeftOut_) gap = leftOutEndedLine_ ? ConsoleGap::kAtLineStart : ConsoleGap::kMidLine;
  // Console text never wakes the network thread: the robot writes it in
  // many small pieces, and the next record or tick brings it along.
  if (server_->Clients() > 0 &&
      handover_.PushConsole(text, nowMicros, gap, RecordHandover::Wake::kNo)) {
    consoleLeftOut_ = false;
  } else {
    consoleLeftOut_ = true;
    leftOutEndedLine_ = text.back() == '\n';
  }
}

std::string LiveSink::Close() {
  if (!server_) return "";
  server_->Post([this](LiveServer& server) { feed_.Finish(server); });
  server_->Stop();
  server_.reset();
  return "";
}

}  // namespace live
