// The whole emulated robot in one call: the kernel, the system services, the
// sensor publisher and the Dezarazu object (and any other object image),
// booted, run until the end, and shut down in order.
//
//   host::RobotConfig config;
//   config.clock = host::ClockMode::Virtual;
//   config.replay = "walk.csv";
//   return host::ExitCode(host::RunRobot(config));
//
// The run ends when
//   - an object reads the console at the end of its input: after that
//     object's entry (for Dezarazu, after it has asked for the next record);
//   - the object "Dezarazu" has asked for the record after the recordLimit-th
//     (under the virtual clock the virtual robot counts the records the
//     publisher asks for, which it does only when its observer is ready; in
//     real time the kernel's trace counts Dezarazu's ready messages);
//   - nothing can happen any more (a replay has ended and every object is
//     idle; a periodic timer does not keep the run going then);
//   - SIGINT or SIGTERM arrives (RunStatus::Interrupted; RunStatus::Stuck
//     when an object was stuck in an entry then, and was ended for it);
//   - a deadlock or a dead object ends it.
// A setting that cannot be used (a CSV file or connection table that is
// refused, a recording or trace that cannot be written) is reported to the
// diagnostics in one line and the result is RunStatus::BadStart before
// anything runs.
#ifndef HOST_SERVICES_ROBOT_H_
#define HOST_SERVICES_ROBOT_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "host/kernel/clock.h"
#include "host/kernel/kernel.h"
#include "host/mcap/compression.h"
#include "host/robot/record_source.h"
#include "host/services/file_system_manager.h"
#include "host/sinks/record_sink.h"

namespace host {

struct RobotConfig {
  ClockMode clock = ClockMode::Real;
  uint64_t seed = 1;             // the synthetic robot's noise
  std::string replay;            // a CSV or MCAP (.mcap) file of records; empty: the synthetic robot
  // Makes the record source in place of the replay or the synthetic robot
  // (a network source); null with error set when it cannot.
  std::function<std::unique_ptr<robot::RecordSource>(std::string& error)> makeSource;
  bool loop = false;             // the replay starts again after its last record
  std::string record;            // a CSV file that gets every record handed out; empty: none
  std::string recordMcap;        // an MCAP file that gets every record and console line
  mcap::Compression mcapCompression = mcap::Compression::kZstd;
  bool legacyPublisher = false;  // the publisher answers as a V1.0 subject
  std::string trace;             // a file for the kernel's message trace; empty: none
  std::string fsRoot = kDefaultFsRoot;
  std::string connect;               // a file of SUBJECT OBSERVER lines; empty: the default pairs
  std::vector<std::string> objects;  // more object images, loaded after Dezarazu
  uint64_t recordLimit = 0;          // 0: no limit
  // An object that runs this long without returning from an entry is
  // reported; a signal while it still runs ends it (RunStatus::Stuck).
  // 0: no watchdog.
  uint64_t watchdogMillis = 10000;
  // Where SensorPublisher.so and Dezarazu.so are; empty: the folder
  // "objects" beside the running program.
  std::string objectsDir;

  // The console input: a descriptor, or with kConsoleText, consoleText and
  // then the end of input.
  static constexpr int kConsoleText = -1;
  int consoleFd = 0;
  std::string consoleText;
  std::function<void(std::string_view)> consoleOut;   // empty: standard output
  std::function<void(std::string_view)> diagnostics;  // empty: standard error
  std::function<void(std::string_view)> traceSink;    // takes the trace lines instead of a file
  // More sinks on the record tap, after the recording of `record`: each gets
  // every record and all console text.
  std::vector<std::shared_ptr<RecordSink>> sinks;
};

RunStatus RunRobot(const RobotConfig& config);

}  // namespace host

#endif  // HOST_SERVICES_ROBOT_H_
