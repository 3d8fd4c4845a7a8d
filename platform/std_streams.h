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

// Standard output: descriptor 1, unbuffered; every insertion is one console
// write request, so text from different writers stays in the order written.
std::ostream& StdOut();
// Standard input: descriptor 0, the console a line at a time. Reading a
// character blocks until a whole line (or a full line buffer) is typed.
std::istream& StdIn();

}  // namespace VIZEZ

#endif  // PLATFORM_STD_STREAMS_H_
