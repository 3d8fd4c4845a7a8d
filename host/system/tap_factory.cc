/*
 * Builds the sinks a run's configuration selects and hands each to the record tap in a fixed
 * order, files first and the caller's own sinks last. One set of encoder options is prepared up
 * front and shared by the MCAP recording and the live server, so that both are asked for the same
 * channels. The first sink that cannot be made ends the work with a status and an error text,
 * while those added before it stay on the tap.
 */
#include "host/system/tap_factory.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#ifdef VIZEZ_WITH_DASHBOARD
#include "host/dashboard/dashboard_page.h"
#endif
#ifdef VIZEZ_WITH_DDS
#include "host/dds/dds_sink.h"
#endif
#ifdef VIZEZ_WITH_LIVE
#include "host/live/live_sink.h"
#include "host/system/serve_address.h"
#endif
#include "host/mcap/mcap_sink.h"
#include "host/ros/stream_encoder.h"
#include "host/sinks/csv_sink.h"
#include "host/sinks/progress.h"

namespace host {
namespace {

// An option whose feature this build left out (cmake/features.cmake).
[[maybe_unused]] RunStatus LeftOut(const char* option, const char* feature, std::string& error) {
  // With both the live server and DDS built in, no call to this function is compiled, hence the
  // maybe_unused.
  error = std::string(option) + ": this robothost was built without " + feature +
          " (make run said why when it built it)";
  return RunStatus::kBadStart;
}

#ifdef VIZEZ_WITH_LIVE
// config.servePort must hold a value, which MakeTap tests before the call. tap and made are
// touched only once the server has started, so a failure leaves both as they were.
RunStatus StartLiveServer(const TapConfig& config, const ros::EncoderOptions& messages,
                          RecordTap* tap, TapMade* made, std::string& error) {
  const std::string option = "--serve " + config.serveGiven;
  live::LiveSinkOptions serve;
  const std::optional<std::string> address = ResolveServeAddress(config.serveAddress, error);
  if (!address) {
    error = option + ": " + error;
    return RunStatus::kBadStart;
  }
  serve.address = *address;
  serve.port = *config.servePort;
#ifdef VIZEZ_WITH_DASHBOARD
  serve.http = dashboard::ServePage;
#endif
  serve.maxClients = config.serveMaxClients;
  serve.timeOriginNanos = config.timeOriginNanos;
  serve.messages = messages;
  // The network thread's lines go straight to standard error: the run's
  // diagnostics belong to the kernel thread.
  serve.log = [](const std::string& line) {
    std::fprintf(stderr, "robothost: live server: %s\n", line.c_str());
  };
  std::unique_ptr<live::LiveSink> server = live::LiveSink::Start(serve, error);
  if (server == nullptr) {
    // A port taken by another program (or another robothost) is the common
    // case: say how to get a free one.
    const bool busy = error.find(std::strerror(EADDRINUSE)) != std::string::npos;
    error = option + ": " + error + (busy ? "; --serve 0 picks a free port" : "");
    return RunStatus::kBadStart;
  }
  const bool v6 = serve.address.find(':') != std::string::npos;
  const std::string host = v6 ? "[" + serve.address + "]" : serve.address;
  // Asked of the server, not taken from config: with --serve 0 the configured value is not the
  // port that clients must use.
  const std::string port = std::to_string(server->Port());
  made->servedOn = "robothost: live server on ws://" + host + ":" + port + "\n";
#ifdef VIZEZ_WITH_DASHBOARD
  made->servedOn += "robothost: dashboard on http://" + host + ":" + port + "/\n";
#else
  made->servedOn += "robothost: no dashboard: this robothost was built without its page\n";
#endif
  // Taken before the move below, which leaves server null. The pointer does not own the sink, so
  // it must not be used after the tap has let the sink go.
  made->steerable = server.get();
  tap->Add(std::move(server), option + ": ");
  return RunStatus::kOrderly;
}
#endif

}  // namespace

RunStatus MakeTap(const TapConfig& config, ClockMode clock, RecordTap* tap, TapMade* made,
                  std::string& error) {
  ros::EncoderOptions messages;
  messages.standard = config.standardChannels;
  // On any other clock the encoder's default for the clock channel stays.
  if (clock == ClockMode::kVirtual) messages.clock = ros::ClockChannel::kSimulated;
  if (!config.csv.empty()) {
    // The time limit is passed in nanoseconds: 60 seconds become 60'000'000'000, and 0 stays 0,
    // which means one file.
    std::unique_ptr<CsvSink> csv =
        CsvSink::Create(config.csv, error, config.csvLayout,
                        {config.splitBytes, config.splitSeconds * 1'000'000'000});
    if (csv == nullptr) return RunStatus::kOutputFailed;
    tap->Add(std::move(csv), "--record ");
  }
  if (!config.mcap.empty()) {
    std::unique_ptr<mcap::McapSink> recording =
        mcap::McapSink::Create(config.mcap, config.mcapCompression, error, {},
                               {config.splitBytes, config.splitSeconds * 1'000'000'000},
                               {config.timeOriginNanos, config.runMetadata, messages});
    if (recording == nullptr) return RunStatus::kOutputFailed;
    tap->Add(std::move(recording), "--record ");
  }
  // Tests whether a port was given, not its value, so port 0 still starts a server.
  if (config.servePort) {
#ifdef VIZEZ_WITH_LIVE
    if (const RunStatus refused = StartLiveServer(config, messages, tap, made, error);
        refused != RunStatus::kOrderly) {
      return refused;
    }
#else
    return LeftOut("--serve", "the live server", error);
#endif
  }
  if (!config.ddsTopic.empty()) {
#ifdef VIZEZ_WITH_DDS
    std::unique_ptr<DdsSink> publisher = DdsSink::Create(config.ddsDomain, config.ddsTopic, error);
    if (publisher == nullptr) return RunStatus::kBadStart;
    tap->Add(std::move(publisher), "--dds-publish ");
#else
    return LeftOut("--dds-publish", "DDS", error);
#endif
  }
  if (config.progress) {
    tap->Add(std::make_unique<ProgressSink>(config.progressTotal, config.progressDelay));
  }
  // These factories run last, so none of the caller's sinks is made when an earlier one failed.
  for (const auto& make : config.more) tap->Add(make());
  return RunStatus::kOrderly;
}

}  // namespace host
