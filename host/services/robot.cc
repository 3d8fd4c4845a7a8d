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
#include "host/robot/csv_replay.h"
#include "host/robot/synthetic_robot.h"
#include "host/services/connection_table.h"
#include "host/services/object_manager.h"
#include "host/services/power_manager.h"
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

  bool ReadAvailable(std::deque<char>& into) override {
    if (!held_) {
      const size_t before = into.size();
      if (input_->ReadAvailable(into)) return true;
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

// SIGINT and SIGTERM end the run in order for as long as it lasts.
class SignalsEndRun {
 public:
  SignalsEndRun() {
    struct sigaction action {};
    action.sa_handler = [](int) { Kernel::InterruptFromSignal(); };
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, &oldInt_);
    sigaction(SIGTERM, &action, &oldTerm_);
  }
  ~SignalsEndRun() {
    sigaction(SIGINT, &oldInt_, nullptr);
    sigaction(SIGTERM, &oldTerm_, nullptr);
  }
  SignalsEndRun(const SignalsEndRun&) = delete;
  SignalsEndRun& operator=(const SignalsEndRun&) = delete;

 private:
  struct sigaction oldInt_ {};
  struct sigaction oldTerm_ {};
};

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

bool Prepare(const RobotConfig& config, Prepared* prepared, std::string* error) {
  if (!config.connect.empty() && !LoadConnectionTable(config.connect, &prepared->table, error)) {
    return false;
  }
  if (config.replay.empty()) {
    prepared->source = std::make_unique<robot::SyntheticRobot>(config.seed);
  } else {
    prepared->source = robot::CsvReplay::Load(
        config.replay, config.loop ? robot::Loop::kForever : robot::Loop::kOnce, *error);
    if (prepared->source == nullptr) return false;
  }
  if (!config.record.empty()) {
    std::unique_ptr<CsvSink> csv = CsvSink::Create(config.record, *error);
    if (csv == nullptr) return false;
    prepared->sinks.push_back(std::move(csv));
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
  std::function<void(std::string_view)> diagnostics = config.diagnostics;
  if (!diagnostics) {
    diagnostics = [](std::string_view text) { std::fwrite(text.data(), 1, text.size(), stderr); };
  }
  Prepared prepared;
  std::string error;
  if (!Prepare(config, &prepared, &error)) {
    diagnostics(error + "\n");
    return RunStatus::BadStart;
  }

  VirtualRobotSettings robotSettings;
  robotSettings.source = std::move(prepared.source);
  const bool tapped = !prepared.sinks.empty();
  robotSettings.sinks = std::move(prepared.sinks);
  if (config.clock == ClockMode::Virtual) robotSettings.recordLimit = config.recordLimit;
  auto virtualRobot = std::make_unique<VirtualRobot>(std::move(robotSettings));
  VirtualRobot* robot = virtualRobot.get();  // the kernel owns it from the boot on

  Kernel kernel(KernelOptions{config.clock, 0});
  kernel.SetDiagnostics(diagnostics);
  if (config.consoleOut) kernel.console().SetOutput(config.consoleOut);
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
  if (!traceOut && prepared.trace != nullptr) {
    std::FILE* file = prepared.trace.get();
    traceOut = [file](std::string_view line) { std::fwrite(line.data(), 1, line.size(), file); };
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

  const std::string folder =
      config.objectsDir.empty() ? ProgramFolder() + "/objects" : config.objectsDir;
  ImageSpec publisher;
  publisher.path = folder + "/" + kPublisherImage;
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

  SignalsEndRun signals;
  const RunStatus booted = boot.Boot();
  if (booted == RunStatus::Orderly) boot.Run();
  if (booted != RunStatus::BadStart) {
    // However the run ended, the objects come to rest before the shutdown:
    // no more records are handed out and the console input ends, so that an
    // object waiting at its prompt gets the end of input and finishes its
    // entry. The shutdown then reaches every object; none is left blocked.
    robot->EndRecords();
    kernel.console().SetInput(nullptr);
    kernel.RunUntil([&kernel] { return AtRest(kernel); });
  }
  const RunStatus status = boot.Shutdown();
  kernel.console().Flush();
  kernel.console().SetTap({});
  kernel.trace().SetSink({});
  if (prepared.trace != nullptr && std::fflush(prepared.trace.get()) != 0) {
    diagnostics(config.trace + ": cannot write: " + std::strerror(errno) + "\n");
  }
  return status;
}

}  // namespace host
