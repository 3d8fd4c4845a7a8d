/*
 * Puts the number before the extension; a dot in a folder's name or opening the file name starts
 * none, so ".walk" becomes ".walk_1".
 */
#include "host/sinks/split_limits.h"

namespace host {

std::string SplitPath(const std::string& path, uint64_t n) {
  if (n == 0) return path;
  const std::size_t slash = path.rfind('/');
  std::size_t dot = path.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash) ||
      dot == (slash == std::string::npos ? 0 : slash + 1)) {
    dot = path.size();
  }
  return path.substr(0, dot) + "_" + std::to_string(n) + path.substr(dot);
}

}  // namespace host
