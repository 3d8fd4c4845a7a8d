/*
 * Counts calls in a file-local variable that starts at zero.
 */
#include "tests/host/images/shared_counter.h"

namespace {
uint32_t counter = 0;
}  // namespace

uint32_t BumpSharedCounter() {
  return ++counter;
}
