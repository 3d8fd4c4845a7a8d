// An image whose prologue offers the kernel entry tables that do not end
// where their count says, or have a row without an entry, then a good one,
// and prints each registration's status: "tables: A B C D\n".
#include <cstdio>

#include "wire/kernel_calls.h"

namespace {

void Entry(void*) {
  VIZEZ::ExitEntry();
}

}  // namespace

extern "C" __attribute__((visibility("default"))) void VizezImagePrologue(void*) {
  // The terminator one row after the count; inside the count; a row with no
  // entry; then a table that is right.
  const VizezEntryPoint longer[] = {{4, Entry}, {5, Entry}, {-1, nullptr}};
  const VizezEntryPoint shorter[] = {{4, Entry}, {-1, nullptr}, {-1, nullptr}};
  const VizezEntryPoint empty[] = {{4, nullptr}, {-1, nullptr}};
  const VizezEntryPoint good[] = {{4, Entry}, {5, Entry}, {-1, nullptr}};
  const int32_t results[4] = {
      VIZEZ::RegisterEntryTable(longer, 1), VIZEZ::RegisterEntryTable(shorter, 2),
      VIZEZ::RegisterEntryTable(empty, 1), VIZEZ::RegisterEntryTable(good, 2)};
  char line[64];
  const int n = std::snprintf(line, sizeof line, "tables: %d %d %d %d\n", results[0], results[1],
                              results[2], results[3]);
  VIZEZ::ConsoleWrite(line, static_cast<uint32_t>(n));
  VIZEZ::ExitPrologue();
}
