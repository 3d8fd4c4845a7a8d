// robothost: the robot's operating system on this PC, with the Dezarazu
// object, the sensor publisher and the system services; the terminal is the
// robot's console.
#include <cstdio>
#include <string>
#include <vector>

#include "host/robothost/options.h"
#include "host/services/robot.h"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  std::string error;
  const auto options = robothost::ParseOptions(args, &error);
  if (!options) {
    std::fprintf(stderr, "robothost: %s\n", error.c_str());
    return 2;
  }
  if (options->help) {
    std::fputs(robothost::HelpText().c_str(), stdout);
    return 0;
  }

  host::RobotConfig config;
  config.clock = options->fast ? host::ClockMode::Virtual : host::ClockMode::Real;
  config.recordLimit = options->records;
  config.replay = options->replay;
  config.loop = options->loop;
  config.record = options->record;
  config.seed = options->seed;
  config.legacyPublisher = options->legacyPublisher;
  config.trace = options->trace;
  config.fsRoot = options->fsRoot;
  config.connect = options->connect;
  config.objects = options->objects;
  return host::ExitCode(host::RunRobot(config));
}
