// robothost info FILE: what a recording holds, CSV or MCAP, read whole
// without running anything: its records (count, first and last number and
// time, duration), primitives or channels with their counts, units and
// schemas, compression, size, and whether the file is complete (for MCAP:
// its summary and CRCs). Plain text, or one JSON object for scripts.
//
// Times are on the robot's clock, from the start of its run. An MCAP
// recording that names its run's time origin (the robothost Metadata
// record) has real dates too; for one that does not, and for CSV, the text
// says they are unknown and the JSON has "origin": null.
#ifndef HOST_ROBOTHOST_INFO_H_
#define HOST_ROBOTHOST_INFO_H_

#include <optional>
#include <string>
#include <vector>

namespace robothost {

struct InfoOptions {
  std::string file;
  bool json = false;
};

std::optional<InfoOptions> ParseInfoOptions(const std::vector<std::string>& args,
                                            std::string& error);

// The report, or nothing with error set ("FILE: cannot read: REASON") when
// the file cannot be read at all; a file that is refused part way is
// reported as far as it was read, with its fault, and complete false.
std::optional<std::string> Info(const InfoOptions& options, bool& complete, std::string& error);

std::string InfoHelpText();

}  // namespace robothost

#endif  // HOST_ROBOTHOST_INFO_H_
