// The object image of the runtime's unit tests: an application class that
// overrides no lifecycle operation, and four rows of its own (4 to 7), so the
// table has eight rows like Dezarazu's.
#ifndef TESTS_UNIT_RUNTIME_TEST_IMAGE_H_
#define TESTS_UNIT_RUNTIME_TEST_IMAGE_H_

#include <vector>

#include "runtime/object.h"
#include "testkit/fake_kernel.h"

class PlainObject : public OObject {
 public:
  // Records what the kernel had seen when the application object was built.
  PlainObject();
};

extern PlainObject applicationObject;

// What the kernel had seen when applicationObject was constructed, and whether
// row 0 could already be found then.
struct ConstructionSnapshot {
  std::vector<fake::GateCall> calls;
  size_t messages = 0;
  bool entryTableFilled = false;
};
const ConstructionSnapshot& SnapshotAtConstruction();

// The handler that row 4 forwards to; null until a test creates it, as the
// application's handlers are null until OnInit.
struct RowHandler {
  int delivered = 0;
};
extern RowHandler* rowHandler;

void EntryRow4(void* message);
void EntryRow5(void* message);
void EntryRow6(void* message);
void EntryRow7(void* message);

#endif  // TESTS_UNIT_RUNTIME_TEST_IMAGE_H_
