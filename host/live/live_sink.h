// The live server as a sink on the record tap: every record and all console
// text go to Foxglove WebSocket clients (live_server.h) as the channels of
// host/ros.
//
//   std::string error;
//   auto sink = live::LiveSink::Start({.address = "127.0.0.1", .port = 8765}, error);
//   tap.Add(std::move(sink));   // the run does this for --serve (tap_factory.h)
//
// On the kernel thread a record is copied into a slot of the hand-over: no
// allocation, no lock, and at most one system call (the network thread's
// wake-up, when it sleeps). A record that finds no free slot is left out
// and counted, and the clients are told; the robot never waits for the
// network. Console text is handed over in the pieces the console's tap
// gathers (host/kernel/console.h). Both go over with no client connected
// too: the server keeps the newest record and the console's last screen for
// a client that connects while the robot is quiet (an object waiting at its
// prompt).
#ifndef HOST_LIVE_LIVE_SINK_H_
#define HOST_LIVE_LIVE_SINK_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>

#include "host/live/http_hook.h"
#include "host/live/live_server.h"
#include "host/live/stream_feed.h"
#include "host/sinks/record_sink.h"
#include "host/sinks/sink_handover.h"
#include "host/sinks/steerable.h"

namespace live {

struct LiveSinkOptions {
  std::string address = "127.0.0.1";
  uint16_t port = 8765;  // 0: a free port (see Port())
  HttpHandler http;      // plain HTTP requests on the same port (http_hook.h)
  std::size_t maxClients = 16;
  // The run's time origin, in nanoseconds since the Unix epoch: every
  // message's log time and stamp is it plus the run's clock.
  uint64_t timeOriginNanos = 0;
  // The server's lines for the operator (LiveServerOptions::log).
  std::function<void(const std::string&)> log;
  // Which channels the stream goes out on.
  ros::EncoderOptions messages;
};

// Once the run offers it (Offer), clients steer the run with playback
// control requests: play, pause, speed and, for a replay, a seek within its
// records' times. Each request is answered, once the kernel has carried it
// out, by a playback state with its id, sent to every client; a change
// that no client asked for (a step's end, the control file, the replay's
// end) is told the same way without an id. After a seek the clients get
// what was handed out before it, then the new time, then the records from
// there.
class LiveSink : public host::RecordSink, public host::Steerable {
 public:
  // What the hand-over holds: some 300 records of 34 entries, 10 s of the
  // robot in real time, with their console text.
  static constexpr std::size_t kHandoverBytes = 1024 * 1024;
  // Data messages queued per client: about seven records of every channel.
  static constexpr std::size_t kClientDataLimit = 1024;

  // Listens and starts the network thread; null with error set to one line
  // when the address cannot be used.
  static std::unique_ptr<LiveSink> Start(const LiveSinkOptions& options, std::string& error);
  ~LiveSink() override;

  uint16_t Port() const { return port_; }
  // Clients past their handshake; 0 once closed.
  uint32_t Clients() const { return server_ ? server_->Clients() : 0; }

  std::string WriteRecord(const robot::SensorRecord& record, uint64_t frame0Micros) override;
  void WriteConsole(std::string_view text, uint64_t nowMicros) override;
  // Sends what is left to the clients, closes their connections and stops
  // the server.
  std::string Close() override;

  void Offer(const host::SteeringOffer& offer) override;
  void Steered(const host::ControlReport& report, uint64_t stampMicros) override;
  void Ended(uint64_t stampMicros) override;

 private:
  explicit LiveSink(const ros::EncoderOptions& messages);
  void PushConsole(std::string_view text, uint64_t nowMicros);
  void LeftOut(std::string_view text) {
    consoleLeftOut_ = true;
    leftOutEndedLine_ = text.back() == '\n';
  }

  // On the network thread.
  std::string OnPlayback(const PlaybackRequest& request);
  void OnSteered(LiveServer& server, const host::ControlReport& report, uint64_t stampMicros);
  uint64_t Nanos(uint64_t stampMicros) const { return originNanos_ + stampMicros * 1000; }

  host::SinkHandover handover_;
  StreamFeed feed_;
  uint64_t originNanos_ = 0;
  // The network thread's: what the run offers, the requests waiting for
  // their answer (by their commands' tag), those whose seek was done.
  host::SteeringOffer offer_;
  uint64_t nextTag_ = 1;
  std::map<uint64_t, std::string> answering_;
  std::set<uint64_t> sought_;
  float speed_ = 1.0f;
  std::unique_ptr<LiveServer> server_;
  uint16_t port_ = 0;
  // Console text was left out (no room); whether the last piece left out
  // ended a line.
  bool consoleLeftOut_ = false;
  bool leftOutEndedLine_ = false;
};

}  // namespace live

#endif  // HOST_LIVE_LIVE_SINK_H_
