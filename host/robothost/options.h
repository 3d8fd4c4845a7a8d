// The command line of the robothost program.
#ifndef HOST_ROBOTHOST_OPTIONS_H_
#define HOST_ROBOTHOST_OPTIONS_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/services/run.h"

namespace robothost {

struct Options {
  // What the options say of the run itself, its defaults where they say
  // nothing: --fast sets clock to kVirtual, --records recordLimit,
  // --record FILE record or (FILE.mcap) recordMcap, --object IMAGE adds to
  // objects, --watchdog S sets watchdogMillis; the others the field of
  // their own name.
  host::RunConfig run;
  std::string ddsPublish;  // a DDS topic that gets every record; empty: none
  std::string ddsSource;   // --source dds:TOPIC: the topic; empty: none
  uint64_t ddsDomain = 0;  // the DDS domain of both
  // --serve [ADDR:]PORT: the live server's address and port; no port: none.
  std::string serveAddress = "127.0.0.1";
  std::optional<uint16_t> servePort;
  bool quiet = false;  // no run summary
  bool help = false;
  bool version = false;
};

// Parses argv. On a bad option or value returns nothing and sets error to one
// line (without the program name or a line end).
std::optional<Options> ParseOptions(const std::vector<std::string>& args, std::string& error);

// The text of --help.
std::string HelpText();

}  // namespace robothost

#endif  // HOST_ROBOTHOST_OPTIONS_H_
