// Every sink on the run's record tap, made in one place from what the run
// was asked for: the CSV and MCAP recordings, the live server, the DDS
// publisher, the progress line, and the sinks a test or benchmark adds.
#ifndef HOST_SYSTEM_TAP_FACTORY_H_
#define HOST_SYSTEM_TAP_FACTORY_H_

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "host/kernel/kernel.h"
#include "host/mcap/compression.h"
#include "host/robot/csv_format.h"
#include "host/sinks/record_tap.h"
#include "host/sinks/steerable.h"

namespace host {

struct TapConfig {
  // --record FILE: a CSV file; empty: none.
  std::string csv;
  robot::CsvLayout csvLayout = robot::CsvLayout::kLong;
  // --record FILE.mcap: an MCAP file; empty: none. Each recording
  // continues in a next file past splitBytes or splitSeconds of its
  // messages (0: one file).
  std::string mcap;
  mcap::Compression mcapCompression = mcap::Compression::kZstd;
  uint64_t splitBytes = 0;
  uint64_t splitSeconds = 0;
  // --serve [ADDR:]PORT: the live server (and its dashboard page); no port:
  // none. serveGiven is the value as given, for messages.
  std::string serveAddress = "127.0.0.1";
  std::optional<uint16_t> servePort;
  std::string serveGiven;
  uint64_t serveMaxClients = 16;
  // --standard-channels: the recording and the live server carry the
  // standard ROS 2 channels (joint states, IMU, ranges, the robot
  // description and its transforms, /clock under --fast) besides the
  // robot's own.
  bool standardChannels = true;
  // --dds-publish TOPIC on a DDS domain; empty: none.
  std::string ddsTopic;
  uint32_t ddsDomain = 0;
  // The progress line on standard error (host/sinks/progress.h), with the
  // records expected (0: not known), drawn once the run has gone on for
  // progressDelay.
  bool progress = false;
  uint64_t progressTotal = 0;
  std::chrono::milliseconds progressDelay{2000};
  // The run's time origin, nanoseconds since the Unix epoch, and what the
  // run was (the MCAP recording's Metadata record, in this order); the run
  // sets both.
  uint64_t timeOriginNanos = 0;
  std::vector<std::pair<std::string, std::string>> runMetadata;
  // More sinks, made by the caller (a test, a benchmark), after the others.
  std::vector<std::function<std::unique_ptr<RecordSink>()>> more;

  bool Records() const { return !csv.empty() || !mcap.empty(); }
};

// The sinks' messages for the operator, on standard error: the live
// server's addresses once it listens ("robothost: live server on ws://...").
struct TapMade {
  std::string servedOn;
  // The sink a viewer steers the run through (the live server), on the
  // tap; null: none.
  Steerable* steerable = nullptr;
};

// Adds every sink of config to tap, for a run on the clock given. On failure returns the status to
// end with (kOutputFailed: a recording that cannot be written; kBadStart: a server or publisher
// that cannot start, or a feature this build left out) and sets error to one line, without the
// program's name or a line end; what was made is left to the tap, which closes it.
RunStatus MakeTap(const TapConfig& config, ClockMode clock, RecordTap* tap, TapMade* made,
                  std::string& error);

}  // namespace host

#endif  // HOST_SYSTEM_TAP_FACTORY_H_
