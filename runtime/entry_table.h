// The object's entry table: the kernel knows the object only through it.
#ifndef RUNTIME_ENTRY_TABLE_H_
#define RUNTIME_ENTRY_TABLE_H_

#include <cstdint>

#include "platform/kernel_gate.h"

using EntryFunction = void (*)(void* message);
using EntryPoint = VizezEntryPoint;

// The rows, then a terminator row with selector -1 whose address is the
// prologue's. Filled by static construction of the image's entry unit.
extern EntryPoint EntryTable[];

// The entry of the first row with this selector, or null. Stops at the
// terminator, so FindEntry(-1) is null too.
EntryFunction FindEntry(int32_t selector);

#endif  // RUNTIME_ENTRY_TABLE_H_
