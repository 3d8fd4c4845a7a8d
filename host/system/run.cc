#include "host/system/run.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <utility>

#include "host/kernel/boot.h"
#include "host/kernel/console.h"
#include "host/kernel/image_file.h"
#include "host/mcap/format.h"
#include "host/mcap/mcap_replay.h"
#include "host/robot/csv_replay.h"
#include "host/robot/synthetic_robot.h"
#include "host/ros/messages.h"
#include "host/ros/standard_channels.h"
#include "host/services/connection_table.h"
#include "host/services/object_manager.h"
#include "host/services/power_manager.h"
#include "host/services/service_manager.h"
#include "host/services/system_logger.h"
#include "host/services/virtual_robot.h"
#include "host/system/run_files.h"
#include "host/system/signals.h"
#include "wire/kit_version.h"
#include "wire/observer_subject_records.h"
#include "wire/sensor_source_records.h"

namespace host {
namespace {

constexpr const char* kPublisherImage = "SensorPublisher.so";
constexpr const char* kDezarazuImage = "Dezarazu.so";
constexpr std::string_view kDezarazuName = "Dezarazu";
constexpr std::string_view kPublisherName = "SensorPublisher";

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

// "--replay walk.csv: cannot read: ..." for a fault "walk.csv: cannot read:
// ..." about the file an option names; a refusal of what the file holds
// ("walk.csv:3: ...", "walk.mcap: byte 38: ...") stays as it is.
std::string Named(std::string_view option, const std::string& path, const std::string& fault) {
  const std::string opening = path + ": cannot ";
  if (fault.compare(0, opening.size(), opening) == 0) return std::string(option) + " " + fault;
  return fault;
}

struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

// The control file, read without waiting. A FIFO is opened for writing
// too: it then never reads as ended while its writers come and go (one
// echo after another), and the open does not wait for the first.
int OpenControl(const std::string& path, std::string& error) {
  struct stat about {};
  const bool fifo = stat(path.c_str(), &about) == 0 && S_ISFIFO(about.st_mode);
  const int fd = open(path.c_str(), (fifo ? O_RDWR : O_RDONLY) | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) error = "--control " + path + ": cannot read: " + std::strerror(errno);
  return fd;
}

// Every file the run reads or writes, for CheckOutputsApart.
void RunFiles(const RunConfig& config, const std::string& objectsDir, std::vector<RunFile>* inputs,
              std::vector<RunFile>* outputs) {
  if (config.consoleFd >= 0) inputs->push_back({"standard input", "", config.consoleFd});
  if (!config.replay.empty()) inputs->push_back({"--replay " + config.replay, config.replay});
  if (!config.connect.empty()) inputs->push_back({"--connect " + config.connect, config.connect});
  if (!config.control.empty()) inputs->push_back({"--control " + config.control, config.control});
  for (const char* image : {kPublisherImage, kDezarazuImage}) {
    const std::string path = objectsDir + "/" + image;
    inputs->push_back({"the object image " + path, path});
  }
  for (const std::string& path : config.objects) inputs->push_back({"--object " + path, path});
  if (!config.consoleOut) outputs->push_back({"standard output", "", 1});
  if (!config.diagnostics) outputs->push_back({"standard error", "", 2});
  for (const std::string* recording : {&config.tap.csv, &config.tap.mcap}) {
    if (!recording->empty()) outputs->push_back({"--record " + *recording, *recording});
  }
  if (!config.trace.empty() && !config.traceSink) {
    outputs->push_back({"--trace " + config.trace, config.trace});
  }
}

// One run of the whole system, in its steps: Prepare reads every setting
// before anything runs, Wire makes the kernel and connects its outputs,
// Run boots, runs and shuts the robot down, Summarise says how it went.
class SystemRun {
 public:
  SystemRun(const RunConfig& config, RunSummary& told) : config_(config), told_(told) {
    diagnostics_ = config.diagnostics;
    if (!diagnostics_) {
      diagnostics_ = [](std::string_view text) {
        std::fwrite(text.data(), 1, text.size(), stderr);
      };
    }
    folder_ = config.objectsDir.empty() ? DefaultObjectsFolder() : config.objectsDir;
  }
  ~SystemRun() {
    if (control_ >= 0) close(control_);
  }
  SystemRun(const SystemRun&) = delete;
  SystemRun& operator=(const SystemRun&) = delete;

  // kOrderly, or why nothing can run: kBadStart for a setting that is
  // refused, kOutputFailed for an output (a recording, the trace) that
  // cannot be written, as a write that fails later is. The one line that
  // says why is in the diagnostics.
  RunStatus Prepare();
  void Wire();
  RunStatus Run();
  void Summarise();

 private:
  RunStatus PrepareFiles(std::string& error);
  RunStatus PrepareSource(std::string& error);
  // The run's time origin, once the source is known.
  uint64_t ResolveTimeOrigin() const;
  // What the run is, for the MCAP recording's Metadata record.
  std::vector<std::pair<std::string, std::string>> RunMetadata(uint64_t origin) const;
  void WireConsole();
  void WireTrace();
  void WireRecordLimit();
  void WireControl();
  // Once the robot has booted: what a viewer may steer.
  void OfferSteering();
  void Boot();
  // Once the run has ended, however it did: no more records, no more
  // console input, every object at rest before the shutdown.
  void ComeToRest(RunStatus ran);
  // Settled, and no object waits for the console either.
  bool AtRest() const;
  // The first reason to end is the one the summary gives; the record the
  // object asks for after it is not handed out.
  void EndRun(RunEnd why);
  // An output that fails to write ends the run in order (once; during the
  // shutdown it only marks the run).
  void OutputFault(const std::string& what);
  void Diagnose(const std::string& line) { diagnostics_("robothost: " + line + "\n"); }

  const RunConfig& config_;
  RunSummary& told_;
  std::function<void(std::string_view)> diagnostics_;
  std::string folder_;
  const std::chrono::steady_clock::time_point wallStart_ = std::chrono::steady_clock::now();

  // What Prepare reads and makes.
  std::vector<ServicePair> table_ = DefaultConnections();
  std::unique_ptr<robot::RecordSource> source_;
  RecordTap tap_;
  std::unique_ptr<std::FILE, FileCloser> trace_;
  int control_ = -1;
  Steerable* steerable_ = nullptr;  // on tap_

  std::unique_ptr<Kernel> kernel_;
  std::unique_ptr<BootSequencer> boot_;
  VirtualRobot* robot_ = nullptr;  // the kernel's from the boot on
  RunEnd end_ = RunEnd::kNotRun;
  uint64_t toObserver_ = 0;
  // Dezarazu and the publisher, from the first message between them on.
  OID dezarazu_ = kNoOID;
  OID publisher_ = kNoOID;
  bool outputFailed_ = false;
  bool shuttingDown_ = false;
  bool traceFailed_ = false;
};

RunStatus SystemRun::PrepareFiles(std::string& error) {
  std::vector<RunFile> inputs;
  std::vector<RunFile> outputs;
  RunFiles(config_, folder_, &inputs, &outputs);
  error = CheckOutputsApart(inputs, outputs);
  if (error.empty()) error = CheckFsRoot(config_.fsRoot);
  if (!error.empty()) return RunStatus::kBadStart;
  // Every image is looked at before any is opened: one that is refused
  // leaves nothing loaded.
  std::vector<std::pair<std::string, std::string>> images = {{"", folder_ + "/" + kPublisherImage},
                                                             {"", folder_ + "/" + kDezarazuImage}};
  for (const std::string& path : config_.objects) images.emplace_back("--object ", path);
  for (const auto& [option, image] : images) {
    if (const std::string wrong = CheckImageFile(image); !wrong.empty()) {
      error = option + image + ": " + wrong;
      return RunStatus::kBadStart;
    }
  }
  if (!config_.connect.empty() && !LoadConnectionTable(config_.connect, &table_, error)) {
    error = Named("--connect", config_.connect, error);
    return RunStatus::kBadStart;
  }
  return RunStatus::kOrderly;
}

RunStatus SystemRun::PrepareSource(std::string& error) {
  if (config_.makeSource) {
    source_ = config_.makeSource(error);
  } else if (config_.replay.empty()) {
    source_ = std::make_unique<robot::SyntheticRobot>(config_.seed);
  } else {
    const robot::Loop loop = config_.loop ? robot::Loop::kForever : robot::Loop::kOnce;
    if (mcap::IsMcapPath(config_.replay)) {
      source_ = mcap::McapReplay::Load(config_.replay, loop, error);
    } else {
      source_ = robot::CsvReplay::Load(config_.replay, loop, error);
    }
    if (source_ == nullptr) error = Named("--replay", config_.replay, error);
  }
  return source_ == nullptr ? RunStatus::kBadStart : RunStatus::kOrderly;
}

uint64_t SystemRun::ResolveTimeOrigin() const {
  switch (config_.timeOrigin.kind) {
    case TimeOrigin::Kind::kFixed:
      return config_.timeOrigin.unixNanos;
    case TimeOrigin::Kind::kNow:
      return UnixNanosNow();
    case TimeOrigin::Kind::kDefault:
      break;
  }
  // A recording replayed keeps the dates it was made at.
  return source_->TimeOrigin().value_or(UnixNanosNow());
}

std::vector<std::pair<std::string, std::string>> SystemRun::RunMetadata(uint64_t origin) const {
  std::vector<std::pair<std::string, std::string>> run = {
      {"program", "robothost"},
      {"version", VIZEZ_KIT_VERSION},
      {"ros_distro", std::string(ros::kRosDistro)},
      {std::string(mcap::kTimeOriginKey), std::to_string(origin)},
      {"time_origin", FormatIso8601(origin)},
      {"clock", config_.clock == ClockMode::kVirtual ? "virtual" : "real"},
  };
  if (config_.clock == ClockMode::kReal) run.emplace_back("rate", std::to_string(config_.rate));
  if (config_.makeSource) {
    run.emplace_back("source", "network");
  } else if (!config_.replay.empty()) {
    run.emplace_back("source", "replay");
    run.emplace_back("replay", config_.replay);
  } else {
    run.emplace_back("source", "synthetic");
    run.emplace_back("seed", std::to_string(config_.seed));
  }
  return run;
}

RunStatus SystemRun::Prepare() {
  std::string error;
  RunStatus status = PrepareFiles(error);
  if (status == RunStatus::kOrderly) status = PrepareSource(error);
  if (status == RunStatus::kOrderly) {
    TapConfig tap = config_.tap;
    tap.timeOriginNanos = ResolveTimeOrigin();
    tap.runMetadata = RunMetadata(tap.timeOriginNanos);
    TapMade made;
    status = MakeTap(tap, config_.clock, &tap_, &made, error);
    for (const std::string* recording : {&config_.tap.csv, &config_.tap.mcap}) {
      if (status == RunStatus::kOutputFailed && !recording->empty()) {
        error = Named("--record", *recording, error);
      }
    }
    const bool rosSinks = !config_.tap.mcap.empty() || config_.tap.servePort.has_value();
    if (status == RunStatus::kOrderly && rosSinks && config_.tap.standardChannels) {
      const std::string unknown = ros::UnknownToDescription(source_->Locators());
      if (!unknown.empty()) {
        Diagnose((config_.replay.empty() ? "the records' source" : "--replay " + config_.replay) +
                 ": " + unknown);
      }
    }
    // The addresses show as soon as the server listens: a viewer can be
    // pointed at it while the robot boots.
    if (!made.servedOn.empty()) diagnostics_(made.servedOn);
    told_.servedOn = made.servedOn;
    steerable_ = made.steerable;
  }
  if (status == RunStatus::kOrderly && !config_.trace.empty() && !config_.traceSink) {
    trace_.reset(std::fopen(config_.trace.c_str(), "w"));
    if (trace_ == nullptr) {
      error = "--trace " + config_.trace + ": cannot write: " + std::strerror(errno);
      status = RunStatus::kOutputFailed;
    }
  }
  if (status == RunStatus::kOrderly && !config_.control.empty()) {
    control_ = OpenControl(config_.control, error);
    if (control_ < 0) status = RunStatus::kBadStart;
  }
  if (status != RunStatus::kOrderly) Diagnose(error);
  return status;
}

void SystemRun::OutputFault(const std::string& what) {
  Diagnose(what);
  outputFailed_ = true;
  if (!shuttingDown_ && kernel_ != nullptr) kernel_->RequestStop(RunStatus::kOutputFailed);
}

void SystemRun::EndRun(RunEnd why) {
  if (end_ != RunEnd::kNotRun) return;
  end_ = why;
  robot_->EndRecords();
  // The publisher hears of the end before it answers Dezarazu's next ready
  // message, or it would send the record it keeps for it.
  if (const OID publisher = kernel_->Find(kPublisherName); publisher != kNoOID) {
    kernel_->SendFromKernel(publisher, kPublisherTimerSelector, nullptr, 0);
  }
  kernel_->RequestStop(RunStatus::kOrderly);
}

void SystemRun::WireConsole() {
  Console& console = kernel_->console();
  if (config_.consoleOut) {
    console.SetOutput(config_.consoleOut);
  } else {
    console.SetOutput([this, failed = false](std::string_view text) mutable {
      if (failed) return;
      if (const int error = WriteAll(1, text); error != 0) {
        failed = true;
        OutputFault(std::string("standard output: cannot write: ") + std::strerror(error));
      }
    });
  }
  if (!tap_.Empty()) {
    console.SetTap([this](std::string_view text, uint64_t micros) { tap_.Console(text, micros); },
                   &kernel_->clock());
  }
  if (config_.consoleFd == RunConfig::kConsoleText) {
    console.SetInput(StringInput(config_.consoleText));
  } else {
    // A terminal echoes what is typed; a pipe or a file gets the echo from
    // the console, so that the output reads as a terminal's screen would.
    console.SetInput(FdInput(config_.consoleFd),
                     isatty(config_.consoleFd) ? ConsoleEcho::kOff : ConsoleEcho::kOn);
  }
  console.SetEndOfInput([this] { EndRun(RunEnd::kEndOfInput); });
}

void SystemRun::WireRecordLimit() {
  // The records handed to Dezarazu are the publisher's notify messages to
  // it, in either clock mode (another object may send it notify messages
  // too: they carry no record, and are not counted). --records counts the
  // reports the observer shows, which the records handed out (the tap's)
  // are not while it waits at its prompt. Once the limit-th is out the
  // source makes no more, so no newer record waits for it; its next ready
  // message (it asks for more) ends the run.
  // The watch sees every message of the run: once the two objects are
  // known it compares their OIDs, not their names.
  const uint64_t limit = config_.recordLimit;
  kernel_->trace().SetWatch([this, limit](const TraceEvent& event) {
    if (event.transfer == Transfer::kReply || event.size < 4 || event.bytes == nullptr) return;
    if (dezarazu_ == kNoOID) {
      if (event.toName != kDezarazuName || event.fromName != kPublisherName) return;
      dezarazu_ = event.to;
      publisher_ = event.from;
    }
    const bool toObserver = event.to == dezarazu_ && event.from == publisher_;
    if (!toObserver && (limit == 0 || event.from != dezarazu_ || event.to != publisher_)) return;
    uint32_t code = 0;
    std::memcpy(&code, event.bytes, sizeof code);
    if (toObserver && (code == kNotifyMessageCode || code == kONotifyMessageCode)) {
      ++toObserver_;
      if (limit != 0 && toObserver_ == limit) robot_->EndRecords();
    } else if (!toObserver && toObserver_ >= limit &&
               (code == kReadyMessageCode || code == kReadyMessageV10Code) && event.size >= 8) {
      uint32_t command = 0;
      std::memcpy(&command, static_cast<const uint8_t*>(event.bytes) + 4, sizeof command);
      if (command == kReadyCommandReady) EndRun(RunEnd::kRecordLimit);
    }
  });
}

void SystemRun::WireControl() {
  RunControl& control = kernel_->control();
  control.SetSeeker([this](uint64_t micros) { return robot_->Seek(micros); });
  if (control_ < 0) return;
  const std::string where = "--control " + config_.control + ":";
  control.SetInput(control_, [this, where](const std::string& line) { Diagnose(where + line); });
  // A line that parses and cannot be carried out is refused the same way.
  control.AddListener([this, where](const ControlReport& report) {
    if (report.command.from != ControlFrom::kControlFile || report.refusal.empty()) return;
    Diagnose(where + std::to_string(report.command.tag) + ": " + ControlText(report.command) +
             ": " + report.refusal);
  });
}

void SystemRun::OfferSteering() {
  if (steerable_ == nullptr) return;
  // The first record comes a record period after the boot; the viewer is
  // told the replay's times before it does.
  tap_.StartAt(kernel_->clock().NowMicros() + kRecordPeriodMicros);
  SteeringOffer offer;
  offer.post = [control = &kernel_->control()](const ControlCommand& command) {
    control->Post(command);
  };
  offer.firstStampMicros = tap_.NextStampMicros();
  offer.records = robot_->SeekableRecords();
  offer.speed = config_.clock == ClockMode::kReal;
  offer.rate = kernel_->clock().Rate();
  steerable_->Offer(offer);
  kernel_->control().AddListener([this](const ControlReport& report) {
    steerable_->Steered(report, tap_.CurrentStampMicros());
  });
}

void SystemRun::WireTrace() {
  std::function<void(std::string_view)> traceOut = config_.traceSink;
  if (!traceOut && trace_ != nullptr) {
    traceOut = [this](std::string_view line) {
      if (traceFailed_) return;
      if (std::fwrite(line.data(), 1, line.size(), trace_.get()) != line.size()) {
        traceFailed_ = true;
        OutputFault("--trace " + config_.trace + ": cannot write: " + std::strerror(errno));
      }
    };
  }
  if (traceOut) kernel_->trace().SetSink(traceOut);
}

void SystemRun::Boot() {
  VirtualRobotSettings robotSettings;
  robotSettings.source = std::move(source_);
  robotSettings.tap = &tap_;
  // After the last record the run ends once every object is idle: an
  // object's periodic timer does not keep it going (under the virtual clock
  // it would spin for ever).
  robotSettings.recordsEnded = [this] {
    kernel_->SetTimersKeepRunning(false);
    if (steerable_ != nullptr) steerable_->Ended(tap_.CurrentStampMicros());
  };
  auto virtualRobot = std::make_unique<VirtualRobot>(std::move(robotSettings));
  robot_ = virtualRobot.get();

  boot_ = std::make_unique<BootSequencer>(*kernel_);
  boot_->AddNative(std::make_unique<ServiceManager>(std::move(table_)));
  boot_->AddNative(std::make_unique<ObjectManager>());
  boot_->AddNative(std::make_unique<SystemLogger>());
  boot_->AddNative(std::move(virtualRobot));
  boot_->AddNative(std::make_unique<PowerManager>());
  boot_->AddNative(std::make_unique<FileSystemManager>(config_.fsRoot));

  ImageToLoad publisher;
  publisher.path = folder_ + "/" + kPublisherImage;
  // The virtual robot's private entries serve the object of this name; the
  // publisher is the first image, so no other object can take it.
  publisher.name = kSensorPublisherName;
  if (config_.legacyPublisher) publisher.arguments = "legacy=1\n";
  boot_->AddImage(publisher);
  ImageToLoad dezarazu;
  dezarazu.path = folder_ + "/" + kDezarazuImage;
  boot_->AddImage(dezarazu);
  for (const std::string& path : config_.objects) {
    ImageToLoad extra;
    // A path without a folder names a file here, not a library for the
    // dynamic loader to search for.
    extra.path = path.empty() || path[0] == '/' ? path : std::filesystem::absolute(path).string();
    boot_->AddImage(extra);
  }
}

void SystemRun::Wire() {
  KernelOptions kernelOptions;
  kernelOptions.clock = config_.clock;
  kernelOptions.rate = config_.rate;
  kernelOptions.watchdogMicros = config_.watchdogMillis * 1000;
  kernel_ = std::make_unique<Kernel>(kernelOptions);
  kernel_->SetDiagnostics(diagnostics_);
  tap_.SetFaultReport([this](const std::string& fault) { Diagnose(fault); });
  Boot();
  WireConsole();
  WireRecordLimit();
  WireControl();
  WireTrace();
}

bool SystemRun::AtRest() const {
  if (!kernel_->Settled()) return false;
  for (const OID oid : kernel_->Objects()) {
    if (kernel_->StateOf(oid) == ObjectState::kBlocked) return false;
  }
  return true;
}

void SystemRun::ComeToRest(RunStatus ran) {
  if (end_ == RunEnd::kNotRun) {
    switch (ran) {
      case RunStatus::kInterrupted:
        end_ = RunEnd::kSignal;
        break;
      case RunStatus::kDeadlock:
        end_ = RunEnd::kDeadlock;
        break;
      case RunStatus::kDeadObject:
        end_ = RunEnd::kDeadObject;
        break;
      case RunStatus::kOutputFailed:
        end_ = RunEnd::kOutputFailed;
        break;
      default:
        end_ = robot_->SourceRanOut() ? RunEnd::kEndOfReplay : RunEnd::kNothingToRun;
        break;
    }
  }
  // No more records are handed out and the console input ends, so that an
  // object waiting at its prompt gets the end of input and finishes its
  // entry. The shutdown then reaches every object; none is left blocked.
  robot_->EndRecords();
  kernel_->console().SetEndOfInput({});
  kernel_->console().SetInput(nullptr);
  kernel_->RunUntil([this] { return AtRest(); });
}

RunStatus SystemRun::Run() {
  const RunStatus booted = boot_->Boot();
  RunStatus ran = booted;
  if (booted == RunStatus::kOrderly && !SignalsEndRun::Any()) {
    SignalsEndRun::Interrupt();
    OfferSteering();
    if (config_.startPaused) {
      ControlCommand pause;
      pause.from = ControlFrom::kStart;
      kernel_->control().Apply(pause);
    }
    ran = boot_->Run();
  }
  SignalsEndRun::Defer();
  // The shutdown runs on the robot's time, whatever was asked of it.
  kernel_->control().Finish();
  shuttingDown_ = true;
  // The shutdown's requests may need timers (the service manager retries).
  kernel_->SetTimersKeepRunning(true);
  if (SignalsEndRun::Any()) ran = RunStatus::kInterrupted;
  if (booted != RunStatus::kBadStart) ComeToRest(ran);
  told_.recordsMade = robot_->RecordsHandedOut();
  told_.recordsToObserver = toObserver_;
  RunStatus status = boot_->Shutdown();
  told_.simulatedMicros = kernel_->clock().NowMicros();
  // The objects' text is all on the tap; the line end that a shell's prompt
  // after the run needs is the terminal's, not theirs.
  Console& console = kernel_->console();
  console.TapPending();
  console.SetTap({}, nullptr);
  console.EndLine();
  console.Flush();
  kernel_->trace().SetSink({});
  kernel_->trace().SetWatch({});
  // Every sink is closed once, after the objects: what they wrote while
  // stopping is recorded too.
  if (!tap_.Close()) status = Worse(status, RunStatus::kOutputFailed);
  if (trace_ != nullptr && !traceFailed_ && std::fflush(trace_.get()) != 0) {
    OutputFault("--trace " + config_.trace + ": cannot write: " + std::strerror(errno));
  }
  if (outputFailed_) status = Worse(status, RunStatus::kOutputFailed);
  if (SignalsEndRun::Any()) status = Worse(status, RunStatus::kInterrupted);
  return status;
}

void SystemRun::Summarise() {
  told_.end = end_;
  told_.wallMicros = static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                               std::chrono::steady_clock::now() - wallStart_)
                                               .count());
}

}  // namespace

RunStatus RunSystem(const RunConfig& config, RunSummary* summary) {
  SignalsEndRun signals;
  RunSummary unused;
  RunSummary& told = summary != nullptr ? *summary : unused;
  told = RunSummary{};
  told.replay = config.replay;
  SystemRun run(config, told);
  if (const RunStatus refused = run.Prepare(); refused != RunStatus::kOrderly) return refused;
  run.Wire();
  const RunStatus status = run.Run();
  run.Summarise();
  return status;
}

}  // namespace host
