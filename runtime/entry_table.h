// The object's entry table: the kernel knows the object only through it.
#ifndef RUNTIME_ENTRY_TABLE_H_
#define RUNTIME_ENTRY_TABLE_H_

#include <cstdint>

#include "wire/kernel_gate.h"

// What a row points at. On this host an entry's stub is the entry function
// itself: there is no global-pointer register for a stub to set up.
using EntryFunction = void (*)(void* message);
using EntryPoint = VizezEntryPoint;

inline constexpr int32_t kEntryTableEnd = -1;

// The rows, then a terminator row with selector -1 whose address is the
// prologue's. Defined by the image (VIZEZ_OBJECT_IMAGE, runtime/object_image.h)
// with only a terminator, and filled by static construction after the
// application object. Exported from the image: a host checks that it is there
// before it opens the image.
extern __attribute__((visibility("default"))) EntryPoint EntryTable[];

// The entry of the first row with this selector, or null. Stops at the
// terminator, so FindEntry(-1) is null too.
EntryFunction FindEntry(int32_t selector);

// The number of rows before the terminator.
uint32_t CountEntryRows();

#endif  // RUNTIME_ENTRY_TABLE_H_
