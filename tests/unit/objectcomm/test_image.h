// The object image of the communication library's unit tests: an application
// class with no behaviour of its own, and rows 4 to 7 that run what a test
// puts there and then return to their caller, as a control entry reached by
// in-object delivery does. Tests of anything that delivers to this object's
// own entries (in-object delivery, an observer connecting to a subject of the
// same object) set the rows they need.
#ifndef TESTS_UNIT_OBJECTCOMM_TEST_IMAGE_H_
#define TESTS_UNIT_OBJECTCOMM_TEST_IMAGE_H_

#include <functional>

#include "runtime/object.h"
#include "wire/types.h"

class CommTestObject : public OObject {};

extern CommTestObject applicationObject;

using RowAction = std::function<void(void* message)>;

// What the row of selector (4 to 7) runs; without an action the row returns at
// once.
void SetRowAction(Selector selector, RowAction action);

#endif  // TESTS_UNIT_OBJECTCOMM_TEST_IMAGE_H_
