#include "host/live/live_sink.h"

#include <utility>

namespace live {

LiveSink::LiveSink() : handover_(kHandoverBytes, host::Overflow::kDrop), feed_(handover_) {}

std::unique_ptr<LiveSink> LiveSink::Start(const LiveSinkOptions& options, std::string& error) {
  std::unique_ptr<LiveSink> sink(new LiveSink());
  // Before the network thread starts, which owns the feed from then on.
  sink->feed_.SetTimeOrigin(options.timeOriginNanos);
  LiveServerOptions serverOptions;
  serverOptions.address = options.address;
  serverOptions.port = options.port;
  serverOptions.clientDataLimit = kClientDataLimit;
  serverOptions.http = options.http;
  serverOptions.maxClients = options.maxClients;
  serverOptions.log = options.log;
  serverOptions.feed = &sink->feed_;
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

std::string LiveSink::Close() {
  if (!server_) return "";
  handover_.Close();
  server_->Post([this](LiveServer& server) { feed_.Finish(server); });
  server_->Stop();
  server_.reset();
  return "";
}

}  // namespace live
