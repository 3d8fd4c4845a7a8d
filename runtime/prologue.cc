/*
 * Takes in the start-up data and registers the image's entries with the kernel.
 */
#include "runtime/prologue.h"

#include <cstring>

#include "runtime/entry_table.h"
#include "runtime/heap.h"
#include "runtime/startup_block.h"
#include "wire/kernel_calls.h"

void ObjectPrologue(void* startupBlock) {
  if (startupBlock != nullptr) {
    std::memcpy(&minimumHeapExtension, startupBlock, sizeof minimumHeapExtension);
  }
  // Called for null too, which clears what an earlier call kept.
  KeepStartupBlock(startupBlock);
  const uint32_t count = CountEntryRows();
  if (VIZEZ::RegisterEntryTable(EntryTable, count) == 0) VIZEZ::StartupNote(count);
  VIZEZ::ExitPrologue();
}
