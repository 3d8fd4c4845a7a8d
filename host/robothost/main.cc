// robothost: the robot's operating system on this PC, with the Dezarazu
// object, the sensor publisher and the system services; the terminal is the
// robot's console.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "host/dashboard/dashboard_page.h"
#include "host/dds/dds_sink.h"
#include "host/dds/dds_source.h"
#include "host/live/live_sink.h"
#include "host/robothost/build_commit.h"
#include "host/robothost/options.h"
#include "host/robothost/serve_address.h"
#include "host/services/run.h"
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
  const auto domain = static_cast<uint32_t>(options->ddsDomain);
  if (!options->ddsSource.empty()) {
    host::DdsSourceSettings dds;
    dds.domain = domain;
    dds.topic = options->ddsSource;
    dds.wait = config.clock == host::ClockMode::kVirtual;
    dds.stopWaiting = [] { return host::Kernel::Interrupted(); };
    config.makeSource = [dds](std::string& fault) -> std::unique_ptr<robot::RecordSource> {
      return host::DdsSource::Create(dds, fault);
    };
  }
  if (!options->ddsPublish.empty()) {
    std::unique_ptr<host::DdsSink> sink = host::DdsSink::Create(domain, options->ddsPublish, error);
    if (sink == nullptr) {
      std::fprintf(stderr, "robothost: %s\n", error.c_str());
      return 2;
    }
    config.sinks.push_back(std::move(sink));
  }
  std::string servedOn;
  if (options->servePort) {
    const std::string option = "--serve " + options->serveGiven;
    live::LiveSinkOptions serve;
    const std::optional<std::string> address =
        robothost::ResolveServeAddress(options->serveAddress, error);
    if (!address) {
      std::fprintf(stderr, "robothost: %s: %s\n", option.c_str(), error.c_str());
      return 2;
    }
    serve.address = *address;
    serve.port = *options->servePort;
    serve.http = dashboard::ServePage;
    serve.maxClients = options->serveMaxClients;
    serve.log = [](const std::string& line) {
      std::fprintf(stderr, "robothost: live server: %s\n", line.c_str());
    };
    std::shared_ptr<live::LiveSink> server = live::LiveSink::Start(serve, error);
    if (!server) {
      // A port taken by another program (or another robothost) is the
      // common case: say how to get a free one.
      const bool busy = error.find(std::strerror(EADDRINUSE)) != std::string::npos;
      std::fprintf(stderr, "robothost: %s: %s%s\n", option.c_str(), error.c_str(),
                   busy ? "; --serve 0 picks a free port" : "");
      return 2;
    }
    const bool v6 = serve.address.find(':') != std::string::npos;
    const std::string host = v6 ? "[" + serve.address + "]" : serve.address;
    const std::string port = std::to_string(server->Port());
    servedOn = "robothost: live server on ws://" + host + ":" + port + "\n" +
               "robothost: dashboard on http://" + host + ":" + port + "/\n";
    std::fputs(servedOn.c_str(), stderr);
    config.sinks.push_back(std::move(server));
  }
  host::RunSummary summary;
  const host::RunStatus status = host::RunSystem(config, &summary);
  if (!options->quiet && status != host::RunStatus::kBadStart) {
    // The addresses again: the first reports have scrolled them away.
    std::fputs((host::SummaryText(summary) + servedOn).c_str(), stderr);
  }
  return host::ExitCode(status);
}
