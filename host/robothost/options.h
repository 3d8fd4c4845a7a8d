// The command line of the robothost program.
#ifndef HOST_ROBOTHOST_OPTIONS_H_
#define HOST_ROBOTHOST_OPTIONS_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace robothost {

struct Options {
  bool fast = false;                     // the virtual clock
  double rate = 1.0;                     // real time: simulated seconds per second
  uint64_t records = 0;                  // 0: no limit
  std::string replay;                    // empty: the synthetic robot
  bool loop = false;                     // replay from the start again at the end
  std::string record;                    // a CSV file to record to; empty: none
  std::string recordMcap;                // an MCAP file to record to; empty: none
  std::string mcapCompression = "zstd";  // of the MCAP file's chunks: none, zstd, lz4
  uint64_t seed = 1;                     // the synthetic robot's noise
  bool legacyPublisher = false;          // the publisher speaks the V1.0 form
  std::string trace;                     // empty: no message trace
  std::string fsRoot = "robot-fs";       // the file-system manager's root folder
  std::string connect;                   // extra SUBJECT OBSERVER pairs
  std::vector<std::string> objects;      // more object images to load
  std::string ddsPublish;                // a DDS topic that gets every record; empty: none
  std::string ddsSource;                 // --source dds:TOPIC: the topic; empty: none
  uint64_t ddsDomain = 0;                // the DDS domain of both
  uint64_t watchdog = 10;                // seconds; 0: no watchdog
  // --serve [ADDR:]PORT: the live server's address and port; no port: none.
  std::string serveAddress = "127.0.0.1";
  std::optional<uint16_t> servePort;
  bool quiet = false;  // no run summary
  bool help = false;
};

// Parses argv. On a bad option or value returns nothing and sets error to one
// line (without the program name or a line end).
std::optional<Options> ParseOptions(const std::vector<std::string>& args, std::string& error);

// The text of --help.
std::string HelpText();

}  // namespace robothost

#endif  // HOST_ROBOTHOST_OPTIONS_H_
