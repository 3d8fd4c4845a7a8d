// Where a recording continues in a next file: once its file has this many
// bytes, or its records span this long; 0: no bound. The first file has the
// path given, the next ones a number before the extension (walk.mcap,
// walk_1.mcap, walk_2.mcap, ...; walk.csv, walk_1.csv, ...). Files part
// between whole records, so each is complete and replays on its own.
#ifndef HOST_SINKS_SPLIT_LIMITS_H_
#define HOST_SINKS_SPLIT_LIMITS_H_

#include <cstdint>
#include <string>

namespace host {

struct SplitLimits {
  uint64_t bytes = 0;
  uint64_t nanos = 0;
  bool Any() const { return bytes != 0 || nanos != 0; }
};

// The path of the recording's file number n (0: the path itself).
std::string SplitPath(const std::string& path, uint64_t n);

}  // namespace host

#endif  // HOST_SINKS_SPLIT_LIMITS_H_
