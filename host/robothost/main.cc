// robothost: the robot's operating system on this PC, with the Dezarazu
// object, the sensor publisher and the system services; the terminal is the
// robot's console.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#ifdef VIZEZ_WITH_DDS
#include "host/dds/dds_source.h"
#endif
#include "host/robothost/build_commit.h"
#include "host/robothost/convert.h"
#include "host/robothost/info.h"
#include "host/robothost/options.h"
#include "host/system/run.h"
#include "wire/kit_version.h"

namespace {

// Descriptors 0 to 2 that the caller left closed are opened on /dev/null
// before anything else is opened: otherwise the next file opened (a
// recording, the kernel's wake pipe) would become standard output or input.
bool OpenClosedStandardStreams() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    const int opened = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (opened != fd) return false;
  }
  return true;
}

// robothost info and robothost convert, which run no robot.
int RunTool(const std::string& tool, const std::vector<std::string>& args) {
  const bool help = std::find(args.begin(), args.end(), "--help") != args.end();
  std::string error;
  if (tool == "info") {
    if (help) {
      std::fputs(robothost::InfoHelpText().c_str(), stdout);
      return 0;
    }
    const auto options = robothost::ParseInfoOptions(args, error);
    bool complete = false;
    const auto text = options ? robothost::Info(*options, complete, error) : std::nullopt;
    if (!text) {
      std::fprintf(stderr, "robothost: %s%s\n", options ? "info: " : "", error.c_str());
      return 2;
    }
    std::fputs(text->c_str(), stdout);
    return complete ? 0 : 1;
  }
  if (help) {
    std::fputs(robothost::ConvertHelpText().c_str(), stdout);
    return 0;
  }
  const auto options = robothost::ParseConvertOptions(args, error);
  if (!options) {
    std::fprintf(stderr, "robothost: %s\n", error.c_str());
    return 2;
  }
  return robothost::Convert(
      *options, [](std::string_view text) { std::fwrite(text.data(), 1, text.size(), stderr); });
}

// An option whose feature this build left out (cmake/features.cmake).
[[maybe_unused]] int LeftOut(const char* option, const char* feature) {
  std::fprintf(stderr,
               "robothost: %s: this robothost was built without %s (make run said why when it "
               "built it)\n",
               option, feature);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  // SIGINT and SIGTERM wait until the run handles them, and after it they
  // are not let through again: a signal at any moment ends the run in order
  // with status 130, never the process by the signal.
  sigset_t endSignals;
  sigemptyset(&endSignals);
  sigaddset(&endSignals, SIGINT);
  sigaddset(&endSignals, SIGTERM);
  sigprocmask(SIG_BLOCK, &endSignals, nullptr);
  // Past a file-size limit (ulimit -f) a write then fails with EFBIG like
  // any other failed write, instead of the signal ending the process
  // mid-record.
  signal(SIGXFSZ, SIG_IGN);
  if (!OpenClosedStandardStreams()) return 2;
  const std::vector<std::string> args(argv + 1, argv + argc);
  std::string error;
  if (!args.empty() && (args[0] == "info" || args[0] == "convert")) {
    return RunTool(args[0], std::vector<std::string>(args.begin() + 1, args.end()));
  }
  const auto options = robothost::ParseOptions(args, error);
  if (!options) {
    std::fprintf(stderr, "robothost: %s\n", error.c_str());
    return 2;
  }
  if (options->help) {
    std::fputs(robothost::HelpText().c_str(), stdout);
    return 0;
  }
  if (options->version) {
    std::printf("robothost %s (commit %s)\n", VIZEZ_KIT_VERSION, robothost::kBuildCommit);
    return 0;
  }

  host::RunConfig config = options->run;
  config.tap.ddsDomain = static_cast<uint32_t>(options->ddsDomain);
#ifdef VIZEZ_WITH_DDS
  if (!options->ddsSource.empty()) {
    host::DdsSourceSettings dds;
    dds.domain = config.tap.ddsDomain;
    dds.topic = options->ddsSource;
    dds.wait = config.clock == host::ClockMode::kVirtual;
    dds.stopWaiting = [] { return host::Kernel::Interrupted(); };
    config.makeSource = [dds](std::string& fault) -> std::unique_ptr<robot::RecordSource> {
      return host::DdsSource::Create(dds, fault);
    };
  }
#else
  if (!options->ddsSource.empty()) return LeftOut("--source", "DDS");
#endif
  // A fast run that writes a recording may take a while: past 2 s its
  // progress shows on standard error, when that is a terminal the console
  // does not scroll on.
  config.tap.progress =
      config.clock == host::ClockMode::kVirtual && config.tap.Records() && isatty(1) == 0;
  host::RunSummary summary;
  const host::RunStatus status = host::RunSystem(config, &summary);
  // A run refused before it began has nothing to sum up.
  if (!options->quiet && summary.end != host::RunEnd::kNotRun) {
    std::fputs(host::SummaryText(summary).c_str(), stderr);
  }
  return host::ExitCode(status);
}
