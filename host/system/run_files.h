// The files that one run of the robot reads and writes, checked before any
// of them is opened: an output that is an input, or another output, of the
// same run would truncate or interleave it. Files are compared as the file
// system sees them (device and inode, symlinks resolved), so "./in.csv", a
// symlink or a hard link to in.csv are in.csv; an output that does not exist
// yet is compared by its resolved path. Character devices (/dev/null, a
// terminal) may be named more than once, and the standard streams may share
// a file among themselves (2>&1).
#ifndef HOST_SYSTEM_RUN_FILES_H_
#define HOST_SYSTEM_RUN_FILES_H_

#include <string>
#include <vector>

namespace host {

struct RunFile {
  std::string what;  // as a message names it: "--record out.csv", "standard output"
  std::string path;  // the file, or empty for fd
  int fd = -1;       // a descriptor already open (a standard stream)
};

// "" or "OUTPUT is the same file as OTHER", OTHER being the first input or
// earlier output that is the same file as OUTPUT.
std::string CheckOutputsApart(const std::vector<RunFile>& inputs,
                              const std::vector<RunFile>& outputs);

// "" or what is wrong with a folder that is to hold the file-system
// manager's files (it is made when first used if it does not exist):
//   --fs-root PATH is not a folder
//   --fs-root PATH: REASON        (it cannot be looked at or made)
std::string CheckFsRoot(const std::string& path);

}  // namespace host

#endif  // HOST_SYSTEM_RUN_FILES_H_
