// The object's own standard streams.
//
// The object never touches the host process's std::cout, stdout, std::cin or
// stdin: on the robot every object has its own, and they end in the kernel's
// console. These streams do the same through the object's I/O backend.
#ifndef PLATFORM_STD_STREAMS_H_
#define PLATFORM_STD_STREAMS_H_

#include <istream>
#include <ostream>

namespace VIZEZ {

// Standard output: every write is one console write request (descriptor 1).
std::ostream& StdOut();
// Standard input: the console, a line at a time (descriptor 0).
std::istream& StdIn();

}  // namespace VIZEZ

#endif  // PLATFORM_STD_STREAMS_H_
