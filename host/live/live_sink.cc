#include "host/live/live_sink.h"

#include <cstring>
#include <utility>

namespace live {

LiveSink::LiveSink() : handover_(kHandoverBytes, host::Overflow::kDrop), feed_(handover_) {}

std::unique_ptr<LiveSink> LiveSink::Start(const LiveSinkOptions& options, std::string& error) {
  std::unique_ptr<LiveSink> sink(new LiveSink());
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
  // Nobody to send to: not even a copy. A client that connects learns the
  // channels from the next record.
  if (server_->Clients() == 0) return "";
  FlushConsole(lastConsoleMicros_);
  // A record left out is counted by the hand-over and reported to the
  // clients; the other sinks still get it.
  (void)handover_.PushRecord(record, frame0Micros, host::SinkHandover::Wake::kIfWaiting);
  return "";
}

void LiveSink::WriteConsole(std::string_view text, uint64_t nowMicros) {
  // Console text goes over only while a client reads it, and never wakes
  // the network thread: the next record or tick brings it along. This is
  // called for every piece the robot writes, hundreds a record: with nobody
  // reading, it only notes the last piece left out, and the rest is out of
  // line.
  if (text.empty()) return;
  if (!feed_.ConsoleWanted()) {
    batchSize_ = 0;
    batchEndsLines_ = false;
    LeftOut(text);
    return;
  }
  HandOverConsole(text, nowMicros);
}

void LiveSink::HandOverConsole(std::string_view text, uint64_t nowMicros) {
  // Lines ended at another time go over first, with their time: lines
  // ended at the same time, as a record's report is, go over together.
  if (batchEndsLines_ && nowMicros != lastConsoleMicros_) FlushConsole(lastConsoleMicros_);
  lastConsoleMicros_ = nowMicros;
  // The robot writes a line in a few pieces: they go over together, stamped
  // with the piece that ends the line (so the line's time stays its own).
  if (batchSize_ + text.size() > batch_.size()) FlushConsole(nowMicros);
  if (text.size() > batch_.size()) {
    PushConsole(text, nowMicros);
    return;
  }
  std::memcpy(batch_.data() + batchSize_, text.data(), text.size());
  batchSize_ += text.size();
  if (std::memchr(text.data(), '\n', text.size()) != nullptr) batchEndsLines_ = true;
}

void LiveSink::FlushConsole(uint64_t nowMicros) {
  if (batchSize_ == 0) return;
  PushConsole({batch_.data(), batchSize_}, nowMicros);
  batchSize_ = 0;
  batchEndsLines_ = false;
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
  FlushConsole(lastConsoleMicros_);
  handover_.Close();
  server_->Post([this](LiveServer& server) { feed_.Finish(server); });
  server_->Stop();
  server_.reset();
  return "";
}

}  // namespace live
