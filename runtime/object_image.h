// Makes a program an object image: one line in the image's own unit.
//
//   #include "runtime/object_image.h"
//   VIZEZ_OBJECT_IMAGE(Dezarazu5, {4, EntrySubjectControl}, {5, EntrySubjectReady},
//                      {6, EntryObserverConnect}, {7, EntryObserverNotify});
//
// names the application class and the image's own rows after 0 to 3, and
// defines:
//   - `applicationObject`, the one instance of the class (other units of the
//     application declare it `extern AppClass applicationObject;`), and
//     ApplicationObject(), through which the lifecycle entries reach it;
//   - `EntryTable`: rows 0 to 3 (EntryInit, EntryStart, EntryStop,
//     EntryDestroy), the given rows, and the terminator {-1, ObjectPrologue};
//     at load it holds only a terminator and is filled by static construction
//     right after the application object, so it is complete before the
//     prologue registers it;
//   - the exported symbol VizezImagePrologue, at which the loader enters the
//     prologue. It must be defined in the image's own unit: images are linked
//     with --exclude-libs,ALL, so a definition inside a static library would
//     not be exported;
//   - the exported record VizezImageKit: the gate layout and the kit version
//     the image was built against, which a host checks before it opens it.
//
// Use it once per image (or per unit-test binary, with a test class), at
// namespace scope, after the application class and the entry functions are
// declared. The rows are checked when compiling: no row may reuse a selector
// or take one of 0 to 3 or -1.
//
// The application object and the table carry no init priority, so they are
// built after everything in platform/init_order.h: every proxy and every static
// of the communication library exists before the application's constructor.
#ifndef RUNTIME_OBJECT_IMAGE_H_
#define RUNTIME_OBJECT_IMAGE_H_

#include <cassert>
#include <cstddef>
#include <iterator>
#include <type_traits>

#include "runtime/entries.h"
#include "runtime/entry_table.h"
#include "runtime/object.h"
#include "runtime/prologue.h"
#include "wire/kernel_gate.h"
#include "wire/kit_version.h"

namespace vizez_image {

inline constexpr int kLifecycleRows = 4;

static_assert(sizeof(VIZEZ_KIT_VERSION) <= VIZEZ_IMAGE_KIT_VERSION_BYTES,
              "the kit version fits its field of the kit record");

template <size_t N>
constexpr bool ValidRows(const EntryPoint (&rows)[N]) {
  for (size_t i = 0; i + 1 < N; ++i) {
    // A null entry is caught by TableFill: comparing function addresses is
    // not a constant expression in sanitizer builds.
    if (rows[i].selector == kEntryTableEnd) return false;
    if (i >= kLifecycleRows && rows[i].selector >= 0 && rows[i].selector < kLifecycleRows) {
      return false;
    }
    for (size_t j = 0; j < i; ++j) {
      if (rows[j].selector == rows[i].selector) return false;
    }
  }
  return true;
}

// Fills EntryTable from the image's rows when constructed.
struct TableFill {
  template <size_t N>
  explicit TableFill(const EntryPoint (&rows)[N]) {
    // The terminator first: a look-up during the fill still stops in the table.
    EntryTable[N - 1] = rows[N - 1];
    for (size_t i = 0; i + 1 < N; ++i) {
      assert(rows[i].entry != nullptr && "every row of VIZEZ_OBJECT_IMAGE needs an entry");
      EntryTable[i] = rows[i];
    }
  }
};

}  // namespace vizez_image

#define VIZEZ_OBJECT_IMAGE(AppClass, ...)                                                         \
  static_assert(std::is_base_of_v<OObject, AppClass>,                                             \
                "the application class derives from OObject");                                    \
  AppClass applicationObject;                                                                     \
  OObject& ApplicationObject() {                                                                  \
    return applicationObject;                                                                     \
  }                                                                                               \
  namespace {                                                                                     \
  constexpr EntryPoint kVizezImageRows[] = {{0, &EntryInit},                                      \
                                            {1, &EntryStart},                                     \
                                            {2, &EntryStop},                                      \
                                            {3, &EntryDestroy} __VA_OPT__(, ) __VA_ARGS__,        \
                                            {kEntryTableEnd, &ObjectPrologue}};                   \
  static_assert(vizez_image::ValidRows(kVizezImageRows),                                          \
                "entry rows: a selector is repeated, is one of 0 to 3 or -1, or has no entry");   \
  }                                                                                               \
  EntryPoint EntryTable[std::size(kVizezImageRows)] = {{kEntryTableEnd, &ObjectPrologue}};        \
  namespace {                                                                                     \
  const vizez_image::TableFill kVizezTableFill(kVizezImageRows);                                  \
  }                                                                                               \
  extern "C" __attribute__((visibility("default"))) void VizezImagePrologue(void* startupBlock) { \
    ObjectPrologue(startupBlock);                                                                 \
  }                                                                                               \
  extern "C" __attribute__((visibility("default"), used))                                         \
  const VizezImageKitRecord VizezImageKit = {VIZEZ_IMAGE_KIT_MAGIC, VIZEZ_GATE_LAYOUT_VERSION, 0, \
                                             VIZEZ_KIT_VERSION};                                  \
  static_assert(true, "")

#endif  // RUNTIME_OBJECT_IMAGE_H_
