// The whole emulated robot in one call: the kernel, the system services, the
// sensor publisher and the Dezarazu object (and any other object image),
// booted, run until the end, and shut down in order.
//
//   host::RunConfig config;
//   config.clock = host::ClockMode::kVirtual;
//   config.replay = "walk.csv";
//   host::RunSummary summary;
//   const host::RunStatus status = host::RunSystem(config, &summary);
//   std::fputs(host::SummaryText(summary).c_str(), stderr);
//
// Its parts are made here, in one place (the system's composition root):
// the record source, the record tap and its sinks (tap_factory.h), the
// kernel's outputs, the native services and the images.
//
// The run ends when (RunEnd says which)
//   - an object reads the console at the end of its input with no line of
//     it unfinished (Console::TakeEnd): after that object's entry (for
//     Dezarazu, after it has asked for the next record, which is not handed
//     out);
//   - the object "Dezarazu" has been handed recordLimit records and asks for
//     the next one: the kernel counts the notify messages to it, and once
//     the last one allowed is out the source makes no more, so that the
//     newest record kept for it while it waits is the last one it gets;
//   - nothing can happen any more (a replay has ended and every object is
//     idle; a periodic timer does not keep the run going then);
//   - SIGINT or SIGTERM arrives (RunStatus::kInterrupted; RunStatus::kStuck
//     when an object was stuck in an entry then, and was ended for it);
//   - a deadlock or a dead object ends it.
// A setting that cannot be used (a CSV file or connection table that is
// refused) is reported to the diagnostics in one line and the result is
// RunStatus::kBadStart before anything runs; a recording or trace that
// cannot be written the same way, with RunStatus::kOutputFailed, the status
// of an output that fails later. Each line is robothost's: "robothost: ",
// then the option and the file where one is meant
//   robothost: --replay walk.csv: cannot read: No such file or directory
// and a file's own refusals as FILE:LINE: what.
#ifndef HOST_SYSTEM_RUN_H_
#define HOST_SYSTEM_RUN_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "host/kernel/clock.h"
#include "host/kernel/kernel.h"
#include "host/robot/record_source.h"
#include "host/services/file_system_manager.h"
#include "host/system/tap_factory.h"
#include "host/system/time_origin.h"

namespace host {

struct RunConfig {
  ClockMode clock = ClockMode::kReal;
  double rate = 1.0;   // real clock: simulated seconds per second
  uint64_t seed = 1;   // the synthetic robot's noise
  std::string replay;  // a CSV or MCAP (.mcap) file of records; empty: the synthetic robot
  // Makes the record source in place of the replay or the synthetic robot
  // (a network source); null with error set when it cannot.
  std::function<std::unique_ptr<robot::RecordSource>(std::string& error)> makeSource;
  bool loop = false;  // the replay starts again after its last record
  // A file (a FIFO) of commands that steer the run, one a line
  // (host/kernel/run_control.h); empty: none. A line that is refused is
  // reported to the diagnostics ("robothost: --control FILE:LINE: why")
  // and changes nothing.
  std::string control;
  bool startPaused = false;  // the clock stands still from the end of the boot
  // Every sink that gets the records handed out and the console text.
  TapConfig tap;
  // The date the run's clock starts at (time_origin.h); the sinks' times
  // count from it.
  TimeOrigin timeOrigin;
  bool legacyPublisher = false;  // the publisher answers as a V1.0 subject
  std::string trace;             // a file for the kernel's message trace; empty: none
  std::string fsRoot = kDefaultFsRoot;
  std::string connect;               // a file of SUBJECT OBSERVER lines; empty: the default pairs
  std::vector<std::string> objects;  // more object images, loaded after Dezarazu
  uint64_t recordLimit = 0;          // 0: no limit
  // An object that runs this long without returning from an entry is
  // reported; a signal while it still runs ends it (RunStatus::kStuck).
  // 0: no watchdog.
  uint64_t watchdogMillis = 10000;
  // Where SensorPublisher.so and Dezarazu.so are; empty: the folder
  // "objects" beside the running program (a build folder), else where
  // `make install` put them relative to the program (PREFIX/bin/robothost,
  // PREFIX/lib/dezarazu/objects).
  std::string objectsDir;

  // The console input: a descriptor, or with kConsoleText, consoleText and
  // then the end of input.
  static constexpr int kConsoleText = -1;
  int consoleFd = 0;
  std::string consoleText;
  std::function<void(std::string_view)> consoleOut;   // empty: standard output
  std::function<void(std::string_view)> diagnostics;  // empty: standard error
  std::function<void(std::string_view)> traceSink;    // takes the trace lines instead of a file
};

// Why a run ended.
enum class RunEnd {
  kNotRun,        // a bad start: nothing ran
  kEndOfInput,    // the console input ended
  kRecordLimit,   // the observer was handed recordLimit records
  kEndOfReplay,   // the source (a replayed file) had no more records and nothing was left to do
  kSignal,        // SIGINT or SIGTERM
  kDeadObject,    // an object died, and nothing was left to do
  kDeadlock,      // a cycle of waits, or waits that nothing could end
  kOutputFailed,  // a write to the console, the trace or a recording failed
  kNothingToRun,  // every object was idle and nothing could wake one
};

// How a run went, counted by the virtual robot and the kernel.
struct RunSummary {
  uint64_t recordsMade = 0;        // by the source, handed to the publisher
  uint64_t recordsToObserver = 0;  // notify messages to Dezarazu
  uint64_t simulatedMicros = 0;    // the kernel's clock at the end
  uint64_t wallMicros = 0;         // from the boot to the end of the shutdown
  RunEnd end = RunEnd::kNotRun;
  std::string replay;    // the replayed file, for the end's text
  std::string servedOn;  // the live server's addresses (TapMade::servedOn)
};

// summary, when given, is filled in however the run ends.
RunStatus RunSystem(const RunConfig& config, RunSummary* summary = nullptr);

// The summary as lines for standard error:
//   robothost: 57 records made, 3 handed to the observer, 54 it never saw
//   robothost: 1.824 s simulated, 1.830 s wall clock, 31.1 records/s
//   robothost: the run ended at the end of input
// and the live server's addresses again, since the first report of them has
// scrolled away.
std::string SummaryText(const RunSummary& summary);

}  // namespace host

#endif  // HOST_SYSTEM_RUN_H_
