/*
 * Walks the entry table row by row up to its terminator, so both functions rely on that row being
 * present.
 */
#include "runtime/entry_table.h"

EntryFunction FindEntry(int32_t selector) {
  if (selector == kEntryTableEnd) return nullptr;
  for (const EntryPoint* row = EntryTable; row->selector != kEntryTableEnd; ++row) {
    if (row->selector == selector) return row->entry;
  }
  return nullptr;
}

uint32_t CountEntryRows() {
  uint32_t count = 0;
  while (EntryTable[count].selector != kEntryTableEnd) ++count;
  return count;
}
