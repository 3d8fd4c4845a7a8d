// robothost convert IN OUT: a recording in the other form (CSV or MCAP, by
// the file names' extensions), or an MCAP file copied whole with another
// compression, without running the objects; with --through-objects the
// records are replayed through the whole robot instead, so that an MCAP
// output holds the console's report too; with --recover, an MCAP file cut
// short (by a crash, a full disk) is copied up to its last whole chunk and
// closed with a summary.
#ifndef HOST_ROBOTHOST_CONVERT_H_
#define HOST_ROBOTHOST_CONVERT_H_

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "host/mcap/compression.h"
#include "host/robot/csv_format.h"

namespace robothost {

struct ConvertOptions {
  std::string in;
  std::string out;
  bool recover = false;
  bool throughObjects = false;
  mcap::Compression compression = mcap::Compression::kZstd;
  robot::CsvLayout layout = robot::CsvLayout::kLong;  // of a CSV OUT
};

// Parses the arguments after "convert". On a bad one returns nothing and
// sets error to one line without the program name.
std::optional<ConvertOptions> ParseConvertOptions(const std::vector<std::string>& args,
                                                  std::string& error);

// Converts, with a progress line on standard error when it is a terminal;
// lines for the user go to diagnostics. Returns the exit status: 0, 2 for a
// file that cannot be read or is refused (nothing is left of OUT then), 5
// for an output that cannot be written.
int Convert(const ConvertOptions& options,
            const std::function<void(std::string_view)>& diagnostics);

// The text of convert --help.
std::string ConvertHelpText();

}  // namespace robothost

#endif  // HOST_ROBOTHOST_CONVERT_H_
