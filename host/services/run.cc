#include "host/services/run.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <utility>

#include "host/kernel/boot.h"
#include "host/kernel/console.h"
#include "host/kernel/image_file.h"
#include "host/mcap/mcap_replay.h"
#include "host/mcap/mcap_sink.h"
#include "host/robot/csv_replay.h"
#include "host/robot/synthetic_robot.h"
#include "host/services/connection_table.h"
#include "host/services/object_manager.h"
#include "host/services/power_manager.h"
#include "host/services/run_files.h"
#include "host/services/service_manager.h"
#include "host/services/system_logger.h"
#include "host/services/virtual_robot.h"
#include "host/sinks/csv_sink.h"
#include "wire/observer_subject_records.h"
#include "wire/sensor_source_records.h"

namespace host {
namespace {

constexpr const char* kPublisherImage = "SensorPublisher.so";
constexpr const char* kDezarazuImage = "Dezarazu.so";
constexpr std::string_view kDezarazuName = "Dezarazu";
constexpr std::string_view kPublisherName = "SensorPublisher";

// SIGINT and SIGTERM. The first one ends the run in order; while the robot
// boots or shuts down it only marks the run as interrupted, since cutting a
// lifecycle request short would leave objects without their stop or destroy.
// A second one changes nothing, so that the shutdown runs whole; a third one
// ends the process at once. SIGPIPE is ignored: a closed pipe is then a write
// that fails, which ends the run in order as every failed output does.
enum SignalPhase : int { kSignalsDeferred, kSignalsInterrupt };
volatile std::sig_atomic_t gSignalPhase = kSignalsDeferred;
volatile std::sig_atomic_t gSignals = 0;

void WriteToStandardError(const char* text, size_t length) {
  [[maybe_unused]] const ssize_t n = write(2, text, length);
}

void OnEndSignal(int) {
  // An object stuck in an entry is ended whatever the phase.
  Kernel::NoteEndSignal();
  const int count = gSignals + 1;
  gSignals = count;
  if (count == 1) {
    if (gSignalPhase == kSignalsInterrupt) Kernel::InterruptFromSignal();
  } else if (count == 2) {
    static constexpr char kText[] = "robothost: shutting down; a third signal ends it at once\n";
    WriteToStandardError(kText, sizeof kText - 1);
  } else {
    static constexpr char kText[] =
        "robothost: third signal: exiting without finishing the shutdown\n";
    WriteToStandardError(kText, sizeof kText - 1);
    _exit(ExitCode(RunStatus::kInterrupted));
  }
}

class SignalsEndRun {
 public:
  SignalsEndRun() {
    gSignalPhase = kSignalsDeferred;
    gSignals = 0;
    Kernel::ClearInterrupt();
    struct sigaction action {};
    action.sa_handler = OnEndSignal;
    sigemptyset(&action.sa_mask);
    sigaddset(&action.sa_mask, SIGINT);
    sigaddset(&action.sa_mask, SIGTERM);
    sigaction(SIGINT, &action, &oldInt_);
    sigaction(SIGTERM, &action, &oldTerm_);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, &oldPipe_);
    // A caller may hold them blocked until the handlers are in place: one
    // that came meanwhile is handled now.
    sigset_t endSignals;
    sigemptyset(&endSignals);
    sigaddset(&endSignals, SIGINT);
    sigaddset(&endSignals, SIGTERM);
    pthread_sigmask(SIG_UNBLOCK, &endSignals, &oldMask_);
  }
  ~SignalsEndRun() {
    // The caller's mask first, so that a caller that blocked them gets no
    // signal between the handlers and its exit.
    pthread_sigmask(SIG_SETMASK, &oldMask_, nullptr);
    sigaction(SIGINT, &oldInt_, nullptr);
    sigaction(SIGTERM, &oldTerm_, nullptr);
    sigaction(SIGPIPE, &oldPipe_, nullptr);
    gSignalPhase = kSignalsDeferred;
  }
  SignalsEndRun(const SignalsEndRun&) = delete;
  SignalsEndRun& operator=(const SignalsEndRun&) = delete;

  // From here on the first signal ends the run; one that came before does so
  // now.
  static void Interrupt() {
    gSignalPhase = kSignalsInterrupt;
    if (gSignals != 0) Kernel::InterruptFromSignal();
  }
  // From here on signals are only counted; an interrupt not yet seen is
  // dropped, the run is marked as interrupted all the same.
  static void Defer() {
    gSignalPhase = kSignalsDeferred;
    Kernel::ClearInterrupt();
  }
  static bool Any() { return gSignals != 0; }

 private:
  struct sigaction oldInt_ {};
  struct sigaction oldTerm_ {};
  struct sigaction oldPipe_ {};
  sigset_t oldMask_{};
};

// 0, or the errno of the write that failed.
int WriteAll(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return EIO;
    text.remove_prefix(static_cast<size_t>(n));
  }
  return 0;
}

// The graver of two ends of a run.
RunStatus Worse(RunStatus a, RunStatus b) {
  return static_cast<int>(a) >= static_cast<int>(b) ? a : b;
}

std::string ProgramFolder() {
  char path[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return ".";
  std::string folder(path, static_cast<size_t>(n));
  const size_t slash = folder.rfind('/');
  return slash == std::string::npos ? "." : folder.substr(0, slash);
}

std::string DefaultObjectsFolder() {
  const std::string program = ProgramFolder();
  std::error_code ignored;
  if (std::filesystem::is_directory(program + "/objects", ignored)) return program + "/objects";
  return (std::filesystem::path(program) / ".." / VIZEZ_INSTALLED_OBJECTS_DIR)
      .lexically_normal()
      .string();
}

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

// The settings that are read before anything runs.
struct Prepared {
  std::vector<ServicePair> table = DefaultConnections();
  std::unique_ptr<robot::RecordSource> source;
  std::vector<std::shared_ptr<RecordSink>> sinks;
  std::unique_ptr<std::FILE, FileCloser> trace;
};

// Every file the run reads or writes, for CheckOutputsApart.
void RunFiles(const RunConfig& config, const std::string& objectsDir, std::vector<RunFile>* inputs,
              std::vector<RunFile>* outputs) {
  if (config.consoleFd >= 0) inputs->push_back({"standard input", "", config.consoleFd});
  if (!config.replay.empty()) inputs->push_back({"--replay " + config.replay, config.replay});
  if (!config.connect.empty()) inputs->push_back({"--connect " + config.connect, config.connect});
  for (const char* image : {kPublisherImage, kDezarazuImage}) {
    const std::string path = objectsDir + "/" + image;
    inputs->push_back({"the object image " + path, path});
  }
  for (const std::string& path : config.objects) inputs->push_back({"--object " + path, path});
  if (!config.consoleOut) outputs->push_back({"standard output", "", 1});
  if (!config.diagnostics) outputs->push_back({"standard error", "", 2});
  if (!config.record.empty()) outputs->push_back({"--record " + config.record, config.record});
  if (!config.recordMcap.empty()) {
    outputs->push_back({"--record " + config.recordMcap, config.recordMcap});
  }
  if (!config.trace.empty() && !config.traceSink) {
    outputs->push_back({"--trace " + config.trace, config.trace});
  }
}

// kOrderly, or why nothing can run: kBadStart for a setting that is refused,
// kOutputFailed for an output (a recording, the trace) that cannot be
// written, as a write that fails later is.
RunStatus Prepare(const RunConfig& config, const std::string& objectsDir, Prepared* prepared,
                  std::string& error) {
  std::vector<RunFile> inputs;
  std::vector<RunFile> outputs;
  RunFiles(config, objectsDir, &inputs, &outputs);
  error = CheckOutputsApart(inputs, outputs);
  if (error.empty()) error = CheckFsRoot(config.fsRoot);
  if (!error.empty()) return RunStatus::kBadStart;
  // Every image is looked at before any is opened: one that is refused
  // leaves nothing loaded.
  std::vector<std::string> images = {objectsDir + "/" + kPublisherImage,
                                     objectsDir + "/" + kDezarazuImage};
  images.insert(images.end(), config.objects.begin(), config.objects.end());
  for (const std::string& image : images) {
    if (const std::string wrong = CheckImageFile(image); !wrong.empty()) {
      error = image + ": " + wrong;
      return RunStatus::kBadStart;
    }
  }
  if (!config.connect.empty() && !LoadConnectionTable(config.connect, &prepared->table, error)) {
    return RunStatus::kBadStart;
  }
  if (config.makeSource) {
    prepared->source = config.makeSource(error);
    if (prepared->source == nullptr) return RunStatus::kBadStart;
  } else if (config.replay.empty()) {
    prepared->source = std::make_unique<robot::SyntheticRobot>(config.seed);
  } else {
    const robot::Loop loop = config.loop ? robot::Loop::kForever : robot::Loop::kOnce;
    if (mcap::IsMcapPath(config.replay)) {
      prepared->source = mcap::McapReplay::Load(config.replay, loop, error);
    } else {
      prepared->source = robot::CsvReplay::Load(config.replay, loop, error);
    }
    if (prepared->source == nullptr) return RunStatus::kBadStart;
  }
  if (!config.record.empty()) {
    std::unique_ptr<CsvSink> csv = CsvSink::Create(config.record, error, config.csvLayout);
    if (csv == nullptr) return RunStatus::kOutputFailed;
    prepared->sinks.push_back(std::move(csv));
  }
  if (!config.recordMcap.empty()) {
    std::unique_ptr<mcap::McapSink> recording =
        mcap::McapSink::Create(config.recordMcap, config.mcapCompression, error, {},
                               {config.splitBytes, config.splitSeconds * 1'000'000'000});
    if (recording == nullptr) return RunStatus::kOutputFailed;
    prepared->sinks.push_back(std::move(recording));
  }
  prepared->sinks.insert(prepared->sinks.end(), config.sinks.begin(), config.sinks.end());
  if (!config.trace.empty() && !config.traceSink) {
    prepared->trace.reset(std::fopen(config.trace.c_str(), "w"));
    if (prepared->trace == nullptr) {
      error = config.trace + ": cannot write: " + std::strerror(errno);
      return RunStatus::kOutputFailed;
    }
  }
  return RunStatus::kOrderly;
}

// Settled, and no object waits for the console either.
bool AtRest(const Kernel& kernel) {
  if (!kernel.Settled()) return false;
  for (const OID oid : kernel.Objects()) {
    if (kernel.StateOf(oid) == ObjectState::kBlocked) return false;
  }
  return true;
}

}  // namespace

RunStatus RunSystem(const RunConfig& config, RunSummary* summary) {
  SignalsEndRun signals;
  const auto wallStart = std::chrono::steady_clock::now();
  RunSummary unused;
  RunSummary& told = summary != nullptr ? *summary : unused;
  told = RunSummary{};
  told.replay = config.replay;
  std::function<void(std::string_view)> diagnostics = config.diagnostics;
  if (!diagnostics) {
    diagnostics = [](std::string_view text) { std::fwrite(text.data(), 1, text.size(), stderr); };
  }
  const std::string folder = config.objectsDir.empty() ? DefaultObjectsFolder() : config.objectsDir;
  Prepared prepared;
  std::string error;
  if (const RunStatus refused = Prepare(config, folder, &prepared, error);
      refused != RunStatus::kOrderly) {
    diagnostics(error + "\n");
    return refused;
  }

  VirtualRobotSettings robotSettings;
  robotSettings.source = std::move(prepared.source);
  const bool tapped = !prepared.sinks.empty();
  robotSettings.sinks = std::move(prepared.sinks);
  // After the last record the run ends once every object is idle: an
  // object's periodic timer does not keep it going (under the virtual clock
  // it would spin for ever).
  Kernel* running = nullptr;
  robotSettings.recordsEnded = [&running] {
    if (running != nullptr) running->SetTimersKeepRunning(false);
  };
  auto virtualRobot = std::make_unique<VirtualRobot>(std::move(robotSettings));
  VirtualRobot* robot = virtualRobot.get();  // the kernel owns it from the boot on

  // An output that fails to write ends the run in order (once; during the
  // shutdown it only marks the run).
  bool outputFailed = false;
  bool shuttingDown = false;
  const auto outputFault = [&](const std::string& what) {
    diagnostics(what + "\n");
    outputFailed = true;
    if (!shuttingDown && running != nullptr) running->RequestStop(RunStatus::kOutputFailed);
  };
  KernelOptions kernelOptions;
  kernelOptions.clock = config.clock;
  kernelOptions.rate = config.rate;
  kernelOptions.watchdogMicros = config.watchdogMillis * 1000;
  Kernel kernel(kernelOptions);
  running = &kernel;
  kernel.SetDiagnostics(diagnostics);
  if (config.consoleOut) {
    kernel.console().SetOutput(config.consoleOut);
  } else {
    kernel.console().SetOutput([&, failed = false](std::string_view text) mutable {
      if (failed) return;
      if (const int error = WriteAll(1, text); error != 0) {
        failed = true;
        outputFault(std::string("standard output: cannot write: ") + std::strerror(error));
      }
    });
  }
  if (tapped) {
    kernel.console().SetTap(
        [robot](std::string_view text, uint64_t micros) { robot->TapConsole(text, micros); },
        &kernel.clock());
  }
  // The first reason to end is the one the summary gives; the record the
  // object asks for after it is not handed out.
  RunEnd end = RunEnd::kNotRun;
  const auto endRun = [&](RunEnd why) {
    if (end != RunEnd::kNotRun) return;
    end = why;
    robot->EndRecords();
    // The publisher hears of the end before it answers Dezarazu's next
    // ready message, or it would send the record it keeps for it.
    if (const OID publisher = kernel.Find(kPublisherName); publisher != kNoOID) {
      kernel.SendFromKernel(publisher, kPublisherTimerSelector, nullptr, 0);
    }
    kernel.RequestStop(RunStatus::kOrderly);
  };
  if (config.consoleFd == RunConfig::kConsoleText) {
    kernel.console().SetInput(StringInput(config.consoleText));
  } else {
    // A terminal echoes what is typed; a pipe or a file gets the echo from
    // the console, so that the output reads as a terminal's screen would.
    kernel.console().SetInput(FdInput(config.consoleFd),
                              isatty(config.consoleFd) ? ConsoleEcho::kOff : ConsoleEcho::kOn);
  }
  kernel.console().SetEndOfInput([&] { endRun(RunEnd::kEndOfInput); });

  // The records handed to Dezarazu are the publisher's notify messages to
  // it, in either clock mode (another object may send it notify messages
  // too: they carry no record). Once the limit-th is out the source makes no
  // more, so no newer record waits for it; its next ready message (it asks
  // for more) ends the run.
  uint64_t toObserver = 0;
  const uint64_t limit = config.recordLimit;
  kernel.trace().SetWatch([&](const TraceEvent& event) {
    if (event.transfer == Transfer::kReply || !HasRecordCode(event)) return;
    uint32_t code = 0;
    std::memcpy(&code, event.bytes, sizeof code);
    if (event.toName == kDezarazuName && event.fromName == kPublisherName &&
        (code == kNotifyMessageCode || code == kONotifyMessageCode)) {
      ++toObserver;
      if (limit != 0 && toObserver == limit) robot->EndRecords();
    } else if (limit != 0 && toObserver >= limit && event.fromName == kDezarazuName &&
               (code == kReadyMessageCode || code == kReadyMessageV10Code) && event.size >= 8) {
      uint32_t command = 0;
      std::memcpy(&command, static_cast<const uint8_t*>(event.bytes) + 4, sizeof command);
      if (command == kReadyCommandReady) endRun(RunEnd::kRecordLimit);
    }
  });
  std::function<void(std::string_view)> traceOut = config.traceSink;
  bool traceFailed = false;
  if (!traceOut && prepared.trace != nullptr) {
    std::FILE* file = prepared.trace.get();
    traceOut = [&, file](std::string_view line) {
      if (traceFailed) return;
      if (std::fwrite(line.data(), 1, line.size(), file) != line.size()) {
        traceFailed = true;
        outputFault(config.trace + ": cannot write: " + std::strerror(errno));
      }
    };
  }
  if (traceOut) kernel.trace().SetSink(traceOut);

  BootSequencer boot(kernel);
  boot.AddNative(std::make_unique<ServiceManager>(std::move(prepared.table)));
  boot.AddNative(std::make_unique<ObjectManager>());
  boot.AddNative(std::make_unique<SystemLogger>());
  boot.AddNative(std::move(virtualRobot));
  boot.AddNative(std::make_unique<PowerManager>());
  boot.AddNative(std::make_unique<FileSystemManager>(config.fsRoot));

  ImageToLoad publisher;
  publisher.path = folder + "/" + kPublisherImage;
  // The virtual robot's private entries serve the object of this name; the
  // publisher is the first image, so no other object can take it.
  publisher.name = kSensorPublisherName;
  if (config.legacyPublisher) publisher.arguments = "legacy=1\n";
  boot.AddImage(publisher);
  ImageToLoad dezarazu;
  dezarazu.path = folder + "/" + kDezarazuImage;
  boot.AddImage(dezarazu);
  for (const std::string& path : config.objects) {
    ImageToLoad extra;
    // A path without a folder names a file here, not a library for the
    // dynamic loader to search for.
    extra.path = path.empty() || path[0] == '/' ? path : std::filesystem::absolute(path).string();
    boot.AddImage(extra);
  }

  const RunStatus booted = boot.Boot();
  RunStatus ran = booted;
  if (booted == RunStatus::kOrderly && !SignalsEndRun::Any()) {
    SignalsEndRun::Interrupt();
    ran = boot.Run();
  }
  SignalsEndRun::Defer();
  shuttingDown = true;
  // The shutdown's requests may need timers (the service manager retries).
  kernel.SetTimersKeepRunning(true);
  if (SignalsEndRun::Any()) ran = RunStatus::kInterrupted;
  if (booted != RunStatus::kBadStart) {
    if (end == RunEnd::kNotRun) {
      switch (ran) {
        case RunStatus::kInterrupted:
          end = RunEnd::kSignal;
          break;
        case RunStatus::kDeadlock:
          end = RunEnd::kDeadlock;
          break;
        case RunStatus::kDeadObject:
          end = RunEnd::kDeadObject;
          break;
        case RunStatus::kOutputFailed:
          end = RunEnd::kOutputFailed;
          break;
        default:
          end = robot->SourceRanOut() ? RunEnd::kEndOfReplay : RunEnd::kNothingToRun;
          break;
      }
    }
    // However the run ended, the objects come to rest before the shutdown:
    // no more records are handed out and the console input ends, so that an
    // object waiting at its prompt gets the end of input and finishes its
    // entry. The shutdown then reaches every object; none is left blocked.
    robot->EndRecords();
    kernel.console().SetEndOfInput({});
    kernel.console().SetInput(nullptr);
    kernel.RunUntil([&kernel] { return AtRest(kernel); });
  }
  told.recordsMade = robot->RecordsHandedOut();
  told.recordsToObserver = toObserver;
  RunStatus status = boot.Shutdown();
  told.simulatedMicros = kernel.clock().NowMicros();
  // A shell's prompt after the run starts on a line of its own.
  kernel.console().EndLine();
  kernel.console().Flush();
  kernel.console().SetTap({}, nullptr);
  kernel.trace().SetSink({});
  kernel.trace().SetWatch({});
  if (prepared.trace != nullptr && !traceFailed && std::fflush(prepared.trace.get()) != 0) {
    outputFault(config.trace + ": cannot write: " + std::strerror(errno));
  }
  if (outputFailed || robot->SinkFailed()) status = Worse(status, RunStatus::kOutputFailed);
  if (SignalsEndRun::Any()) status = Worse(status, RunStatus::kInterrupted);
  told.end = end;
  told.wallMicros = static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                              std::chrono::steady_clock::now() - wallStart)
                                              .count());
  return status;
}

std::string SummaryText(const RunSummary& summary) {
  const uint64_t made = summary.recordsMade;
  const uint64_t seen = summary.recordsToObserver;
  const double wallSeconds = static_cast<double>(summary.wallMicros) / 1e6;
  char line[256];
  std::string text;
  std::snprintf(line, sizeof line,
                "robothost: %" PRIu64 " record%s made, %" PRIu64 " handed to the observer, %" PRIu64
                " it never saw\n",
                made, made == 1 ? "" : "s", seen, made > seen ? made - seen : 0);
  text += line;
  std::snprintf(line, sizeof line,
                "robothost: %.3f s simulated, %.3f s wall clock, %.1f records/s\n",
                static_cast<double>(summary.simulatedMicros) / 1e6, wallSeconds,
                wallSeconds > 0 ? static_cast<double>(made) / wallSeconds : 0.0);
  text += line;
  text += "robothost: the run ended ";
  switch (summary.end) {
    case RunEnd::kNotRun:
      text += "before it started";
      break;
    case RunEnd::kEndOfInput:
      text += "at the end of input";
      break;
    case RunEnd::kRecordLimit:
      text += "at the record limit";
      break;
    case RunEnd::kEndOfReplay:
      text += summary.replay.empty() ? std::string("when the records' source ended")
                                     : "at the end of the replay file " + summary.replay;
      break;
    case RunEnd::kSignal:
      text += "on a signal";
      break;
    case RunEnd::kDeadObject:
      text += "after an object died";
      break;
    case RunEnd::kDeadlock:
      text += "in a deadlock";
      break;
    case RunEnd::kOutputFailed:
      text += "when an output failed";
      break;
    case RunEnd::kNothingToRun:
      text += "with no object left to run";
      break;
  }
  return text + "\n";
}

}  // namespace host
