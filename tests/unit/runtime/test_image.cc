/*
 * Building the application object saves the fake kernel's log as it stands at that moment; row 4
 * counts deliveries, and the rows end their entry themselves.
 */
#include "tests/unit/runtime/test_image.h"

#include "runtime/object_image.h"

namespace {

ConstructionSnapshot& Snapshot() {
  // A function-local static is ready whenever the constructor first asks for it, even before main.
  static ConstructionSnapshot snapshot;
  return snapshot;
}

}  // namespace

PlainObject::PlainObject() {
  Snapshot().calls = fake::Kernel().Calls();
  Snapshot().messages = fake::Kernel().Messages().size();
  Snapshot().entryTableFilled = FindEntry(0) != nullptr;
}

const ConstructionSnapshot& SnapshotAtConstruction() {
  return Snapshot();
}

RowHandler* rowHandler = nullptr;

void EntryRow4(void*) {
  ++HandlerOrEndEntry(rowHandler).delivered;
  VIZEZ::ExitEntry();
}
void EntryRow5(void*) {
  VIZEZ::ExitEntry();
}
void EntryRow6(void*) {
  VIZEZ::ExitEntry();
}
void EntryRow7(void*) {
  VIZEZ::ExitEntry();
}

VIZEZ_OBJECT_IMAGE(PlainObject, {4, EntryRow4}, {5, EntryRow5}, {6, EntryRow6}, {7, EntryRow7});
