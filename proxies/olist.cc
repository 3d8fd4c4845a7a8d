#include "proxies/olist.h"

#include <ostream>

#include "platform/std_streams.h"
#include "wire/kernel_calls.h"

namespace olist_internal {

void UninitializedIteratorReferred() {
  std::ostream& out = VIZEZ::StdOut();
  out << "### FATAL ERROR ### "
      << "OList<T,MaxSize>::Iterator::operator*()"
      << "\n";
  out << "### FATAL ERROR ### "
      << "UNINITIALIZED ITERATOR IS REFERRED."
      << "\n";
  out << "### FATAL ERROR ### EXCEPTION ..."
      << "\n";
  out.flush();
  // The kernel ends the object here; Abort spins should it ever come back.
  VIZEZ::Abort();
}

}  // namespace olist_internal
