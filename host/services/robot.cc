#include "host/services/robot.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <utility>

#include "host/kernel/boot.h"
#include "host/kernel/console.h"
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
#include "objectcomm/messages.h"

namespace host {
namespace {

constexpr const char* kPublisherImage = "SensorPublisher.so";
constexpr const char* kDezarazuImage = "Dezarazu.so";
constexpr std::string_view kDezarazuName = "Dezarazu";

// The console input, passed through, noticing the moment an object reads at
// its end. The kernel's console pumps its input only when nothing is
// buffered and an object wants a byte, and stops pumping once the input has
// ended: so when the input gives its last bytes, their end is held back
// until the next pump, which is that read.
class EndOfInputWatch : public ConsoleInput {
 public:
  EndOfInputWatch(std::unique_ptr<ConsoleInput> input, std::function<void()> atEnd)
      : input_(std::move(input)), atEnd_(std::move(atEnd)) {}

  int PollFd() const override { return held_ ? -1 : input_->PollFd(); }

  bool ReadAvailable(std::deque<char>& into, size_t most) override {
    if (!held_) {
      const size_t before = into.size();
      if (input_->ReadAvailable(into, most)) return true;
      if (into.size() > before) {
        held_ = true;
        return true;
      }
    }
    atEnd_();
    return false;
  }

 private:
  std::unique_ptr<ConsoleInput> input_;
  std::function<void()> atEnd_;
  bool held_ = false;
};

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
    static constexpr char kText[] = "robothost: third signal: exiting without finishing the shutdown\n";
    WriteToStandardError(kText, sizeof kText - 1);
    _exit(ExitCode(RunStatus::Interrupted));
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
void RunFiles(const RobotConfig& config, const std::string& objectsDir,
              std::vector<RunFile>* inputs, std::vector<RunFile>* outputs) {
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

bool Prepare(const RobotConfig& config, const std::string& objectsDir, Prepared* prepared,
             std::string* error) {
  std::vector<RunFile> inputs;
  std::vector<RunFile> outputs;
  RunFiles(config, objectsDir, &inputs, &outputs);
  *error = CheckOutputsApart(inputs, outputs);
  if (error->empty()) *error = CheckFsRoot(config.fsRoot);
  if (!error->empty()) return false;
  if (!config.connect.empty() && !LoadConnectionTable(config.connect, &prepared->table, error)) {
    return false;
  }
  if (config.makeSource) {
    prepared->source = config.makeSource(*error);
    if (prepared->source == nullptr) return false;
  } else if (config.replay.empty()) {
    prepared->source = std::make_unique<robot::SyntheticRobot>(config.seed);
  } else {
    const robot::Loop loop = config.loop ? robot::Loop::kForever : robot::Loop::kOnce;
    if (mcap::IsMcapPath(config.replay)) {
      prepared->source = mcap::McapReplay::Load(config.replay, loop, *error);
    } else {
      prepared->source = robot::CsvReplay::Load(config.replay, loop, *error);
    }
    if (prepared->source == nullptr) return false;
  }
  if (!config.record.empty()) {
    std::unique_ptr<CsvSink> csv = CsvSink::Create(config.record, *error);
    if (csv == nullptr) return false;
    prepared->sinks.push_back(std::move(csv));
  }
  if (!config.recordMcap.empty()) {
    std::unique_ptr<mcap::McapSink> recording =
        mcap::McapSink::Create(config.recordMcap, config.mcapCompression, *error);
    if (recording == nullptr) return false;
    prepared->sinks.push_back(std::move(recording));
  }
  prepared->sinks.insert(prepared->sinks.end(), config.sinks.begin(), config.sinks.end());
  if (!config.trace.empty() && !config.traceSink) {
    prepared->trace.reset(std::fopen(config.trace.c_str(), "w"));
    if (prepared->trace == nullptr) {
      *error = config.trace + ": cannot write: " + std::strerror(errno);
      return false;
    }
  }
  return true;
}

// Settled, and no object waits for the console either.
bool AtRest(const Kernel& kernel) {
  if (!kernel.Settled()) return false;
  for (const OID oid : kernel.Objects()) {
    if (kernel.StateOf(oid) == ObjectState::Blocked) return false;
  }
  return true;
}

}  // namespace

RunStatus RunRobot(const RobotConfig& config) {
  SignalsEndRun signals;
  std::function<void(std::string_view)> diagnostics = config.diagnostics;
  if (!diagnostics) {
    diagnostics = [](std::string_view text) { std::fwrite(text.data(), 1, text.size(), stderr); };
  }
  const std::string folder =
      config.objectsDir.empty() ? ProgramFolder() + "/objects" : config.objectsDir;
  Prepared prepared;
  std::string error;
  if (!Prepare(config, folder, &prepared, &error)) {
    diagnostics(error + "\n");
    return RunStatus::BadStart;
  }

  VirtualRobotSettings robotSettings;
  robotSettings.source = std::move(prepared.source);
  const bool tapped = !prepared.sinks.empty();
  robotSettings.sinks = std::move(prepared.sinks);
  if (config.clock == ClockMode::Virtual) robotSettings.recordLimit = config.recordLimit;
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
    if (!shuttingDown && running != nullptr) running->RequestStop(RunStatus::OutputFailed);
  };
  KernelOptions kernelOptions;
  kernelOptions.clock = config.clock;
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
    kernel.console().SetTap([robot](std::string_view text) { robot->TapConsole(text); });
  }
  std::unique_ptr<ConsoleInput> input = config.consoleFd == RobotConfig::kConsoleText
                                            ? StringInput(config.consoleText)
                                            : FdInput(config.consoleFd);
  // An object that reads past the end of the input ends the run; the record
  // it asks for next is not handed out.
  kernel.console().SetInput(std::make_unique<EndOfInputWatch>(std::move(input), [&] {
    robot->EndRecords();
    kernel.RequestStop(RunStatus::Orderly);
  }));

  // In real time the publisher reads a record every 32 ms whatever its
  // observer does, so the record limit counts Dezarazu's ready messages:
  // the first asks for record 1, the one after the limit-th for the next.
  uint64_t readies = 0;
  const bool countReadies = config.recordLimit != 0 && config.clock == ClockMode::Real;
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
  if (traceOut || countReadies) {
    kernel.trace().SetSink(traceOut ? traceOut : [](std::string_view) {});
  }
  if (countReadies) {
    kernel.trace().SetRecordNamer([&](const TraceEvent& event, uint32_t code) -> const char* {
      const bool ready = code == kReadyMessageCode || code == kReadyMessageV10Code;
      if (ready && event.transfer == Transfer::Send && event.fromName == kDezarazuName &&
          event.size >= 8) {
        uint32_t command = 0;
        std::memcpy(&command, static_cast<const uint8_t*>(event.bytes) + 4, sizeof command);
        if (command == kReadyCommandReady && ++readies > config.recordLimit) {
          robot->EndRecords();
          kernel.RequestStop(RunStatus::Orderly);
        }
      }
      return nullptr;
    });
  }

  BootSequencer boot(kernel);
  boot.AddNative(std::make_unique<ServiceManager>(std::move(prepared.table)));
  boot.AddNative(std::make_unique<ObjectManager>());
  boot.AddNative(std::make_unique<SystemLogger>());
  boot.AddNative(std::move(virtualRobot));
  boot.AddNative(std::make_unique<PowerManager>());
  boot.AddNative(std::make_unique<FileSystemManager>(config.fsRoot));

  ImageSpec publisher;
  publisher.path = folder + "/" + kPublisherImage;
  // The virtual robot's private entries serve the object of this name; the
  // publisher is the first image, so no other object can take it.
  publisher.name = kSensorPublisherName;
  if (config.legacyPublisher) publisher.arguments = "legacy=1\n";
  boot.AddImage(publisher);
  ImageSpec dezarazu;
  dezarazu.path = folder + "/" + kDezarazuImage;
  boot.AddImage(dezarazu);
  for (const std::string& path : config.objects) {
    ImageSpec extra;
    extra.path = path;
    boot.AddImage(extra);
  }

  const RunStatus booted = boot.Boot();
  if (booted == RunStatus::Orderly && !SignalsEndRun::Any()) {
    SignalsEndRun::Interrupt();
    boot.Run();
  }
  SignalsEndRun::Defer();
  shuttingDown = true;
  // The shutdown's requests may need timers (the service manager retries).
  kernel.SetTimersKeepRunning(true);
  if (booted != RunStatus::BadStart) {
    // However the run ended, the objects come to rest before the shutdown:
    // no more records are handed out and the console input ends, so that an
    // object waiting at its prompt gets the end of input and finishes its
    // entry. The shutdown then reaches every object; none is left blocked.
    robot->EndRecords();
    kernel.console().SetInput(nullptr);
    kernel.RunUntil([&kernel] { return AtRest(kernel); });
  }
  RunStatus status = boot.Shutdown();
  kernel.console().Flush();
  kernel.console().SetTap({});
  kernel.trace().SetSink({});
  if (prepared.trace != nullptr && !traceFailed && std::fflush(prepared.trace.get()) != 0) {
    outputFault(config.trace + ": cannot write: " + std::strerror(errno));
  }
  if (outputFailed || robot->SinkFailed()) status = Worse(status, RunStatus::OutputFailed);
  if (SignalsEndRun::Any()) status = Worse(status, RunStatus::Interrupted);
  return status;
}

}  // namespace host
