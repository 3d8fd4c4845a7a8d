/*
 * Binds selectors 4 to 7 of the test object to entries that run whatever action SetRowAction last
 * stored in one shared table.
 */
#include "tests/unit/objectcomm/test_image.h"

#include "runtime/object_image.h"

namespace {

constexpr Selector kFirstRow = 4;
constexpr Selector kRows = 4;

RowAction& Action(Selector selector) {
  static RowAction actions[kRows];
  return actions[selector - kFirstRow];
}

void Run(Selector selector, void* message) {
  if (RowAction& action = Action(selector)) action(message);
}

void EntryRow4(void* message) {
  Run(4, message);
}
void EntryRow5(void* message) {
  Run(5, message);
}
void EntryRow6(void* message) {
  Run(6, message);
}
void EntryRow7(void* message) {
  Run(7, message);
}

}  // namespace

void SetRowAction(Selector selector, RowAction action) {
  // Other selectors are ignored here because Action indexes without a check: 8 would give index 4
  // of a four-element array.
  if (selector >= kFirstRow && selector < kFirstRow + kRows) Action(selector) = std::move(action);
}

VIZEZ_OBJECT_IMAGE(CommTestObject, {4, EntryRow4}, {5, EntryRow5}, {6, EntryRow6}, {7, EntryRow7});
