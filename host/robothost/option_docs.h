// The manual page and the bash completion of robothost, made from its option
// table (options.h) so that they list what the parser takes.
#ifndef HOST_ROBOTHOST_OPTION_DOCS_H_
#define HOST_ROBOTHOST_OPTION_DOCS_H_

#include <string>

namespace robothost {

// robothost(1) in the man macros.
std::string ManPage();

// A bash script that completes robothost's options and their values:
// `source` it, or install it in bash-completion's completions folder.
std::string BashCompletion();

}  // namespace robothost

#endif  // HOST_ROBOTHOST_OPTION_DOCS_H_
